/*
 * Turns textual paths into kernel calls that start at an open folder descriptor. normalize() first
 * reduces a path to plain components, then openFile() hands it to openBeneath(), where the kernel
 * refuses what leaves the root. Operations that create, rename or remove an entry go through
 * openParent() and act on the last component alone, relative to the parent's descriptor. Absolute
 * paths are read back from open descriptors through /proc/self/fd, so opening a root needs /proc
 * mounted. The methods change no member, and each call resolves its names afresh.
 */
#include "Platform/Core/RootDirectory.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <stdio.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

#include "Platform/Core/CarefulWrite.hpp"

namespace orv {
namespace fs = std::filesystem;

namespace {

// Concurrent renames elsewhere on the system can make a ".." walk under RESOLVE_BENEATH answer
// EAGAIN; the kernel asks to try again.
constexpr int kAgainTries = 8;

// Returns a descriptor, or -1 with errno set as the last attempt left it, so callers must read
// errno before making another call that could change it.
int openBeneath(int dirFd, const char* path, int flags, mode_t mode, bool beneath) {
    open_how how{};
    how.flags = static_cast<std::uint64_t>(flags | O_CLOEXEC);
    // openat2 answers EINVAL for a mode without a creating flag, where open() would ignore it.
    // O_TMPFILE contains the O_DIRECTORY bit, so it is compared in full; a plain test for any
    // common bit would also match an ordinary folder open.
    how.mode = ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE) ? mode : 0;
    how.resolve = RESOLVE_NO_MAGICLINKS | (beneath ? RESOLVE_BENEATH : 0);
    for (int tries = 0;; ++tries) {
        const long fd = ::syscall(SYS_openat2, dirFd, path, &how, sizeof how);
        // A call interrupted by a signal is repeated as well. With tries counted from 0, the limit
        // of 8 allows nine calls in all before the error is handed back.
        if (fd >= 0 || (errno != EAGAIN && errno != EINTR) || tries == kAgainTries) {
            return static_cast<int>(fd);
        }
    }
}

// An empty relative path stands for the root and is shown as "/", so the message reads "open /"
// rather than ending in a blank.
std::string describe(std::string_view what, std::string_view relative) {
    std::string text(what);
    text += ' ';
    text += relative.empty() ? std::string_view("/") : relative;
    return text;
}

// Sockets, pipes and devices come out as Other. The mode has to come from a call that does not
// follow links, or SymbolicLink can never result.
FileType typeOf(mode_t mode) {
    if (S_ISREG(mode)) {
        return FileType::Regular;
    }
    if (S_ISDIR(mode)) {
        return FileType::Directory;
    }
    if (S_ISLNK(mode)) {
        return FileType::SymbolicLink;
    }
    return FileType::Other;
}

// Removes `name` in the folder `dirFd` with everything below it, never following a link.
Result<void> removeTreeAt(int dirFd, const std::string& name, int depth) {
    // Trying a plain unlink first spares a type check that could be outdated by the time it is
    // used. Files and links go here; a folder is refused with EISDIR on Linux or EPERM by POSIX,
    // and only those two codes lead on to the folder steps.
    if (::unlinkat(dirFd, name.c_str(), 0) == 0) {
        return {};
    }
    if (errno != EISDIR && errno != EPERM) {
        return Error::lastErrno("remove " + name);
    }
    // Bounds the recursion, since each level keeps a descriptor open and uses stack. The first
    // call has depth 0, so a folder at depth 256 is still emptied and one at 257 gives ELOOP.
    if (depth > 256) {
        return Error::fromErrno(ELOOP, "remove " + name);
    }
    // O_NOFOLLOW makes this fail if the name has been swapped for a link since the unlink attempt,
    // so the walk cannot move into the link's target.
    FileDescriptor dir(::openat(dirFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!dir) {
        return Error::lastErrno("open " + name);
    }
    // closedir() closes the descriptor its stream was given. The stream therefore gets a
    // duplicate, and `dir` stays open for removing the children.
    DIR* stream = ::fdopendir(::dup(dir.get()));
    if (stream == nullptr) {
        return Error::lastErrno("list " + name);
    }
    // The names are gathered before anything is deleted, so removals do not disturb the listing,
    // and the stream is closed before the recursion needs descriptors of its own.
    std::vector<std::string> children;
    while (const dirent* item = ::readdir(stream)) {
        const std::string_view child = item->d_name;
        if (child != "." && child != "..") {
            children.emplace_back(child);
        }
    }
    ::closedir(stream);
    // The first failure ends the removal; children already removed stay removed, and the folder
    // itself is kept.
    for (const auto& child : children) {
        if (auto removed = removeTreeAt(dir.get(), child, depth + 1); !removed) {
            return removed;
        }
    }
    // The folder must be empty by now. An entry added after the listing makes this fail with
    // ENOTEMPTY instead of being lost.
    if (::unlinkat(dirFd, name.c_str(), AT_REMOVEDIR) != 0) {
        return Error::lastErrno("remove " + name);
    }
    return {};
}

// The kernel keeps this link up to date, so it gives the folder's or file's present name with
// links resolved. readlink() does not terminate the text, which is why the length n is used.
Result<fs::path> pathOfDescriptor(int fd) {
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    char target[PATH_MAX];
    const ssize_t n = ::readlink(link, target, sizeof target - 1);
    if (n < 0) {
        return Error::lastErrno("find the path of an open folder");
    }
    return fs::path(std::string(target, static_cast<std::size_t>(n)));
}

// `path` without a trailing separator ("/a/b/" is "/a/b"; "/" stays).
fs::path withoutTrailingSeparator(const fs::path& path) {
    // A path ending in a separator has an empty file name. "/" has one too but no relative part,
    // and that second test keeps it from being cut.
    if (!path.has_filename() && path.has_relative_path()) {
        return path.parent_path();
    }
    return path;
}

}  // namespace

// Both sides lose their leading "/" in normalize(). For root "/x/files" and absolute
// "/x/files/a/../b", base is "x/files", normal is "x/files/b", and the result is "b".
std::optional<std::string> relativePathBelow(const fs::path& root, const fs::path& absolute) {
    const std::string& rootText = root.native();
    const std::string& text = absolute.native();
    if (!rootText.starts_with('/') || !text.starts_with('/')) {
        return std::nullopt;
    }
    auto base = RootDirectory::normalize(rootText);
    auto normal = RootDirectory::normalize(text);
    if (!base || !normal) {
        return std::nullopt;
    }
    // An empty base means the root is "/", which holds every absolute path, so the whole normal
    // form is the answer; without this case the separator test below would look at the wrong
    // character.
    if (base->empty() || *normal == *base) {
        return base->empty() ? std::move(*normal) : std::string();
    }
    // The character after the prefix must be a separator: "x/files2" starts with "x/files" but has
    // '2' at index 7, so it is not below.
    if (normal->size() > base->size() && normal->starts_with(*base) && (*normal)[base->size()] == '/') {
        return normal->substr(base->size() + 1);
    }
    return std::nullopt;
}

// Unlike RootDirectory::normalize() this cannot fail. "/a//../b/" yields a, drops the empty
// component, takes a off again at "..", adds b and gives "/b".
std::string normalizePagePath(std::string_view path) {
    const bool absolute = !path.empty() && path.front() == '/';
    std::vector<std::string_view> components;
    std::size_t pos = 0;
    // The bound includes path.size() so that an empty path or a trailing "/" simply yields one
    // last empty component, which is dropped; pos then passes the size and the loop ends.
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

// The descriptor is opened first and the real path is asked of it afterwards, so path() describes
// the folder that was opened even if a link on the way changes in between.
Result<RootDirectory> RootDirectory::open(const fs::path& path) {
    std::error_code ec;
    const fs::path absolute = fs::absolute(path, ec).lexically_normal();
    if (ec) {
        return Error::fromErrno(ec.value(), "open " + path.string());
    }
    // O_PATH is enough for a starting point of later lookups and does not require read permission
    // on the folder.
    FileDescriptor fd(::open(absolute.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!fd) {
        return Error::lastErrno("open " + absolute.string());
    }
    auto real = pathOfDescriptor(fd.get());
    if (!real) {
        return real.error();
    }
    return RootDirectory(std::move(fd), std::move(*real), withoutTrailingSeparator(absolute));
}

// A folder that exists already is no error for create_directories(), so calling this again just
// opens it.
Result<RootDirectory> RootDirectory::create(const fs::path& path) {
    std::error_code ec;
    fs::create_directories(path, ec);
    if (ec) {
        return Error::fromErrno(ec.value(), "create " + path.string());
    }
    return open(path);
}

// Splits at "/" and rebuilds from the kept parts: "/a/./b//../c" becomes "a/c". Because ".." is
// applied to the text, it takes off the name of a link before it and does not go to the parent of
// the link's target.
Result<std::string> RootDirectory::normalize(std::string_view relative) {
    // The kernel takes C strings and would stop at the NUL, so the name opened would differ from
    // the one examined here.
    if (relative.find('\0') != std::string_view::npos) {
        return Error::fromErrno(EINVAL, "a path holds a NUL character");
    }
    std::vector<std::string_view> parts;
    std::size_t pos = 0;
    while (pos <= relative.size()) {
        auto next = relative.find('/', pos);
        if (next == std::string_view::npos) {
            next = relative.size();
        }
        const std::string_view part = relative.substr(pos, next - pos);
        if (part == "..") {
            // No part left to take off means the path climbs above the root: "a/../../b" fails at
            // the second "..", although a later part might have led back in.
            if (parts.empty()) {
                return Error::fromErrno(EXDEV, describe("leave the folder with", relative));
            }
            parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        pos = next + 1;
    }
    std::string normal;
    for (const auto& part : parts) {
        if (!normal.empty()) {
            normal += '/';
        }
        normal += part;
    }
    return normal;
}

// The resolved name is tried before the opening name. A root opened as "/link" that resolves to
// "/real" thus accepts both "/link/a" and "/real/a" and answers "a" for each.
std::optional<std::string> RootDirectory::relativePathOf(const fs::path& absolute) const {
    if (auto relative = relativePathBelow(path_, absolute)) {
        return relative;
    }
    return relativePathBelow(openedPath_, absolute);
}

Result<FileDescriptor> RootDirectory::openFile(std::string_view relative, int flags, mode_t mode) const {
    auto normal = normalize(relative);
    if (!normal) {
        return normal.error();
    }
    // An empty path makes openat2 fail with ENOENT, so the root is named by "." instead.
    const char* name = normal->empty() ? "." : normal->c_str();
    // Nothing lies outside "/", so RESOLVE_BENEATH is dropped for it; with it, absolute links
    // would be refused even though their targets are under this root. Magic links stay refused
    // either way.
    const int fd = openBeneath(fd_.get(), name, flags, mode, path_ != "/");
    if (fd < 0) {
        return Error::lastErrno(describe("open", *normal));
    }
    return FileDescriptor(fd);
}

Result<RootDirectory::OpenedFile> RootDirectory::openResolved(std::string_view relative, int flags) const {
    auto fd = openFile(relative, flags);
    if (!fd) {
        return fd.error();
    }
    auto path = pathOfDescriptor(fd->get());
    if (!path) {
        return path.error();
    }
    // The name must still lead to this very file: one removed since shows as "... (deleted)", one
    // replaced as another inode.
    struct stat opened {};
    struct stat named {};
    if (::fstat(fd->get(), &opened) != 0) {
        return Error::lastErrno(describe("read the status of", relative));
    }
    // Device and inode together identify a file. lstat() is used because the path read back is
    // free of links, so a link now at that name must count as a replacement.
    if (::lstat(path->c_str(), &named) != 0 || named.st_dev != opened.st_dev ||
        named.st_ino != opened.st_ino) {
        return Error::fromErrno(ENOENT, describe("find the opened file", relative));
    }
    return OpenedFile{std::move(*fd), std::move(*path)};
}

// O_PATH gets a handle for fstat() without opening the contents, so an unreadable file can be
// examined and a pipe does not block.
Result<struct stat> RootDirectory::status(std::string_view relative) const {
    return statusOf(relative, O_PATH);
}

// With O_PATH, O_NOFOLLOW opens a link itself instead of failing with ELOOP, so fstat() reports on
// the link.
Result<struct stat> RootDirectory::linkStatus(std::string_view relative) const {
    return statusOf(relative, O_PATH | O_NOFOLLOW);
}

Result<struct stat> RootDirectory::statusOf(std::string_view relative, int flags) const {
    auto fd = openFile(relative, flags);
    if (!fd) {
        return fd.error();
    }
    struct stat st {};
    if (::fstat(fd->get(), &st) != 0) {
        return Error::lastErrno(describe("read the status of", relative));
    }
    return st;
}

// The mode is narrowed by the process's umask, as with mkdir(). The root itself gives EBUSY from
// openParent().
Result<void> RootDirectory::makeDirectory(std::string_view relative, mode_t mode) const {
    auto parent = openParent(relative);
    if (!parent) {
        return parent.error();
    }
    if (::mkdirat(parent->directory.get(), parent->name.c_str(), mode) != 0) {
        return Error::lastErrno(describe("create the folder", relative));
    }
    return {};
}

// Works through growing prefixes: "a/b/c" makes "a", then "a/b", then "a/b/c". Folders made before
// a failure are left in place.
Result<void> RootDirectory::makeDirectories(std::string_view relative, mode_t mode) const {
    auto normal = normalize(relative);
    if (!normal) {
        return normal.error();
    }
    std::size_t pos = 0;
    while (pos < normal->size()) {
        auto next = normal->find('/', pos);
        if (next == std::string::npos) {
            next = normal->size();
        }
        const std::string_view prefix(normal->data(), next);
        auto made = makeDirectory(prefix, mode);
        // EEXIST says only that the name is taken, not by what. That is settled by the next
        // prefix, which cannot open a non-folder as its parent, and by the final status check for
        // the last one.
        if (!made && made.error().code != EEXIST) {
            return made;
        }
        pos = next + 1;
    }
    // Catches a file, or a link that leads to no folder, standing at the last component. For the
    // root the loop does not run and this is the only step.
    auto st = status(*normal);
    if (!st) {
        return st.error();
    }
    if (!S_ISDIR(st->st_mode)) {
        return Error::fromErrno(ENOTDIR, describe("create the folder", *normal));
    }
    return {};
}

Result<std::vector<DirectoryEntry>> RootDirectory::list(std::string_view relative) const {
    auto fd = openFile(relative, O_RDONLY | O_DIRECTORY);
    if (!fd) {
        return fd.error();
    }
    DIR* stream = ::fdopendir(fd->get());
    if (stream == nullptr) {
        return Error::lastErrno(describe("list", relative));
    }
    // fdopendir() takes the descriptor over only on success. Releasing it earlier would leak it on
    // failure, and not releasing it would close it twice.
    fd->release();  // the stream owns it now
    std::vector<DirectoryEntry> entries;
    while (const dirent* item = ::readdir(stream)) {
        const std::string_view name = item->d_name;
        if (name == "." || name == ".." || isTemporaryName(name)) {
            continue;
        }
        FileType type = FileType::Other;
        switch (item->d_type) {
            case DT_REG:
                type = FileType::Regular;
                break;
            case DT_DIR:
                type = FileType::Directory;
                break;
            case DT_LNK:
                type = FileType::SymbolicLink;
                break;
            // Some file systems do not report a type while listing, so the entry is asked
            // directly, without following a link.
            case DT_UNKNOWN: {
                struct stat st {};
                if (::fstatat(::dirfd(stream), item->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
                    continue;  // removed meanwhile
                }
                type = typeOf(st.st_mode);
                break;
            }
            default:
                break;
        }
        entries.push_back({std::string(name), type});
    }
    ::closedir(stream);
    return entries;
}

// Uses the same unlink-first order as removeTreeAt(), but without descending: a folder that still
// has entries fails with ENOTEMPTY at the second call.
Result<void> RootDirectory::remove(std::string_view relative) const {
    auto parent = openParent(relative);
    if (!parent) {
        return parent.error();
    }
    if (::unlinkat(parent->directory.get(), parent->name.c_str(), 0) == 0) {
        return {};
    }
    if (errno != EISDIR && errno != EPERM) {
        return Error::lastErrno(describe("remove", relative));
    }
    if (::unlinkat(parent->directory.get(), parent->name.c_str(), AT_REMOVEDIR) != 0) {
        return Error::lastErrno(describe("remove", relative));
    }
    return {};
}

Result<void> RootDirectory::removeAll(std::string_view relative) const {
    auto parent = openParent(relative);
    if (!parent) {
        return parent.error();
    }
    return removeTreeAt(parent->directory.get(), parent->name, 0);
}

// Both parent descriptors stay open until the rename is done, so folders renamed or swapped
// meanwhile do not redirect it.
Result<void> RootDirectory::rename(std::string_view from, const RootDirectory& target, std::string_view to,
                                   Replace replace) const {
    auto source = openParent(from);
    if (!source) {
        return source.error();
    }
    auto destination = target.openParent(to);
    if (!destination) {
        return destination.error();
    }
    return renameAt(source->directory.get(), source->name, destination->directory.get(), destination->name,
                    replace);
}

Result<void> RootDirectory::renameAt(int fromFolder, const std::string& from, int toFolder,
                                     const std::string& to, Replace replace) {
    const std::string what = "rename " + from + " to " + to;
    if (replace == Replace::Existing) {
        if (::renameat(fromFolder, from.c_str(), toFolder, to.c_str()) != 0) {
            return Error::lastErrno(what);
        }
        return {};
    }
    // The kernel checks for the target and renames in one step, so a target appearing at the last
    // moment is still refused with EEXIST.
    if (::renameat2(fromFolder, from.c_str(), toFolder, to.c_str(), RENAME_NOREPLACE) == 0) {
        return {};
    }
    // EINVAL can mean that the file system does not know the flag, and ENOSYS that the system call
    // is absent. Other codes, EEXIST among them, are real answers and end here.
    if (errno != EINVAL && errno != ENOSYS) {
        return Error::lastErrno(what);
    }
    // A file system without RENAME_NOREPLACE: a hard link refuses an existing name for files.
    struct stat st {};
    if (::fstatat(fromFolder, from.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        return Error::lastErrno(what);
    }
    // linkat() refuses a taken name with EEXIST and, with flags 0, links a symbolic link itself.
    // For a moment the file has both names. Folders cannot be hard-linked and take the steps after
    // this block.
    if (!S_ISDIR(st.st_mode)) {
        if (::linkat(fromFolder, from.c_str(), toFolder, to.c_str(), 0) != 0) {
            return Error::lastErrno(what);
        }
        ::unlinkat(fromFolder, from.c_str(), 0);
        return {};
    }
    if (::fstatat(toFolder, to.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        return Error::fromErrno(EEXIST, what);
    }
    if (::renameat(fromFolder, from.c_str(), toFolder, to.c_str()) != 0) {
        return Error::lastErrno(what);
    }
    return {};
}

Result<void> RootDirectory::removeAllAt(int folder, const std::string& name) {
    return removeTreeAt(folder, name, 0);
}

// Splits the normal form at its last separator: "a/b/c" gives folder "a/b" and name "c", while "c"
// alone gives the root as folder. The name has no separator and is not "." or "..", so a call on
// it stays in that folder.
Result<RootDirectory::Parent> RootDirectory::openParent(std::string_view relative) const {
    auto normal = normalize(relative);
    if (!normal) {
        return normal.error();
    }
    if (normal->empty()) {
        return Error::fromErrno(EBUSY, "change the root folder itself");
    }
    const auto slash = normal->rfind('/');
    const std::string folder = slash == std::string::npos ? std::string() : normal->substr(0, slash);
    std::string name = slash == std::string::npos ? *normal : normal->substr(slash + 1);
    auto dir = openFile(folder, O_RDONLY | O_DIRECTORY);
    if (!dir) {
        return dir.error();
    }
    return Parent{std::move(*dir), std::move(name)};
}

Result<RootDirectory> RootDirectory::subdirectory(std::string_view relative) const {
    auto fd = openFile(relative, O_PATH | O_DIRECTORY);
    if (!fd) {
        return fd.error();
    }
    auto real = pathOfDescriptor(fd->get());
    if (!real) {
        return real.error();
    }
    auto normal = normalize(relative);  // it opened, so it is valid
    // Joining an empty path would add a trailing separator, which openedPath() must not have.
    fs::path opened = normal->empty() ? openedPath_ : openedPath_ / *normal;
    return RootDirectory(std::move(*fd), std::move(*real), std::move(opened));
}

// Shortens the path from its end until something opens. If only "a" exists, "a/b/c" fails, then
// "a/b", with rest growing to "c" and "b/c"; "a" opens and its resolved path is joined with "b/c".
Result<fs::path> RootDirectory::resolvedPath(std::string_view relative) const {
    auto normal = normalize(relative);
    if (!normal) {
        return normal.error();
    }
    std::string existing = std::move(*normal);
    std::string rest;
    for (;;) {
        auto fd = openFile(existing, O_PATH);
        if (fd) {
            auto path = pathOfDescriptor(fd->get());
            if (!path || rest.empty()) {
                return path;
            }
            return *path / rest;
        }
        const int code = fd.error().code;
        // Only a missing component or a non-folder on the way justifies a shorter try. Other
        // codes, such as EXDEV for an escape, are returned, and an empty `existing` means the root
        // itself failed, which ends the loop.
        if ((code != ENOENT && code != ENOTDIR) || existing.empty()) {
            return fd.error();
        }
        const auto slash = existing.rfind('/');
        const std::string name = slash == std::string::npos ? existing : existing.substr(slash + 1);
        rest = rest.empty() ? name : name + "/" + rest;
        // Without a separator left, the text becomes empty and the next round opens the root.
        existing.resize(slash == std::string::npos ? 0 : slash);
    }
}

}  // namespace orv
