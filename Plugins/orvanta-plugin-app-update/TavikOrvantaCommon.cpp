/*
 * Gives a page what it needs to update its own files: facts about the installed bundle,
 * preferences kept in the user defaults, and copying, removing and downloading beneath the data
 * container. Information and preference commands are answered within the call. File commands first
 * check their arguments and open the folder that holds the target, then pass the slow work to
 * fileQueue_ or the delegate's background runner, and that job answers through a weakly held
 * delegate. Helpers report failure as an orv::Error, whose message the commands send to the page.
 * Paths named shown serve messages and logs alone; file work uses an opened root and a relative
 * path.
 */
#include "Plugins/orvanta-plugin-app-update/TavikOrvantaCommon.hpp"

#include <curl/curl.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <system_error>

#include "OrvantaLib/Classes/Public/OrvantaPreferences.hpp"
#include "Platform/Core/ApplicationRoots.hpp"
#include "Platform/Core/Bundle.hpp"
#include "Platform/Core/CarefulWrite.hpp"
#include "Platform/Core/DataContainer.hpp"
#include "Platform/Core/DeviceFacts.hpp"
#include "Platform/Core/Encoding.hpp"
#include "Platform/Core/Log.hpp"
#include "Platform/Core/Url.hpp"
#include "Platform/Core/UserDefaults.hpp"

ORV_REGISTER_PLUGIN(TavikOrvantaCommon)

namespace fs = std::filesystem;
using orv::Json;

