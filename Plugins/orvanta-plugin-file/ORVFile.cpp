/*
 * Answers the page's file calls by routing each to a registered file system. An argument becomes a
 * file-system URL, whose name picks the file system from a mutex-guarded list, and the reply goes
 * back under the command's callback id. Entry, directory and metadata actions run on the calling
 * thread, while truncating, copying, moving, reading and writing go through a queue keyed by the
 * file concerned. Nothing can be resolved until pluginInitialize has filled the list. Queued work
 * and callbacks hold the plugin weakly, so what finishes after it is gone is dropped.
 */
#include "Plugins/orvanta-plugin-file/ORVFile.hpp"

#include <sys/stat.h>

#include <cmath>
#include <limits>
#include <mutex>

#include "Platform/Core/ApplicationRoots.hpp"
#include "Platform/Core/Bundle.hpp"
#include "Platform/Core/DataContainer.hpp"
#include "Platform/Core/Encoding.hpp"
#include "Platform/Core/Log.hpp"
#include "Platform/Core/MimeTypes.hpp"
#include "Platform/Core/RootDirectory.hpp"
#include "Plugins/orvanta-plugin-file/ORVAssetLibraryFilesystem.hpp"
#include "Plugins/orvanta-plugin-file/ORVLocalFilesystem.hpp"

namespace fs = std::filesystem;
using orv::Json;

ORV_REGISTER_PLUGIN(ORVFile)

namespace {

// "root" (the whole device, read-only) is available but never a default: an application names it.
constexpr std::string_view kDefaultExtraFilesystems =
    "library,library-nosync,documents,documents-nosync,cache,bundle";
constexpr const char* kPersistentLocationError =
    "File plugin configuration error: Please set iosPersistentFileLocation in config.xml to one of "
    "\"library\" (for "
    "new applications) or \"compatibility\" (for compatibility with previous versions)";

// The text with every ill-formed byte replaced by U+FFFD.
std::string sanitizedUtf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        // A length of 0 marks a byte that starts no well-formed sequence. Only that byte is
        // consumed, so valid text right after it survives: "a", 0xFF, "b" becomes "a", U+FFFD, "b"
        // and grows from 3 to 5 bytes, past the reserved size, which is only a first estimate.
        const std::size_t length = orv::utf8SequenceLength(text.substr(i));
        if (length == 0) {
            out += "\xEF\xBF\xBD";
            ++i;
        } else {
            out.append(text.substr(i, length));
            i += length;
        }
    }
    return out;
}

// Each byte as the character of the same code (U+0000 to U+00FF), in UTF-8.
std::string binaryString(std::span<const std::uint8_t> bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (const std::uint8_t b : bytes) {
        if (b < 0x80) {
            out.push_back(static_cast<char>(b));
        } else {
            // Codes from 0x80 up need two bytes in UTF-8: for 0xE9 the top two bits give 0xC3 and
            // the low six give 0xA9. Bytes and characters stay one to one, so the page can recover
            // each byte from its character code.
            out.push_back(static_cast<char>(0xC0 | (b >> 6)));
            out.push_back(static_cast<char>(0x80 | (b & 0x3F)));
        }
    }
    return out;
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    return orvLowercase(a) == orvLowercase(b);
}

// A number argument as a 64-bit integer (fraction dropped; absent, not a number or NaN reads as 0).
std::int64_t int64Argument(const ORVInvokedUrlCommand& command, std::size_t index) {
    const auto value = command.numberArgument(index);
    if (!value || std::isnan(*value)) {
        return 0;
    }
    // Converting a double outside the 64-bit range is undefined in C++, so large values,
    // infinities included, are clamped first. The bound 9.2e18 lies just under 2^63, about
    // 9.223e18, so whatever passes both tests fits.
    if (*value >= 9.2e18) {
        return std::numeric_limits<std::int64_t>::max();
    }
    if (*value <= -9.2e18) {
        return std::numeric_limits<std::int64_t>::min();
    }
    return static_cast<std::int64_t>(*value);
}

// Gives a copy or move its name when the page sends none. The query is cut first, as it may hold
// slashes of its own: "/asset/asset.JPG?id=X&ext=JPG" gives "asset.JPG", "/a/b/" gives "b", and
// "/" gives an empty string.
std::string lastComponent(std::string_view path) {
    path = path.substr(0, path.find('?'));
    while (path.size() > 1 && path.back() == '/') {
        path.remove_suffix(1);
    }
    const auto slash = path.rfind('/');
    if (path == "/" || slash == std::string_view::npos) {
        return std::string(path == "/" ? "" : path);
    }
    return std::string(path.substr(slash + 1));
}

// The path with its symbolic links followed by the kernel (a missing end taken as written), or as
// written when not even its start can be opened.
fs::path resolvedLocalPath(const fs::path& path) {
    // Opened once, on first use, and kept for the life of the process; C++ lets only one thread
    // run the initialisation. A failed open is kept as well, and each call then falls back to the
    // textual form.
    static const auto device = orv::RootDirectory::open("/");
    if (device) {
        if (auto real = device->resolvedPath(path.string())) {
            return *real;
        }
    }
    return path.lexically_normal();
}

