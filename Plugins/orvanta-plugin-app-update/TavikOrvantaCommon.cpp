#include "Plugins/orvanta-plugin-app-update/TavikOrvantaCommon.hpp"

#include <curl/curl.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <system_error>

#include "OrvantaLib/Classes/Public/OrvantaPreferences.hpp"
#include "Platform/Core/Bundle.hpp"
#include "Platform/Core/DataContainer.hpp"
#include "Platform/Core/DeviceFacts.hpp"
#include "Platform/Core/Encoding.hpp"
#include "Platform/Core/Log.hpp"
#include "Platform/Core/Paths.hpp"
#include "Platform/Core/Url.hpp"
#include "Platform/Core/UserDefaults.hpp"

ORV_REGISTER_PLUGIN(TavikOrvantaCommon)

namespace fs = std::filesystem;
using orv::Json;

namespace {

// ---------------------------------------------------------------------------------------------
// Bundle information

std::optional<Json> infoValue(const std::string& key) {
    auto bundle = orv::Bundle::main();
    return bundle ? bundle->objectForInfoDictionaryKey(key) : std::nullopt;
}

// A value as text: strings as they are, numbers in decimal, booleans as 1 or 0; "" when absent.
std::string infoText(const std::string& key) {
    auto value = infoValue(key);
    if (!value || value->is_null()) {
        return "";
    }
    if (value->is_string()) {
        return value->get<std::string>();
    }
    if (value->is_boolean()) {
        return value->get<bool>() ? "1" : "0";
    }
    return value->dump();
}

// A value as an integer: numbers (truncated), booleans, and text that starts with a decimal integer
// (after white space and a sign); 0 otherwise.
std::int64_t infoInteger(const std::string& key) {
    auto value = infoValue(key);
    if (!value) {
        return 0;
    }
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
        errno = 0;
        const long long number = std::strtoll(text.c_str(), nullptr, 10);
        return errno == 0 ? number : 0;
    }
    return 0;
}

std::optional<std::string> infoString(const std::string& key) {
    auto bundle = orv::Bundle::main();
    return bundle ? bundle->stringForInfoDictionaryKey(key) : std::nullopt;
}

// ---------------------------------------------------------------------------------------------
// Results

void answer(const std::weak_ptr<ORVCommandDelegate>& weakDelegate, const ORVPluginResult& result,
            const std::optional<std::string>& callbackId) {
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

// A sibling of `target` to build into before it takes the target's place.
fs::path temporarySibling(const fs::path& target, std::string_view purpose) {
    return target.parent_path() /
           fmt::format(".{}.{}-{}", target.filename().string(), purpose, orv::newUuid());
}

// Replaces whatever is at `target` (a file, a folder or a link) with `ready`, which lies in the
// same folder. The previous item stays in place until the new one is ready to take it.
std::error_code replaceWith(const fs::path& ready, const fs::path& target) {
    std::error_code ec;
    const bool targetExists = fs::exists(fs::symlink_status(target, ec));
    fs::path aside;
    if (targetExists) {
        aside = temporarySibling(target, "old");
        fs::rename(target, aside, ec);
        if (ec) {
            return ec;
        }
    }
    fs::rename(ready, target, ec);
    if (ec) {
        std::error_code ignored;
        if (targetExists) {
            fs::rename(aside, target, ignored);
        }
        return ec;
    }
    if (targetExists) {
        std::error_code ignored;
        fs::remove_all(aside, ignored);
    }
    return {};
}

// Copies `from` (a file or a folder) to `target`: built beside it, then renamed into place.
std::optional<std::string> copyItem(const fs::path& from, const fs::path& target) {
    std::error_code ec;
    fs::create_directories(target.parent_path(), ec);
    if (ec) {
        return fmt::format("Could not create the folder {}: {}", target.parent_path().string(), ec.message());
    }
    const fs::path building = temporarySibling(target, "copy");
    fs::copy(from, building, fs::copy_options::recursive, ec);
    if (!ec) {
        ec = replaceWith(building, target);
    }
    if (ec) {
        std::error_code ignored;
        fs::remove_all(building, ignored);
        const std::string message =
            fmt::format("Could not copy {} to {}: {}", from.string(), target.string(), ec.message());
        orv::log("Error copying files: {}", message);
        return message;
    }
    return std::nullopt;
}

std::optional<std::string> removeItem(const fs::path& target) {
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(target, ec))) {
        return fmt::format("Could not remove {}: no such file or folder", target.string());
    }
    fs::remove_all(target, ec);
    if (ec) {
        return fmt::format("Could not remove {}: {}", target.string(), ec.message());
    }
    return std::nullopt;
}

// ---------------------------------------------------------------------------------------------
// Downloads