namespace {

// ---------------------------------------------------------------------------------------------
// Bundle information

std::optional<Json> infoValue(const ORVHostContext& context, const std::string& key) {
    // A context without a bundle reads like a dictionary without the key, so infoText and
    // infoInteger need no check of their own.
    const auto& bundle = context.bundle();
    return bundle ? bundle->objectForInfoDictionaryKey(key) : std::nullopt;
}

// A value as text: strings as they are, numbers in decimal, booleans as 1 or 0; "" when absent.
std::string infoText(const ORVHostContext& context, const std::string& key) {
    auto value = infoValue(context, key);
    if (!value || value->is_null()) {
        return "";
    }
    // Text is taken out before dump() is reached, because dump() would wrap it in quotation marks.
    if (value->is_string()) {
        return value->get<std::string>();
    }
    if (value->is_boolean()) {
        return value->get<bool>() ? "1" : "0";
    }
    // Numbers end up here, 3 giving "3"; a list or dictionary comes out as its JSON text.
    return value->dump();
}

// A value as an integer: numbers (truncated), booleans, and text that starts with a decimal integer
// (after white space and a sign); 0 otherwise.
std::int64_t infoInteger(const ORVHostContext& context, const std::string& key) {
    auto value = infoValue(context, key);
    if (!value) {
        return 0;
    }
    // Integers are tested before numbers in general: is_number() holds for them too, and the way
    // through double would lose digits beyond 2^53.
    if (value->is_number_integer()) {
        return value->get<std::int64_t>();
    }
    if (value->is_number()) {
        return static_cast<std::int64_t>(value->get<double>());
    }
    if (value->is_boolean()) {
        return value->get<bool>() ? 1 : 0;
    }
    if (value->is_string()) {
        const std::string text = value->get<std::string>();
        // strtoll sets errno on overflow but does not clear it on success, so a value left by an
        // earlier call would turn a good number into 0. Text such as "12 days" gives 12, "abc"
        // gives 0, and a number too large for 64 bits gives 0 instead of the limit strtoll
        // returns.
        errno = 0;
        const long long number = std::strtoll(text.c_str(), nullptr, 10);
        return errno == 0 ? number : 0;
    }
    return 0;
}

std::optional<std::string> infoString(const ORVHostContext& context, const std::string& key) {
    // Leaves it to the bundle what counts as a string and reports absence, where infoText converts
    // other types and answers absence with empty text.
    const auto& bundle = context.bundle();
    return bundle ? bundle->stringForInfoDictionaryKey(key) : std::nullopt;
}

// ---------------------------------------------------------------------------------------------
// Results

void answer(const std::weak_ptr<ORVCommandDelegate>& weakDelegate, const ORVPluginResult& result,
            const std::optional<std::string>& callbackId) {
    // File jobs finish later and hold the delegate weakly, so it may be gone by then and the
    // result is dropped. The locked pointer keeps it alive while the result is sent.
    if (auto delegate = weakDelegate.lock()) {
        delegate->sendPluginResult(result, callbackId);
    }
}

ORVPluginResult ok() {
    return ORVPluginResult::resultWithStatus(ORVCommandStatus_OK);
}

ORVPluginResult error(std::string message) {
    return ORVPluginResult::resultWithStatusMessageAsString(ORVCommandStatus_ERROR, std::move(message));
}

// The string under `key` of a dictionary, or absent.
std::optional<std::string> stringMember(const Json* dictionary, const char* key) {
    // A null dictionary, a missing key and a value of another type all give the same absent
    // result. Callers can therefore pass an optional argument straight in and test once, after
    // reading all their fields.
    if (dictionary == nullptr || !dictionary->is_object()) {
        return std::nullopt;
    }
    auto it = dictionary->find(key);
    if (it == dictionary->end() || !it->is_string()) {
        return std::nullopt;
    }
    return it->get<std::string>();
}

// ---------------------------------------------------------------------------------------------
// Files

// Escapes are answered by the kernel with EXDEV (see RootDirectory).
bool isEscape(const orv::Error& e) {
    return e.code == EXDEV;
}

// One wording for both ways a target is refused: by confinedPath, before any work, and by the
// helpers here, when an operation beneath the root fails with EXDEV. It repeats the target as the
// page wrote it.
std::string outsideMessage(const std::string& target) {
    return fmt::format("The target {} is outside the application's data folder", target);
}

// Makes the folders on the way to `relative` beneath `root`. `shown` names the target for the page.
orv::Result<void> makeParentFolders(const orv::RootDirectory& root, const std::string& relative,
                                    const std::string& target, const fs::path& shown) {
    // Everything before the last slash is the folder: "NoCloud/v2/index.html" gives "NoCloud/v2".
    // A path without a slash lies directly beneath the root and gives an empty folder.
    const auto slash = relative.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string() : relative.substr(0, slash);
    auto made = root.makeDirectories(folder);
    if (!made) {
        if (isEscape(made.error())) {
            return orv::Error{EXDEV, outsideMessage(target)};
        }
        return orv::Error{made.error().code, fmt::format("Could not create the folder {}: {}",
                                                         shown.parent_path().string(), made.error().message)};
    }
    return {};
}

// Copies `from` beneath the bundle (a file, a link as a link, or a folder) to `to` beneath the
// container: built beside the target, then put in its place in one step.
orv::Result<void> copyItem(const orv::RootDirectory& bundle, const std::string& from,
                           const fs::path& shownFrom, const orv::RootDirectory& container,
                           const std::string& to, const std::string& target, const fs::path& shownTo) {
    // The parents must exist first, since the copy is built beside the target. Folders made here
    // stay when the copy then fails.
    if (auto made = makeParentFolders(container, to, target, shownTo); !made) {
        return made;
    }
    auto copied = orv::copyCarefully(bundle, from, container, to, orv::Replace::Existing);
    if (!copied) {
        const std::string message = fmt::format("Could not copy {} to {}: {}", shownFrom.string(),
                                                shownTo.string(), copied.error().message);
        orv::log("Error copying files: {}", message);
        return orv::Error{copied.error().code, message};
    }
    return {};
}

// Removes the target after asking for its status, so that a missing target is an error with a
// message of its own and one that leads out gets the same refusal as in the other commands.
orv::Result<void> removeItem(const orv::RootDirectory& container, const std::string& relative,
                             const std::string& target, const fs::path& shown) {
    auto status = container.linkStatus(relative);
    if (!status) {
        if (isEscape(status.error())) {
            return orv::Error{EXDEV, outsideMessage(target)};
        }
        if (status.error().code == ENOENT) {
            return orv::Error{ENOENT,
                              fmt::format("Could not remove {}: no such file or folder", shown.string())};
        }
        return orv::Error{status.error().code,
                          fmt::format("Could not remove {}: {}", shown.string(), status.error().message)};
    }
    auto removed = container.removeAll(relative);
    if (!removed) {
        return orv::Error{removed.error().code,
                          fmt::format("Could not remove {}: {}", shown.string(), removed.error().message)};
    }
    return {};
}

// ---------------------------------------------------------------------------------------------
// Downloads

void initCurlOnce() {
    // Downloads run in the background and may start at the same moment, while libcurl's global
    // set-up is meant to run once, before other use. call_once makes later callers wait until the
    // first has finished.
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// What writeBody needs during a transfer. The file is borrowed from downloadTo, which must keep it
// alive until curl_easy_perform returns. A libcurl write callback can only return a byte count, so
// the reason for a failed write is kept here for downloadTo to report.
struct DownloadSink {
    orv::PendingFile* file = nullptr;
    std::optional<orv::Error> writeError;
};

// libcurl calls this for each piece of the body, which is not null-terminated, so the length goes
// along with the pointer. Returning any count other than the one received makes the transfer fail.
std::size_t writeBody(char* data, std::size_t size, std::size_t count, void* userData) {
    auto* sink = static_cast<DownloadSink*>(userData);
    const std::size_t total = size * count;
    auto written = sink->file->write(std::string_view(data, total));
    if (!written) {
        sink->writeError = written.error();
        return 0;  // stops the transfer
    }
    return total;
}

// Fetches `url` into `relative` beneath the container: the body goes to a hidden file beside the
// target (made before the transfer starts, so a target that leads out is refused before any
// request), which takes the target's place only when the whole body arrived with a 2xx status.
orv::Result<void> downloadTo(const std::string& url, const orv::RootDirectory& container,
                             const std::string& relative, const std::string& target, const fs::path& shown) {
    if (auto made = makeParentFolders(container, relative, target, shown); !made) {
        return made;
    }
    // Made before the transfer so that the body never touches the target's name; a file already
    // there stays as it was until commit().
    auto pending = orv::PendingFile::create(container, relative);
    if (!pending) {
        if (isEscape(pending.error())) {
            return orv::Error{EXDEV, outsideMessage(target)};
        }
        return orv::Error{pending.error().code,
                          fmt::format("Could not write into {}: {}", shown.parent_path().string(),
                                      pending.error().message)};
    }
    auto failed = [](int code, std::string message) { return orv::Error{code, std::move(message)}; };

    initCurlOnce();
    CURL* curl = curl_easy_init();
    if (curl == nullptr) {
        return failed(ENOMEM, "Could not start the download");
    }
    // The sink and the error buffer live on this stack frame. That is enough because
    // curl_easy_perform blocks until the transfer is over and the handle is cleaned up before the
    // function returns.
    DownloadSink sink{&*pending, std::nullopt};
    char errorBuffer[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    // downloadFile checks the scheme of the first URL only. The redirect list on the next line
    // keeps a server from sending the transfer on to another scheme, such as file.
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 16L);
    curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "");
    // Keeps libcurl from using signals for its timeouts, which would be unsound in a process with
    // several threads, and this runs in the background.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 60L);
    // A transfer that stalls for a minute is given up.
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, 60L);
    // libcurl writes a detailed message here when it has one; the array starts empty so that its
    // first character tells whether it did.
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorBuffer);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, writeBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
    const CURLcode code = curl_easy_perform(curl);
    // After redirects this is the status of the last response. It stays 0 when no response came,
    // but then the transfer's own error is reported first.
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_cleanup(curl);

    // Every way out below discards the hidden file (PendingFile does so when it goes).
    if (code != CURLE_OK) {
        // A failed write also shows up as a libcurl error, so the sink is asked first: its message
        // names the real cause, such as a full disk, where libcurl knows only that the callback
        // stopped.
        if (sink.writeError) {
            return failed(sink.writeError->code,
                          fmt::format("Could not write {}: {}", shown.string(), sink.writeError->message));
        }
        return failed(EIO, fmt::format("Could not download {}: {}", url,
                                       errorBuffer[0] != '\0' ? errorBuffer : curl_easy_strerror(code)));
    }
    // libcurl counts a 404 as a successful transfer unless told otherwise, so the server's error
    // page is in the hidden file by now and must not take the target's place.
    if (status < 200 || status > 299) {
        return failed(EIO,
                      fmt::format("Could not download {}: the server answered HTTP status {}", url, status));
    }
    // The only step that changes what stands under the target's name.
    if (auto committed = pending->commit(orv::Replace::Existing); !committed) {
        return failed(committed.error().code, fmt::format("Could not save the download as {}: {}",
                                                          shown.string(), committed.error().message));
    }
    return {};
}

}  // namespace