std::string directoryUrlString(const fs::path& directory) {
    std::string text = orv::Url::fileUrl(directory).absoluteString();
    std::error_code ec;
    // The overload with an error code keeps a missing or unreadable directory from throwing; such
    // a path simply gets no final slash. A caller that needs the slash has to create the directory
    // first.
    if (fs::is_directory(directory, ec) && !text.ends_with('/')) {
        text += '/';
    }
    return text;
}

}  // namespace

ORVFile::ORVFile() {
    ORV_ACTION(requestFileSystem);
    ORV_ACTION(resolveLocalFileSystemURI);
    ORV_ACTION(requestAllFileSystems);
    ORV_ACTION(requestAllPaths);
    ORV_ACTION(getFile);
    ORV_ACTION(getDirectory);
    ORV_ACTION(getParent);
    ORV_ACTION(setMetadata);
    ORV_ACTION(remove);
    ORV_ACTION(removeRecursively);
    ORV_ACTION(readEntries);
    ORV_ACTION(getFileMetadata);
    ORV_ACTION(truncate);
    ORV_ACTION(testFileExists);
    ORV_ACTION(testDirectoryExists);
    ORV_ACTION(getFreeDiskSpace);
    ORV_ACTION(_getLocalFilesystemPath);
    ORV_ACTION(copyTo);
    ORV_ACTION(moveTo);
    ORV_ACTION(readAsText);
    ORV_ACTION(readAsDataURL);
    ORV_ACTION(readAsArrayBuffer);
    ORV_ACTION(readAsBinaryString);
    ORV_ACTION(write);
}

ORVFile::~ORVFile() = default;

// Values are lowercased so that pluginInitialize can compare them with lower-case names. The
// default is returned as given, so it must already be in lower case. A missing delegate, a missing
// key and a value that is not a string all yield the default.
std::string ORVFile::readSetting(std::string_view key, std::string_view defaultValue) const {
    if (auto delegate = commandDelegate()) {
        if (const Json* value = orvantaSettingForKey(delegate->settings(), key);
            value != nullptr && value->is_string()) {
            return orvLowercase(value->get<std::string>());
        }
    }
    return std::string(defaultValue);
}

// An absent or non-string value is no error, because pluginInitialize then falls back to
// "compatibility". "Library" passes after lowercasing, while "documents" returns the message.
std::optional<std::string> ORVFile::settingsError(const ORVSettings& settings) {
    const Json* value = orvantaSettingForKey(settings, "iospersistentfilelocation");
    if (value == nullptr || !value->is_string()) {
        return std::nullopt;
    }
    const std::string location = orvLowercase(value->get<std::string>());
    if (location == "library" || location == "compatibility") {
        return std::nullopt;
    }
    return std::string(kPersistentLocationError);
}

// The order of registration matters: requestFileSystem takes a number as a position in this list,
// so "temporary" is 0, "persistent" 1 and the photo library 2 when the directories could be
// created. It also settles ties in fileSystemURLforLocalPath, where the earlier one wins.
void ORVFile::pluginInitialize() {
    {
        // Emptying the list keeps a second initialisation from doubling its entries. The block
        // ends the lock early because registerFilesystem takes the same mutex again further down.
        std::unique_lock lock(registryMutex_);
        fileSystems_.clear();
        fileSystems_.reserve(3);
    }
    auto container = context().dataContainer();
    // Without a container from the host, one is made at the default root for the bundle's
    // identifier, or for an empty identifier when there is no bundle either, so the paths below
    // still have a base.
    if (!container) {
        auto bundle = context().bundle();
        container = std::make_shared<orv::DataContainer>(
            orv::DataContainer::defaultRoot(bundle ? bundle->bundleIdentifier() : std::string()));
    }
    const fs::path library = container->library();
    const fs::path documents = container->documents();
    appLibraryPath_ = (library / "files").string();
    appTempPath_ = container->tmp().lexically_normal().string();
    rootDocsPath_ = documents.string();
    appDocsPath_ = (documents / "files").string();

    const std::string location = readSetting("iospersistentfilelocation", "compatibility");

    // A directory that cannot be created costs only its own file system: the failure is logged and
    // setup goes on. A directory that already exists is no error, and create_directories clears ec
    // on success, so the variable can be used again below.
    std::error_code ec;
    fs::create_directories(appTempPath_, ec);
    if (ec) {
        orv::log("Unable to create temporary directory: {}", ec.message());
    } else {
        registerFilesystem(ORVLocalFilesystem::initWithName("temporary", appTempPath_));
    }

    if (location == "library") {
        fs::create_directories(appLibraryPath_, ec);
        if (ec) {
            orv::log("Unable to create library directory: {}", ec.message());
        } else {
            registerFilesystem(ORVLocalFilesystem::initWithName("persistent", appLibraryPath_));
        }
    } else {
        // Another value is logged but handled as "compatibility", so the page still gets a
        // persistent file system. Its root is then the documents directory itself, not a "files"
        // folder inside it.
        if (location != "compatibility") {
            orv::log("{}", kPersistentLocationError);
        }
        registerFilesystem(ORVLocalFilesystem::initWithName("persistent", rootDocsPath_));
    }

    registerFilesystem(
        ORVAssetLibraryFilesystem::initWithName(kORVAssetsLibraryScheme, context().photoLibrary()));

    // Extra file systems, in the order the preference lists them.
    const std::string extras = readSetting("iosextrafilesystems", kDefaultExtraFilesystems);
    // Split at commas without trimming or dropping empty parts: "cache, bundle" gives "cache" and
    // " bundle", and the second matches no name below. The text after the last comma is pushed
    // too, so an empty preference yields one empty part.
    std::vector<std::string> requested;
    for (std::size_t pos = 0;;) {
        const auto comma = extras.find(',', pos);
        requested.push_back(extras.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos));
        if (comma == std::string::npos) {
            break;
        }
        pos = comma + 1;
    }
    const auto bundle = context().bundle();
    std::vector<std::pair<std::string, fs::path>> available = {
        {"library", library},           {"library-nosync", library / "NoCloud"},
        {"documents", documents},       {"documents-nosync", documents / "NoCloud"},
        {"cache", container->caches()},
    };
    // Without a bundle the name stays unknown, and a request for it ends in the log line below.
    if (bundle) {
        available.emplace_back("bundle", bundle->bundlePath());
    }
    available.emplace_back("root", "/");
    auto isRequested = [&](std::string_view name) {
        return std::find(requested.begin(), requested.end(), name) != requested.end();
    };
    // Runs before the file systems rooted in these folders are registered, so the folders have
    // been created and marked by then. A folder that was not requested is left alone here.
    for (const char* name : {"library-nosync", "documents-nosync"}) {
        if (isRequested(name)) {
            for (const auto& [key, root] : available) {
                if (key == name) {
                    makeNonSyncable(root);
                }
            }
        }
    }
    std::vector<std::string> installed;
    for (const std::string& name : requested) {
        // A name listed twice is registered once. Unknown names are not recorded, so each
        // occurrence of one is logged.
        if (std::find(installed.begin(), installed.end(), name) != installed.end()) {
            continue;
        }
        auto it =
            std::find_if(available.begin(), available.end(), [&](const auto& a) { return a.first == name; });
        if (it == available.end()) {
            orv::log("Unrecognized extra filesystem identifier: {}", orv::boundedForLog(name));
            continue;
        }
        // The application's own files and the whole device are read-only through these.
        const bool readOnly = name == "bundle" || name == "root";
        registerFilesystem(ORVLocalFilesystem::initWithName(name, it->second, readOnly));
        installed.push_back(name);
    }
}