void initCurlOnce() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct DownloadSink {
    int fd = -1;
    int writeErrno = 0;
};

std::size_t writeBody(char* data, std::size_t size, std::size_t count, void* userData) {
    auto* sink = static_cast<DownloadSink*>(userData);
    const std::size_t total = size * count;
    std::size_t written = 0;
    while (written < total) {
        const ssize_t n = ::write(sink->fd, data + written, total - written);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            sink->writeErrno = errno;
            return 0;  // stops the transfer
        }
        written += static_cast<std::size_t>(n);
    }
    return total;
}

// Fetches `url` into `target`: the body goes to a temporary file beside the target, which takes
// the target's place only when the whole body arrived with a 2xx status. Answers the failure.
std::optional<std::string> downloadTo(const std::string& url, const fs::path& target) {
    std::error_code ec;
    fs::create_directories(target.parent_path(), ec);
    if (ec) {
        return fmt::format("Could not create the folder {}: {}", target.parent_path().string(), ec.message());
    }
    std::string pattern =
        (target.parent_path() / ("." + target.filename().string() + ".download-XXXXXX")).string();
    DownloadSink sink;
    sink.fd = ::mkstemp(pattern.data());
    if (sink.fd < 0) {
        return fmt::format("Could not write into {}: {}", target.parent_path().string(),
                           std::strerror(errno));
    }
    const fs::path partial = pattern;
    auto discard = [&](std::string message) {
        if (sink.fd >= 0) {
            ::close(sink.fd);
            sink.fd = -1;
        }
        std::error_code ignored;
        fs::remove(partial, ignored);
        return std::optional<std::string>(std::move(message));
    };

    initCurlOnce();
    CURL* curl = curl_easy_init();
    if (curl == nullptr) {
        return discard("Could not start the download");
    }
    char errorBuffer[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 16L);
    curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "");
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 60L);
    // A transfer that stalls for a minute is given up.
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, 60L);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorBuffer);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, writeBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
    const CURLcode code = curl_easy_perform(curl);
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_cleanup(curl);

    if (code != CURLE_OK) {
        if (sink.writeErrno != 0) {
            return discard(
                fmt::format("Could not write {}: {}", target.string(), std::strerror(sink.writeErrno)));
        }
        return discard(fmt::format("Could not download {}: {}", url,
                                   errorBuffer[0] != '\0' ? errorBuffer : curl_easy_strerror(code)));
    }
    if (status < 200 || status > 299) {
        return discard(fmt::format("Could not download {}: the server answered HTTP status {}", url, status));
    }
    if (::fsync(sink.fd) != 0 || ::close(sink.fd) != 0) {
        const int saved = errno;
        sink.fd = -1;
        return discard(fmt::format("Could not write {}: {}", target.string(), std::strerror(saved)));
    }
    sink.fd = -1;
    fs::rename(partial, target, ec);
    if (ec) {
        return discard(fmt::format("Could not save the download as {}: {}", target.string(), ec.message()));
    }
    return std::nullopt;
}

}  // namespace

// -------------------------------------------------------------------------------------------------
// Start-up and information

void TavikOrvantaCommon::pluginInitialize() {
    auto defaults = orv::UserDefaults::standard();
    if (!defaults) {
        return;
    }
    auto existing = defaults->objectForKey(kDeviceIdKey);
    if (!existing || !existing->is_string()) {
        defaults->setObject(kDeviceIdKey, orv::newUuid());
    }
    defaults->synchronize();
}

Json TavikOrvantaCommon::appInfo() {
    const std::string versionCode = infoString("CFBundleVersion").value_or("");
    const std::string bundleVersion =
        infoString("CFBundleShortVersionString").value_or(infoString("CFBundleVersion").value_or(""));
    std::string device;
    if (auto defaults = orv::UserDefaults::standard()) {
        device = defaults->stringForKey(kDeviceIdKey).value_or("");
    }
    std::string dataDirectory;
    if (auto container = orv::DataContainer::current()) {
        dataDirectory = orv::Url::fileUrl(container->library() / "NoCloud").absoluteString();
    }
    Json info = Json::object();
    info["platform"] = "linux";
    info["platformVersion"] = orv::DeviceFacts::current().osVersion;
    info["version"] = versionCode;
    info["binaryVersionCode"] = versionCode;
    info["bundleName"] = infoString("CFBundleIdentifier").value_or("");
    info["bundleVersion"] = bundleVersion;
    info["binaryVersionName"] = bundleVersion;
    info["device"] = device;
    info["dataDirectory"] = dataDirectory;
    return info;
}

