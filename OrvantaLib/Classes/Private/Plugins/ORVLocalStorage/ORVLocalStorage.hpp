#pragma once
// A second copy of what pages store in the web engine (local storage, IndexedDB), kept in the
// application's Documents/Backups, so that it survives the engine's own store being lost and travels
// with backups of Documents.
//
// What is copied. WebKitGTK keeps a page's storage in the application's web engine data folder,
// WebEngine/Data of the data container (the network session's data directory, set per application
// by the GTK backend). T below is that folder, B is Documents/Backups:
//
//   label                    original                     copy (B/...)
//   "localStorage database"  T/storage                    localstorage.appdata.db
//   "websql main database"   T/databases/Databases.db     websqlmain.appdata.db
//   "websql databases"       T/databases                  websqldbs.appdata.db
//
// T/storage holds, per origin, LocalStorage/localstorage.sqlite3 and IndexedDB/<id>/IndexedDB.sqlite3
// under folders named by a salted hash of the origin, and the salt itself (T/storage/salt): it is
// copied as one folder so the names keep matching their salt. T/databases is where engines with WebSQL
// kept it; WebKitGTK 2.50 has no WebSQL and writes nothing there, so those two entries are copied only
// when an older engine left them. The copies are named as in the table (folders, despite ".db").
//
// Consistency with a live engine. The engine's network process keeps these SQLite databases open (in
// write-ahead-log mode) and writes them when it likes. Every SQLite database is therefore copied with
// SQLite's online backup API: a consistent snapshot taken under SQLite's own locking, with what the log
// held folded in, safe while the engine writes; its "-wal", "-shm" and "-journal" files are never copied.
// Other files are copied plainly. Every copy is built beside its destination under a hidden temporary
// name and renamed into place (copyCarefully), so the previous copy stays whole until then, even if the
// process dies half-way. Backups therefore run while the engine is alive (leaving the foreground, the
// termination). Restores never do: the engine keeps local storage in memory and would neither see a
// restored file nor keep from overwriting it, and replacing a database it has open could corrupt it.
// Once a web view has opened the store (DataContainer::webEngineDataInUse) a restore is refused with an
// error message per entry and happens at the next start instead: the start-up fix-up, which runs
// before any web view exists, restores every entry whose copy is newer.
//
// Damaged copies. Documents/Backups is the page's to write too, so a copy may be anything. A restore
// takes a copy only when it passes the checks of ORVWebStorageCheck.hpp (its shape before anything is
// copied, every SQLite database in it on the complete copy); the copy is built beside the engine's
// entry under a temporary name and swapped in only then. Otherwise the engine's store stays as it is
// and the restore's error message says why.
//
// Threads: actions, hooks and the fix-up are called on the main thread. All copying, of every plugin
// instance and of the fix-up, runs on one serial queue (storageQueue()), in the order asked: a
// backup, a termination backup and a restore never overlap. Results are sent from that queue.
// Ownership: the queue's work holds the plugin weakly.

#include <optional>
#include <string>
#include <vector>

#include "OrvantaLib/Classes/Private/Plugins/ORVLocalStorage/ORVBackupInfo.hpp"
#include "OrvantaLib/Classes/Public/ORVPlugin.hpp"
#include "Platform/Core/Result.hpp"

namespace orv {
class DataContainer;
class SerialQueue;
}  // namespace orv

extern const char* const kORVLocalStorageErrorDomain;

class ORVLocalStorage : public ORVPlugin {
    ORV_PLUGIN_CLASS(ORVLocalStorage)
  public:
    ORVLocalStorage();

    // Observes the application leaving the foreground; builds backupInfo (cloud backup unless the
    // preference "BackupWebStorage" is "local").
    void pluginInitialize() override;

    // Actions: copy every entry whose original (backup) or copy (restore) is newer. A command may be
    // absent (the plugin's own backups and restores).
    void backup(const ORVInvokedUrlCommand& command) { backup(&command); }
    void restore(const ORVInvokedUrlCommand& command) { restore(&command); }
    void backup(const ORVInvokedUrlCommand* command);
    void restore(const ORVInvokedUrlCommand* command);
    bool shouldBackup() const;
    bool shouldRestore() const;

    void onResignActive();
    // Backs up and waits for it (and for everything asked before) to finish.
    void onAppTerminate() override;
    // A new page starts loading: restore without a command.
    void onReset() override;

    // Run by the host at every start, before any web view exists, on the host's context.
    static void __fixupDatabaseLocationsWithBackupType(const ORVHostContext& context,
                                                       const std::string& backupType);
    static void __verifyAndFixDatabaseLocations(const ORVHostContext& context);
    static void __restoreLegacyDatabaseLocationsWithBackupType(const ORVHostContext& context,
                                                               const std::string& backupType);

    // The entries of `container` (none without one).
    static std::vector<ORVBackupInfo> createBackupInfoWithCloudBackup(
        const std::shared_ptr<orv::DataContainer>& container, bool cloudBackup);
    static std::vector<ORVBackupInfo> createBackupInfoWithTargetDir(const std::string& targetDir,
                                                                    const std::string& backupDir,
                                                                    bool targetDirNests, bool backupDirNests,
                                                                    bool rename);
    static bool addSkipBackupAttributeToItemAtURL(const std::string& path, bool skip);
    // Replaces `destination` with a copy of `source` (a file or a folder); the old destination stays
    // whole until the copy is complete. Folders inside `container` (may be null) are reached beneath
    // its root.
    static orv::Result<void> copyFrom(const std::shared_ptr<orv::DataContainer>& container,
                                      const std::string& source, const std::string& destination);

    // The one queue all copying runs on.
    static orv::SerialQueue& storageQueue();

    std::vector<ORVBackupInfo> backupInfo;

  private:
    enum class Direction { Backup, Restore };
    void copyEntries(Direction direction, const ORVInvokedUrlCommand* command, bool wait);
};