std::vector<ORVFileSystemRef> ORVFile::fileSystems() const {
    std::shared_lock lock(registryMutex_);
    // Returns a copy made under the lock, so callers can walk it and call into file systems
    // without holding the mutex, while the shared pointers keep those file systems alive.
    return fileSystems_;
}

void ORVFile::registerFilesystem(const ORVFileSystemRef& fileSystem) {
    if (!fileSystem) {
        return;
    }
    // The delegate is held weakly and asked for its transformer on each call, so one that is set
    // after registration still takes effect; with no delegate or no transformer, URLs come out
    // unchanged. This is installed before the file system enters the list, so a thread that finds
    // it there also finds its transformer.
    std::weak_ptr<ORVCommandDelegate> weakDelegate = commandDelegate();
    fileSystem->setUrlTransformer([weakDelegate](const orv::Url& url) {
        if (auto delegate = weakDelegate.lock()) {
            if (auto transformer = delegate->urlTransformer()) {
                return transformer(url);
            }
        }
        return url;
    });
    std::unique_lock lock(registryMutex_);
    fileSystems_.push_back(fileSystem);
}

ORVFileSystemRef ORVFile::fileSystemByName(std::string_view name) const {
    std::shared_lock lock(registryMutex_);
    // Names are compared exactly, case included, and the first one registered wins if two are the
    // same.
    for (const auto& fileSystem : fileSystems_) {
        if (fileSystem->name() == name) {
            return fileSystem;
        }
    }
    return nullptr;
}

ORVFileSystemRef ORVFile::filesystemForURL(const ORVFilesystemURL& url) const {
    if (!url.fileSystemName()) {
        return nullptr;
    }
    return fileSystemByName(*url.fileSystemName());
}

ORVFilesystemURLRef ORVFile::fileSystemURLforArg(std::string_view argument) const {
    // A file URL is mapped to whichever file system covers its path. Links are resolved first, so
    // the match uses the real location and not the spelling in the URL. Relative paths are not
    // looked up, nor are those with an embedded NUL, where C interfaces would cut the path short.
    // Failure gives a URL object made from empty text instead of null, since callers dereference
    // the result without a check.
    if (argument.starts_with("file://")) {
        auto url = orv::Url::parse(argument);
        auto path = url ? url->filePath() : std::nullopt;
        if (path && path->is_absolute() && path->string().find('\0') == std::string::npos) {
            if (auto found = fileSystemURLforLocalPath(resolvedLocalPath(*path).string())) {
                return found;
            }
        }
        return ORVFilesystemURL::fileSystemURLWithString("");
    }
    return ORVFilesystemURL::fileSystemURLWithString(argument);
}

ORVFilesystemURLRef ORVFile::fileSystemURLforLocalPath(const std::string& localPath) const {
    // Several roots may contain the path; the shortest remaining path belongs to the deepest root
    // and wins. A file in the library's "NoCloud" folder matches both "library" and
    // "library-nosync", and the second leaves the shorter rest. On equal lengths the strict
    // comparison keeps the earlier one, so in "compatibility" mode a document maps to "persistent"
    // and not to "documents", which has the same root.
    ORVFilesystemURLRef best;
    for (const auto& fileSystem : fileSystems()) {
        auto url = fileSystem->URLforFilesystemPath(localPath);
        if (url && (!best || url->fullPath().value_or("").size() < best->fullPath().value_or("").size())) {
            best = url;
        }
    }
    return best;
}