void TavikOrvantaCommon::getAppInfo(const ORVInvokedUrlCommand& command) {
    const Json info = appInfo();
    orv::log("Got app info: {}", info.dump());
    sendPluginResult(ORVPluginResult::resultWithStatusMessageAsDictionary(ORVCommandStatus_OK, info),
                     command.callbackId());
}

// -------------------------------------------------------------------------------------------------
// Preferences

Json TavikOrvantaCommon::getNativeConfig() {
    bool disabled = false;
    if (auto delegate = commandDelegate.lock()) {
        if (const Json* value = orvantaSettingForKey(delegate->settings(), orvLowercase("DisableDeploy"))) {
            disabled = orvBoolValue(*value);
        }
    }
    Json config = Json::object();
    config["appId"] = infoText("TvkAppId");
    config["disabled"] = disabled;
    config["channel"] = infoText("TvkChannelName");
    config["host"] = infoText("TvkApi");
    config["updateMethod"] = infoText("TvkUpdateMethod");
    config["maxVersions"] = infoInteger("TvkMaxVersions");
    config["minBackgroundDuration"] = infoInteger("TvkMinBackgroundDuration");
    config["binaryVersionCode"] = infoString("CFBundleVersion").value_or("");
    config["binaryVersion"] = infoString("CFBundleShortVersionString").value_or("");
    config["binaryVersionName"] = infoString("CFBundleShortVersionString").value_or("");
    orv::log("Got Native app preferences: {}", config.dump());
    return config;
}

Json TavikOrvantaCommon::getCustomConfig() {
    auto defaults = orv::UserDefaults::standard();
    auto custom = defaults ? defaults->objectForKey(kCustomPreferencesKey) : std::nullopt;
    if (custom && custom->is_object()) {
        orv::log("Found custom config: {}", custom->dump());
        return *custom;
    }
    orv::log("No custom config found");
    return Json::object();
}

Json TavikOrvantaCommon::mergedPreferences() {
    auto defaults = orv::UserDefaults::standard();
    auto saved = defaults ? defaults->objectForKey(kSavedPreferencesKey) : std::nullopt;
    Json native = getNativeConfig();
    const Json custom = getCustomConfig();
    if (saved && saved->is_object()) {
        orv::log("found some saved prefs doing precedence ops: {}", saved->dump());
        Json merged = *saved;
        for (const auto& [key, value] : native.items()) {
            merged[key] = value;
        }
        for (const auto& [key, value] : custom.items()) {
            merged[key] = value;
        }
        orv::log("Returning saved prefs: {}", merged.dump());
        return merged;
    }
    orv::log("initing updates key");
    native["updates"] = Json::object();
    orv::log("Initialized App Prefs: {}", native.dump());
    return native;
}

void TavikOrvantaCommon::getPreferences(const ORVInvokedUrlCommand& command) {
    sendPluginResult(
        ORVPluginResult::resultWithStatusMessageAsDictionary(ORVCommandStatus_OK, mergedPreferences()),
        command.callbackId());
}

void TavikOrvantaCommon::setPreferences(const ORVInvokedUrlCommand& command) {
    const Json* preferences = command.dictionaryArgument(0);
    if (preferences == nullptr) {
        sendPluginResult(error("setPreferences needs the preferences as a dictionary argument"),
                         command.callbackId());
        return;
    }
    orv::log("Got prefs to save: {}", preferences->dump());
    auto defaults = orv::UserDefaults::standard();
    if (!defaults) {
        sendPluginResult(error("The preferences cannot be saved: there is no user defaults store"),
                         command.callbackId());
        return;
    }
    defaults->setObject(kSavedPreferencesKey, *preferences);
    defaults->synchronize();
    getPreferences(command);
}

void TavikOrvantaCommon::configure(const ORVInvokedUrlCommand& command) {
    const Json* config = command.dictionaryArgument(0);
    if (config == nullptr) {
        sendPluginResult(error("configure needs the configuration as a dictionary argument"),
                         command.callbackId());
        return;
    }
    auto defaults = orv::UserDefaults::standard();
    if (!defaults) {
        sendPluginResult(error("The configuration cannot be saved: there is no user defaults store"),
                         command.callbackId());
        return;
    }
    Json custom = getCustomConfig();
    for (const auto& [key, value] : config->items()) {
        custom[key] = value;
    }
    orv::log("Got new config to save: {}", custom.dump());
    defaults->setObject(kCustomPreferencesKey, custom);
    defaults->synchronize();
    sendPluginResult(ORVPluginResult::resultWithStatusMessageAsDictionary(ORVCommandStatus_OK, *config),
                     command.callbackId());
}

// -------------------------------------------------------------------------------------------------
// Files

