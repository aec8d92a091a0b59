/*
 * Copies the web engine's stores to a backup folder and back, taking only the entries whose source
 * side is newer. At start-up, static methods repair the stored database locations, deal with
 * copies in older layouts and restore newer copies. Later a plugin instance builds its entry list
 * in pluginInitialize and copies on command, on resigning active, on termination and on reset. The
 * copying started here runs on one static serial queue, so two copies never overlap, and restores
 * of the current layout are refused while the engine has its stores open.
 */
#include "OrvantaLib/Classes/Private/Plugins/ORVLocalStorage/ORVLocalStorage.hpp"
#include "OrvantaLib/Classes/Private/Plugins/ORVLocalStorage/ORVWebStorageCheck.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "OrvantaLib/Classes/Public/ORVPluginResult.hpp"
#include "OrvantaLib/Classes/Public/OrvantaPreferences.hpp"
#include "Platform/Core/ApplicationRoots.hpp"
#include "Platform/Core/BackupMark.hpp"
#include "Platform/Core/Bundle.hpp"
#include "Platform/Core/CarefulWrite.hpp"
#include "Platform/Core/DataContainer.hpp"
#include "Platform/Core/Dispatch.hpp"
#include "Platform/Core/Log.hpp"
#include "Platform/Core/NotificationCenter.hpp"
#include "Platform/Core/Notifications.hpp"
#include "Platform/Core/PropertyList.hpp"
#include "Platform/Core/RootDirectory.hpp"
#include "Platform/Core/UserDefaults.hpp"
#include "Platform/Ui/Backend.hpp"

namespace fs = std::filesystem;
using orv::Json;

const char* const kORVLocalStorageErrorDomain = "kORVLocalStorageErrorDomain";