std::optional<std::string> ORVFile::filesystemPathForURL(const ORVFilesystemURL& url) const {
    auto fileSystem = filesystemForURL(url);
    return fileSystem ? fileSystem->filesystemPathForURL(url) : std::nullopt;
}

std::optional<Json> ORVFile::makeEntryForPath(const std::string& fullPath, std::string_view fileSystemName,
                                              bool isDirectory) const {
    auto fileSystem = fileSystemByName(fileSystemName);
    return fileSystem ? std::optional(fileSystem->makeEntryForPath(fullPath, isDirectory)) : std::nullopt;
}

std::optional<Json> ORVFile::makeEntryForLocalURL(const ORVFilesystemURL& url) const {
    auto fileSystem = filesystemForURL(url);
    return fileSystem ? fileSystem->makeEntryForLocalURL(url) : std::nullopt;
}

std::optional<Json> ORVFile::makeEntryForURL(const orv::Url& url) const {
    // Goes through the text form so that file URLs get the same link resolution and root search as
    // arguments from the page.
    return makeEntryForLocalURL(*fileSystemURLforArg(url.absoluteString()));
}

std::optional<Json> ORVFile::getDirectoryEntry(const std::string& localPath, bool isDirectory) const {
    auto url = fileSystemURLforLocalPath(localPath);
    if (!url || !url->fileSystemName()) {
        return std::nullopt;
    }
    // Whether the path is a directory is taken on the caller's word; it decides the shape of the
    // entry.
    return makeEntryForPath(url->fullPath().value_or(""), *url->fileSystemName(), isDirectory);
}

std::optional<std::string> ORVFile::getMimeTypeFromPath(const std::optional<std::string>& path) {
    return ORVLocalFilesystem::getMimeTypeFromPath(path);
}

std::optional<std::uint64_t> ORVFile::checkFreeDiskSpace(const fs::path& path) {
    return ORVLocalFilesystem::freeSpaceForPath(path);
}

std::string ORVFile::encodePath(std::string_view text) {
    // Decoding first keeps existing escapes from being escaped again: "a b" and "a%20b" both come
    // out as "a%20b". Text that cannot be decoded is encoded as it stands. The listed characters
    // are the URL's own delimiters, which must survive for the result to parse.
    const std::string decoded = orv::percentDecode(text).value_or(std::string(text));
    return orv::percentEncode(decoded, ":/?#[]@!$&'()*+,;=");
}

void ORVFile::makeNonSyncable(const fs::path& path) {
    std::error_code ec;
    // A creation error is not reported, and the marking is attempted regardless.
    fs::create_directories(path, ec);
    ORVLocalFilesystem::setExcludedFromBackup(path, true);
}

// A returned Target has both its URL and its file system set, so the actions dereference them
// without further checks. Nothing is returned when the argument is missing or not text, or when it
// names no registered file system.
std::optional<ORVFile::Target> ORVFile::targetForArgument(const ORVInvokedUrlCommand& command,
                                                          std::size_t index) const {
    auto argument = command.stringArgument(index);
    if (!argument) {
        return std::nullopt;
    }
    auto url = fileSystemURLforArg(*argument);
    auto fileSystem = filesystemForURL(*url);
    if (!fileSystem) {
        return std::nullopt;
    }
    return Target{std::move(url), std::move(fileSystem)};
}

// The key is the file system's own path for the file, so that different URLs for one file share a
// key: in "compatibility" mode a document reached through "persistent" and through "documents" has
// one path. The absolute URL stands in when there is no path. Work still queued when the plugin
// goes away is skipped without a reply.
void ORVFile::runForFile(const Target& target, std::function<void(ORVFile& self)> work) {
    const std::string key =
        target.fileSystem->filesystemPathForURL(*target.url).value_or(target.url->absoluteURL());
    std::weak_ptr<ORVFile> weak = std::static_pointer_cast<ORVFile>(shared_from_this());
    std::weak_ptr<ORVCommandDelegate> weakDelegate = commandDelegate();
    fileQueue_.dispatch(
        key,
        [weak, work = std::move(work)] {
            if (auto self = weak.lock()) {
                work(*self);
            }
        },
        [weakDelegate](orv::Task task) {
            // False tells the queue that the task was not handed over, because the delegate that
            // would run it is gone.
            auto delegate = weakDelegate.lock();
            if (!delegate) {
                return false;
            }
            delegate->runInBackground(std::move(task));
            return true;
        });
}

// File systems and paths.

void ORVFile::requestFileSystem(const ORVInvokedUrlCommand& command) {
    const auto type = command.numberArgument(0);
    const auto systems = fileSystems();
    // NaN needs its own test: it compares false with both bounds and would reach the conversion to
    // an index, which is undefined for it. A fraction is dropped, so 1.7 selects the file system
    // at position 1.
    if (!type || std::isnan(*type) || *type < 0 || *type >= static_cast<double>(systems.size())) {
        orv::log("No filesystem of type requested");
        sendPluginResult(orvFileError(NOT_FOUND_ERR), command.callbackId());
        return;
    }
    const auto& fileSystem = systems[static_cast<std::size_t>(*type)];
    const std::int64_t size = int64Argument(command, 1);
    // Free space is measured at the documents directory, whichever file system is asked for. The
    // request is granted when the space is unknown, when the size is absent, zero or negative, and
    // when the size exactly equals the free space.
    const auto free = checkFreeDiskSpace(rootDocsPath_);
    if (free && size > 0 && static_cast<std::uint64_t>(size) > *free) {
        sendPluginResult(orvFileIOError(QUOTA_EXCEEDED_ERR), command.callbackId());
        return;
    }
    Json answer{{"name", fileSystem->name()}, {"root", fileSystem->makeEntryForPath("/", true)}};
    sendPluginResult(
        ORVPluginResult::resultWithStatusMessageAsDictionary(ORVCommandStatus_OK, std::move(answer)),
        command.callbackId());
}

