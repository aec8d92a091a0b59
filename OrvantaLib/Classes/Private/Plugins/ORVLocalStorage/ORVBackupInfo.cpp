/*
 * Tells which of two paths is newer from file dates alone, without reading content. Two folders
 * are compared by walking the first and asking the file comparison about each regular file that is
 * not skipped, so one newer file decides the answer. Files found only in the second folder are
 * never noticed, so the comparison is not symmetric: each folder can be newer than the other.
 */
#include "OrvantaLib/Classes/Private/Plugins/ORVLocalStorage/ORVBackupInfo.hpp"

#include <sys/stat.h>

#include <filesystem>
#include <optional>

#include "Platform/Core/CarefulWrite.hpp"

namespace fs = std::filesystem;

namespace {

std::optional<struct timespec> modificationTime(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        return std::nullopt;
    }
    return st.st_mtim;
}

bool later(const struct timespec& a, const struct timespec& b) {
    return a.tv_sec != b.tv_sec ? a.tv_sec > b.tv_sec : a.tv_nsec > b.tv_nsec;
}

// The file's date: its own modification time or its write-ahead log's, whichever is later.
std::optional<struct timespec> dateOf(const std::string& path) {
    auto own = modificationTime(path);
    auto log = modificationTime(path + "-wal");
    // A database changed at 10:00 with a log changed at 10:05 dates from 10:05; a log without its
    // database gives no date.
    if (own && log && later(*log, *own)) {
        return log;
    }
    return own;
}

bool isDirectory(const std::string& path) {
    std::error_code ec;
    return fs::is_directory(fs::symlink_status(path, ec));
}

}  // namespace

bool ORVBackupInfo::isDatabaseCompanion(std::string_view name) {
    return name.ends_with("-wal") || name.ends_with("-shm") || name.ends_with("-journal");
}

bool ORVBackupInfo::file(const std::string& a, const std::string& b) {
    const auto dateA = dateOf(a);
    const auto dateB = dateOf(b);
    if (!dateA && !dateB) {
        return false;
    }
    // Equal dates answer false both ways round, so neither side is copied.
    return dateA && (!dateB || later(*dateA, *dateB));
}

bool ORVBackupInfo::item(const std::string& a, const std::string& b) {
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(a, ec))) {
        return false;
    }
    if (!isDirectory(a) || !isDirectory(b)) {
        return file(a, b);
    }
    for (auto it = fs::recursive_directory_iterator(a, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (orv::isTemporaryName(name) || isDatabaseCompanion(name)) {
            if (it->is_directory(ec)) {
                // Skipping the entry alone would still let the walk descend into the folder.
                it.disable_recursion_pending();
            }
            continue;
        }
        if (!it->is_regular_file(ec)) {
            continue;
        }
        const fs::path relative = it->path().lexically_relative(a);
        if (file(it->path().string(), (fs::path(b) / relative).string())) {
            return true;
        }
    }
    return false;
}