namespace {

// Where paths "nest" in the layouts of earlier versions.
constexpr const char* kNestedFolder = "WebKit/LocalStorage";
// Set once the copies of earlier layouts have been dealt with.
constexpr const char* kOldLayoutDoneKey = "ORVLocalStorageOldLayoutMigrated";
constexpr const char* kStoresOpen =
    "the web engine has its stores open: the copy is restored at the next start";
// How long a snapshot waits for the engine to let go of a database lock.
constexpr int kBusyRetries = 100;
// With 100 retries this gives the source a busy timeout of 100 * 50 = 5000 ms; the step loop also
// pauses up to 100 times for 50 ms on its own account.
constexpr int kBusyPauseMilliseconds = 50;

struct EntryNames {
    const char* label;
    const char* original;  // below the target folder
    const char* copy;      // the copy's name, not renamed
    const char* renamed;   // the copy's name, renamed
};

// Entries are copied in this order. The second entry's file lies inside the third entry's folder,
// so a change to databases/Databases.db can make both copy. The labels are more than message text:
// restoreFromCopy chooses the checks for a copy by its label.
constexpr EntryNames kEntries[] = {
    {"localStorage database", "storage", "storage", "localstorage.appdata.db"},
    {"websql main database", "databases/Databases.db", "Databases.db", "websqlmain.appdata.db"},
    {"websql databases", "databases", "databases", "websqldbs.appdata.db"},
};

// The message belongs to the connection, so it has to be fetched before the connection is closed.
// A failed open can leave a null handle when memory runs out, hence the second case.
orv::Error sqliteError(sqlite3* db, const char* what) {
    return orv::Error{EIO, std::string(what) + ": " + (db != nullptr ? sqlite3_errmsg(db) : "out of memory")};
}

// Copies a SQLite database with SQLite's online backup API: a consistent snapshot under SQLite's own
// locking, with what its write-ahead log holds folded in, safe while another process writes it. The
// copy is left in rollback-journal mode, a file complete by itself. Answers false for other files.
orv::Result<bool> copyDatabase(int from, const fs::path& fromPath, int /*to*/, const fs::path& toPath) {
    char header[16] = {};
    // The 15 characters and their terminating zero are the 16 bytes at the start of a SQLite
    // database. A file shorter than that, an empty one included, fails the length test and counts
    // as no database.
    if (::pread(from, header, sizeof header, 0) != static_cast<ssize_t>(sizeof header) ||
        std::memcmp(header, "SQLite format 3", sizeof header) != 0) {
        return false;
    }
    sqlite3* source = nullptr;
    sqlite3* copy = nullptr;
    // Closing a null handle does nothing, so this serves each exit, including the one where the
    // copy was not opened yet. A failed open can also leave a handle that must be closed.
    auto close = [&] {
        sqlite3_close_v2(copy);
        sqlite3_close_v2(source);
    };
    if (sqlite3_open_v2(fromPath.c_str(), &source, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
        auto error = sqliteError(source, "open the database");
        close();
        return error;
    }
    sqlite3_busy_timeout(source, kBusyRetries * kBusyPauseMilliseconds);
    // Without SQLITE_OPEN_CREATE a missing file is an error and not a new empty database, so the
    // file at `toPath` must exist before this call.
    if (sqlite3_open_v2(toPath.c_str(), &copy, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
        auto error = sqliteError(copy, "open the copy");
        close();
        return error;
    }
    sqlite3_backup* backup = sqlite3_backup_init(copy, "main", source, "main");
    if (backup == nullptr) {
        auto error = sqliteError(copy, "snapshot the database");
        close();
        return error;
    }
    int rc = SQLITE_OK;
    for (int attempt = 0; attempt < kBusyRetries; ++attempt) {
        // A page count of -1 copies all remaining pages in one step, so success is SQLITE_DONE and
        // not SQLITE_OK. Busy and locked are worth another attempt; other codes end the loop at
        // once.
        rc = sqlite3_backup_step(backup, -1);
        if (rc != SQLITE_BUSY && rc != SQLITE_LOCKED) {
            break;
        }
        sqlite3_sleep(kBusyPauseMilliseconds);
    }
    // The backup object has to be released before the connections are closed, on failure as well.
    // The outcome is judged by `rc` from the last step, so a database still busy after the last
    // attempt is reported as an error.
    sqlite3_backup_finish(backup);
    if (rc != SQLITE_DONE) {
        orv::Error error{EIO, std::string("snapshot the database: ") + sqlite3_errstr(rc)};
        close();
        return error;
    }
    // The backup copies the header page too, and with it a source's write-ahead-log mode; without
    // this statement such a copy would use a log of its own when next opened.
    if (sqlite3_exec(copy, "PRAGMA journal_mode=DELETE", nullptr, nullptr, nullptr) != SQLITE_OK) {
        auto error = sqliteError(copy, "finish the copy");
        close();
        return error;
    }
    close();
    return true;
}

// The data container's folder as the one root that paths in it are reached beneath (made when `create`);
// no root without a container or when its folder cannot be opened.
orv::ApplicationRoots containerRoots(const orv::DataContainer* container, bool create) {
    orv::ApplicationRoots roots;
    if (container != nullptr) {
        auto root = create ? orv::RootDirectory::create(container->root())
                           : orv::RootDirectory::open(container->root());
        if (root) {
            roots.add(std::make_shared<const orv::RootDirectory>(std::move(*root)));
        }
    }
    return roots;
}

// The folder at `folder`, as a root to copy from or to. A folder in the data container is reached
// beneath the container's root, so no link on the way (Documents/Backups is the page's to change) leads
// out of the container; `create` makes its missing folders there. Other folders are opened by name.
orv::Result<orv::RootDirectory> openFolder(const std::shared_ptr<orv::DataContainer>& container,
                                           const fs::path& folder, bool create) {
    auto location = containerRoots(container.get(), create).locate(folder.string());
    if (!location) {
        return create ? orv::RootDirectory::create(folder) : orv::RootDirectory::open(folder);
    }
    const orv::RootDirectory& root = *location->root;
    const std::string& relative = location->relative;
    auto made = create ? root.makeDirectories(relative) : orv::Result<void>();
    // Without `create`, `made` starts as a success and only the opening can fail. An error from
    // making the folders is carried into `opened`, so that both kinds of failure pass the one
    // EXDEV test below.
    auto opened = made ? root.subdirectory(relative) : orv::Result<orv::RootDirectory>(made.error());
    if (!opened && opened.error().code == EXDEV) {
        return orv::Error{EXDEV, folder.string() + " leads outside the data container"};
    }
    return opened;
}

// Copies `source` over `destination` carefully (the old destination stays whole until the copy is
// complete). With a kind, the source is a copy of the engine's storage that must pass the checks of
// ORVWebStorageCheck.hpp: its shape before anything is copied, its databases on the complete copy before
// it is put in place.
orv::Result<void> copyEntry(const std::shared_ptr<orv::DataContainer>& container, const std::string& source,
                            const std::string& destination, std::optional<ORVWebStorageKind> kind) {
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(source, ec))) {
        // restoreFromCopy recognises a missing source by this code 1 and passes the error on
        // without its remark about the kept store.
        return orv::Error{1, source + " file does not exist."};
    }
    // Each path is split into a parent, opened as a root, and a last name, used beneath it:
    // Documents/Backups/websqldbs.appdata.db becomes the folder Documents/Backups and the name
    // websqldbs.appdata.db.
    const fs::path from = fs::path(source).lexically_normal();
    const fs::path to = fs::path(destination).lexically_normal();
    auto fromRoot = openFolder(container, from.parent_path(), false);
    if (!fromRoot) {
        return fromRoot.error();
    }
    auto damaged = [](const orv::Error& error) {
        return orv::Error{error.code, "the copy is damaged (" + error.message + ")"};
    };
    // This check stands before the destination folder is opened with `create`, so a copy of the
    // wrong shape causes no folders to be made on the other side.
    if (kind) {
        if (auto shape = checkWebStorageShape(*fromRoot, from.filename().string(), *kind); !shape) {
            return damaged(shape.error());
        }
    }
    auto toRoot = openFolder(container, to.parent_path(), true);
    if (!toRoot) {
        return toRoot.error();
    }
    orv::CopyOptions options;
    // copyDatabase has already folded the log into the snapshot. A companion file copied beside it
    // would describe another state of the database.
    options.leaveOut = [](std::string_view name) { return ORVBackupInfo::isDatabaseCompanion(name); };
    options.copyFile = copyDatabase;
    // The dates decide later copies, so a copy must not look newer than its source. If an original
    // from 10:00 were backed up at 10:05 and the copy dated 10:05, shouldRestore would be true and
    // the next start would put the copy over the original.
    options.keepModificationTimes = true;
    if (kind) {
        // This runs on the finished copy and not on the source, so what is checked is exactly what
        // will be put in place; an error returned here stops the replacement.
        options.checkCopy = [&](const fs::path& copy) -> orv::Result<void> {
            if (auto checked = checkWebStorageDatabases(copy); !checked) {
                return damaged(checked.error());
            }
            return {};
        };
    }
    return orv::copyCarefully(*fromRoot, from.filename().string(), *toRoot, to.filename().string(),
                              orv::Replace::Existing, options);
}

// Puts the copy of `entry` in place of the engine's own file or folder, when the copy passes the checks;
// otherwise the engine's store stays as it is, and the error says why.
orv::Result<void> restoreFromCopy(const std::shared_ptr<orv::DataContainer>& container,
                                  const ORVBackupInfo& entry) {
    auto restored =
        copyEntry(container, entry.backup, entry.original, orvWebStorageKindForLabel(entry.label));
    if (!restored && restored.error().code != 1) {
        return orv::Error{restored.error().code,
                          restored.error().message + "; the web engine's own store is kept"};
    }
    return restored;
}

// Whether either path lies in the other (or both are the same).
bool overlaps(const std::string& a, const std::string& b) {
    return orv::relativePathBelow(a, b).has_value() || orv::relativePathBelow(b, a).has_value();
}

std::string lastPathComponent(const std::string& path) {
    return fs::path(path).lexically_normal().filename().string();
}

bool webEngineDataInUse(const std::shared_ptr<orv::DataContainer>& container) {
    return container && container->webEngineDataInUse();
}

// Restores every entry whose copy is newer; only while no web view has the engine's stores open.
void restoreBeforeTheEngineStarts(const std::shared_ptr<orv::DataContainer>& container,
                                  const std::vector<ORVBackupInfo>& entries) {
    // Waiting for the queue keeps the captured references valid and holds the caller back until
    // the last entry is done, so start-up goes on with the stores already restored.
    ORVLocalStorage::storageQueue().sync([&] {
        for (const ORVBackupInfo& entry : entries) {
            if (!entry.shouldRestore()) {
                continue;
            }
            // Asked again for each entry, because a web view may open the stores between two of
            // them. A refusal or a failure is logged and the next entry still gets its turn.
            auto copied = webEngineDataInUse(container) ? orv::Result<void>(orv::Error{EBUSY, kStoresOpen})
                                                        : restoreFromCopy(container, entry);
            if (copied) {
                orv::log("Restored: {}", entry.label);
            } else {
                orv::log("Error in ORVLocalStorage ({}) restore: {}", entry.label, copied.error().message);
            }
        }
    });
}

}  // namespace