void ORVFile::resolveLocalFileSystemURI(const ORVInvokedUrlCommand& command) {
    const auto argument = command.stringArgument(0);
    ORVFilesystemURLRef url;
    if (argument) {
        url = fileSystemURLforArg(*argument);
        // Text that does not parse as a URL gets one more try after escaping. If that fails too,
        // or the file system is not registered, the page gets ENCODING_ERR.
        if (!url->url()) {
            url = fileSystemURLforArg(encodePath(*argument));
        }
    }
    auto fileSystem = url && url->url() ? filesystemForURL(*url) : nullptr;
    if (!fileSystem) {
        sendPluginResult(orvFileError(ENCODING_ERR), command.callbackId());
        return;
    }
    sendPluginResult(fileSystem->entryForLocalURI(*url), command.callbackId());
}

void ORVFile::requestAllFileSystems(const ORVInvokedUrlCommand& command) {
    Json roots = Json::array();
    // The array keeps the order of the registry, so an element's position is the number that
    // requestFileSystem accepts for it.
    for (const auto& fileSystem : fileSystems()) {
        roots.push_back(fileSystem->makeEntryForPath("/", true));
    }
    sendPluginResult(ORVPluginResult::resultWithStatusMessageAsArray(ORVCommandStatus_OK, std::move(roots)),
                     command.callbackId());
}

void ORVFile::requestAllPaths(const ORVInvokedUrlCommand& command) {
    auto container = context().dataContainer();
    if (!container) {
        // This fallback takes the documents directory to sit directly under the container's root.
        container = std::make_shared<orv::DataContainer>(fs::path(rootDocsPath_).parent_path());
    }
    const fs::path library = container->library();
    std::error_code ec;
    // Both folders are created before their URLs are built, because directoryUrlString adds the
    // final slash only to an existing directory. Only "NoCloud" is excluded from backup.
    fs::create_directories(library / "Cloud", ec);
    makeNonSyncable(library / "NoCloud");
    Json paths = Json::object();
    // Without a bundle the key is missing from the answer altogether, so the page sees no empty
    // path.
    if (auto bundle = context().bundle()) {
        paths["applicationDirectory"] = directoryUrlString(bundle->bundlePath());
    }
    paths["applicationStorageDirectory"] = directoryUrlString(library.parent_path());
    paths["dataDirectory"] = directoryUrlString(library / "NoCloud");
    paths["syncedDataDirectory"] = directoryUrlString(library / "Cloud");
    paths["documentsDirectory"] = directoryUrlString(container->documents());
    paths["cacheDirectory"] = directoryUrlString(container->caches());
    paths["tempDirectory"] = directoryUrlString(container->tmp());
    sendPluginResult(
        ORVPluginResult::resultWithStatusMessageAsDictionary(ORVCommandStatus_OK, std::move(paths)),
        command.callbackId());
}

// Entries, on the main thread.

void ORVFile::getFile(const ORVInvokedUrlCommand& command) {
    // Also carries getDirectory, which arrives here with "getDir" set in its options.
    auto target = targetForArgument(command, 0);
    if (!target) {
        sendPluginResult(orvFileIOError(NOT_FOUND_ERR), command.callbackId());
        return;
    }
    const auto path = command.stringArgument(1);
    if (!path) {
        sendPluginResult(orvFileIOError(ENCODING_ERR), command.callbackId());
        return;
    }
    sendPluginResult(target->fileSystem->getFileForURL(*target->url, *path, command.dictionaryArgument(2)),
                     command.callbackId());
}

// Reuses getFile by setting "getDir" in the options at index 2, on a copy, since the command is
// const. Options that are not an object are replaced. A short list is padded with null, so a
// single argument becomes [url, null, options] and the missing path stays missing for getFile to
// report.
void ORVFile::getDirectory(const ORVInvokedUrlCommand& command) {
    Json arguments = command.arguments();
    Json options = arguments.size() > 2 && arguments[2].is_object() ? arguments[2] : Json::object();
    options["getDir"] = 1;
    if (arguments.size() > 2) {
        arguments[2] = std::move(options);
    } else {
        while (arguments.size() < 2) {
            arguments.push_back(nullptr);
        }
        arguments.push_back(std::move(options));
    }
    // The callback id is passed on, so the reply from getFile answers the original call.
    getFile(ORVInvokedUrlCommand(std::move(arguments), command.callbackId(), command.className(),
                                 command.methodName()));
}

void ORVFile::getParent(const ORVInvokedUrlCommand& command) {
    auto target = targetForArgument(command, 0);
    sendPluginResult(
        target ? target->fileSystem->getParentForURL(*target->url) : orvFileIOError(NOT_FOUND_ERR),
        command.callbackId());
}

