/*
 * Carries out file operations for a file system that lives in one directory on disk. A method
 * takes the full path from an ORVFilesystemURL, drops the query, normalises it and hands it to the
 * RootDirectory from rootDirectory(), which is opened on demand and shared under a mutex.
 * Low-level failures travel as orv::Error with an errno code, and errorForErrno turns them into
 * the codes the page sees. Writes that would cut existing bytes go through replaceFile, others
 * happen in place and are cut back on failure. Entries for the page are built by entryForPath.
 */
#include "Plugins/orvanta-plugin-file/ORVLocalFilesystem.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "Platform/Core/BackupMark.hpp"
#include "Platform/Core/Encoding.hpp"
#include "Platform/Core/Log.hpp"
#include "Platform/Core/MimeTypes.hpp"

namespace fs = std::filesystem;
using orv::Json;

namespace {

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

// The path leads out of the root (through ".." or a link), goes round in circles, or holds a NUL.
bool leadsOutside(const orv::Error& error) {
    return error.code == EXDEV || error.code == ELOOP || error.code == EINVAL;
}

// ENOTDIR counts as missing too: in "a.txt/b", where "a.txt" is a file, the path names nothing.
bool isMissing(const orv::Error& error) {
    return error.code == ENOENT || error.code == ENOTDIR;
}

// A failed status counts as "not a directory", so callers may pass a result they have not checked.
bool isDirectory(const orv::Result<struct stat>& status) {
    return status && S_ISDIR(status->st_mode);
}

// The path beneath `root` of what `relative` names once its links are followed (they stay beneath
// the root), so that a careful write replaces the file a link names rather than the link; as given
// when it cannot be resolved.
std::string pathWithoutLinks(const orv::RootDirectory& root, const std::string& relative) {
    if (auto real = root.resolvedPath(relative)) {
        if (auto inside = root.relativePathOf(*real)) {
            return *inside;
        }
    }
    return relative;
}

// Cuts a file that a failed write extended back to the size it had (best effort: the failure that
// led here is the one reported).
void cutBack(int fd, std::uint64_t size) {
    // ftruncate may overwrite errno, so callers build the error they want to report before they
    // call this.
    const int cut = ::ftruncate(fd, static_cast<off_t>(size));
    static_cast<void>(cut);
}

// Builds the file's new contents beside it (its first `keep` bytes, read from `old`, then `data`)
// with the old file's permissions, and puts them in place in one step: on any failure the old file
// is left as it was.
orv::Result<void> replaceFile(const orv::RootDirectory& root, const std::string& relative, int old,
                              mode_t mode, std::uint64_t keep, std::span<const std::uint8_t> data,
                              orv::Replace replace) {
    auto pending = orv::PendingFile::create(root, relative, mode);
    if (!pending) {
        return pending.error();
    }
    // The umask can take bits away from a mode given at creation, but not from fchmod: 0664 stays
    // 0664 under a umask of 022.
    if (::fchmod(pending->fd(), mode) != 0) {
        return orv::Error::lastErrno("write " + relative);
    }
    // With `keep` at 0 there is no buffer and the loop does not run, which is why a caller
    // creating a file may pass -1 for `old`. With `keep` at 150000 and full reads, the loop copies
    // 65536, 65536 and 18928 bytes.
    std::vector<std::uint8_t> buffer(keep > 0 ? std::size_t{64} * 1024 : 0);
    for (std::uint64_t done = 0; done < keep;) {
        const std::size_t want =
            static_cast<std::size_t>(std::min<std::uint64_t>(keep - done, buffer.size()));
        const ssize_t n = ::pread(old, buffer.data(), want, static_cast<off_t>(done));
        // Interrupted by a signal before anything was read: `done` is unchanged, so the same range
        // is asked for again.
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // Zero bytes before `keep` is reached means the old file shrank meanwhile. Going on would
        // put a file with too few leading bytes in place, so it fails with EAGAIN, which
        // errorForErrno maps to the caller's `otherwise` code.
        if (n <= 0) {
            return n < 0 ? orv::Error::lastErrno("read " + relative)
                         : orv::Error::fromErrno(EAGAIN, "read " + relative + ": the file got shorter");
        }
        if (auto written =
                pending->write(std::span<const std::uint8_t>(buffer.data(), static_cast<std::size_t>(n)));
            !written) {
            return written;
        }
        done += static_cast<std::uint64_t>(n);
    }
    // Old bytes from `keep` on are left out: "abcdef" with `keep` 2 and data "XY" becomes "abXY".
    if (auto written = pending->write(data); !written) {
        return written;
    }
    return pending->commit(replace);
}

}  // namespace