// -------------------------------------------------------------------------------------------------
// Start-up and information

void TavikOrvantaCommon::pluginInitialize() {
    // Without a user defaults store no identifier is made, and appInfo then reports an empty
    // device.
    auto defaults = context().userDefaults();
    if (!defaults) {
        return;
    }
    auto existing = defaults->objectForKey(kDeviceIdKey);
    // An identifier is made only when none is stored or the stored value is not text. An existing
    // one is kept, so the device reported by appInfo stays the same from one start to the next.
    if (!existing || !existing->is_string()) {
        defaults->setObject(kDeviceIdKey, orv::newUuid());
    }
    if (auto saved = defaults->synchronize(); !saved) {
        orv::log("User defaults could not be written: {}", saved.error().message);
    }
}

// Collects the facts that getAppInfo sends. Each key is present even when its source is missing;
// the value is then empty text. The device is the identifier stored by pluginInitialize, so that
// has to run before this is asked.
Json TavikOrvantaCommon::appInfo() {
    const std::string versionCode = infoString(context(), "CFBundleVersion").value_or("");
    // The short version falls back to the build version: with CFBundleVersion "42" and no short
    // version, both version and bundleVersion are "42".
    const std::string bundleVersion = infoString(context(), "CFBundleShortVersionString")
                                          .value_or(infoString(context(), "CFBundleVersion").value_or(""));
    std::string device;
    if (auto defaults = context().userDefaults()) {
        device = defaults->stringForKey(kDeviceIdKey).value_or("");
    }
    std::string dataDirectory;
    if (auto container = context().dataContainer()) {
        // Given as a file URL, a form confinedPath accepts, so the page can append to it and send
        // the result back as a target.
        dataDirectory = orv::Url::fileUrl(container->library() / "NoCloud").absoluteString();
    }
    Json info = Json::object();
    info["platform"] = "linux";
    info["platformVersion"] = context().deviceFacts().osVersion;
    info["version"] = versionCode;
    info["binaryVersionCode"] = versionCode;
    info["bundleName"] = infoString(context(), "CFBundleIdentifier").value_or("");
    info["bundleVersion"] = bundleVersion;
    info["binaryVersionName"] = bundleVersion;
    info["device"] = device;
    info["dataDirectory"] = dataDirectory;
    return info;
}

