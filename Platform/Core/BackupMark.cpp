/*
 * Sets, clears and reads one extended attribute that marks a path or an open file as left out of
 * backups. Both setters hand their system call's return code to markResult, which decides which
 * failures count as done.
 */
#include "Platform/Core/BackupMark.hpp"

#include <sys/xattr.h>

#include <cerrno>
#include <string_view>

namespace orv {

namespace {

constexpr const char* kBackupAttribute = "user.xdg.robots.backup";

Result<void> markResult(int rc, bool excluded, std::string_view what) {
    if (rc == 0 || errno == ENOTSUP || (!excluded && errno == ENODATA)) {
        return {};
    }
    return Error::lastErrno(std::string(excluded ? "exclude " : "include ") + std::string(what));
}

}  // namespace

Result<void> setExcludedFromBackup(const std::filesystem::path& path, bool excluded) {
    return markResult(excluded ? ::setxattr(path.c_str(), kBackupAttribute, "false", 5, 0)
                               : ::removexattr(path.c_str(), kBackupAttribute),
                      excluded, path.string());
}

Result<void> setExcludedFromBackup(int fd, bool excluded) {
    return markResult(
        excluded ? ::fsetxattr(fd, kBackupAttribute, "false", 5, 0) : ::fremovexattr(fd, kBackupAttribute),
        excluded, "an open file");
}

bool isExcludedFromBackup(const std::filesystem::path& path) {
    char value[8] = {};
    const ssize_t n = ::getxattr(path.c_str(), kBackupAttribute, value, sizeof value);
    // The five bytes are stored without a closing NUL, so the length is compared as well. A
    // missing attribute, or a value longer than the buffer, makes getxattr return -1 and reads as
    // not excluded.
    return n == 5 && std::string_view(value, 5) == "false";
}

}  // namespace orv