// The page's write: `data` at `atPosition` and the file cut right after it. A write that would cut
// existing bytes (the position before the end) builds the new contents beside the file and replaces
// it in one step; a write at or after the end extends the file in place and cuts it back to its old
// size when it fails. Either way a failure leaves the old contents. A missing file is created with a
// careful write too (nothing is left by a failure); an entry that is not a regular file (a device, a
// pipe) is written in place, never cut.
orv::Result<void> ORVLocalFilesystem::writeFileAtPosition(const orv::RootDirectory& root,
                                                          const std::string& relative,
                                                          std::span<const std::uint8_t> data,
                                                          std::uint64_t atPosition) {
    // Links are resolved first because replaceFile swaps the name it is given; with the link's own
    // name, the link would be replaced by a regular file.
    const std::string target = pathWithoutLinks(root, relative);
    // Opened for reading because replaceFile copies the kept bytes from this descriptor.
    // O_NONBLOCK lets the open of a named pipe return even when nobody writes to it.
    auto fd = root.openFile(target, O_RDONLY | O_NONBLOCK);
    if (!fd) {
        if (!isMissing(fd.error())) {
            return fd.error();
        }
        // Empty data creates no file and still counts as success. Otherwise Replace::Never guards
        // against a file that has appeared since the open failed.
        return data.empty() ? orv::Result<void>()
                            : replaceFile(root, target, -1, 0644, 0, data, orv::Replace::Never);
    }
    struct stat st {};
    if (::fstat(fd->get(), &st) != 0) {
        return orv::Error::lastErrno("write " + relative);
    }
    if (S_ISDIR(st.st_mode)) {
        return orv::Error::fromErrno(EISDIR, "write " + relative);
    }
    // The permission bits with set-user-ID, set-group-ID and sticky, without the file type bits.
    const mode_t mode = st.st_mode & 07777;
    const auto size = static_cast<std::uint64_t>(st.st_size);
    // For a file of 10 bytes, 3 bytes at position 4 give a new file of 7 bytes. Position 10 cuts
    // nothing and goes on to the in-place write below.
    if (S_ISREG(st.st_mode) && atPosition < size) {
        return replaceFile(root, target, fd->get(), mode, atPosition, data, orv::Replace::Existing);
    }
    // For a named pipe that nobody reads, O_NONBLOCK makes this open fail at once instead of
    // waiting for a reader.
    auto out = root.openFile(target, O_WRONLY | O_NONBLOCK);
    if (!out) {
        return out.error();
    }
    // Pipes and devices may have no usable position or size, so the data is written without an
    // offset and the steps below, which truncate and flush, are not reached.
    if (!S_ISREG(st.st_mode)) {
        if (auto written = orv::writeAll(out->get(), data); !written) {
            return written;
        }
        return {};
    }
    // The error is passed in ready-made, so the errno behind it has been read before cutBack makes
    // its own system call.
    auto undo = [&](orv::Error error) {
        cutBack(out->get(), size);
        return error;
    };
    // A position past the end first lengthens the file, and the gap reads as zeros: with 5 bytes
    // and position 8, bytes 5 to 7 are zero and the data starts at 8.
    if (atPosition > size && ::ftruncate(out->get(), static_cast<off_t>(atPosition)) != 0) {
        return undo(orv::Error::lastErrno("write " + relative));
    }
    if (auto written = orv::writeAll(out->get(), data, atPosition); !written) {
        return undo(written.error());
    }
    // Some file systems find out that the disk is full only when the data is flushed, so success
    // is not reported before this, and a failure here still cuts the file back.
    if (::fsync(out->get()) != 0) {
        return undo(orv::Error::lastErrno("write " + relative));
    }
    if (!out->close()) {
        return orv::Error::lastErrno("write " + relative);
    }
    return {};
}

// Appends `data` in place (creating a missing file) and flushes it; a failure cuts the file back to its
// old size.
orv::Result<void> ORVLocalFilesystem::appendToFile(const orv::RootDirectory& root,
                                                   const std::string& relative,
                                                   std::span<const std::uint8_t> data) {
    // O_APPEND makes the kernel put each write at the current end of the file, so no offset is
    // passed below. A link is followed and its target extended in place.
    auto fd = root.openFile(relative, O_WRONLY | O_CREAT | O_APPEND | O_NONBLOCK);
    if (!fd) {
        return fd.error();
    }
    // The size is taken before the write, as it is what a failed append is cut back to. For a file
    // this open has just created it is 0.
    struct stat st {};
    if (::fstat(fd->get(), &st) != 0) {
        return orv::Error::lastErrno("write " + relative);
    }
    // Flushed before it is reported, as the other writes are: a file system that finds it has no room
    // only when the data goes to the disk says so here, and the bytes are not counted as stored.
    auto written = orv::writeAll(fd->get(), data);
    // Only regular files are flushed, since fsync fails on pipes and some devices and would turn a
    // good write into an error.
    if (written && S_ISREG(st.st_mode) && ::fsync(fd->get()) != 0) {
        written = orv::Error::lastErrno("write " + relative);
    }
    if (!written) {
        if (S_ISREG(st.st_mode)) {
            cutBack(fd->get(), static_cast<std::uint64_t>(st.st_size));
        }
        return written;
    }
    if (!fd->close()) {
        return orv::Error::lastErrno("write " + relative);
    }
    return {};
}

// Maps an errno to a page error. The caller picks the answer for a missing path and for codes not
// listed, because these differ by operation: ENOENT becomes NOT_FOUND_ERR for a removal but
// INVALID_MODIFICATION_ERR for a write. The first three codes are those of leadsOutside and must
// stay in step with it.
ORVFileError errorForErrno(int error, ORVFileError missing, ORVFileError otherwise) {
    switch (error) {
        case EXDEV:
        case ELOOP:
        case EINVAL:
            return NOT_FOUND_ERR;
        case ENOENT:
        case ENOTDIR:
            return missing;
        case EACCES:
        case EPERM:
        case EROFS:
            return NO_MODIFICATION_ALLOWED_ERR;
        case ENOSPC:
        case EDQUOT:
            return QUOTA_EXCEEDED_ERR;
        case EEXIST:
            return PATH_EXISTS_ERR;
        case ENOTEMPTY:
            return INVALID_MODIFICATION_ERR;
        case EIO:
            return NOT_READABLE_ERR;
        default:
            return otherwise;
    }
}

// Instances have to be owned by a shared_ptr, because copyFileToURL calls shared_from_this.
std::shared_ptr<ORVLocalFilesystem> ORVLocalFilesystem::initWithName(std::string name, const fs::path& root,
                                                                     bool readOnly) {
    return std::make_shared<ORVLocalFilesystem>(std::move(name), root, readOnly);
}