std::optional<fs::path> TavikOrvantaCommon::confinedPath(const fs::path& root, const std::string& target,
                                                         std::string& failure) {
    fs::path path;
    if (target.rfind("file:", 0) == 0) {
        auto url = orv::Url::parse(target);
        auto filePath = url ? url->filePath() : std::nullopt;
        if (!filePath) {
            failure = fmt::format("The target {} is not a usable file URL", target);
            return std::nullopt;
        }
        path = *filePath;
    } else {
        path = target;
    }
    if (!path.is_absolute()) {
        failure = fmt::format("The target {} is not an absolute path", target);
        return std::nullopt;
    }
    path = path.lexically_normal();
    if (!path.has_filename() && path.has_relative_path()) {
        path = path.parent_path();
    }
    const fs::path normalRoot = fs::path(root).lexically_normal();
    if (!orv::isInside(normalRoot, path) || orv::isInside(path, normalRoot) ||
        !orv::staysInsideAfterLinks(normalRoot, path.parent_path())) {
        failure = fmt::format("The target {} is outside the application's data folder", target);
        return std::nullopt;
    }
    return path;
}

void TavikOrvantaCommon::copyTo(const ORVInvokedUrlCommand& command) {
    const auto callbackId = command.callbackId();
    const Json* options = command.dictionaryArgument(0);
    orv::log("Got copyTo: {}", options != nullptr ? options->dump() : "null");
    const Json* source = nullptr;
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
    auto bundle = orv::Bundle::main();
    auto container = orv::DataContainer::current();
    if (!bundle || !container) {
        sendPluginResult(error("There is no application bundle or data folder to copy between"), callbackId);
        return;
    }
    const auto from = orv::resolveInside(bundle->bundlePath(), *path);
    if (!from) {
        sendPluginResult(error(fmt::format("The source {} is outside the application's resources", *path)),
                         callbackId);
        return;
    }
    std::string failure;
    const auto to = confinedPath(container->root(), *target, failure);
    if (!to) {
        sendPluginResult(error(failure), callbackId);
        return;
    }
    std::weak_ptr<ORVCommandDelegate> delegate = commandDelegate;
    fileQueue_.dispatch([delegate, callbackId, from = *from, to = *to] {
        std::error_code ec;
        if (!fs::exists(from, ec)) {
            answer(delegate, error(fmt::format("Could not copy {}: no such file or folder", from.string())),
                   callbackId);
            return;
        }
        if (auto failure = copyItem(from, to)) {
            answer(delegate, error(*failure), callbackId);
            return;
        }
        answer(delegate, ok(), callbackId);
    });
}

void TavikOrvantaCommon::remove(const ORVInvokedUrlCommand& command) {
    const auto callbackId = command.callbackId();
    const auto target = stringMember(command.dictionaryArgument(0), "target");
    orv::log("Got remove path: {}", target.value_or("null"));
    if (!target) {
        sendPluginResult(error("remove needs {\"target\": text}"), callbackId);
        return;
    }
    auto container = orv::DataContainer::current();
    if (!container) {
        sendPluginResult(error("There is no data folder to remove from"), callbackId);
        return;
    }
    std::string failure;
    const auto path = confinedPath(container->root(), *target, failure);
    if (!path) {
        sendPluginResult(error(failure), callbackId);
        return;
    }
    std::weak_ptr<ORVCommandDelegate> delegate = commandDelegate;
    fileQueue_.dispatch([delegate, callbackId, path = *path] {
        if (auto failure = removeItem(path)) {
            answer(delegate, error(*failure), callbackId);
            return;
        }
        answer(delegate, ok(), callbackId);
    });
}

void TavikOrvantaCommon::downloadFile(const ORVInvokedUrlCommand& command) {
    const auto callbackId = command.callbackId();
    const Json* options = command.dictionaryArgument(0);
    orv::log("Got downloadFile: {}", options != nullptr ? options->dump() : "null");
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
    auto container = orv::DataContainer::current();
    auto delegate = commandDelegate.lock();
    if (!container || !delegate) {
        sendPluginResult(error("There is no data folder to download into"), callbackId);
        return;
    }
    std::string failure;
    const auto path = confinedPath(container->root(), *target, failure);
    if (!path) {
        sendPluginResult(error(failure), callbackId);
        return;
    }
    std::weak_ptr<ORVCommandDelegate> weakDelegate = delegate;
    delegate->runInBackground([weakDelegate, callbackId, url = url->absoluteString(), path = *path] {
        if (auto failure = downloadTo(url, path)) {
            orv::log("Download Error:{}", *failure);
            answer(weakDelegate, error(*failure), callbackId);
            return;
        }
        orv::log("File is saved to {}", path.string());
        answer(weakDelegate, ok(), callbackId);
    });
}