void TavikOrvantaCommon::getAppInfo(const ORVInvokedUrlCommand& command) {
    const Json info = appInfo();
    orv::log("Got app info: {}", orv::jsonForLog(info));
    sendPluginResult(ORVPluginResult::resultWithStatusMessageAsDictionary(ORVCommandStatus_OK, info),
                     command.callbackId());
}

// -------------------------------------------------------------------------------------------------
// Preferences

Json TavikOrvantaCommon::getNativeConfig() {
    // Deployment counts as enabled when there is no delegate or no such setting. The name is put
    // in lower case before the lookup in the delegate's settings.
    bool disabled = false;
    if (auto delegate = commandDelegate()) {
        if (const Json* value = orvantaSettingForKey(delegate->settings(), orvLowercase("DisableDeploy"))) {
            disabled = orvBoolValue(*value);
        }
    }
    Json config = Json::object();
    // Absent bundle keys still produce entries, "" for text and 0 for the two integers. In
    // mergedPreferences these entries replace saved values of the same name, just as filled ones
    // do.
    config["appId"] = infoText(context(), "TvkAppId");
    config["disabled"] = disabled;
    config["channel"] = infoText(context(), "TvkChannelName");
    config["host"] = infoText(context(), "TvkApi");
    config["updateMethod"] = infoText(context(), "TvkUpdateMethod");
    config["maxVersions"] = infoInteger(context(), "TvkMaxVersions");
    config["minBackgroundDuration"] = infoInteger(context(), "TvkMinBackgroundDuration");
    config["binaryVersionCode"] = infoString(context(), "CFBundleVersion").value_or("");
    config["binaryVersion"] = infoString(context(), "CFBundleShortVersionString").value_or("");
    config["binaryVersionName"] = infoString(context(), "CFBundleShortVersionString").value_or("");
    orv::log("Got Native app preferences: {}", orv::jsonForLog(config));
    return config;
}