// A root that cannot be opened does not make construction fail: fsRoot_ then falls back to the
// requested path, and the operations try the open again. requestedRoot_ has to be set before
// rootDirectory() runs, since that opens it.
ORVLocalFilesystem::ORVLocalFilesystem(std::string name, const fs::path& root, bool readOnly)
    : readOnly_(readOnly), requestedRoot_(fs::absolute(root).lexically_normal()) {
    name_ = std::move(name);
    auto opened = rootDirectory();
    std::string text = opened ? (*opened)->path().string() : requestedRoot_.string();
    // Trailing slashes go because filesystemPathForFullPath adds its own separator; a lone "/" is
    // kept.
    while (text.size() > 1 && text.back() == '/') {
        text.pop_back();
    }
    fsRoot_ = text.empty() ? "/" : text;
}

// Opens the root on first use and keeps it. A failure is not remembered, so the next call tries
// again, and a directory that appears later is picked up. Callers get a shared_ptr and work on it
// after the lock is released; rootMutex_ must not be held when calling this.
orv::Result<std::shared_ptr<const orv::RootDirectory>> ORVLocalFilesystem::rootDirectory() const {
    std::lock_guard lock(rootMutex_);
    if (!root_) {
        auto opened = orv::RootDirectory::open(requestedRoot_);
        if (!opened) {
            return opened.error();
        }
        root_ = std::make_shared<const orv::RootDirectory>(std::move(*opened));
    }
    return root_;
}

// The path form that RootDirectory calls are given. The query is cut off first, so a "/" or ".."
// inside it takes no part in normalising.
std::string ORVLocalFilesystem::relativePathForFullPath(std::string_view fullPath) {
    return normalizePath(stripQueryParametersFromPath(fullPath));
}

std::string ORVLocalFilesystem::stripQueryParametersFromPath(std::string_view path) {
    return std::string(path.substr(0, path.find('?')));
}

std::string ORVLocalFilesystem::normalizePath(std::string_view path) {
    return orv::normalizePagePath(path);
}

// Only joins text and looks at nothing on disk, so the result need not exist. With fsRoot_
// "/data/files", "/docs/a.txt?x=1" gives "/data/files/docs/a.txt", and an empty path or "/" gives
// fsRoot_ itself. A root of "/" gets no second slash.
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

// The reverse of filesystemPathForFullPath. With the root at "/data/files",
// "/data/files/docs/../a/" is normalised to "/data/files/a" and gives "/a"; the root itself gives
// an empty string. A path that is not absolute or lies outside the root gives nothing.
std::optional<std::string> ORVLocalFilesystem::fullPathForFileSystemPath(std::string_view localPath) const {
    std::string path = fs::path(localPath).lexically_normal().string();
    while (path.size() > 1 && path.back() == '/') {
        path.pop_back();
    }
    if (path.empty() || path.front() != '/') {
        return std::nullopt;
    }
    auto root = rootDirectory();
    auto relative = root ? (*root)->relativePathOf(path) : std::nullopt;
    if (!relative) {
        return std::nullopt;
    }
    return relative->empty() ? std::string() : "/" + *relative;
}