ORVLocalStorage::ORVLocalStorage() {
    ORV_ACTION(backup);
    ORV_ACTION(restore);
}

orv::SerialQueue& ORVLocalStorage::storageQueue() {
    // Built at the first call, once even when several threads arrive together. Being static, it
    // also orders the start-up work against that of a later plugin instance.
    static orv::SerialQueue queue;
    return queue;
}

void ORVLocalStorage::pluginInitialize() {
    // The observer holds only a weak reference, so the registration does not keep the plugin
    // alive, and a notification that comes after its destruction finds nothing to lock and does
    // nothing.
    std::weak_ptr<ORVPlugin> weak = weak_from_this();
    const std::weak_ptr<const void> owner = weak;
    context().notificationCenter().addObserver(
        owner, orv::kApplicationWillResignActiveNotification, [weak](const orv::Notification&) {
            if (auto self = std::static_pointer_cast<ORVLocalStorage>(weak.lock())) {
                self->onResignActive();
            }
        });
    // Just the exact string "cloud" turns this on. A missing setting, a value of another type or
    // another spelling leaves it false, and the backup folder is then marked as excluded from
    // backup.
    bool cloudBackup = false;
    if (auto delegate = commandDelegate()) {
        const Json* type = orvantaSettingForKey(delegate->settings(), "BackupWebStorage");
        cloudBackup = type != nullptr && type->is_string() && type->get<std::string>() == "cloud";
    }
    backupInfo = createBackupInfoWithCloudBackup(context().dataContainer(), cloudBackup);
}