// Reads what configure has gathered so far. A missing store, a missing entry and an entry that is
// not a dictionary all give an empty dictionary, so callers can iterate over it or add to it
// without a check.
Json TavikOrvantaCommon::getCustomConfig() {
    auto defaults = context().userDefaults();
    auto custom = defaults ? defaults->objectForKey(kCustomPreferencesKey) : std::nullopt;
    if (custom && custom->is_object()) {
        orv::log("Found custom config: {}", orv::jsonForLog(*custom));
        return *custom;
    }
    orv::log("No custom config found");
    return Json::object();
}

// Builds the preferences the page sees, without storing anything. Saved preferences are the base
// when a dictionary is stored under kSavedPreferencesKey; otherwise the native configuration is.
Json TavikOrvantaCommon::mergedPreferences() {
    auto defaults = context().userDefaults();
    auto saved = defaults ? defaults->objectForKey(kSavedPreferencesKey) : std::nullopt;
    Json native = getNativeConfig();
    const Json custom = getCustomConfig();
    if (saved && saved->is_object()) {
        orv::log("found some saved prefs doing precedence ops: {}", orv::jsonForLog(*saved));
        // Later layers win, key by key at the top level: with channel "a" saved, "b" native and
        // "c" custom, the result is "c". Keys found only in the saved preferences, such as
        // updates, survive. A nested dictionary is replaced whole, not merged.
        Json merged = *saved;
        for (const auto& [key, value] : native.items()) {
            merged[key] = value;
        }
        for (const auto& [key, value] : custom.items()) {
            merged[key] = value;
        }
        orv::log("Returning saved prefs: {}", orv::jsonForLog(merged));
        return merged;
    }
    orv::log("initing updates key");
    // Gives the page an empty updates dictionary to start from. As it is not stored, this branch
    // is taken again until preferences are saved.
    native["updates"] = Json::object();
    orv::log("Initialized App Prefs: {}", orv::jsonForLog(native));
    return native;
}

void TavikOrvantaCommon::getPreferences(const ORVInvokedUrlCommand& command) {
    sendPluginResult(
        ORVPluginResult::resultWithStatusMessageAsDictionary(ORVCommandStatus_OK, mergedPreferences()),
        command.callbackId());
}

