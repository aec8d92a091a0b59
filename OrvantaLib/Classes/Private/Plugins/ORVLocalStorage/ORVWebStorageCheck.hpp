#pragma once
// What a copy of the web engine's storage must be before it may replace the engine's own store. A copy
// lives in Documents/Backups, where the page can write too, so it may be damaged or replaced by anything;
// a restore that takes such a copy would leave the engine with an empty or broken store.
//
// Two checks, both answering an Error that says what is wrong:
//  - checkWebStorageShape(), before anything is copied, reads only names, types, sizes and the first
//    bytes of files: the copy has the kind of entry the engine keeps there (a folder, or one SQLite
//    database), every file named as a database starts like one and is as long as its header says, and
//    in a copy of T/storage the salt is 8 bytes and every origin folder is named by the salted hash of
//    the origin its "origin" record holds (so a salt from elsewhere is caught: the engine would look for
//    other folders and find none);
//  - checkWebStorageDatabases(), on the complete copy before it is put in place, runs SQLite's
//    PRAGMA quick_check on every database in it.
//
// The storage folder's layout, as WebKitGTK writes it: T/storage/salt (8 random bytes) and, per origin,
// T/storage/<hash of the top origin>/<hash of the frame's origin>/ holding an "origin" record and the
// LocalStorage/localstorage.sqlite3 and IndexedDB/<id>/IndexedDB.sqlite3 databases. A hash is the
// SHA-256 of the origin's text ("tavik://localhost", with ":port" when it has one) followed by the
// salt, in unpadded URL-safe Base64. The record holds the two origins, each as protocol, host (a length
// in 4 bytes, little-endian, a byte that is 1 for Latin-1 text and 0 for UTF-16, then the text) and a
// port (a byte 0, or 1 and the port in 2 bytes).
//
// Threads: any; reads only. Ownership: none.

#include <filesystem>
#include <string>
#include <string_view>

#include "Platform/Core/Result.hpp"
#include "Platform/Core/RootDirectory.hpp"

enum class ORVWebStorageKind {
    StorageFolder,   // T/storage: local storage and IndexedDB of every origin
    Database,        // one SQLite database (T/databases/Databases.db)
    DatabaseFolder,  // a folder of SQLite databases (T/databases)
};

// The kind of copy an entry of the backup table holds, by its label.
ORVWebStorageKind orvWebStorageKindForLabel(std::string_view label);

// The cheap checks of the copy `name` beneath `root`, before copying.
orv::Result<void> checkWebStorageShape(const orv::RootDirectory& root, const std::string& name,
                                       ORVWebStorageKind kind);

// PRAGMA quick_check of every SQLite database of the file or folder at `path`.
orv::Result<void> checkWebStorageDatabases(const std::filesystem::path& path);

// The folder name the engine gives an origin's text under `salt`.
std::string orvWebStorageOriginFolderName(std::string_view origin, std::string_view salt);
