#pragma once
// The application's folders that a page may name by absolute path, and the one way to reach such a
// path: find the folder (the root) that holds it, then open it beneath that root with RootDirectory,
// so the kernel decides on links at the moment of opening.
//
// An absolute path is first put in normal form by RootDirectory::normalize (".", empty components
// and ".." applied; a ".." that would climb above "/" is refused with EXDEV, never dropped). The
// normal path lies in each root whose folder holds it on whole components ("/data" does not hold
// "/data2"), by the name the root was opened with or by its real path; it is reached beneath such a
// root, in the order the roots were added. A path that no root holds is refused with EXDEV, a path that
// is not absolute or holds a NUL with EINVAL. Everything after that is RootDirectory's: a link that
// leads out of the root is EXDEV too.
//
// Callers choose the folders they ask: the asset server and the file opener ask the data container's
// page folders and the bundle (applicationFiles), the update plugin only the page folders
// (pageFolders), the WK engine its served folders, the photo library its own folder.
//
// Threads: immutable once built; every operation may run on any thread at once.
// Ownership: the roots are shared (std::shared_ptr) with whoever built or located through them.

#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Platform/Core/FileDescriptor.hpp"
#include "Platform/Core/Result.hpp"
#include "Platform/Core/RootDirectory.hpp"

namespace orv {

class Bundle;
class DataContainer;

class ApplicationRoots {
  public:
    ApplicationRoots() = default;
    explicit ApplicationRoots(std::vector<std::shared_ptr<const RootDirectory>> roots);

    // Documents, Library and tmp of `container` (made when missing), each opened; an Error when one of
    // them cannot be opened.
    static Result<ApplicationRoots> pageFolders(const DataContainer& container);
    // The files a page may name by path: the page folders of `container` that can be opened, then the
    // bundle's folder. Either may be null.
    static ApplicationRoots applicationFiles(const DataContainer* container, const Bundle* bundle);

    // Adds `root` after the others (a null root is passed over).
    void add(std::shared_ptr<const RootDirectory> root);
    // Opens the folder at `path` and adds it; the Error of opening it otherwise.
    Result<void> addFolder(const std::filesystem::path& path);

    const std::vector<std::shared_ptr<const RootDirectory>>& roots() const { return roots_; }
    bool empty() const { return roots_.empty(); }

    // Where an absolute path lies: its root, and its normal path beneath the root ("" for the root).
    struct Location {
        std::shared_ptr<const RootDirectory> root;
        std::string relative;
    };
    Result<Location> locate(std::string_view absolute) const;

    // The root's operation of the same name on the path beneath it, for each root that holds the path
    // in turn until one succeeds (only roots that lie in one another hold a path together); the Error
    // of the first root that held it, else of locate().
    Result<FileDescriptor> openFile(std::string_view absolute, int flags) const;
    Result<RootDirectory::OpenedFile> openResolved(std::string_view absolute, int flags) const;
    Result<struct stat> status(std::string_view absolute) const;
    Result<RootDirectory> subdirectory(std::string_view absolute) const;

  private:
    // `absolute` in normal form, with its leading "/".
    static Result<std::string> normalPath(std::string_view absolute);
    static Error outside(const std::string& path);
    template <class Operation>
    auto reach(std::string_view absolute, const Operation& operation) const
        -> decltype(operation(std::declval<const RootDirectory&>(), std::string()));

    std::vector<std::shared_ptr<const RootDirectory>> roots_;
};

}  // namespace orv