void ORVFile::setMetadata(const ORVInvokedUrlCommand& command) {
    auto target = targetForArgument(command, 0);
    // An unknown file system gets the bare error status without a file error code, the same answer
    // the photo library gives when it refuses metadata.
    sendPluginResult(target
                         ? target->fileSystem->setMetadataForURL(*target->url, command.dictionaryArgument(1))
                         : ORVPluginResult::resultWithStatus(ORVCommandStatus_ERROR),
                     command.callbackId());
}

// A removal: an unknown entry is not found, and the root of a file system is never removed.
template <typename Remove>
void ORVFile::removeTarget(const ORVInvokedUrlCommand& command, Remove&& remove) {
    // Both kinds of removal share these checks. The given function runs only after they pass, so
    // it can use the target's URL and file system directly, and exactly one reply is sent on each
    // path.
    auto target = targetForArgument(command, 0);
    if (!target) {
        sendPluginResult(orvFileIOError(NOT_FOUND_ERR), command.callbackId());
    } else if (target->url->fullPath().value_or("").empty()) {
        sendPluginResult(orvFileIOError(NO_MODIFICATION_ALLOWED_ERR), command.callbackId());
    } else {
        sendPluginResult(remove(*target), command.callbackId());
    }
}

void ORVFile::remove(const ORVInvokedUrlCommand& command) {
    removeTarget(command, [](const Target& t) { return t.fileSystem->removeFileAtURL(*t.url); });
}

void ORVFile::removeRecursively(const ORVInvokedUrlCommand& command) {
    removeTarget(command, [](const Target& t) { return t.fileSystem->recursiveRemoveFileAtURL(*t.url); });
}

void ORVFile::readEntries(const ORVInvokedUrlCommand& command) {
    auto target = targetForArgument(command, 0);
    sendPluginResult(
        target ? target->fileSystem->readEntriesAtURL(*target->url) : orvFileIOError(NOT_FOUND_ERR),
        command.callbackId());
}

void ORVFile::getFileMetadata(const ORVInvokedUrlCommand& command) {
    auto target = targetForArgument(command, 0);
    if (!target) {
        sendPluginResult(orvFileError(NOT_FOUND_ERR), command.callbackId());
        return;
    }
    // Runs on the calling thread without the queue, but the answer arrives through a callback that
    // the file system may keep beyond this call. The callback therefore holds the plugin weakly
    // and owns a copy of the callback id instead of referring to the command.
    std::weak_ptr<ORVFile> weak = std::static_pointer_cast<ORVFile>(shared_from_this());
    target->fileSystem->getFileMetadataForURL(
        *target->url, [weak, callbackId = command.callbackId()](const ORVPluginResult& result) {
            if (auto self = weak.lock()) {
                self->sendPluginResult(result, callbackId);
            }
        });
}

void ORVFile::truncate(const ORVInvokedUrlCommand& command) {
    auto target = targetForArgument(command, 0);
    if (!target) {
        sendPluginResult(orvFileIOError(NOT_FOUND_ERR), command.callbackId());
        return;
    }
    // The clamp has to come before the conversion, as -1 would turn into 18446744073709551615. An
    // absent length also reads as 0 and so asks for an empty file.
    const auto position = static_cast<std::uint64_t>(std::max<std::int64_t>(int64Argument(command, 1), 0));
    // The target is copied into the work, which keeps the URL and the file system alive until the
    // queue gets to it.
    runForFile(*target, [target = *target, position, callbackId = command.callbackId()](ORVFile& self) {
        self.sendPluginResult(target.fileSystem->truncateFileAtURL(*target.url, position), callbackId);
    });
}

// Takes a local path, not a URL, and looks only under the roots of the registered local file
// systems; the photo library is not one and is skipped by the cast. The roots are gathered anew on
// each call, so they follow the registry. Without a path there is no status, which both tests
// below report as 0.
std::optional<struct stat> ORVFile::statusInFileSystems(const std::optional<std::string>& localPath) const {
    if (!localPath) {
        return std::nullopt;
    }
    orv::ApplicationRoots roots;
    for (const auto& fileSystem : fileSystems()) {
        if (auto local = std::dynamic_pointer_cast<ORVLocalFilesystem>(fileSystem)) {
            if (auto root = local->rootDirectory()) {
                roots.add(std::move(*root));
            }
        }
    }
    auto status = roots.status(*localPath);
    return status ? std::optional<struct stat>(*status) : std::nullopt;
}

void ORVFile::testFileExists(const ORVInvokedUrlCommand& command) {
    // An entry of whatever kind counts, a directory included; testDirectoryExists is the narrower
    // test.
    const bool exists = statusInFileSystems(command.stringArgument(0)).has_value();
    sendPluginResult(ORVPluginResult::resultWithStatusMessageAsInt(ORVCommandStatus_OK, exists ? 1 : 0),
                     command.callbackId());
}

void ORVFile::testDirectoryExists(const ORVInvokedUrlCommand& command) {
    const auto status = statusInFileSystems(command.stringArgument(0));
    const bool exists = status && S_ISDIR(status->st_mode);
    sendPluginResult(ORVPluginResult::resultWithStatusMessageAsInt(ORVCommandStatus_OK, exists ? 1 : 0),
                     command.callbackId());
}