// Looks at the disk on the calling thread, outside the storage queue, so a copy still queued or
// running can change the answer right after it is given. The work in copyEntries therefore asks
// each entry again.
bool ORVLocalStorage::shouldBackup() const {
    for (const ORVBackupInfo& entry : backupInfo) {
        if (entry.shouldBackup()) {
            return true;
        }
    }
    return false;
}

bool ORVLocalStorage::shouldRestore() const {
    for (const ORVBackupInfo& entry : backupInfo) {
        if (entry.shouldRestore()) {
            return true;
        }
    }
    return false;
}

void ORVLocalStorage::backup(const ORVInvokedUrlCommand* command) {
    copyEntries(Direction::Backup, command, false);
}

void ORVLocalStorage::restore(const ORVInvokedUrlCommand* command) {
    copyEntries(Direction::Restore, command, false);
}

void ORVLocalStorage::copyEntries(Direction direction, const ORVInvokedUrlCommand* command, bool wait) {
    // The id is copied out now because the work may run after this call has returned, when
    // `command` may be gone. For the same reason the work captures the entries and the container
    // by value, and holds the plugin weakly: the copying goes on without it and only the results
    // are dropped.
    const std::optional<std::string> callbackId = command != nullptr ? command->callbackId() : std::nullopt;
    std::weak_ptr<ORVPlugin> weak = weak_from_this();
    auto work = [entries = backupInfo, direction, callbackId, weak, container = context().dataContainer()] {
        const bool backingUp = direction == Direction::Backup;
        for (const ORVBackupInfo& entry : entries) {
            // Asked on the queue and not when the request was made, so that the effect of earlier
            // work counts: the second of two quick backups compares against the copies the first
            // one left.
            if (!(backingUp ? entry.shouldBackup() : entry.shouldRestore())) {
                continue;
            }
            orv::Result<void> copied;
            if (backingUp) {
                copied = copyFrom(container, entry.original, entry.backup);
            } else if (webEngineDataInUse(container)) {
                copied = orv::Error{EBUSY, kStoresOpen};
            } else {
                copied = restoreFromCopy(container, entry);
            }
            const std::string message =
                copied ? fmt::format("{}: {}", backingUp ? "Backed up" : "Restored", entry.label)
                       : fmt::format("Error in ORVLocalStorage ({}) {}: {}", entry.label,
                                     backingUp ? "backup" : "restore", copied.error().message);
            // A backup without a callback id, as from resigning active or terminating, ends here
            // without a log line or a result, whether it worked or failed. Restores go on to both
            // even without an id.
            if (backingUp && !callbackId) {
                continue;
            }
            orv::log("{}", message);
            if (auto self = weak.lock()) {
                self->sendPluginResult(ORVPluginResult::resultWithStatusMessageAsString(
                                           copied ? ORVCommandStatus_OK : ORVCommandStatus_ERROR, message),
                                       callbackId);
            }
        }
    };
    if (wait) {
        storageQueue().sync(work);
    } else {
        storageQueue().dispatch(std::move(work));
    }
}

