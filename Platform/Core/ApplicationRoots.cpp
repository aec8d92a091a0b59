/*
 * Turns an absolute path into an operation beneath one of several opened folders. The path is put
 * in normal form first, then offered to the roots in the order they were added. The four file
 * operations go through reach, which moves on to the next holding root when one fails; locate
 * stops at the first root that holds the path and opens nothing itself. Lookups only read the list
 * of roots.
 */
#include "Platform/Core/ApplicationRoots.hpp"

#include <cerrno>
#include <optional>
#include <utility>

#include "Platform/Core/Bundle.hpp"
#include "Platform/Core/DataContainer.hpp"

namespace orv {
namespace fs = std::filesystem;

ApplicationRoots::ApplicationRoots(std::vector<std::shared_ptr<const RootDirectory>> roots) {
    for (auto& root : roots) {
        add(std::move(root));
    }
}

Result<ApplicationRoots> ApplicationRoots::pageFolders(const DataContainer& container) {
    ApplicationRoots roots;
    for (const fs::path& folder : container.pageFolders()) {
        if (auto added = roots.addFolder(folder); !added) {
            return added.error();
        }
    }
    return roots;
}

ApplicationRoots ApplicationRoots::applicationFiles(const DataContainer* container, const Bundle* bundle) {
    ApplicationRoots roots;
    if (container != nullptr) {
        for (const fs::path& folder : container->pageFolders()) {
            (void)roots.addFolder(folder);  // a folder that cannot be opened holds nothing to reach
        }
    }
    if (bundle != nullptr) {
        // The bundle comes last, so a path also held by a page folder is tried there first. Its
        // root is null while its folder cannot be opened; add passes over that, and the result may
        // then hold no root at all.
        roots.add(bundle->rootDirectory());
    }
    return roots;
}

void ApplicationRoots::add(std::shared_ptr<const RootDirectory> root) {
    if (root) {
        roots_.push_back(std::move(root));
    }
}

Result<void> ApplicationRoots::addFolder(const fs::path& path) {
    auto root = RootDirectory::open(path);
    if (!root) {
        return root.error();
    }
    roots_.push_back(std::make_shared<const RootDirectory>(std::move(*root)));
    return {};
}

Result<std::string> ApplicationRoots::normalPath(std::string_view absolute) {
    if (absolute.empty() || absolute.front() != '/') {
        return Error::fromErrno(EINVAL, "reach a path that is not absolute");
    }
    // normalize answers without the leading slash, so it is put back below: "/a/./b/../c" becomes
    // "a/c" and then "/a/c", while "/" becomes "" and then "/" again.
    auto normal = RootDirectory::normalize(absolute);
    if (!normal) {
        return normal.error();
    }
    return "/" + *normal;
}

Error ApplicationRoots::outside(const std::string& path) {
    return Error::fromErrno(EXDEV, "reach " + path + ": outside the application's folders");
}

Result<ApplicationRoots::Location> ApplicationRoots::locate(std::string_view absolute) const {
    auto path = normalPath(absolute);
    if (!path) {
        return path.error();
    }
    for (const auto& root : roots_) {
        if (auto relative = root->relativePathOf(*path)) {
            return Location{root, std::move(*relative)};
        }
    }
    return outside(*path);
}

// The result type is the operation's own, so an operation must answer a Result: the returns of a
// plain Error below convert to it.
template <class Operation>
auto ApplicationRoots::reach(std::string_view absolute, const Operation& operation) const
    -> decltype(operation(std::declval<const RootDirectory&>(), std::string())) {
    auto path = normalPath(absolute);
    if (!path) {
        return path.error();
    }
    std::optional<Error> first;
    for (const auto& root : roots_) {
        auto relative = root->relativePathOf(*path);
        if (!relative) {
            continue;
        }
        auto reached = operation(*root, *relative);
        if (reached) {
            return reached;
        }
        // Only the first failure is kept. With roots "/data" and "/data/www", if "/data/www/x"
        // fails with ENOENT in the first and EACCES in the second, the caller gets ENOENT.
        if (!first) {
            first = reached.error();
        }
    }
    // Still empty here means that no root held the path, as opposed to a root that held it and
    // failed.
    return first ? std::move(*first) : outside(*path);
}

Result<FileDescriptor> ApplicationRoots::openFile(std::string_view absolute, int flags) const {
    return reach(absolute, [flags](const RootDirectory& root, const std::string& relative) {
        return root.openFile(relative, flags);
    });
}

Result<RootDirectory::OpenedFile> ApplicationRoots::openResolved(std::string_view absolute, int flags) const {
    return reach(absolute, [flags](const RootDirectory& root, const std::string& relative) {
        return root.openResolved(relative, flags);
    });
}

Result<struct stat> ApplicationRoots::status(std::string_view absolute) const {
    return reach(absolute, [](const RootDirectory& root, const std::string& relative) {
        return root.status(relative);
    });
}

Result<RootDirectory> ApplicationRoots::subdirectory(std::string_view absolute) const {
    return reach(absolute, [](const RootDirectory& root, const std::string& relative) {
        return root.subdirectory(relative);
    });
}

}  // namespace orv