void ORVFile::getFreeDiskSpace(const ORVInvokedUrlCommand& command) {
    // Sent as decimal text, which keeps a large count exact, whereas a JavaScript number is exact
    // for integers only up to 2^53. Unknown free space is reported as "0".
    const auto free = checkFreeDiskSpace(rootDocsPath_);
    sendPluginResult(ORVPluginResult::resultWithStatusMessageAsString(ORVCommandStatus_OK,
                                                                      std::to_string(free.value_or(0))),
                     command.callbackId());
}

void ORVFile::_getLocalFilesystemPath(const ORVInvokedUrlCommand& command) {
    const auto argument = command.stringArgument(0);
    // A missing argument, an unregistered file system and a URL without a path all end in the same
    // error reply.
    auto path = argument ? filesystemPathForURL(*fileSystemURLforArg(*argument)) : std::nullopt;
    sendPluginResult(path ? ORVPluginResult::resultWithStatusMessageAsString(ORVCommandStatus_OK, *path)
                          : ORVPluginResult::resultWithStatusMessageAsString(ORVCommandStatus_ERROR,
                                                                             "Cannot resolve URL to a file"),
                     command.callbackId());
}

// Work in the background.

void ORVFile::copyTo(const ORVInvokedUrlCommand& command) {
    copyOrMove(command, true);
}

void ORVFile::moveTo(const ORVInvokedUrlCommand& command) {
    copyOrMove(command, false);
}

// Copying and moving take the same way and differ only in the flag handed to the file system. The
// arguments are resolved and checked on the calling thread, so a bad request is answered without
// waiting in the queue.
void ORVFile::copyOrMove(const ORVInvokedUrlCommand& command, bool copy) {
    const auto& callbackId = command.callbackId();
    const auto srcArgument = command.stringArgument(0);
    const auto destArgument = command.stringArgument(1);
    if (!srcArgument || !destArgument) {
        sendPluginResult(orvFileIOError(NOT_FOUND_ERR), callbackId);
        return;
    }
    auto srcURL = fileSystemURLforArg(*srcArgument);
    auto destURL = fileSystemURLforArg(*destArgument);
    auto srcFs = filesystemForURL(*srcURL);
    auto destFs = filesystemForURL(*destURL);
    std::optional<std::string> newName;
    // Only an omitted third argument takes the source's name. One that is present but not text
    // leaves newName absent and is refused below.
    if (command.arguments().size() < 3) {
        newName = lastComponent(srcURL->fullPath().value_or(""));
    } else {
        newName = command.stringArgument(2);
    }
    // The new name has to be a single path component, so "a/b" is refused, and a colon is refused
    // too. This comes before the check of the file systems, so a bad name answers ENCODING_ERR
    // even when a file system is unknown as well.
    if (!newName || newName->find_first_of(":/") != std::string::npos) {
        sendPluginResult(orvFileIOError(ENCODING_ERR), callbackId);
        return;
    }
    if (!srcFs || !destFs) {
        sendPluginResult(orvFileIOError(NOT_FOUND_ERR), callbackId);
        return;
    }
    // Queued under the source's key but carried out by the destination's file system. That one is
    // also given the source's file system, so it can fetch from a different kind, such as a
    // picture copied into a local folder.
    runForFile(Target{srcURL, srcFs},
               [destFs, destURL, srcFs, srcURL, name = *newName, copy, callbackId](ORVFile& self) {
                   // The plugin is held strongly only while this work runs. A callback that comes
                   // later has to find it again through the weak pointer.
                   std::weak_ptr<ORVFile> weak = std::static_pointer_cast<ORVFile>(self.shared_from_this());
                   destFs->copyFileToURL(*destURL, name, srcFs, *srcURL, copy,
                                         [weak, callbackId](const ORVPluginResult& result) {
                                             if (auto plugin = weak.lock()) {
                                                 plugin->sendPluginResult(result, callbackId);
                                             }
                                         });
               });
}

void ORVFile::readFile(const ORVInvokedUrlCommand& command, std::size_t startIndex,
                       std::function<ORVPluginResult(std::optional<orv::Bytes>&,
                                                     const std::optional<std::string>&, std::int32_t)>
                           answer) {
    // Common path of the four read actions. The argument at startIndex is the first byte and the
    // next one is the end; absent bounds read as 0 and 0, which the photo library takes as the
    // whole picture. The answer function turns the outcome into a reply and gets the data by
    // mutable reference, so it can move the bytes out.
    auto target = targetForArgument(command, 0);
    if (!target) {
        sendPluginResult(orvFileIOError(NOT_FOUND_ERR), command.callbackId());
        return;
    }
    // Both bounds are read before queueing, so the work does not need the command, which may be
    // gone by the time it runs.
    const std::int64_t start = int64Argument(command, startIndex);
    const std::int64_t end = int64Argument(command, startIndex + 1);
    runForFile(*target, [target = *target, start, end, answer = std::move(answer),
                         callbackId = command.callbackId()](ORVFile& self) {
        std::weak_ptr<ORVFile> weak = std::static_pointer_cast<ORVFile>(self.shared_from_this());
        target.fileSystem->readFileAtURL(
            *target.url, start, end,
            [weak, answer, callbackId](std::optional<orv::Bytes> data, std::optional<std::string> mimeType,
                                       std::int32_t error) {
                if (auto plugin = weak.lock()) {
                    plugin->sendPluginResult(answer(data, mimeType, error), callbackId);
                }
            });
    });
}