// Stores the argument in place of all earlier saved preferences, whereas configure adds to what it
// finds. A missing argument or store is answered with an error and changes nothing.
void TavikOrvantaCommon::setPreferences(const ORVInvokedUrlCommand& command) {
    const Json* preferences = command.dictionaryArgument(0);
    if (preferences == nullptr) {
        sendPluginResult(error("setPreferences needs the preferences as a dictionary argument"),
                         command.callbackId());
        return;
    }
    orv::log("Got prefs to save: {}", orv::jsonForLog(*preferences));
    auto defaults = context().userDefaults();
    if (!defaults) {
        sendPluginResult(error("The preferences cannot be saved: there is no user defaults store"),
                         command.callbackId());
        return;
    }
    defaults->setObject(kSavedPreferencesKey, *preferences);
    if (auto saved = defaults->synchronize(); !saved) {
        orv::log("User defaults could not be written: {}", saved.error().message);
    }
    // Answers the same command with the merged view, read back after the store was changed. It can
    // differ from what was sent: a saved channel gives way to the native one. This is the
    // command's one answer, so none may be sent before it.
    getPreferences(command);
}

// Adds the given keys to the custom configuration. Keys from earlier calls stay unless named
// again, and a null value is stored as null, not taken as a removal.
void TavikOrvantaCommon::configure(const ORVInvokedUrlCommand& command) {
    const Json* config = command.dictionaryArgument(0);
    if (config == nullptr) {
        sendPluginResult(error("configure needs the configuration as a dictionary argument"),
                         command.callbackId());
        return;
    }
    auto defaults = context().userDefaults();
    if (!defaults) {
        sendPluginResult(error("The configuration cannot be saved: there is no user defaults store"),
                         command.callbackId());
        return;
    }
    // Starting from {"channel": "a", "host": "h"}, an argument of {"channel": "b"} stores
    // {"channel": "b", "host": "h"}.
    Json custom = getCustomConfig();
    for (const auto& [key, value] : config->items()) {
        custom[key] = value;
    }
    orv::log("Got new config to save: {}", orv::jsonForLog(custom));
    defaults->setObject(kCustomPreferencesKey, custom);
    if (auto saved = defaults->synchronize(); !saved) {
        orv::log("User defaults could not be written: {}", saved.error().message);
    }
    // The answer repeats the argument, not the whole custom configuration.
    sendPluginResult(ORVPluginResult::resultWithStatusMessageAsDictionary(ORVCommandStatus_OK, *config),
                     command.callbackId());
}

// -------------------------------------------------------------------------------------------------
// Files

orv::Result<orv::ApplicationRoots::Location> TavikOrvantaCommon::confinedPath(
    const orv::ApplicationRoots& roots, const std::string& target) {
    // Turns a target sent by the page, a file URL or a plain absolute path, into one of the given
    // roots and a path beneath it. Text that cannot be used fails with EINVAL, a place outside the
    // roots with EXDEV.
    fs::path path;
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    if (target.rfind("file:", 0) == 0) {
        auto url = orv::Url::parse(target);
        auto filePath = url ? url->filePath() : std::nullopt;
        if (!filePath) {
            return orv::Error{EINVAL, fmt::format("The target {} is not a usable file URL", target)};
        }
        path = *filePath;
    } else {
        path = target;
    }
    // A relative path would depend on the process's working directory, which means nothing to the
    // page.
    if (!path.is_absolute()) {
        return orv::Error{EINVAL, fmt::format("The target {} is not an absolute path", target)};
    }
    auto location = roots.locate(path.native());
    // An empty relative path names a root folder itself. It is refused so that remove cannot
    // delete a whole folder such as Library and a copy or download cannot replace it.
    if (!location || location->relative.empty()) {
        return orv::Error{EXDEV, outsideMessage(target)};
    }
    return location;
}