ORVFilesystemURLRef ORVLocalFilesystem::URLforFullPath(const std::optional<std::string>& fullPath) const {
    if (!fullPath) {
        return nullptr;
    }
    // "/" and "?" are on the list so that they keep their roles as separator and start of the
    // query. Other characters such as a space are escaped, and partsOf decodes the path again when
    // the text is parsed.
    const std::string escaped = orv::percentEncode(*fullPath, "/!$&'()*+,;=:@?");
    std::string text = std::string(kORVFilesystemURLPrefix) + "://localhost/" + name_;
    // Without this slash the path would run into the name: "temporary" and "a" would become
    // "temporarya".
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

// The path is resolved only as a test, and nothing is returned when that fails. The answer is the
// joined path, in which links are not replaced by their targets.
std::optional<std::string> ORVLocalFilesystem::filesystemPathForURL(const ORVFilesystemURL& url) {
    const std::string fullPath = url.fullPath().value_or("");
    auto root = rootDirectory();
    if (!root || !(*root)->resolvedPath(relativePathForFullPath(fullPath))) {
        return std::nullopt;
    }
    return filesystemPathForFullPath(fullPath);
}

// Accepts true, false and numbers, so 1 works as well as true, but the string "true" does not. A
// null pointer or a value that is not an object gives false, which lets callers pass optional
// arguments straight in.
bool ORVLocalFilesystem::valueForKeyIsNumber(const Json* dictionary, const char* key) {
    if (dictionary == nullptr || !dictionary->is_object()) {
        return false;
    }
    auto it = dictionary->find(key);
    return it != dictionary->end() && (it->is_number() || it->is_boolean());
}

std::optional<std::string> ORVLocalFilesystem::getMimeTypeFromPath(const std::optional<std::string>& path) {
    if (!path) {
        return std::nullopt;
    }
    return orv::mimeTypeForPath(*path);
}

// f_bavail counts the blocks open to unprivileged users, in units of f_frsize: 1000 blocks of 4096
// bytes are 4096000 bytes. Both are widened first, so the product is not computed in 32 bits.
std::optional<std::uint64_t> ORVLocalFilesystem::freeSpaceForPath(const fs::path& path) {
    struct statvfs st {};
    if (::statvfs(path.c_str(), &st) != 0) {
        return std::nullopt;
    }
    return static_cast<std::uint64_t>(st.f_bavail) * static_cast<std::uint64_t>(st.f_frsize);
}

bool ORVLocalFilesystem::setExcludedFromBackup(const fs::path& path, bool excluded) {
    return orv::setExcludedFromBackup(path, excluded).ok();
}

// Works on the entry that is already open, so a rename or a swapped link between the open and this
// call cannot send the mark to another file.
bool ORVLocalFilesystem::setExcludedFromBackup(int fd, bool excluded) {
    return orv::setExcludedFromBackup(fd, excluded).ok();
}

bool ORVLocalFilesystem::isExcludedFromBackup(const fs::path& path) {
    return orv::isExcludedFromBackup(path);
}

orv::Json ORVLocalFilesystem::makeEntryForPath(const std::string& fullPath, bool isDirectory) {
    bool isDirectoryOnDisk = false;
    if (auto root = rootDirectory()) {
        // The "::" is needed because the parameter isDirectory hides the function of that name.
        isDirectoryOnDisk = ::isDirectory((*root)->status(relativePathForFullPath(fullPath)));
    }
    return entryForPath(fullPath, isDirectory, isDirectoryOnDisk);
}

// `isDirectory` shapes what the page sees: the two flags and a trailing "/" on the full path.
// `isDirectoryOnDisk` decides only the trailing "/" on the native URL. "/docs" with both set gives
// full path "/docs/", name "docs" and a native URL ending in "docs/".
Json ORVLocalFilesystem::entryForPath(const std::string& fullPath, bool isDirectory,
                                      bool isDirectoryOnDisk) const {
    std::string path = fullPath;
    const std::string entryName = lastPathComponent(stripQueryParametersFromPath(path));
    if (isDirectory && (path.empty() || path.back() != '/')) {
        path += '/';
    }
    orv::Url nativeURL = orv::Url::fileUrl(filesystemPathForFullPath(fullPath));
    if (isDirectoryOnDisk && !nativeURL.absoluteString().ends_with('/')) {
        nativeURL = orv::Url::parse(nativeURL.absoluteString() + "/").value_or(nativeURL);
    }
    // Runs last, so the transformer sees the URL with its final slash and its result goes into the
    // entry unchanged.
    if (urlTransformer_) {
        nativeURL = urlTransformer_(nativeURL);
    }
    return Json{{"isFile", !isDirectory},  {"isDirectory", isDirectory},
                {"fullPath", path},        {"name", entryName},
                {"filesystemName", name_}, {"nativeURL", nativeURL.absoluteString()}};
}

// Unlike makeEntryForPath, this takes the type from the disk and gives nothing when the entry
// cannot be looked up.
std::optional<Json> ORVLocalFilesystem::makeEntryForLocalURL(const ORVFilesystemURL& url) {
    const std::string fullPath = url.fullPath().value_or("");
    auto root = rootDirectory();
    if (!root) {
        return std::nullopt;
    }
    auto status = (*root)->status(relativePathForFullPath(fullPath));
    if (!status) {
        return std::nullopt;
    }
    const bool directory = S_ISDIR(status->st_mode);
    return entryForPath(fullPath, directory, directory);
}

ORVPluginResult ORVLocalFilesystem::entryForLocalURI(const ORVFilesystemURL& url) {
    auto entry = makeEntryForLocalURL(url);
    if (!entry) {
        return orvFileIOError(NOT_FOUND_ERR);
    }
    return ORVPluginResult::resultWithStatusMessageAsDictionary(ORVCommandStatus_OK, std::move(*entry));
}

// Looks up or creates an entry below `baseURI`. Without "create" the entry must exist and be of
// the kind "getDir" asks for. With "create" a missing entry is made, and an existing one is an
// error only if "exclusive" is set too. Missing or non-numeric options count as false.
ORVPluginResult ORVLocalFilesystem::getFileForURL(const ORVFilesystemURL& baseURI,
                                                  const std::string& requestedPath, const Json* options) {
    auto flag = [options](const char* key) {
        if (!valueForKeyIsNumber(options, key)) {
            return false;
        }
        // valueForKeyIsNumber has shown that the options are there and hold this key, which
        // indexing a const object relies on.
        const Json& value = (*options)[key];
        return value.is_boolean() ? value.get<bool>() : value.get<double>() != 0;
    };
    const bool create = flag("create");
    const bool exclusive = flag("exclusive");
    const bool getDir = flag("getDir");

    if (requestedPath.find(':') != std::string::npos) {
        return orvFileIOError(ENCODING_ERR);
    }
    // The base loses its query before the join. Otherwise "/docs?x=1" and "a" would make
    // "/docs?x=1/a", and stripping that later would leave "/docs".
    const std::string base = stripQueryParametersFromPath(baseURI.fullPath().value_or(""));
    const std::string fullPath = normalizePath(base + "/" + requestedPath);
    auto root = rootDirectory();
    if (!root) {
        return orvFileIOError(NOT_FOUND_ERR);
    }
    const std::string relative = relativePathForFullPath(fullPath);
    const auto status = (*root)->status(relative);
    // Comes before the creation branch, so a path that leads outside is answered as not found even
    // with "create" set.
    if (!status && leadsOutside(status.error())) {
        return orvFileIOError(NOT_FOUND_ERR);
    }
    const bool exists = status.ok();
    if (exists && !create && isDirectory(status) != getDir) {
        return orvFileIOError(TYPE_MISMATCH_ERR);
    }
    if (!exists && !create) {
        return orvFileIOError(NOT_FOUND_ERR);
    }
    if (exists && create && exclusive) {
        return orvFileIOError(PATH_EXISTS_ERR);
    }
    if (!exists) {
        // Tested only when something would have to be created, so existing entries can still be
        // looked up with "create" on a read-only file system.
        if (readOnly_) {
            return orvFileIOError(NO_MODIFICATION_ALLOWED_ERR);
        }
        orv::Result<void> created;
        // O_EXCL makes the open fail with EEXIST, reported as PATH_EXISTS_ERR, if the file has
        // appeared since the status check. The new file stays empty, and its descriptor is closed
        // when `file` goes out of scope.
        if (getDir) {
            created = (*root)->makeDirectory(relative);
        } else if (auto file = (*root)->openFile(relative, O_WRONLY | O_CREAT | O_EXCL); !file) {
            created = file.error();
        }
        if (!created) {
            orv::log("error creating {}: {}", getDir ? "directory" : "file", created.error().message);
            // ENOENT here means that a parent folder is missing, as parents are not created, and
            // the page gets ABORT_ERR for it.
            return orvFileIOError(errorForErrno(created.error().code, ABORT_ERR, ABORT_ERR));
        }
    }
    return ORVPluginResult::resultWithStatusMessageAsDictionary(
        ORVCommandStatus_OK, entryForPath(fullPath, getDir, exists ? isDirectory(status) : getDir));
}

ORVPluginResult ORVLocalFilesystem::getParentForURL(const ORVFilesystemURL& url) {
    const std::string fullPath = normalizePath(stripQueryParametersFromPath(url.fullPath().value_or("")));
    std::string parent = fullPath;
    // "/a/b" gives "/a", and "/a" gives "/" rather than an empty string. The root is its own
    // parent.
    if (!fullPath.empty() && fullPath != "/") {
        const auto slash = fullPath.rfind('/');
        parent = slash == std::string::npos ? std::string()
                 : slash == 0               ? std::string("/")
                                            : fullPath.substr(0, slash);
    }
    auto root = rootDirectory();
    if (!root) {
        return orvFileIOError(NOT_FOUND_ERR);
    }
    const auto status = (*root)->status(relativePathForFullPath(parent));
    if (!status) {
        return orvFileIOError(NOT_FOUND_ERR);
    }
    const bool directory = S_ISDIR(status->st_mode);
    return ORVPluginResult::resultWithStatusMessageAsDictionary(ORVCommandStatus_OK,
                                                                entryForPath(parent, directory, directory));
}

ORVPluginResult ORVLocalFilesystem::setMetadataForURL(const ORVFilesystemURL& url, const Json* metadata) {
    static constexpr const char* kKey = "com.apple.MobileBackup";
    // A missing key, a value that is neither number nor boolean and a read-only file system all
    // end in the same plain error. Any number other than 0 counts as true.
    if (!valueForKeyIsNumber(metadata, kKey) || readOnly_) {
        return ORVPluginResult::resultWithStatus(ORVCommandStatus_ERROR);
    }
    const Json& value = (*metadata)[kKey];
    const bool excluded = value.is_boolean() ? value.get<bool>() : value.get<double>() != 0;
    auto root = rootDirectory();
    if (!root) {
        return ORVPluginResult::resultWithStatus(ORVCommandStatus_ERROR);
    }
    // Non-blocking, so that a named pipe cannot stall the open.
    auto fd = (*root)->openFile(relativePathForFullPath(url.fullPath().value_or("")), O_RDONLY | O_NONBLOCK);
    if (!fd || !setExcludedFromBackup(fd->get(), excluded)) {
        return ORVPluginResult::resultWithStatus(ORVCommandStatus_ERROR);
    }
    return ORVPluginResult::resultWithStatus(ORVCommandStatus_OK);
}

ORVPluginResult ORVLocalFilesystem::removeFileAtURL(const ORVFilesystemURL& url) {
    return doRemove(url, false);
}

ORVPluginResult ORVLocalFilesystem::recursiveRemoveFileAtURL(const ORVFilesystemURL& url) {
    return doRemove(url, true);
}

ORVPluginResult ORVLocalFilesystem::doRemove(const ORVFilesystemURL& url, bool recursive) {
    const std::string fullPath = normalizePath(stripQueryParametersFromPath(url.fullPath().value_or("")));
    // Tested after normalising, so a longer spelling that comes down to "/" is refused as well:
    // the root can be emptied entry by entry but not removed.
    if (fullPath.empty() || fullPath == "/" || readOnly_) {
        return orvFileIOError(NO_MODIFICATION_ALLOWED_ERR);
    }
    auto root = rootDirectory();
    if (!root) {
        return orvFileIOError(NOT_FOUND_ERR);
    }
    const std::string relative = relativePathForFullPath(fullPath);
    // A link that leads out of the root is treated as nothing there, although only the link would go.
    if (auto status = (*root)->status(relative); !status && leadsOutside(status.error())) {
        return orvFileIOError(NOT_FOUND_ERR);
    }
    // ENOTEMPTY from the plain removal of a folder that still has entries reaches the page as
    // INVALID_MODIFICATION_ERR.
    auto removed = recursive ? (*root)->removeAll(relative) : (*root)->remove(relative);
    if (removed) {
        return ORVPluginResult::resultWithStatus(ORVCommandStatus_OK);
    }
    orv::log("error removing filesystem entry at {}: {}", filesystemPathForFullPath(fullPath),
             removed.error().message);
    return orvFileIOError(errorForErrno(removed.error().code, NOT_FOUND_ERR, ABORT_ERR));
}

ORVPluginResult ORVLocalFilesystem::readEntriesAtURL(const ORVFilesystemURL& url) {
    const std::string fullPath = normalizePath(stripQueryParametersFromPath(url.fullPath().value_or("")));
    auto root = rootDirectory();
    if (!root) {
        return orvFileIOError(NOT_FOUND_ERR);
    }
    const std::string relative = relativePathForFullPath(fullPath);
    // A failed listing, whatever the cause, is reported as not found.
    auto listing = (*root)->list(relative);
    if (!listing) {
        return orvFileIOError(NOT_FOUND_ERR);
    }
    // The root adds no prefix, so its children become "/a" and not "//a".
    const std::string prefix = fullPath == "/" ? std::string() : fullPath;
    Json entries = Json::array();
    for (const auto& item : *listing) {
        // The listing already gives the type, so only links need a status call of their own. A
        // link whose target is missing is still shown, as a file.
        bool directory = item.type == orv::FileType::Directory;
        if (item.type == orv::FileType::SymbolicLink) {
            // A link is shown as its target; one that leads out of the root is not shown.
            auto status = (*root)->status(relative + "/" + item.name);
            if (!status && leadsOutside(status.error())) {
                continue;
            }
            directory = isDirectory(status);
        }
        entries.push_back(entryForPath(prefix + "/" + item.name, directory, directory));
    }
    return ORVPluginResult::resultWithStatusMessageAsArray(ORVCommandStatus_OK, std::move(entries));
}

ORVPluginResult ORVLocalFilesystem::truncateFileAtURL(const ORVFilesystemURL& url, std::uint64_t atPosition) {
    if (readOnly_) {
        return orvFileIOError(NO_MODIFICATION_ALLOWED_ERR);
    }
    auto root = rootDirectory();
    if (!root) {
        return orvFileIOError(NOT_FOUND_ERR);
    }
    auto fd = (*root)->openFile(relativePathForFullPath(url.fullPath().value_or("")), O_WRONLY | O_NONBLOCK);
    if (!fd) {
        // Nothing to cut: a missing file is not created.
        return leadsOutside(fd.error())
                   ? orvFileIOError(NOT_FOUND_ERR)
                   : ORVPluginResult::resultWithStatusMessageAsNSInteger(ORVCommandStatus_OK, 0);
    }
    // off_t is signed, so a larger value would turn negative in the cast below.
    if (atPosition > static_cast<std::uint64_t>(INT64_MAX)) {
        return orvFileIOError(INVALID_MODIFICATION_ERR);
    }
    // A position past the end lengthens the file with zeros instead of cutting it.
    if (::ftruncate(fd->get(), static_cast<off_t>(atPosition)) != 0) {
        return orvFileIOError(errorForErrno(errno, INVALID_MODIFICATION_ERR, INVALID_MODIFICATION_ERR));
    }
    // The offset reached equals the new length, and this is the number the page gets.
    const off_t offset = ::lseek(fd->get(), static_cast<off_t>(atPosition), SEEK_SET);
    ::fsync(fd->get());
    return ORVPluginResult::resultWithStatusMessageAsNSInteger(ORVCommandStatus_OK,
                                                               static_cast<std::int64_t>(offset));
}

ORVPluginResult ORVLocalFilesystem::writeToFileAtURL(const ORVFilesystemURL& url,
                                                     std::span<const std::uint8_t> data, bool append) {
    if (readOnly_) {
        return orvFileIOError(NO_MODIFICATION_ALLOWED_ERR);
    }
    auto root = rootDirectory();
    if (!root) {
        return orvFileError(NOT_FOUND_ERR);
    }
    const std::string relative = relativePathForFullPath(url.fullPath().value_or(""));
    // Empty data touches nothing: no file is created, and an existing one keeps its contents. The
    // path is resolved only to report one that leads outside.
    if (data.empty()) {
        auto where = (*root)->resolvedPath(relative);
        return !where && leadsOutside(where.error())
                   ? orvFileError(NOT_FOUND_ERR)
                   : ORVPluginResult::resultWithStatusMessageAsDouble(ORVCommandStatus_OK, 0.0);
    }
    // Position 0 without append keeps none of the old bytes, so an existing file with contents is
    // replaced in one step.
    auto written =
        append ? appendToFile(**root, relative, data) : writeFileAtPosition(**root, relative, data, 0);
    if (!written) {
        return orvFileError(
            errorForErrno(written.error().code, INVALID_MODIFICATION_ERR, INVALID_MODIFICATION_ERR));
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
    auto root = rootDirectory();
    if (!root) {
        return orvFileError(NOT_FOUND_ERR);
    }
    // Checked before the write because the position is later cast to off_t, which is signed.
    if (atPosition > static_cast<std::uint64_t>(INT64_MAX)) {
        return orvFileError(INVALID_MODIFICATION_ERR);
    }
    const std::string relative = relativePathForFullPath(url.fullPath().value_or(""));
    // Empty data is passed on here, unlike in writeToFileAtURL, and cuts the file: 10 bytes with
    // position 4 leave 4.
    if (auto written = writeFileAtPosition(**root, relative, data, atPosition); !written) {
        return orvFileError(
            errorForErrno(written.error().code, INVALID_MODIFICATION_ERR, INVALID_MODIFICATION_ERR));
    }
    if (data.empty()) {
        return ORVPluginResult::resultWithStatusMessageAsDouble(ORVCommandStatus_OK, 0.0);
    }
    return ORVPluginResult::resultWithStatusMessageAsNSInteger(ORVCommandStatus_OK,
                                                               static_cast<std::int64_t>(data.size()));
}

orv::Result<orv::FileDescriptor> ORVLocalFilesystem::openRegularFileForReading(
    const ORVFilesystemURL& url) const {
    auto root = rootDirectory();
    if (!root) {
        return root.error();
    }
    const std::string relative = relativePathForFullPath(url.fullPath().value_or(""));
    // Non-blocking, so that a named pipe cannot stall the open; only regular files are read.
    auto fd = (*root)->openFile(relative, O_RDONLY | O_NONBLOCK);
    if (!fd) {
        return fd.error();
    }
    struct stat st {};
    // The check is made on the open descriptor and not on the path, so the file that was checked
    // is the one that gets read. The caller takes over the descriptor.
    if (::fstat(fd->get(), &st) != 0) {
        return orv::Error::lastErrno("read " + relative);
    }
    if (!S_ISREG(st.st_mode)) {
        return orv::Error::fromErrno(S_ISDIR(st.st_mode) ? EISDIR : EINVAL, "read " + relative);
    }
    return fd;
}

// Hands the caller a pending file to fill and commit. A folder at the target is refused here with
// EISDIR, before any data has been written.
orv::Result<orv::PendingFile> ORVLocalFilesystem::pendingFileForURL(const ORVFilesystemURL& url) const {
    if (readOnly_) {
        return orv::Error::fromErrno(EROFS, "write into the file system " + name_);
    }
    auto root = rootDirectory();
    if (!root) {
        return root.error();
    }
    const std::string relative = relativePathForFullPath(url.fullPath().value_or(""));
    if (isDirectory((*root)->status(relative))) {
        return orv::Error::fromErrno(EISDIR, "write " + relative);
    }
    return orv::PendingFile::create(**root, relative);
}

orv::Result<void> ORVLocalFilesystem::makeFoldersForURL(const ORVFilesystemURL& url) const {
    if (readOnly_) {
        return orv::Error::fromErrno(EROFS, "write into the file system " + name_);
    }
    auto root = rootDirectory();
    if (!root) {
        return root.error();
    }
    auto relative = orv::RootDirectory::normalize(relativePathForFullPath(url.fullPath().value_or("")));
    if (!relative) {
        return relative.error();
    }
    // The last component is the file itself, so "a/b/c.txt" creates "a/b". A file directly in the
    // root needs no folder and succeeds at once.
    const auto slash = relative->rfind('/');
    return slash == std::string::npos ? orv::Result<void>()
                                      : (*root)->makeDirectories(relative->substr(0, slash));
}

// Reads the bytes from `start` up to but not including `end`. A negative `end` means the end of
// the file and a negative `start` means 0. The callback runs once on every path, before this
// method returns and on the calling thread.
void ORVLocalFilesystem::readFileAtURL(const ORVFilesystemURL& url, std::int64_t start, std::int64_t end,
                                       const ORVFileReadCallback& callback) {
    const std::string fullPath = url.fullPath().value_or("");
    // Worked out before the open, so that failures can pass it along too.
    const std::string mimeType = getMimeTypeFromPath(filesystemPathForFullPath(fullPath)).value_or("*/*");
    auto fd = openRegularFileForReading(url);
    struct stat st {};
    if (!fd || ::fstat(fd->get(), &st) != 0) {
        callback(std::nullopt, mimeType, NOT_FOUND_ERR);
        return;
    }
    const std::uint64_t size = static_cast<std::uint64_t>(st.st_size);
    const std::uint64_t from = start > 0 ? static_cast<std::uint64_t>(start) : 0;
    std::uint64_t length = 0;
    // For a file of 10 bytes and start 2, end 5 gives 3 bytes, while end 50 and end -1 both give
    // 8. An `end` at or before `start` gives 0 instead of wrapping round, and a start past the
    // file's end is a successful read of nothing.
    if (from < size) {
        length = size - from;
        if (end >= 0) {
            const std::uint64_t wanted =
                end > start ? static_cast<std::uint64_t>(end - std::max<std::int64_t>(start, 0)) : 0;
            length = std::min(length, wanted);
        }
    }
    auto bytes = orv::readAt(fd->get(), from, length);
    if (!bytes) {
        callback(std::nullopt, mimeType, bytes.error().code == ENOMEM ? NOT_READABLE_ERR : NOT_FOUND_ERR);
        return;
    }
    // Closed first, so the descriptor is not held open while the callback runs.
    fd->close();
    callback(std::move(*bytes), mimeType, 0);
}

void ORVLocalFilesystem::getFileMetadataForURL(const ORVFilesystemURL& url,
                                               const ORVFileResultCallback& callback) {
    const std::string fullPath = url.fullPath().value_or("");
    auto root = rootDirectory();
    // A root that could not be opened is carried on as a failed status, so both failures share the
    // branch below.
    auto status =
        root ? (*root)->status(relativePathForFullPath(fullPath)) : orv::Result<struct stat>(root.error());
    if (!status) {
        orv::log("error getting metadata: {}", status.error().message);
        callback(orvFileError(errorForErrno(status.error().code, NOT_FOUND_ERR, ABORT_ERR)));
        return;
    }
    const struct stat& st = *status;
    const std::string local = filesystemPathForFullPath(fullPath);
    // Milliseconds since 1970, with the finer part dropped: 250999999 ns adds 250.
    const double modified =
        static_cast<double>(st.st_mtim.tv_sec) * 1000.0 + static_cast<double>(st.st_mtim.tv_nsec / 1000000);
    // The full path is returned as the URL had it, with its query, while name and type come from
    // the local path, which has none. Size is 0 for anything but a regular file.
    Json metadata{{"fullPath", fullPath},
                  {"type", orv::mimeTypeForPath(local).value_or("application/octet-stream")},
                  {"name", lastPathComponent(local)},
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
    auto root = rootDirectory();
    const std::string destFull = normalizePath(stripQueryParametersFromPath(destURL.fullPath().value_or("")));
    if (!root || !(*root)->status(relativePathForFullPath(destFull))) {
        callback(orvFileIOError(NOT_FOUND_ERR));
        return;
    }
    // The explicit length of 3 keeps the NUL in the set; without it the view would end after ":".
    // A "/" would make the name reach into another folder.
    if (newName.empty() || newName == "." || newName == ".." ||
        newName.find_first_of(std::string_view("/:\0", 3)) != std::string::npos) {
        callback(orvFileIOError(ENCODING_ERR));
        return;
    }
    const std::string newFull = (destFull == "/" ? std::string() : destFull) + "/" + newName;
    auto source = std::dynamic_pointer_cast<ORVLocalFilesystem>(srcFs);
    if (!source) {
        // Another kind of file system: read the whole entry through it and write a local file.
        auto self = std::static_pointer_cast<ORVLocalFilesystem>(shared_from_this());
        // The read may complete after this method has returned, so the callback owns what it
        // needs: shared pointers keep this object and the root alive, and the path and callback
        // are copies.
        srcFs->readFileAtURL(
            srcURL, 0, -1,
            [self, root = *root, newFull, callback](std::optional<orv::Bytes> data,
                                                    std::optional<std::string>, std::int32_t error) {
                if (!data) {
                    callback(orvFileIOError(static_cast<ORVFileError>(error)));
                    return;
                }
                auto written = orv::writeFileCarefully(*root, relativePathForFullPath(newFull), *data,
                                                       orv::Replace::Existing);
                if (!written) {
                    callback(orvFileIOError(errorForErrno(written.error().code, ABORT_ERR, ABORT_ERR)));
                    return;
                }
                callback(ORVPluginResult::resultWithStatusMessageAsDictionary(
                    ORVCommandStatus_OK, self->entryForPath(newFull, false, false)));
            });
        return;
    }
    // Both sides are local, so the work is done here and the callback runs before this method
    // returns.
    callback(copyOrMove(**root, newFull, *source, srcURL, copy));
}

ORVPluginResult ORVLocalFilesystem::copyOrMove(const orv::RootDirectory& root, const std::string& newFull,
                                               ORVLocalFilesystem& source, const ORVFilesystemURL& srcURL,
                                               bool copy) {
    const std::string srcFull = normalizePath(stripQueryParametersFromPath(srcURL.fullPath().value_or("")));
    // A move takes the entry away from its source, so that side must be writable and its root
    // cannot be moved. A copy needs neither condition.
    if (!copy && (source.isReadOnly() || srcFull.empty() || srcFull == "/")) {
        return orvFileIOError(NO_MODIFICATION_ALLOWED_ERR);
    }
    auto sourceRoot = source.rootDirectory();
    if (!sourceRoot) {
        return orvFileIOError(NOT_FOUND_ERR);
    }
    // `sourceRoot` holds the shared pointer that keeps this reference valid to the end of the
    // method.
    const orv::RootDirectory& srcRoot = **sourceRoot;
    const std::string srcRelative = relativePathForFullPath(srcFull);
    const std::string newRelative = relativePathForFullPath(newFull);
    const auto srcStatus = srcRoot.status(srcRelative);
    const auto newStatus = root.status(newRelative);
    if (!srcStatus || (!newStatus && leadsOutside(newStatus.error()))) {
        return orvFileIOError(NOT_FOUND_ERR);
    }
    const bool srcIsDirectory = S_ISDIR(srcStatus->st_mode);
    const bool newExists = newStatus.ok();
    const bool newIsDirectory = isDirectory(newStatus);
    // Device and inode numbers identify the entry itself, so it is recognised under another
    // spelling, through a link or in a second file system over the same folder.
    const bool sameEntry =
        newExists && newStatus->st_dev == srcStatus->st_dev && newStatus->st_ino == srcStatus->st_ino;
    if (sameEntry || (srcIsDirectory && newExists && !newIsDirectory)) {
        return orvFileIOError(INVALID_MODIFICATION_ERR);
    }
    if (srcIsDirectory) {
        // Not into itself: compared where the kernel resolves them, on whole components.
        const auto slash = newRelative.rfind('/');
        auto realSrc = srcRoot.resolvedPath(srcRelative);
        // The parent is resolved because the new entry may not exist yet. Putting "/r/a" into
        // "/r/a/sub" is refused, while "/r/ab" does not count as below "/r/a".
        auto realDest = root.resolvedPath(slash == std::string::npos ? "" : newRelative.substr(0, slash));
        if (!realSrc || !realDest || orv::relativePathBelow(*realSrc, *realDest)) {
            return orvFileIOError(INVALID_MODIFICATION_ERR);
        }
    }
    // The answer describes the entry in its new place but takes its kind from the source.
    auto answer = [&] {
        return ORVPluginResult::resultWithStatusMessageAsDictionary(
            ORVCommandStatus_OK, entryForPath(newFull, srcIsDirectory, srcIsDirectory));
    };
    auto fail = [](const orv::Error& error) {
        return orvFileIOError(errorForErrno(error.code, INVALID_MODIFICATION_ERR, INVALID_MODIFICATION_ERR));
    };
    if (copy) {
        // A copy does not replace anything. Replace::Never below also covers an entry that appears
        // after this check.
        if (newExists) {
            return orvFileIOError(PATH_EXISTS_ERR);
        }
        auto copied = orv::copyCarefully(srcRoot, srcRelative, root, newRelative, orv::Replace::Never);
        return copied ? answer() : fail(copied.error());
    }
    if (newIsDirectory) {
        // Only an empty folder is replaced, and only by a folder.
        auto inside = root.list(newRelative);
        if (!srcIsDirectory || !inside || !inside->empty()) {
            return orvFileIOError(INVALID_MODIFICATION_ERR);
        }
    }
    // One rename replaces an existing file or empty folder at once; the target is never removed
    // before the moved entry is in its place.
    auto from = srcRoot.openParent(srcRelative);
    auto to = root.openParent(newRelative);
    if (!from || !to) {
        return fail(from ? to.error() : from.error());
    }
    // Works on the two opened parent folders and the last names, so the paths are not walked a
    // second time.
    auto renamed = orv::RootDirectory::renameAt(from->directory.get(), from->name, to->directory.get(),
                                                to->name, orv::Replace::Existing);
    if (renamed) {
        return answer();
    }
    // EXDEV from a rename means two volumes, not a path leading outside as elsewhere. It must be
    // caught before `fail`, which would report it as NOT_FOUND_ERR.
    if (renamed.error().code != EXDEV) {
        return fail(renamed.error());
    }
    // Another volume: a careful copy replaces the target, then the source goes.
    if (auto copied = orv::copyCarefully(srcRoot, srcRelative, root, newRelative, orv::Replace::Existing);
        !copied) {
        return fail(copied.error());
    }
    // The source goes only after the copy is complete, so a failed copy loses nothing. If the
    // removal fails, the error is reported and the new copy stays.
    if (auto removed = srcRoot.removeAll(srcRelative); !removed) {
        return fail(removed.error());
    }
    return answer();
}
