#pragma once
// One pair the web storage backup keeps: a file or folder of the web engine's own and its copy, and
// the comparisons that tell which side is newer.
//
// The date of a file is its modification time, or that of its "-wal" sibling when that is later: a
// SQLite database in write-ahead-log mode keeps its newest changes there. SQLite's companion files
// ("-wal", "-shm", "-journal") are never compared or copied on their own: a copy of a database is a
// consistent snapshot of it (ORVLocalStorage), with what its log held folded in.
//
// Threads: any; plain values. Ownership: none.

#include <string>
#include <string_view>

class ORVBackupInfo {
  public:
    std::string original;  // path of the web engine's own file or folder
    std::string backup;    // path of the copy
    std::string label;     // name used in messages

    // Whether `a` is newer than `b` as files: false when neither has a date, else true when `b` has
    // none or `a`'s is later.
    static bool file(const std::string& a, const std::string& b);
    // Whether `a` is newer than `b`: false when `a` does not exist; for two folders, whether any file
    // found by a deep walk of `a` is newer than the file at the same relative path under `b`;
    // otherwise as files.
    static bool item(const std::string& a, const std::string& b);
    // SQLite's companion files, which go with their database and are left out of walks and copies.
    static bool isDatabaseCompanion(std::string_view name);

    bool shouldBackup() const { return item(original, backup); }
    bool shouldRestore() const { return item(backup, original); }
};