namespace {

// The page folder of the container that holds the target (see DataContainer: Documents, Library,
// tmp; never the web engine's stores), opened for one operation, and the target's path beneath it.
struct ContainerTarget {
    // Shared, because the file job runs after the command has returned and needs the opened folder
    // until it ends.
    std::shared_ptr<const orv::RootDirectory> root;
    std::string relative;
    fs::path shown() const { return root->openedPath() / relative; }
};

orv::Result<ContainerTarget> openContainerTarget(const orv::DataContainer& container,
                                                 const std::string& target) {
    // Runs within the command, before any job is queued, so a target that is malformed or outside
    // the folders is answered at once.
    auto roots = orv::ApplicationRoots::pageFolders(container);
    if (!roots) {
        return orv::Error{
            roots.error().code,
            fmt::format("The application's data folder cannot be opened: {}", roots.error().message)};
    }
    auto location = TavikOrvantaCommon::confinedPath(*roots, target);
    if (!location) {
        return location.error();
    }
    return ContainerTarget{std::move(location->root), std::move(location->relative)};
}

}  // namespace

// Copies a file or folder from the application's resources into the data container. The arguments,
// the bundle, the source path and the target are checked here; looking at the source and copying
// it happen on fileQueue_.
void TavikOrvantaCommon::copyTo(const ORVInvokedUrlCommand& command) {
    const auto callbackId = command.callbackId();
    const Json* options = command.dictionaryArgument(0);
    orv::log("Got copyTo: {}", options != nullptr ? orv::jsonForLog(*options) : "null");
    const Json* source = nullptr;
    // A source that is missing or not a dictionary stays null; stringMember then reports its
    // fields as absent, and the single check below covers each case.
    if (options != nullptr) {
        auto it = options->find("source");
        source = it != options->end() && it->is_object() ? &*it : nullptr;
    }
    const auto directory = stringMember(source, "directory");
    const auto path = stringMember(source, "path");
    const auto target = stringMember(options, "target");
    if (!directory || !path || !target) {
        sendPluginResult(
            error("copyTo needs {\"source\": {\"directory\": text, \"path\": text}, \"target\": text}"),
            callbackId);
        return;
    }
    if (*directory != "APPLICATION") {
        sendPluginResult(error("Only Application directory is supported"), callbackId);
        return;
    }
    auto bundle = context().bundle();
    auto container = context().dataContainer();
    auto bundleRoot = bundle ? bundle->rootDirectory() : nullptr;
    if (!bundleRoot || !container) {
        sendPluginResult(error("There is no application bundle or data folder to copy between"), callbackId);
        return;
    }
    // Used twice: when normalize refuses the path as written, and in the job, when the source's
    // status fails with EXDEV.
    const std::string sourceOutside =
        fmt::format("The source {} is outside the application's resources", *path);
    auto from = orv::RootDirectory::normalize(*path);
    if (!from) {
        sendPluginResult(error(sourceOutside), callbackId);
        return;
    }
    auto opened = openContainerTarget(*container, *target);
    if (!opened) {
        sendPluginResult(error(opened.error().message), callbackId);
        return;
    }
    const auto& containerRoot = opened->root;
    const auto& to = opened->relative;
    std::weak_ptr<ORVCommandDelegate> delegate = commandDelegate();
    // containerRoot and to are references into opened, but capturing them by value copies what
    // they refer to. The job thus owns its strings and its share of both roots, and does not
    // depend on this call's locals.
    fileQueue_.dispatch([delegate, callbackId, bundleRoot, from = *from,
                         shownFrom = bundle->bundlePath() / *from, containerRoot, to, target = *target,
                         shownTo = opened->shown(), sourceOutside] {
        // The source is looked at before copyItem makes folders for the target, so a missing
        // source leaves nothing behind in the container.
        if (auto status = bundleRoot->linkStatus(from); !status) {
            const std::string message =
                isEscape(status.error()) ? sourceOutside
                : status.error().code == ENOENT
                    ? fmt::format("Could not copy {}: no such file or folder", shownFrom.string())
                    : fmt::format("Could not copy {}: {}", shownFrom.string(), status.error().message);
            answer(delegate, error(message), callbackId);
            return;
        }
        if (auto copied = copyItem(*bundleRoot, from, shownFrom, *containerRoot, to, target, shownTo);
            !copied) {
            answer(delegate, error(copied.error().message), callbackId);
            return;
        }
        answer(delegate, ok(), callbackId);
    });
}