void ORVFile::readAsText(const ORVInvokedUrlCommand& command) {
    // The target is checked before the encoding, so an unknown file answers NOT_FOUND_ERR whatever
    // encoding is asked for. readFile resolves the argument again for its own use.
    if (!targetForArgument(command, 0)) {
        sendPluginResult(orvFileIOError(NOT_FOUND_ERR), command.callbackId());
        return;
    }
    const Json* encoding = command.argumentAtIndex(1);
    // An absent or null encoding means UTF-8. A name is compared without regard to case, so
    // "utf-8" passes, while a value of another type is refused.
    const bool utf8 = encoding == nullptr || encoding->is_null() ||
                      (encoding->is_string() && equalsIgnoringCase(encoding->get<std::string>(), "UTF-8"));
    if (!utf8) {
        orv::log("Only UTF-8 encodings are currently supported by readAsText");
        sendPluginResult(orvFileIOError(ENCODING_ERR), command.callbackId());
        return;
    }
    // The bounds start at index 2 here because index 1 holds the encoding; the other read actions
    // start at 1.
    readFile(command, 2,
             [](std::optional<orv::Bytes>& data, const std::optional<std::string>&, std::int32_t error) {
                 if (!data) {
                     return orvFileIOError(static_cast<ORVFileError>(error));
                 }
                 // The bytes read are checked on their own, so a range that cuts a character in
                 // two fails even in a well-formed file: of "é", stored as 0xC3 0xA9, the range 0
                 // to 1 leaves only 0xC3.
                 if (!orv::isValidUtf8(std::span<const std::uint8_t>(*data))) {
                     return orvFileIOError(ENCODING_ERR);
                 }
                 return ORVPluginResult::resultWithStatusMessageAsString(
                     ORVCommandStatus_OK,
                     std::string(reinterpret_cast<const char*>(data->data()), data->size()));
             });
}

void ORVFile::readAsDataURL(const ORVInvokedUrlCommand& command) {
    readFile(
        command, 1,
        [](std::optional<orv::Bytes>& data, const std::optional<std::string>& mimeType, std::int32_t error) {
            if (!data) {
                return orvFileIOError(static_cast<ORVFileError>(error));
            }
            // The three bytes of "abc" with the type "text/plain" give
            // "data:text/plain;base64,YWJj". Without a known type that part stays empty, as in
            // "data:;base64,YWJj".
            return ORVPluginResult::resultWithStatusMessageAsString(
                ORVCommandStatus_OK, "data:" + mimeType.value_or("") + ";base64," + orv::base64Encode(*data));
        });
}

void ORVFile::readAsArrayBuffer(const ORVInvokedUrlCommand& command) {
    readFile(command, 1,
             [](std::optional<orv::Bytes>& data, const std::optional<std::string>&, std::int32_t error) {
                 if (!data) {
                     return orvFileIOError(static_cast<ORVFileError>(error));
                 }
                 // The bytes are moved into the reply and not copied, so data must not be read
                 // after this point.
                 return ORVPluginResult::resultWithStatusMessageAsArrayBuffer(ORVCommandStatus_OK,
                                                                              std::move(*data));
             });
}

void ORVFile::readAsBinaryString(const ORVInvokedUrlCommand& command) {
    readFile(command, 1,
             [](std::optional<orv::Bytes>& data, const std::optional<std::string>&, std::int32_t error) {
                 if (!data) {
                     return orvFileIOError(static_cast<ORVFileError>(error));
                 }
                 // The text has as many characters as the file range has bytes, though it can take
                 // up to twice as many bytes in UTF-8.
                 return ORVPluginResult::resultWithStatusMessageAsString(ORVCommandStatus_OK,
                                                                         binaryString(*data));
             });
}

void ORVFile::write(const ORVInvokedUrlCommand& command) {
    auto target = targetForArgument(command, 0);
    if (!target) {
        sendPluginResult(orvFileError(NOT_FOUND_ERR), command.callbackId());
        return;
    }
    // The data is checked before anything happens to the file.
    const Json* data = command.argumentAtIndex(1);
    // The work runs later and needs bytes of its own, since the text below is a local variable and
    // the command is not kept. Sharing them through a pointer also lets the work be copied without
    // copying the data.
    std::shared_ptr<const orv::Bytes> bytes;
    if (data != nullptr && data->is_string()) {
        // Ill-formed text is repaired, not refused, so the number of bytes written can be larger
        // than the number received.
        const std::string text = sanitizedUtf8(data->get_ref<const std::string&>());
        bytes = writeBuffers_->copyOf(
            std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
    } else if (data != nullptr && data->is_binary()) {
        bytes = writeBuffers_->copyOf(data->get_binary());
    } else {
        // Numbers, objects, arrays, null and a missing argument all end here, before the file is
        // touched.
        sendPluginResult(ORVPluginResult::resultWithStatusMessageAsString(ORVCommandStatus_ERROR,
                                                                          "Invalid parameter type"),
                         command.callbackId());
        return;
    }
    // A negative or absent position writes from the start of the file.
    const auto position = static_cast<std::uint64_t>(std::max<std::int64_t>(int64Argument(command, 2), 0));
    runForFile(
        *target, [target = *target, bytes, position, callbackId = command.callbackId()](ORVFile& self) {
            self.sendPluginResult(
                target.fileSystem->writeToFileAtURLAtPosition(*target.url, *bytes, position), callbackId);
        });
}