void ORVLocalStorage::onResignActive() {
    bool exitsOnSuspend = false;
    if (auto bundle = context().bundle()) {
        if (auto value = bundle->objectForInfoDictionaryKey("UIApplicationExitsOnSuspend")) {
            exitsOnSuspend = orvBoolValue(*value);
        }
    }
    // A process that exits on suspension may not live to run queued work, so this case waits for
    // the copies. With neither this flag nor multitasking support, no backup is made here.
    if (exitsOnSuspend) {
        copyEntries(Direction::Backup, nullptr, true);
    } else if (context().uiBackend().supportsMultitasking()) {
        // The desktop never suspends the process: the backup goes on in the background.
        copyEntries(Direction::Backup, nullptr, false);
    }
}

void ORVLocalStorage::onAppTerminate() {
    // Waits, because work merely queued could be lost when the process ends. Backups queued
    // earlier are finished first, as the queue is serial.
    copyEntries(Direction::Backup, nullptr, true);
}

void ORVLocalStorage::onReset() {
    // Returns only after the backups queued earlier and this restore have run. Entries are still
    // refused with EBUSY if the engine has its stores open at that moment.
    copyEntries(Direction::Restore, nullptr, true);
}

std::vector<ORVBackupInfo> ORVLocalStorage::createBackupInfoWithCloudBackup(
    const std::shared_ptr<orv::DataContainer>& container, bool cloudBackup) {
    // Without a container there are no entries, and later copy requests find nothing to do.
    if (!container) {
        return {};
    }
    const fs::path backups = container->documents() / "Backups";
    // Made and marked beneath the container: a link in its place that leads out is not followed.
    auto folder = openFolder(container, backups, true);
    // The empty name stands for the folder itself. The mark is set through this descriptor, so it
    // lands on the folder that was reached beneath the container and not on whatever a second
    // lookup of the path might find.
    auto opened = folder ? folder->openFile("", O_RDONLY | O_DIRECTORY)
                         : orv::Result<orv::FileDescriptor>(folder.error());
    auto marked =
        opened ? orv::setExcludedFromBackup(opened->get(), !cloudBackup) : orv::Result<void>(opened.error());
    // A failed mark is only logged: the entries are returned all the same, since copying does not
    // depend on the mark.
    if (!marked) {
        orv::log("Error excluding {} from backup {}", lastPathComponent(backups.string()),
                 marked.error().message);
    }
    return createBackupInfoWithTargetDir(container->webEngineDataPath().string(), backups.string(), false,
                                         false, true);
}

std::vector<ORVBackupInfo> ORVLocalStorage::createBackupInfoWithTargetDir(const std::string& targetDir,
                                                                          const std::string& backupDir,
                                                                          bool targetDirNests,
                                                                          bool backupDirNests, bool rename) {
    const fs::path target = targetDirNests ? fs::path(targetDir) / kNestedFolder : fs::path(targetDir);
    const fs::path backup = backupDirNests ? fs::path(backupDir) / kNestedFolder : fs::path(backupDir);
    std::vector<ORVBackupInfo> entries;
    // With target /d/web, backup /d/Backups, no nesting and `rename`, the first entry pairs
    // /d/web/storage with /d/Backups/localstorage.appdata.db. With `backupDirNests` and no
    // `rename`, its copy is /d/Backups/WebKit/LocalStorage/storage instead.
    for (const EntryNames& names : kEntries) {
        entries.push_back(ORVBackupInfo{(target / names.original).string(),
                                        (backup / (rename ? names.renamed : names.copy)).string(),
                                        names.label});
    }
    return entries;
}