// Deletes one target beneath the container. It follows the pattern of copyTo: refuse bad input
// here, do the work on fileQueue_, and answer from the job.
void TavikOrvantaCommon::remove(const ORVInvokedUrlCommand& command) {
    const auto callbackId = command.callbackId();
    const auto target = stringMember(command.dictionaryArgument(0), "target");
    orv::log("Got remove path: {}", orv::boundedForLog(target.value_or("null")));
    if (!target) {
        sendPluginResult(error("remove needs {\"target\": text}"), callbackId);
        return;
    }
    auto container = context().dataContainer();
    if (!container) {
        sendPluginResult(error("There is no data folder to remove from"), callbackId);
        return;
    }
    auto opened = openContainerTarget(*container, *target);
    if (!opened) {
        sendPluginResult(error(opened.error().message), callbackId);
        return;
    }
    const auto& containerRoot = opened->root;
    const auto& relative = opened->relative;
    std::weak_ptr<ORVCommandDelegate> delegate = commandDelegate();
    fileQueue_.dispatch(
        [delegate, callbackId, containerRoot, relative, target = *target, shown = opened->shown()] {
            if (auto removed = removeItem(*containerRoot, relative, target, shown); !removed) {
                answer(delegate, error(removed.error().message), callbackId);
                return;
            }
            answer(delegate, ok(), callbackId);
        });
}

// Checks the URL and target here and leaves the transfer to downloadTo. The job goes to the
// delegate's background runner instead of fileQueue_, so a long download does not hold up copies
// and removals.
void TavikOrvantaCommon::downloadFile(const ORVInvokedUrlCommand& command) {
    const auto callbackId = command.callbackId();
    const Json* options = command.dictionaryArgument(0);
    orv::log("Got downloadFile: {}", options != nullptr ? orv::jsonForLog(*options) : "null");
    const auto urlText = stringMember(options, "url");
    const auto target = stringMember(options, "target");
    if (!urlText || !target) {
        sendPluginResult(error("downloadFile needs {\"url\": text, \"target\": text}"), callbackId);
        return;
    }
    const auto url = orv::Url::parse(*urlText);
    if (!url || (url->scheme() != "http" && url->scheme() != "https") || url->host().empty()) {
        sendPluginResult(error(fmt::format("Only http and https URLs can be downloaded, not {}", *urlText)),
                         callbackId);
        return;
    }
    auto container = context().dataContainer();
    auto delegate = commandDelegate();
    // The delegate is needed here to start the job, not only to answer, so its absence is checked
    // too.
    if (!container || !delegate) {
        sendPluginResult(error("There is no data folder to download into"), callbackId);
        return;
    }
    auto opened = openContainerTarget(*container, *target);
    if (!opened) {
        sendPluginResult(error(opened.error().message), callbackId);
        return;
    }
    const auto& containerRoot = opened->root;
    const auto& relative = opened->relative;
    std::weak_ptr<ORVCommandDelegate> weakDelegate = delegate;
    // The job gets the parsed URL written out again, not the page's text, so what is fetched is
    // what was checked above. The delegate itself is captured weakly, so a long transfer does not
    // keep it alive.
    delegate->runInBackground([weakDelegate, callbackId, url = url->absoluteString(), containerRoot, relative,
                               target = *target, shown = opened->shown()] {
        if (auto saved = downloadTo(url, *containerRoot, relative, target, shown); !saved) {
            orv::log("Download Error:{}", saved.error().message);
            answer(weakDelegate, error(saved.error().message), callbackId);
            return;
        }
        orv::log("File is saved to {}", shown.string());
        answer(weakDelegate, ok(), callbackId);
    });
}
