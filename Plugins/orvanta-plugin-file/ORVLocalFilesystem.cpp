#include "Plugins/orvanta-plugin-file/ORVLocalFilesystem.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <deque>
#include <system_error>

#include "Platform/Core/Encoding.hpp"
#include "Platform/Core/Log.hpp"
#include "Platform/Core/MimeTypes.hpp"
#include "Platform/Core/Paths.hpp"

namespace fs = std::filesystem;
using orv::Json;

namespace {

constexpr const char* kBackupAttribute = "user.xdg.robots.backup";
constexpr int kMaxLinkHops = 40;

std::string errorText(int error) {
    return std::system_category().message(error);
}

// The last component of a path: a trailing "/" is ignored, "/" gives "/" and "" gives "".
std::string lastPathComponent(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') {
        path.remove_suffix(1);
    }
    if (path.empty() || path == "/") {
        return std::string(path);
    }
    const auto slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// `path` with every symbolic link followed as the kernel would follow it; a part that does not exist
// is taken as written. Absent when the links go round in circles.
std::optional<fs::path> resolveLinks(const fs::path& absolute) {
    std::deque<std::string> pending;
    for (const auto& component : absolute.relative_path()) {
        pending.push_back(component.string());
    }
    fs::path current = "/";
    int hops = 0;
    while (!pending.empty()) {
        std::string component = std::move(pending.front());
        pending.pop_front();
        if (component.empty() || component == ".") {
            continue;
        }
        if (component == "..") {
            current = current.parent_path();
            continue;
        }
        fs::path next = current / component;
        struct stat st {};
        if (::lstat(next.c_str(), &st) != 0) {
            for (const auto& rest : pending) {
                next /= rest;
            }
            return next.lexically_normal();
        }
        if (!S_ISLNK(st.st_mode)) {
            current = std::move(next);
            continue;
        }
        if (++hops > kMaxLinkHops) {
            return std::nullopt;
        }
        std::error_code ec;
        const fs::path target = fs::read_symlink(next, ec);
        if (ec) {
            return std::nullopt;
        }
        if (target.is_absolute()) {
            current = "/";
        }
        std::vector<std::string> parts;
        for (const auto& part : target.relative_path()) {
            parts.push_back(part.string());
        }
        pending.insert(pending.begin(), parts.begin(), parts.end());
    }
    return current;
}

// The path with the links of its folders followed, its last component kept as it is (so that a link
// names itself, not its target).
fs::path resolveParentLinks(const fs::path& path) {
    auto parent = resolveLinks(path.parent_path());
    return parent ? *parent / path.filename() : path;
}

struct FileStatus {
    bool exists = false;
    bool isDirectory = false;
};

FileStatus statusOf(const fs::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        return {};
    }
    return {true, S_ISDIR(st.st_mode)};
}

bool isEmptyDirectory(const fs::path& path) {
    std::error_code ec;
    return fs::is_empty(path, ec) && !ec;
}

ORVFileError errorForErrno(int error) {
    switch (error) {
        case EACCES:
        case EPERM:
        case EROFS:
            return NO_MODIFICATION_ALLOWED_ERR;
        case ENOSPC:
        case EDQUOT:
            return QUOTA_EXCEEDED_ERR;
        case EIO:
        case EFBIG:
            return NOT_READABLE_ERR;
        default:
            return INVALID_MODIFICATION_ERR;
    }
}

