/*
 * Maps the parts of an application's data to folders below one root and keeps the container in use
 * for the whole process. The accessors go through folder(), which creates what it names;
 * webEngineDataPath() alone just builds a path. A mutex guards the shared slot, not the containers
 * themselves.
 */
#include "Platform/Core/DataContainer.hpp"

#include <sys/stat.h>

#include <cstdlib>
#include <mutex>

namespace orv {
namespace fs = std::filesystem;

namespace {
std::mutex& containerMutex() {
    static std::mutex m;
    return m;
}
std::shared_ptr<DataContainer>& containerSlot() {
    static std::shared_ptr<DataContainer> slot;
    return slot;
}
}  // namespace

// Made absolute at once, so a later change of the working directory does not move the container.
DataContainer::DataContainer(fs::path root) : root_(fs::absolute(std::move(root)).lexically_normal()) {}

fs::path DataContainer::defaultRoot(std::string_view bundleIdentifier) {
    fs::path base;
    // A relative value is ignored, since it would depend on the working directory.
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg != nullptr && *xdg == '/') {
        base = xdg;
    } else if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
        base = fs::path(home) / ".local" / "share";
    } else {
        base = fs::temp_directory_path();
    }
    return base / "orvanta" / fs::path(std::string(bundleIdentifier.empty() ? "unnamed" : bundleIdentifier));
}

std::shared_ptr<DataContainer> DataContainer::current() {
    std::lock_guard lock(containerMutex());
    // Returns a copy of the pointer, so the container lives on for the caller after setCurrent()
    // replaces it.
    return containerSlot();
}

void DataContainer::setCurrent(std::shared_ptr<DataContainer> container) {
    std::lock_guard lock(containerMutex());
    containerSlot() = std::move(container);
}

// `relative` must not be absolute: operator/ would then drop root_. A failed creation is not
// reported; the path is returned anyway and its use fails.
fs::path DataContainer::folder(const fs::path& relative) const {
    fs::path p = root_ / relative;
    std::error_code ec;
    fs::create_directories(p, ec);
    return p;
}

fs::path DataContainer::documents() const {
    return folder("Documents");
}
fs::path DataContainer::library() const {
    return folder("Library");
}
fs::path DataContainer::caches() const {
    return folder("Library/Caches");
}
fs::path DataContainer::preferences() const {
    return folder("Library/Preferences");
}

fs::path DataContainer::webEngineData() const {
    return folder("WebEngine/Data");
}
fs::path DataContainer::webEngineDataPath() const {
    return root_ / "WebEngine/Data";
}
fs::path DataContainer::webEngineCaches() const {
    return folder("WebEngine/Caches");
}

std::vector<fs::path> DataContainer::pageFolders() const {
    return {documents(), library(), tmp()};
}

fs::path DataContainer::tmp() const {
    fs::path p = folder("tmp");
    ::chmod(p.c_str(), 0700);
    return p;
}

}  // namespace orv