bool ORVLocalStorage::addSkipBackupAttributeToItemAtURL(const std::string& path, bool skip) {
    if (auto marked = orv::setExcludedFromBackup(path, skip); !marked) {
        orv::log("Error excluding {} from backup {}", lastPathComponent(path), marked.error().message);
        return false;
    }
    return true;
}

orv::Result<void> ORVLocalStorage::copyFrom(const std::shared_ptr<orv::DataContainer>& container,
                                            const std::string& source, const std::string& destination) {
    // No kind is passed, so the web storage checks are not part of this copy; restoreFromCopy is
    // the path that asks for them.
    return copyEntry(container, source, destination, std::nullopt);
}

void ORVLocalStorage::__fixupDatabaseLocationsWithBackupType(const ORVHostContext& context,
                                                             const std::string& backupType) {
    __verifyAndFixDatabaseLocations(context);
    __restoreLegacyDatabaseLocationsWithBackupType(context, backupType);
    // No web view exists yet: the one moment a restore cannot race the engine.
    if (const auto& container = context.dataContainer()) {
        // These arguments must stay the same as those in createBackupInfoWithCloudBackup. If the
        // folder or the `rename` flag differed, start-up would look for copies where the plugin
        // does not put them.
        restoreBeforeTheEngineStarts(
            container,
            createBackupInfoWithTargetDir(container->webEngineDataPath().string(),
                                          (container->documents() / "Backups").string(), false, false, true));
    }
}

void ORVLocalStorage::__verifyAndFixDatabaseLocations(const ORVHostContext& context) {
    auto container = context.dataContainer();
    auto bundle = context.bundle();
    if (!container || !bundle) {
        return;
    }
    const fs::path plist = container->preferences() / (bundle->bundleIdentifier() + ".plist");
    // The standard defaults may be this very file: then the change goes through them, or their next
    // write would put the old values back.
    auto defaults = context.userDefaults();
    const bool throughDefaults = defaults && defaults->file() == plist;
    Json dictionary = Json::object();
    std::error_code ec;
    if (!throughDefaults && fs::exists(plist, ec)) {
        // A file that cannot be read is left as it is, not replaced by one holding only these keys.
        auto read = orv::readPropertyListFile(plist);
        if (!read) {
            orv::log("Fix applied for database locations?: NO ({} cannot be read: {})", plist.string(),
                     read.error().message);
            return;
        }
        dictionary = std::move(*read);
        // A list that can be read but is no dictionary is not kept: it is replaced by an empty
        // one, which then receives the two keys.
        if (!dictionary.is_object()) {
            dictionary = Json::object();
        }
    }
    const std::string location = container->webEngineDataPath().string();
    const orv::ApplicationRoots inContainer = containerRoots(container.get(), false);
    bool changed = false;
    for (const char* key : {"WebKitLocalStorageDatabasePathPreferenceKey", "WebDatabaseDirectory"}) {
        std::optional<Json> value;
        if (throughDefaults) {
            value = defaults->objectForKey(key);
        } else if (dictionary.contains(key)) {
            value = dictionary[key];
        }
        // A string that leads into the container is kept even when it differs from `location`. A
        // missing value, one of another type or a path elsewhere is replaced by `location`.
        if (value && value->is_string() && inContainer.locate(value->get<std::string>())) {
            continue;
        }
        if (throughDefaults) {
            defaults->setObject(key, location);
        } else {
            dictionary[key] = location;
        }
        changed = true;
    }
    if (!changed) {
        return;
    }
    bool written = false;
    if (throughDefaults) {
        auto saved = defaults->synchronize();
        if (!saved) {
            orv::log("User defaults could not be written: {}", saved.error().message);
        }
        written = saved.ok();
    } else {
        written = orv::writePropertyListFile(plist, dictionary).ok();
        // Defaults kept in another file are written out as well, but a failure there is only
        // logged: `written` speaks for the list that holds the two keys.
        if (defaults) {
            if (auto saved = defaults->synchronize(); !saved) {
                orv::log("User defaults could not be written: {}", saved.error().message);
            }
        }
    }
    orv::log("Fix applied for database locations?: {}", written ? "YES" : "NO");
}