bool writeAll(int fd, std::span<const std::uint8_t> data, std::uint64_t offset, bool positioned) {
    std::size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = positioned ? ::pwrite(fd, data.data() + done, data.size() - done,
                                                static_cast<off_t>(offset + done))
                                     : ::write(fd, data.data() + done, data.size() - done);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        if (n == 0) {
            errno = EIO;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

class FileDescriptor {
  public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    // Closes now and answers whether the close succeeded.
    bool close() {
        const int fd = fd_;
        fd_ = -1;
        return fd < 0 || ::close(fd) == 0;
    }

  private:
    int fd_;
};

// A hidden name next to `target` for building a copy before it is put in place.
fs::path temporarySibling(const fs::path& target) {
    return target.parent_path() / ("." + target.filename().string() + ".orv-" + orv::newUuid());
}

// Copies `src` (recursively, symbolic links as links) to a fresh `tmp`.
std::error_code copyItem(const fs::path& src, const fs::path& tmp) {
    std::error_code ec;
    fs::copy(src, tmp, fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
    if (ec) {
        std::error_code ignored;
        fs::remove_all(tmp, ignored);
    }
    return ec;
}

// Puts `tmp` in place at `target` without replacing anything; answers the errno.
int renameNoReplace(const fs::path& tmp, const fs::path& target) {
    if (::renameat2(AT_FDCWD, tmp.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) {
        return 0;
    }
    if (errno != EINVAL && errno != ENOSYS) {
        return errno;
    }
    // No RENAME_NOREPLACE on this file system: a hard link refuses an existing name for files.
    std::error_code ec;
    if (!fs::is_directory(tmp, ec)) {
        if (::link(tmp.c_str(), target.c_str()) != 0) {
            return errno;
        }
        ::unlink(tmp.c_str());
        return 0;
    }
    if (fs::exists(target, ec)) {
        return EEXIST;
    }
    return ::rename(tmp.c_str(), target.c_str()) == 0 ? 0 : errno;
}

}  // namespace

std::shared_ptr<ORVLocalFilesystem> ORVLocalFilesystem::initWithName(std::string name, const fs::path& root,
                                                                     bool readOnly) {
    return std::make_shared<ORVLocalFilesystem>(std::move(name), root, readOnly);
}

ORVLocalFilesystem::ORVLocalFilesystem(std::string name, const fs::path& root, bool readOnly)
    : readOnly_(readOnly) {
    name_ = std::move(name);
    fs::path absolute = fs::absolute(root).lexically_normal();
    fs::path real = resolveLinks(absolute).value_or(absolute);
    std::string text = real.string();
    while (text.size() > 1 && text.back() == '/') {
        text.pop_back();
    }
    fsRoot_ = text.empty() ? "/" : text;
}

std::string ORVLocalFilesystem::stripQueryParametersFromPath(std::string_view path) {
    return std::string(path.substr(0, path.find('?')));
}

std::string ORVLocalFilesystem::normalizePath(std::string_view path) {
    const bool absolute = !path.empty() && path.front() == '/';
    std::vector<std::string_view> components;
    std::size_t pos = 0;
    while (pos <= path.size()) {
        auto next = path.find('/', pos);
        if (next == std::string_view::npos) {
            next = path.size();
        }
        const std::string_view component = path.substr(pos, next - pos);
        if (component == "..") {
            if (!components.empty()) {
                components.pop_back();
            }
        } else if (!component.empty()) {
            components.push_back(component);
        }
        pos = next + 1;
    }
    std::string result = absolute ? "/" : "";
    for (std::size_t i = 0; i < components.size(); ++i) {
        if (i > 0) {
            result += '/';
        }
        result += components[i];
    }
    return result;
}

std::string ORVLocalFilesystem::filesystemPathForFullPath(std::string_view fullPath) const {
    const std::string relative = normalizePath(stripQueryParametersFromPath(fullPath));
    std::string path = fsRoot_;
    if (!relative.empty() && relative != "/") {
        if (path != "/") {
            path += '/';
        }
        path += relative.front() == '/' ? relative.substr(1) : relative;
    }
    return path;
}

std::optional<std::string> ORVLocalFilesystem::fullPathForFileSystemPath(std::string_view localPath) const {
    std::string path = fs::path(localPath).lexically_normal().string();
    while (path.size() > 1 && path.back() == '/') {
        path.pop_back();
    }
    if (path.empty() || path.front() != '/' || !orv::isInside(fsRoot_, path)) {
        return std::nullopt;
    }
    return fsRoot_ == "/" ? (path == "/" ? std::string() : path) : path.substr(fsRoot_.size());
}

ORVFilesystemURLRef ORVLocalFilesystem::URLforFullPath(const std::optional<std::string>& fullPath) const {
    if (!fullPath) {
        return nullptr;
    }
    const std::string escaped = orv::percentEncode(*fullPath, "/!$&'()*+,;=:@?");
    std::string text = std::string(kORVFilesystemURLPrefix) + "://localhost/" + name_;
    if (!fullPath->empty() && fullPath->front() != '/') {
        text += '/';
    }
    text += escaped;
    return ORVFilesystemURL::fileSystemURLWithString(text);
}

ORVFilesystemURLRef ORVLocalFilesystem::URLforFilesystemPath(const std::string& localPath) {
    auto fullPath = fullPathForFileSystemPath(localPath);
    return fullPath ? URLforFullPath(fullPath) : nullptr;
}

std::optional<std::string> ORVLocalFilesystem::filesystemPathForURL(const ORVFilesystemURL& url) {
    auto path = confinedPathForFullPath(url.fullPath().value_or(""));
    return path ? std::optional(path->string()) : std::nullopt;
}

bool ORVLocalFilesystem::valueForKeyIsNumber(const Json* dictionary, const char* key) {
    if (dictionary == nullptr || !dictionary->is_object()) {
        return false;
    }
    auto it = dictionary->find(key);
    return it != dictionary->end() && (it->is_number() || it->is_boolean());
}

std::optional<fs::path> ORVLocalFilesystem::confinedPathForFullPath(std::string_view fullPath) const {
    if (fullPath.find('\0') != std::string_view::npos) {
        return std::nullopt;
    }
    fs::path local = filesystemPathForFullPath(fullPath);
    if (fsRoot_ == "/") {
        return local;
    }
    auto real = resolveLinks(local);
    if (!real || !orv::isInside(fsRoot_, *real)) {
        return std::nullopt;
    }
    return local;
}

std::optional<std::string> ORVLocalFilesystem::getMimeTypeFromPath(const std::optional<std::string>& path) {
    if (!path) {
        return std::nullopt;
    }
    return orv::mimeTypeForPath(*path);
}

std::optional<std::string> ORVLocalFilesystem::mimeTypeForFileAtPath(const fs::path& path) {
    if (!statusOf(path).exists) {
        return std::nullopt;
    }
    return orv::mimeTypeForPath(path.string()).value_or("application/octet-stream");
}

std::optional<std::uint64_t> ORVLocalFilesystem::freeSpaceForPath(const fs::path& path) {
    struct statvfs st {};
    if (::statvfs(path.c_str(), &st) != 0) {
        return std::nullopt;
    }
    return static_cast<std::uint64_t>(st.f_bavail) * static_cast<std::uint64_t>(st.f_frsize);
}

bool ORVLocalFilesystem::setExcludedFromBackup(const fs::path& path, bool excluded) {
    const int rc = excluded ? ::setxattr(path.c_str(), kBackupAttribute, "false", 5, 0)
                            : ::removexattr(path.c_str(), kBackupAttribute);
    if (rc == 0) {
        return true;
    }
    return errno == ENOTSUP || (!excluded && errno == ENODATA);
}

bool ORVLocalFilesystem::isExcludedFromBackup(const fs::path& path) {
    char value[8] = {};
    const ssize_t n = ::getxattr(path.c_str(), kBackupAttribute, value, sizeof value);
    return n == 5 && std::string_view(value, 5) == "false";
}

orv::Json ORVLocalFilesystem::makeEntryForPath(const std::string& fullPath, bool isDirectory) {
    std::string path = fullPath;
    const std::string entryName = lastPathComponent(stripQueryParametersFromPath(path));
    if (isDirectory && (path.empty() || path.back() != '/')) {
        path += '/';
    }
    const std::string local = filesystemPathForFullPath(fullPath);
    orv::Url nativeURL = orv::Url::fileUrl(local);
    if (statusOf(local).isDirectory && !nativeURL.absoluteString().ends_with('/')) {
        nativeURL = orv::Url::parse(nativeURL.absoluteString() + "/").value_or(nativeURL);
    }
    if (urlTransformer_) {
        nativeURL = urlTransformer_(nativeURL);
    }
    return Json{{"isFile", !isDirectory},  {"isDirectory", isDirectory},
                {"fullPath", path},        {"name", entryName},
                {"filesystemName", name_}, {"nativeURL", nativeURL.absoluteString()}};
}

std::optional<Json> ORVLocalFilesystem::makeEntryForLocalURL(const ORVFilesystemURL& url) {
    const std::string fullPath = url.fullPath().value_or("");
    auto local = confinedPathForFullPath(fullPath);
    if (!local) {
        return std::nullopt;
    }
    const FileStatus status = statusOf(*local);
    if (!status.exists) {
        return std::nullopt;
    }
    return makeEntryForPath(fullPath, status.isDirectory);
}

ORVPluginResult ORVLocalFilesystem::entryForLocalURI(const ORVFilesystemURL& url) {
    auto entry = makeEntryForLocalURL(url);
    if (!entry) {
        return orvFileIOError(NOT_FOUND_ERR);
    }
    return ORVPluginResult::resultWithStatusMessageAsDictionary(ORVCommandStatus_OK, std::move(*entry));
}

ORVPluginResult ORVLocalFilesystem::getFileForURL(const ORVFilesystemURL& baseURI,
                                                  const std::string& requestedPath, const Json* options) {
    auto flag = [options](const char* key) {
        if (!valueForKeyIsNumber(options, key)) {
            return false;
        }
        const Json& value = (*options)[key];
        return value.is_boolean() ? value.get<bool>() : value.get<double>() != 0;
    };
    const bool create = flag("create");
    const bool exclusive = flag("exclusive");
    const bool getDir = flag("getDir");

    if (requestedPath.find(':') != std::string::npos) {
        return orvFileIOError(ENCODING_ERR);
    }
    const std::string base = stripQueryParametersFromPath(baseURI.fullPath().value_or(""));
    const std::string fullPath = normalizePath(base + "/" + requestedPath);
    auto local = confinedPathForFullPath(fullPath);
    if (!local) {
        return orvFileIOError(NOT_FOUND_ERR);
    }
    const FileStatus status = statusOf(*local);
    if (status.exists && !create && status.isDirectory != getDir) {
        return orvFileIOError(TYPE_MISMATCH_ERR);
    }
    if (!status.exists && !create) {
        return orvFileIOError(NOT_FOUND_ERR);
    }
    if (status.exists && create && exclusive) {
        return orvFileIOError(PATH_EXISTS_ERR);
    }
    if (!status.exists) {
        if (readOnly_) {
            return orvFileIOError(NO_MODIFICATION_ALLOWED_ERR);
        }
        if (getDir) {
            if (::mkdir(local->c_str(), 0755) != 0) {
                orv::log("error creating directory: {}", errorText(errno));
                return orvFileIOError(ABORT_ERR);
            }
        } else {
            const int fd = ::open(local->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
            if (fd < 0) {
                return orvFileIOError(ABORT_ERR);
            }
            ::close(fd);
        }
    }
    return ORVPluginResult::resultWithStatusMessageAsDictionary(ORVCommandStatus_OK,
                                                                makeEntryForPath(fullPath, getDir));
}

ORVPluginResult ORVLocalFilesystem::getParentForURL(const ORVFilesystemURL& url) {
    const std::string fullPath = normalizePath(stripQueryParametersFromPath(url.fullPath().value_or("")));
    std::string parent = fullPath;
    if (!fullPath.empty() && fullPath != "/") {
        const auto slash = fullPath.rfind('/');
        parent = slash == std::string::npos ? std::string()
                 : slash == 0               ? std::string("/")
                                            : fullPath.substr(0, slash);
    }
    auto local = confinedPathForFullPath(parent);
    const FileStatus status = local ? statusOf(*local) : FileStatus{};
    if (!status.exists) {
        return orvFileIOError(NOT_FOUND_ERR);
    }
    return ORVPluginResult::resultWithStatusMessageAsDictionary(ORVCommandStatus_OK,
                                                                makeEntryForPath(parent, status.isDirectory));
}

ORVPluginResult ORVLocalFilesystem::setMetadataForURL(const ORVFilesystemURL& url, const Json* metadata) {
    static constexpr const char* kKey = "com.apple.MobileBackup";
    if (!valueForKeyIsNumber(metadata, kKey) || readOnly_) {
        return ORVPluginResult::resultWithStatus(ORVCommandStatus_ERROR);
    }
    const Json& value = (*metadata)[kKey];
    const bool excluded = value.is_boolean() ? value.get<bool>() : value.get<double>() != 0;
    auto local = confinedPathForFullPath(url.fullPath().value_or(""));
    if (!local || !statusOf(*local).exists || !setExcludedFromBackup(*local, excluded)) {
        return ORVPluginResult::resultWithStatus(ORVCommandStatus_ERROR);
    }
    return ORVPluginResult::resultWithStatus(ORVCommandStatus_OK);
}

ORVPluginResult ORVLocalFilesystem::removeFileAtURL(const ORVFilesystemURL& url) {
    const std::string fullPath = normalizePath(stripQueryParametersFromPath(url.fullPath().value_or("")));
    if (fullPath.empty() || fullPath == "/" || readOnly_) {
        return orvFileIOError(NO_MODIFICATION_ALLOWED_ERR);
    }
    auto local = confinedPathForFullPath(fullPath);
    struct stat st {};
    if (!local || ::lstat(local->c_str(), &st) != 0) {
        return orvFileIOError(NOT_FOUND_ERR);
    }
    if (S_ISDIR(st.st_mode) && !isEmptyDirectory(*local)) {
        return orvFileIOError(INVALID_MODIFICATION_ERR);
    }
    return doRemove(*local, false);
}

ORVPluginResult ORVLocalFilesystem::recursiveRemoveFileAtURL(const ORVFilesystemURL& url) {
    const std::string fullPath = normalizePath(stripQueryParametersFromPath(url.fullPath().value_or("")));
    if (fullPath.empty() || fullPath == "/" || readOnly_) {
        return orvFileIOError(NO_MODIFICATION_ALLOWED_ERR);
    }
    auto local = confinedPathForFullPath(fullPath);
    if (!local) {
        return orvFileIOError(NOT_FOUND_ERR);
    }
    return doRemove(*local, true);
}

ORVPluginResult ORVLocalFilesystem::doRemove(const fs::path& localPath, bool recursive) {
    try {
        int error = 0;
        if (recursive) {
            std::error_code ec;
            const auto removed = fs::remove_all(localPath, ec);
            error = ec ? ec.value() : removed == 0 ? ENOENT : 0;
        } else if (::remove(localPath.c_str()) != 0) {
            error = errno;
        }
        if (error == 0) {
            return ORVPluginResult::resultWithStatus(ORVCommandStatus_OK);
        }
        orv::log("error removing filesystem entry at {}: {}", localPath.string(), errorText(error));
        switch (error) {
            case ENOENT:
                return orvFileIOError(NOT_FOUND_ERR);
            case EACCES:
            case EPERM:
            case EROFS:
                return orvFileIOError(NO_MODIFICATION_ALLOWED_ERR);
            default:
                return orvFileIOError(ABORT_ERR);
        }
    } catch (const std::exception&) {
        return orvFileError(SYNTAX_ERR);
    }
}

ORVPluginResult ORVLocalFilesystem::readEntriesAtURL(const ORVFilesystemURL& url) {
    const std::string fullPath = normalizePath(stripQueryParametersFromPath(url.fullPath().value_or("")));
    auto local = confinedPathForFullPath(fullPath);
    if (!local) {
        return orvFileIOError(NOT_FOUND_ERR);
    }
    DIR* dir = ::opendir(local->c_str());
    if (dir == nullptr) {
        return orvFileIOError(NOT_FOUND_ERR);
    }
    const std::string prefix = fullPath == "/" ? std::string() : fullPath;
    Json entries = Json::array();
    while (const dirent* item = ::readdir(dir)) {
        const std::string_view childName = item->d_name;
        if (childName == "." || childName == "..") {
            continue;
        }
        const std::string childFull = prefix + "/" + std::string(childName);
        const fs::path childLocal = *local / childName;
        struct stat st {};
        if (::lstat(childLocal.c_str(), &st) != 0) {
            continue;  // removed meanwhile
        }
        // A link that leads out of the root is not shown.
        if (S_ISLNK(st.st_mode) && !confinedPathForFullPath(childFull)) {
            continue;
        }
        entries.push_back(makeEntryForPath(childFull, statusOf(childLocal).isDirectory));
    }
    ::closedir(dir);
    return ORVPluginResult::resultWithStatusMessageAsArray(ORVCommandStatus_OK, std::move(entries));
}

ORVPluginResult ORVLocalFilesystem::truncateFileAtURL(const ORVFilesystemURL& url, std::uint64_t atPosition) {
    if (readOnly_) {
        return orvFileIOError(NO_MODIFICATION_ALLOWED_ERR);
    }
    auto local = confinedPathForFullPath(url.fullPath().value_or(""));
    if (!local) {
        return orvFileIOError(NOT_FOUND_ERR);
    }
    FileDescriptor fd(::open(local->c_str(), O_WRONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd.valid()) {
        return ORVPluginResult::resultWithStatusMessageAsNSInteger(ORVCommandStatus_OK, 0);
    }
    if (atPosition > static_cast<std::uint64_t>(INT64_MAX) ||
        ::ftruncate(fd.get(), static_cast<off_t>(atPosition)) != 0) {
        return orvFileIOError(errorForErrno(errno) == QUOTA_EXCEEDED_ERR ? QUOTA_EXCEEDED_ERR
                                                                         : INVALID_MODIFICATION_ERR);
    }
    const off_t offset = ::lseek(fd.get(), static_cast<off_t>(atPosition), SEEK_SET);
    ::fsync(fd.get());
    fd.close();
    return ORVPluginResult::resultWithStatusMessageAsNSInteger(ORVCommandStatus_OK,
                                                               static_cast<std::int64_t>(offset));
}

ORVPluginResult ORVLocalFilesystem::writeToFileAtURL(const ORVFilesystemURL& url,
                                                     std::span<const std::uint8_t> data, bool append) {
    if (readOnly_) {
        return orvFileIOError(NO_MODIFICATION_ALLOWED_ERR);
    }
    auto local = confinedPathForFullPath(url.fullPath().value_or(""));
    if (!local) {
        return orvFileError(NOT_FOUND_ERR);
    }
    if (data.empty()) {
        return ORVPluginResult::resultWithStatusMessageAsDouble(ORVCommandStatus_OK, 0.0);
    }
    FileDescriptor fd(::open(
        local->c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NONBLOCK | (append ? O_APPEND : O_TRUNC), 0644));
    if (!fd.valid() || !writeAll(fd.get(), data, 0, false) || !fd.close()) {
        return orvFileError(INVALID_MODIFICATION_ERR);
    }
    return ORVPluginResult::resultWithStatusMessageAsNSInteger(ORVCommandStatus_OK,
                                                               static_cast<std::int64_t>(data.size()));
}

ORVPluginResult ORVLocalFilesystem::writeToFileAtURLAtPosition(const ORVFilesystemURL& url,
                                                               std::span<const std::uint8_t> data,
                                                               std::uint64_t atPosition) {
    if (readOnly_) {
        return orvFileIOError(NO_MODIFICATION_ALLOWED_ERR);
    }
    auto local = confinedPathForFullPath(url.fullPath().value_or(""));
    if (!local) {
        return orvFileError(NOT_FOUND_ERR);
    }
    if (atPosition > static_cast<std::uint64_t>(INT64_MAX)) {
        return orvFileError(INVALID_MODIFICATION_ERR);
    }
    // An existing file is cut or extended to the position and the data lands there; a missing one
    // is created (when there is data) and the data lands at its start.
    std::uint64_t offset = 0;
    FileDescriptor fd(::open(local->c_str(), O_WRONLY | O_CLOEXEC | O_NONBLOCK));
    if (fd.valid()) {
        if (::ftruncate(fd.get(), static_cast<off_t>(atPosition)) != 0) {
            return orvFileError(INVALID_MODIFICATION_ERR);
        }
        offset = atPosition;
    }
    if (data.empty()) {
        return ORVPluginResult::resultWithStatusMessageAsDouble(ORVCommandStatus_OK, 0.0);
    }
    if (!fd.valid()) {
        FileDescriptor created(
            ::open(local->c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NONBLOCK, 0644));
        if (!created.valid() || !writeAll(created.get(), data, 0, false) || !created.close()) {
            return orvFileError(INVALID_MODIFICATION_ERR);
        }
    } else if (!writeAll(fd.get(), data, offset, true) || !fd.close()) {
        return orvFileError(INVALID_MODIFICATION_ERR);
    }
    return ORVPluginResult::resultWithStatusMessageAsNSInteger(ORVCommandStatus_OK,
                                                               static_cast<std::int64_t>(data.size()));
}

void ORVLocalFilesystem::readFileAtURL(const ORVFilesystemURL& url, std::int64_t start, std::int64_t end,
                                       const ORVFileReadCallback& callback) {
    const std::string fullPath = url.fullPath().value_or("");
    const std::string mimeType = getMimeTypeFromPath(filesystemPathForFullPath(fullPath)).value_or("*/*");
    auto local = confinedPathForFullPath(fullPath);
    if (!local) {
        callback(std::nullopt, mimeType, NOT_FOUND_ERR);
        return;
    }
    // Non-blocking so that a named pipe cannot stall the open; only regular files are read.
    FileDescriptor fd(::open(local->c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    struct stat st {};
    if (!fd.valid() || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        callback(std::nullopt, mimeType, NOT_FOUND_ERR);
        return;
    }
    const std::uint64_t size = static_cast<std::uint64_t>(st.st_size);
    const std::uint64_t from = start > 0 ? static_cast<std::uint64_t>(start) : 0;
    std::uint64_t length = 0;
    if (from < size) {
        length = size - from;
        if (end >= 0) {
            const std::uint64_t wanted =
                end > start ? static_cast<std::uint64_t>(end - std::max<std::int64_t>(start, 0)) : 0;
            length = std::min(length, wanted);
        }
    }
    std::optional<orv::Bytes> bytes;
    try {
        bytes.emplace(static_cast<std::size_t>(length));
    } catch (const std::bad_alloc&) {
        callback(std::nullopt, mimeType, NOT_READABLE_ERR);
        return;
    }
    std::size_t got = 0;
    while (got < length) {
        const ssize_t n = ::pread(fd.get(), bytes->data() + got, static_cast<std::size_t>(length - got),
                                  static_cast<off_t>(from + got));
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            callback(std::nullopt, mimeType, NOT_FOUND_ERR);
            return;
        }
        if (n == 0) {
            break;  // the file got shorter meanwhile
        }
        got += static_cast<std::size_t>(n);
    }
    bytes->resize(got);
    fd.close();
    callback(std::move(bytes), mimeType, 0);
}

void ORVLocalFilesystem::getFileMetadataForURL(const ORVFilesystemURL& url,
                                               const ORVFileResultCallback& callback) {
    const std::string fullPath = url.fullPath().value_or("");
    auto local = confinedPathForFullPath(fullPath);
    struct stat st {};
    if (!local || ::stat(local->c_str(), &st) != 0) {
        const int error = local ? errno : ENOENT;
        orv::log("error getting metadata: {}", errorText(error));
        callback(orvFileError(error == ENOENT || error == ENOTDIR ? NOT_FOUND_ERR : ABORT_ERR));
        return;
    }
    const double modified =
        static_cast<double>(st.st_mtim.tv_sec) * 1000.0 + static_cast<double>(st.st_mtim.tv_nsec / 1000000);
    Json metadata{{"fullPath", fullPath},
                  {"type", mimeTypeForFileAtPath(*local).value_or("application/octet-stream")},
                  {"name", lastPathComponent(local->string())},
                  {"size", S_ISREG(st.st_mode) ? static_cast<std::uint64_t>(st.st_size) : std::uint64_t{0}},
                  {"lastModifiedDate", modified}};
    callback(ORVPluginResult::resultWithStatusMessageAsDictionary(ORVCommandStatus_OK, std::move(metadata)));
}

void ORVLocalFilesystem::copyFileToURL(const ORVFilesystemURL& destURL, const std::string& newName,
                                       const ORVFileSystemRef& srcFs, const ORVFilesystemURL& srcURL,
                                       bool copy, const ORVFileResultCallback& callback) {
    if (readOnly_) {
        callback(orvFileIOError(NO_MODIFICATION_ALLOWED_ERR));
        return;
    }
    auto dest = confinedPathForFullPath(destURL.fullPath().value_or(""));
    if (!dest || !statusOf(*dest).exists) {
        callback(orvFileIOError(NOT_FOUND_ERR));
        return;
    }
    if (newName.empty() || newName == "." || newName == ".." ||
        newName.find_first_of(std::string_view("/:\0", 3)) != std::string::npos) {
        callback(orvFileIOError(ENCODING_ERR));
        return;
    }
    if (!std::dynamic_pointer_cast<ORVLocalFilesystem>(srcFs)) {
        // Another kind of file system: read the whole entry through it and write a local file.
        const std::string destFull =
            normalizePath(stripQueryParametersFromPath(destURL.fullPath().value_or("")));
        const std::string newFull = (destFull == "/" ? std::string() : destFull) + "/" + newName;
        const fs::path target = *dest / newName;
        auto self = std::static_pointer_cast<ORVLocalFilesystem>(shared_from_this());
        srcFs->readFileAtURL(
            srcURL, 0, -1,
            [self, target, newFull, callback](std::optional<orv::Bytes> data, std::optional<std::string>,
                                              std::int32_t error) {
                if (!data) {
                    callback(orvFileIOError(static_cast<ORVFileError>(error)));
                    return;
                }
                const fs::path tmp = temporarySibling(target);
                FileDescriptor fd(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
                const bool written =
                    fd.valid() && writeAll(fd.get(), *data, 0, false) && ::fsync(fd.get()) == 0 && fd.close();
                if (!written || ::rename(tmp.c_str(), target.c_str()) != 0) {
                    ::unlink(tmp.c_str());
                    callback(orvFileIOError(ABORT_ERR));
                    return;
                }
                callback(ORVPluginResult::resultWithStatusMessageAsDictionary(
                    ORVCommandStatus_OK, self->makeEntryForPath(newFull, false)));
            });
        return;
    }
    try {
        callback(copyOrMove(*dest, newName, srcFs, srcURL, copy));
    } catch (const std::exception&) {
        callback(orvFileIOError(INVALID_MODIFICATION_ERR));
    }
}

ORVPluginResult ORVLocalFilesystem::copyOrMove(const fs::path& dest, const std::string& newName,
                                               const ORVFileSystemRef& srcFs, const ORVFilesystemURL& srcURL,
                                               bool copy) {
    auto& source = static_cast<ORVLocalFilesystem&>(*srcFs);
    const std::string destFull =
        normalizePath(stripQueryParametersFromPath(fullPathForFileSystemPath(dest.string()).value_or("")));
    const std::string newFull = (destFull == "/" ? std::string() : destFull) + "/" + newName;
    auto target = confinedPathForFullPath(newFull);
    if (!target) {
        return orvFileIOError(NOT_FOUND_ERR);
    }
    const std::string srcFull = normalizePath(stripQueryParametersFromPath(srcURL.fullPath().value_or("")));
    if (!copy && (source.isReadOnly() || srcFull.empty() || srcFull == "/")) {
        return orvFileIOError(NO_MODIFICATION_ALLOWED_ERR);
    }
    auto src = source.confinedPathForFullPath(srcFull);
    struct stat srcStat {};
    if (!src || ::lstat(src->c_str(), &srcStat) != 0) {
        return orvFileIOError(NOT_FOUND_ERR);
    }
    const bool srcIsDirectory = statusOf(*src).isDirectory;
    const FileStatus newStatus = statusOf(*target);
    // Compared with the links of their folders followed, on whole components.
    const fs::path realSrc = resolveParentLinks(*src);
    const fs::path realNew = resolveParentLinks(*target);
    if (realSrc == realNew || (srcIsDirectory && newStatus.exists && !newStatus.isDirectory)) {
        return orvFileIOError(INVALID_MODIFICATION_ERR);
    }
    if (srcIsDirectory && orv::isInside(realSrc, realNew)) {
        return orvFileIOError(INVALID_MODIFICATION_ERR);
    }
    auto answer = [&] {
        return ORVPluginResult::resultWithStatusMessageAsDictionary(
            ORVCommandStatus_OK, makeEntryForPath(newFull, srcIsDirectory));
    };
    if (copy) {
        if (newStatus.exists) {
            return orvFileIOError(PATH_EXISTS_ERR);
        }
        const fs::path tmp = temporarySibling(*target);
        if (auto ec = copyItem(*src, tmp)) {
            return orvFileIOError(errorForErrno(ec.value()));
        }
        if (const int error = renameNoReplace(tmp, *target); error != 0) {
            std::error_code ignored;
            fs::remove_all(tmp, ignored);
            return orvFileIOError(error == EEXIST ? PATH_EXISTS_ERR : errorForErrno(error));
        }
        return answer();
    }
    if (!srcIsDirectory && newStatus.exists && newStatus.isDirectory) {
        return orvFileIOError(INVALID_MODIFICATION_ERR);
    }
    if (newStatus.exists && newStatus.isDirectory && !isEmptyDirectory(*target)) {
        return orvFileIOError(INVALID_MODIFICATION_ERR);
    }
    // One rename replaces an existing file or empty folder at once; the target is never removed
    // before the moved entry is in its place.
    if (::rename(src->c_str(), target->c_str()) == 0) {
        return answer();
    }
    const int error = errno;
    if (error != EXDEV) {
        return orvFileIOError(error == ENOTEMPTY || error == EEXIST ? INVALID_MODIFICATION_ERR
                                                                    : errorForErrno(error));
    }
    // Another volume: copy next to the target, put the copy in place, then drop the source.
    const fs::path tmp = temporarySibling(*target);
    if (auto ec = copyItem(*src, tmp)) {
        return orvFileIOError(errorForErrno(ec.value()));
    }
    if (::rename(tmp.c_str(), target->c_str()) != 0) {
        const int renameError = errno;
        std::error_code ignored;
        fs::remove_all(tmp, ignored);
        return orvFileIOError(errorForErrno(renameError));
    }
    std::error_code ec;
    fs::remove_all(*src, ec);
    if (ec) {
        orv::log("error removing filesystem entry at {}: {}", src->string(), ec.message());
    }
    return answer();
}
