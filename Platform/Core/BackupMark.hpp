#pragma once
// The mark that keeps a file or folder out of backups: the extended attribute "user.xdg.robots.backup"
// set to "false" (the freedesktop.org convention backup tools read). A file system without extended
// attributes has nothing to mark: setting or clearing the mark there counts as done, and so does
// clearing a mark that is not set.
//
// Threads: any. Ownership: no state.

#include <filesystem>

#include "Platform/Core/Result.hpp"

namespace orv {

Result<void> setExcludedFromBackup(const std::filesystem::path& path, bool excluded);
Result<void> setExcludedFromBackup(int fd, bool excluded);
bool isExcludedFromBackup(const std::filesystem::path& path);

}  // namespace orv