void ORVLocalStorage::__restoreLegacyDatabaseLocationsWithBackupType(const ORVHostContext& context,
                                                                     const std::string& backupType) {
    auto container = context.dataContainer();
    if (!container) {
        return;
    }
    auto defaults = context.userDefaults();
    const bool cloud = backupType == "cloud";
    // Without user defaults the finished mark can be neither read nor stored, so the old copies
    // are looked for at each call.
    if (!(defaults && defaults->boolForKey(kOldLayoutDoneKey))) {
        const std::string library = container->library().string();
        const std::string documents = container->documents().string();
        const std::string caches = container->caches().string();
        std::vector<ORVBackupInfo> old;
        if (cloud) {
            orv::log(
                "\nStarted backup to the cloud of the web storage of this application (local storage, "
                "IndexedDB).\nStoring too much data in backed-up folders can get an application rejected "
                "from a store: see the data storage guidelines of your platform (for the freedesktop.org "
                "backup mark of Documents/Backups, https://www.freedesktop.org/wiki/"
                "CommonExtendedAttributes/).\nTo keep the copy on this device only, set the preference "
                "\"BackupWebStorage\" to \"local\" in config.xml.\n");
            for (auto&& entry :
                 createBackupInfoWithTargetDir(library, documents + "/Backups", true, false, true)) {
                old.push_back(std::move(entry));
            }
            for (auto&& entry : createBackupInfoWithTargetDir(library, caches, true, false, false)) {
                old.push_back(std::move(entry));
            }
        } else {
            old = createBackupInfoWithTargetDir(caches, library, false, true, false);
        }
        // The paths of today's layout are never taken for old ones, whatever the old tables say.
        std::vector<std::string> current = {container->webEngineDataPath().string()};
        for (const ORVBackupInfo& entry :
             createBackupInfoWithTargetDir(current.front(), documents + "/Backups", false, false, true)) {
            current.push_back(entry.original);
            current.push_back(entry.backup);
        }
        bool allDone = true;
        // The lambda changes `allDone` and reads `old` and `current` by reference, which holds
        // only because sync returns after it has run.
        storageQueue().sync([&] {
            for (const ORVBackupInfo& entry : old) {
                bool isCurrent = false;
                for (const std::string& path : current) {
                    // An overlap in either direction is enough to skip an entry. The first cloud
                    // table, for example, names the same copies in Documents/Backups as today's
                    // layout; without this test the removal below would delete the current
                    // backups.
                    isCurrent = isCurrent || overlaps(path, entry.backup) || overlaps(path, entry.original);
                }
                std::error_code ec;
                if (isCurrent || !fs::exists(fs::symlink_status(entry.backup, ec))) {
                    continue;
                }
                // A copy that is not newer than its original is removed below without being
                // restored. A newer one is removed only after its restore has succeeded.
                if (entry.shouldRestore()) {
                    orv::log("Restoring old webstorage backup. From: '{}' To: '{}'.", entry.backup,
                             entry.original);
                    if (auto copied = copyFrom(container, entry.backup, entry.original); !copied) {
                        // The old copy may be all there is: it stays until a restore succeeds.
                        orv::log("Error in ORVLocalStorage ({}) restore: {}", entry.label,
                                 copied.error().message);
                        allDone = false;
                        continue;
                    }
                }
                orv::log("Removing old webstorage backup: '{}'.", entry.backup);
                fs::remove_all(entry.backup, ec);
            }
        });
        // After a failed restore the mark stays unset, so the next start tries the remaining old
        // copies again.
        if (defaults && allDone) {
            defaults->setObject(kOldLayoutDoneKey, true);
        }
    }
    // Stands outside the one-time block, so the stored value follows the backup type at each start
    // and not just at the first.
    if (defaults) {
        defaults->setObject("WebKitStoreWebDataForBackup", cloud);
    }
}

ORV_REGISTER_PLUGIN(ORVLocalStorage)
