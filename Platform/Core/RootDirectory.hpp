#pragma once
// Files and folders reached beneath a root folder, never outside it. Every operation starts from an
// open descriptor of the root and lets the kernel resolve the rest with openat2(RESOLVE_BENEATH |
// RESOLVE_NO_MAGICLINKS): ".." above the root, an absolute symbolic link, a link that climbs out and
// /proc's magic links all fail at the moment of opening, so a link swapped in between a check and a
// use cannot lead outside. Creating, listing, renaming and removing work on the parent folder's
// descriptor and never follow the last component.
//
// Paths given here are relative to the root: "" and "/" name the root itself, a leading "/" is
// ignored, "." and empty components are dropped and ".." is applied lexically first (the result may
// not climb above the root: EXDEV). A NUL character is refused (EINVAL). Failures are Errors whose
// code is the errno value (EXDEV for an escape).
//
// Threads: a RootDirectory is immutable after open(); it may be used from any thread at once.
// Ownership: it owns the root's descriptor; share it through std::shared_ptr where several
// owners need the same root.

#include <sys/stat.h>
#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Core/FileDescriptor.hpp"
#include "Platform/Core/Result.hpp"

namespace orv {

enum class FileType { Regular, Directory, SymbolicLink, Other };

struct DirectoryEntry {
    std::string name;
    FileType type = FileType::Other;  // of the entry itself (a link is SymbolicLink)
};

// The relative path of `absolute` when it is `root` ("") or lies below it, both absolute and put in
// normal form by normalize() (a ".." above "/" holds nothing), compared on whole components
// ("/x/files" does not hold "/x/files2"); else absent. Only names are compared: use a RootDirectory
// (or ApplicationRoots) to reach what they name.
std::optional<std::string> relativePathBelow(const std::filesystem::path& root,
                                             const std::filesystem::path& absolute);

// A path as a page names it inside one of its file systems, in normal form: empty components and a
// trailing "/" dropped, ".." applied, and a ".." at the top stays at the top (a page's path cannot
// climb above its file system's root: "/../a" is "/a", "../x" is "x"); "." is left as it is. Keeps a
// leading "/". Only names: reach what it names beneath the file system's RootDirectory.
std::string normalizePagePath(std::string_view path);

// Whether a rename or a careful write may replace what is already at the target.
enum class Replace { Existing, Never };

class RootDirectory {
  public:
    // Opens the folder at `path` (links in the path of the root itself are followed: the root is
    // chosen by the shell, not by a page). ENOTDIR when it is not a folder.
    static Result<RootDirectory> open(const std::filesystem::path& path);
    // Creates the folder and its missing parents first.
    static Result<RootDirectory> create(const std::filesystem::path& path);

    RootDirectory(RootDirectory&&) = default;
    RootDirectory& operator=(RootDirectory&&) = default;

    // The root as it was opened: absolute, with its links followed, without a trailing "/".
    const std::filesystem::path& path() const { return path_; }
    // The root by the name it was opened with: absolute and lexically normal, its links not followed
    // (for a subdirectory, the parent's name joined with the relative path).
    const std::filesystem::path& openedPath() const { return openedPath_; }
    int fd() const { return fd_.get(); }

    // The normal form of a relative path described above ("" for the root).
    static Result<std::string> normalize(std::string_view relative);
    // The relative path of `absolute` when it lies lexically inside path() or openedPath() (so a path
    // named through the same links as the root is recognised too), else absent. Only lexical: the
    // kernel decides on links when the relative path is used.
    std::optional<std::string> relativePathOf(const std::filesystem::path& absolute) const;

    // open(2) beneath the root with `flags` (O_CLOEXEC is added). Links are followed while they stay
    // beneath; add O_NOFOLLOW to refuse a link as the last component (ELOOP).
    Result<FileDescriptor> openFile(std::string_view relative, int flags, mode_t mode = 0644) const;
    // A file opened beneath the root, with the absolute path the kernel resolved for that very opening:
    // free of links, "." and "..", and beneath path(). The path is read back from the descriptor, so a
    // link swapped in after the opening does not change it; it is for handing the file on by name (to
    // another process, a library that takes names) while the descriptor is what was checked.
    struct OpenedFile {
        FileDescriptor file;
        std::filesystem::path path;
    };
    // openFile() with `flags`, and the path of what it opened. ENOENT when that path no longer names
    // the opened file (it was removed or replaced in the meantime).
    Result<OpenedFile> openResolved(std::string_view relative, int flags) const;
    // The status of what `relative` names, links followed beneath the root.
    Result<struct stat> status(std::string_view relative) const;
    // The status of the last component itself (a link is not followed).
    Result<struct stat> linkStatus(std::string_view relative) const;
    bool exists(std::string_view relative) const { return status(relative).ok(); }

    // EEXIST when something is there already.
    Result<void> makeDirectory(std::string_view relative, mode_t mode = 0755) const;
    // Creates every missing folder on the way; a folder already there is fine.
    Result<void> makeDirectories(std::string_view relative, mode_t mode = 0755) const;

    // The entries of a folder, without "." and "..", and without the hidden temporaries of careful
    // writes in progress (see CarefulWrite.hpp).
    Result<std::vector<DirectoryEntry>> list(std::string_view relative) const;

    // Removes a file, a link (not its target) or an empty folder.
    Result<void> remove(std::string_view relative) const;
    // Removes a file, a link or a folder with everything in it; links inside are removed, never
    // followed. Removing the root itself is refused (EBUSY).
    Result<void> removeAll(std::string_view relative) const;

    // Renames `from` beneath this root to `to` beneath `target` (both on the same volume, else
    // EXDEV from the kernel). With Replace::Never an existing target is left alone (EEXIST).
    Result<void> rename(std::string_view from, const RootDirectory& target, std::string_view to,
                        Replace replace) const;

    // The folder that holds `relative`, opened beneath the root (readable, so it can be flushed),
    // and the last component. EBUSY for the root itself, which has no parent here.
    struct Parent {
        FileDescriptor directory;
        std::string name;
    };
    Result<Parent> openParent(std::string_view relative) const;

    // A folder beneath the root, as a root of its own.
    Result<RootDirectory> subdirectory(std::string_view relative) const;

    // The absolute path the kernel resolved for `relative` beneath the root (for libraries that
    // only take names, and for telling where an entry is). When the end of the path does not exist,
    // the resolved path of its longest existing part joined with the rest as written; an error when
    // even that part cannot be opened beneath the root.
    Result<std::filesystem::path> resolvedPath(std::string_view relative) const;

    // Building blocks for the careful writes, on a folder's descriptor and a name in it (never
    // followed): renames as rename() does, and removes as removeAll() does.
    static Result<void> renameAt(int fromFolder, const std::string& from, int toFolder, const std::string& to,
                                 Replace replace);
    static Result<void> removeAllAt(int folder, const std::string& name);

  private:
    Result<struct stat> statusOf(std::string_view relative, int openFlags) const;

    RootDirectory(FileDescriptor fd, std::filesystem::path path, std::filesystem::path openedPath)
        : fd_(std::move(fd)), path_(std::move(path)), openedPath_(std::move(openedPath)) {}

    FileDescriptor fd_;
    std::filesystem::path path_;
    std::filesystem::path openedPath_;
};

}  // namespace orv
