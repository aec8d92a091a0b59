/*
 * Checks how the web engine's stores are copied to a backup folder and back, and what must stop
 * either direction. The free functions build stores shaped like the engine's, whose folder names
 * depend on a salt, and set file times, because the newer side decides which way a copy goes.
 * Copies asked of the plugin run on one shared queue and their results come out through the main
 * loop, so tests drain the queue first and the main loop after it. The start-up fix-ups are static
 * calls whose effects are checked right after they return.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/xattr.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "OrvantaLib/Classes/Private/Plugins/ORVLocalStorage/ORVLocalStorage.hpp"
#include "OrvantaLib/Classes/Private/Plugins/ORVLocalStorage/ORVWebStorageCheck.hpp"
#include "OrvantaLib/Classes/Public/ORVPluginResult.hpp"
#include "Platform/Core/BackupMark.hpp"
#include "Platform/Core/CarefulWrite.hpp"
#include "Platform/Core/Dispatch.hpp"
#include "Platform/Core/Log.hpp"
#include "Platform/Core/PropertyList.hpp"
#include "tests/support/PluginFixture.hpp"

using namespace orv;
using namespace orv::test;
namespace fs = std::filesystem;

namespace {

// Sets the modification time of `path` to `seconds` after the epoch.
void setTime(const fs::path& path, long seconds) {
    // UTIME_OMIT leaves the access time as it is, and with AT_SYMLINK_NOFOLLOW a link is dated
    // itself, not the file it leads to, which may lie outside the test's folder.
    const struct timespec times[2] = {{0, UTIME_OMIT}, {seconds, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

long timeOf(const fs::path& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_mtim.tv_sec : -1;
}

// The folder must exist, as the iterator throws otherwise. A name like .y.orv-tmp-12345678 marks a
// copy that was not finished, at whatever depth it lies.
bool hiddenTemporaryBelow(const fs::path& folder) {
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (isTemporaryName(entry.path().filename().string())) {
            return true;
        }
    }
    return false;
}

// A SQLite database in write-ahead-log mode with one row, whose connection stays open (so the row
// stays in the log, as in a live engine's database) until the object goes.
class LiveDatabase {
  public:
    explicit LiveDatabase(const fs::path& file) {
        fs::create_directories(file.parent_path());
        EXPECT_EQ(sqlite3_open(file.c_str(), &db_), SQLITE_OK);
        // Automatic checkpoints are off, so SQLite does not move rows from the log into the main
        // file while the connection is open. A copy of the main file alone would then lack them.
        exec(
            "PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0; CREATE TABLE ItemTable (key TEXT, value "
            "TEXT);");
    }
    // Closing the last connection moves the log into the main file and deletes it, so the object
    // must outlive the copy under test.
    ~LiveDatabase() { sqlite3_close(db_); }
    void exec(const std::string& sql) {
        EXPECT_EQ(sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    }

  private:
    sqlite3* db_ = nullptr;
};

// The values of ItemTable in the database at `file` (opened anew), and its journal mode.
std::string itemsOf(const fs::path& file) {
    sqlite3* db = nullptr;
    std::string items;
    // Opened read-only, so that a missing file is not created by looking at it; the result is then
    // an empty string.
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        // For a copy holding one row the result is greeting=hello;mode=delete; while a database
        // still in write-ahead-log mode would end in mode=wal; instead.
        sqlite3_exec(
            db,
            "SELECT key || '=' || value FROM ItemTable UNION ALL SELECT 'mode=' || journal_mode FROM "
            "pragma_journal_mode",
            [](void* out, int, char** values, char**) {
                *static_cast<std::string*>(out) += std::string(values[0] ? values[0] : "") + ";";
                return 0;
            },
            &items, nullptr);
    }
    // Called after a failed open too, because SQLite usually hands out a connection even then;
    // closing a null one does nothing.
    sqlite3_close(db);
    return items;
}

// A database in rollback-journal mode (as copies are) whose ItemTable holds greeting=`value`.
void writeDatabase(const fs::path& file, const std::string& value) {
    fs::create_directories(file.parent_path());
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    // The value is pasted into the SQL, so it must hold no single quote. The file must be new:
    // with an ItemTable already in it the statement fails.
    const std::string sql =
        "CREATE TABLE ItemTable (key TEXT, value TEXT); INSERT INTO ItemTable VALUES "
        "('greeting', '" +
        value + "');";
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(db);
}

// The origin record the engine keeps in an origin's folder: protocol and host as Latin-1 text, no port,
// for the top origin and the frame's.
std::string originRecord(const std::string& protocol, const std::string& host) {
    // Writes the length as four bytes, lowest first, then a byte 1, then the text: tavik becomes
    // 05 00 00 00 01 and its five letters.
    auto text = [](const std::string& t) {
        std::string out;
        for (int shift = 0; shift < 32; shift += 8) {
            out.push_back(static_cast<char>((t.size() >> shift) & 0xFF));
        }
        return out + '\x01' + t;
    };
    // Adding the character '\0' appends one zero byte, where a string literal of the same would
    // append nothing. For tavik and localhost this makes 10 + 14 + 1 = 25 bytes, and 50 for both
    // halves.
    const std::string one = text(protocol) + text(host) + '\0';
    return one + one;
}

// The array has a ninth byte, the closing zero, so its users pass the length 8 themselves.
constexpr char kSalt[] = "\x8e\xfc\xd2\x37\x52\x2b\x83\xaf";

// The local storage database of tavik://localhost in a storage folder written with `salt`.
fs::path localStorageIn(const fs::path& storage, std::string_view salt = {kSalt, 8}) {
    // The same name stands twice in the path, for the top origin and the origin of the frame in
    // it, as in originRecord(). It depends on the salt, so a store must be looked up with the salt
    // it was written with.
    const std::string origin = orvWebStorageOriginFolderName("tavik://localhost", salt);
    return storage / origin / origin / "LocalStorage/localstorage.sqlite3";
}

// A storage folder as the engine writes it (T/storage), whose page stored greeting=`value`.
void writeStorage(const fs::path& storage, const std::string& value) {
    const fs::path database = localStorageIn(storage);
    // Comes first, because it makes the folders that the two streams below write into; a stream
    // does not create folders.
    writeDatabase(database, value);
    std::ofstream(storage / "salt", std::ios::binary).write(kSalt, 8);
    std::ofstream(database.parent_path().parent_path() / "origin", std::ios::binary)
        << originRecord("tavik", "localhost");
}

// Every file and folder below `folder` (and itself) dated `seconds` after the epoch.
void ageTree(const fs::path& folder, long seconds) {
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        setTime(entry.path(), seconds);
    }
    setTime(folder, seconds);
}

class LocalStorageTest : public PluginFixture {
  protected:
    // The base comes first, as it prepares the folder the bundle is placed in. The identifier
    // names the preferences file, org.example.app.plist. A test that needs another backup type
    // changes the setting before it makes the plugin.
    void SetUp() override {
        PluginFixture::SetUp();
        parts.bundle =
            std::make_shared<Bundle>(dir / "bundle", Json{{"CFBundleIdentifier", "org.example.app"}});
        delegate->settingsValue["backupwebstorage"] = "local";
    }
    void TearDown() override {
        // The queue is static and outlives the test. An empty block run with sync returns after
        // the work queued before it, so no copy is still running when the base fixture is torn
        // down.
        ORVLocalStorage::storageQueue().sync([] {});
        PluginFixture::TearDown();
    }
    std::shared_ptr<ORVLocalStorage> storage() {
        return std::static_pointer_cast<ORVLocalStorage>(plugin("ORVLocalStorage"));
    }
    fs::path data() const { return container->webEngineData(); }
    fs::path backups() const { return container->documents() / "Backups"; }
    // Messages of the results sent so far, in order.
    std::vector<std::string> messages() const {
        std::vector<std::string> out;
        for (const SentResult& result : delegate->results()) {
            out.push_back((result.status == ORVCommandStatus_OK ? "OK " : "ERROR ") +
                          result.message.value_or(Json()).get<std::string>());
        }
        return out;
    }
};

}  // namespace

TEST(ORVBackupInfoTest, NewerFilesAndFolders) {
    TempDir dir;
    struct Case {
        const char* name;
        std::map<std::string, long> a;  // files below a (relative path -> time); "" is a itself
        std::map<std::string, long> b;
        bool newer;
    };
    // A folder counts as newer when it has a file the other side lacks, whatever its date, or one
    // with a later time; extra files on the other side do not matter. The file new at 50 is older
    // than everything in b and still decides.
    const Case cases[] = {
        {"neither exists", {}, {}, false},
        {"only a exists", {{"", 100}}, {}, true},
        {"only b exists", {}, {{"", 100}}, false},
        {"a is later", {{"", 200}}, {{"", 100}}, true},
        {"a is earlier", {{"", 100}}, {{"", 200}}, false},
        {"same time", {{"", 100}}, {{"", 100}}, false},
        {"a's write-ahead log is later than b", {{"", 100}, {"-wal", 300}}, {{"", 200}}, true},
        {"b's write-ahead log is later than a", {{"", 200}}, {{"", 100}, {"-wal", 300}}, false},
        {"one file deep in folder a is later",
         {{"/x/1", 100}, {"/y/deep/2", 300}},
         {{"/x/1", 100}, {"/y/deep/2", 200}},
         true},
        {"folder a has a file b lacks", {{"/x/1", 100}, {"/new", 50}}, {{"/x/1", 100}}, true},
        {"folder b has more and later files", {{"/x/1", 100}}, {{"/x/1", 100}, {"/y", 900}}, false},
        {"companions in folder a do not count on their own",
         {{"/d/db", 100}, {"/d/db-shm", 900}, {"/d/other-journal", 900}},
         {{"/d/db", 100}},
         false},
        {"a hidden temporary of an unfinished copy does not count",
         {{"/x/1", 100}, {"/.y.orv-tmp-12345678/1", 900}},
         {{"/x/1", 100}},
         false},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // b is initialised after a, so both get the same number before n++ takes effect.
        const fs::path a = dir / ("a" + std::to_string(n)), b = dir / ("b" + std::to_string(n++));
        for (const auto& [side, files] : {std::pair{a, c.a}, std::pair{b, c.b}}) {
            for (const auto& [relative, seconds] : files) {
                // Joined as text, not with /, so that an empty name means the item itself and -wal
                // the file a0-wal beside it.
                const fs::path file = side.string() + relative;
                dir.write(file.lexically_relative(dir.path()), "x");
                // Just the files are dated. Folders keep the time of this run, so a comparison by
                // folder times would give wrong answers here.
                setTime(file, seconds);
            }
        }
        EXPECT_EQ(ORVBackupInfo::item(a.string(), b.string()), c.newer);
        const ORVBackupInfo entry{a.string(), b.string(), "entry"};
        EXPECT_EQ(entry.shouldBackup(), c.newer);
    }
}

TEST(ORVLocalStorageTables, EntriesForEachLayout) {
    struct Case {
        bool targetNests, backupNests, rename;
        std::vector<std::pair<std::string, std::string>> paths;  // original, backup
    };
    // The flags are, in order, a nested target, a nested backup and the renaming of the copies.
    // Databases.db lies inside databases in the store but beside it in the backup, and has an
    // entry of its own ahead of the folder's.
    const Case cases[] = {
        {false,
         false,
         true,
         {{"/T/storage", "/B/localstorage.appdata.db"},
          {"/T/databases/Databases.db", "/B/websqlmain.appdata.db"},
          {"/T/databases", "/B/websqldbs.appdata.db"}}},
        {true,
         false,
         false,
         {{"/T/WebKit/LocalStorage/storage", "/B/storage"},
          {"/T/WebKit/LocalStorage/databases/Databases.db", "/B/Databases.db"},
          {"/T/WebKit/LocalStorage/databases", "/B/databases"}}},
        {false,
         true,
         false,
         {{"/T/storage", "/B/WebKit/LocalStorage/storage"},
          {"/T/databases/Databases.db", "/B/WebKit/LocalStorage/Databases.db"},
          {"/T/databases", "/B/WebKit/LocalStorage/databases"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.targetNests << c.backupNests << c.rename);
        auto entries = ORVLocalStorage::createBackupInfoWithTargetDir("/T", "/B", c.targetNests,
                                                                      c.backupNests, c.rename);
        ASSERT_EQ(entries.size(), 3u);
        const char* labels[] = {"localStorage database", "websql main database", "websql databases"};
        for (std::size_t i = 0; i < 3; ++i) {
            EXPECT_EQ(entries[i].label, labels[i]);
            EXPECT_EQ(entries[i].original, c.paths[i].first);
            EXPECT_EQ(entries[i].backup, c.paths[i].second);
        }
    }
}

TEST_F(LocalStorageTest, CopyReplacesWholeSnapshotsLiveDatabasesAndKeepsTheOldCopyOnFailure) {
    // A missing source.
    auto missing = ORVLocalStorage::copyFrom(container, (dir / "nothing").string(), (dir / "copy").string());
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().code, 1);
    EXPECT_EQ(missing.error().message, (dir / "nothing").string() + " file does not exist.");

    // A live database (its row only in the write-ahead log) and a plain file, over an older copy.
    LiveDatabase live(dir / "storage/origin/LocalStorage/localstorage.sqlite3");
    live.exec("INSERT INTO ItemTable VALUES ('greeting', 'hello')");
    // Makes sure the row really is in the log; otherwise the copy below would pass without showing
    // that the log is read.
    ASSERT_TRUE(fs::exists(dir / "storage/origin/LocalStorage/localstorage.sqlite3-wal"));
    dir.write("storage/salt", "salt");
    setTime(dir / "storage/salt", 1000);
    dir.write("copy/stale.txt", "from an older copy");
    ASSERT_TRUE(
        ORVLocalStorage::copyFrom(container, (dir / "storage").string(), (dir / "copy").string()).ok());
    EXPECT_FALSE(fs::exists(dir / "copy/stale.txt")) << "the old copy is replaced whole";
    EXPECT_EQ(readFile(dir / "copy/salt"), "salt");
    EXPECT_EQ(timeOf(dir / "copy/salt"), 1000) << "copies keep their modification times";
    EXPECT_EQ(itemsOf(dir / "copy/origin/LocalStorage/localstorage.sqlite3"), "greeting=hello;mode=delete;");
    for (const char* companion : {"-wal", "-shm", "-journal"}) {
        EXPECT_FALSE(
            fs::exists(dir / ("copy/origin/LocalStorage/localstorage.sqlite3" + std::string(companion))));
    }

    // A copy that fails half-way (a link out of the folder, found after other files were copied)
    // leaves the previous copy whole and no temporary behind, as a crash in the middle would.
    const auto before = snapshotTree(dir / "copy");
    fs::create_symlink("/etc/hostname", dir / "storage/zz-outside");
    auto failed = ORVLocalStorage::copyFrom(container, (dir / "storage").string(), (dir / "copy").string());
    ASSERT_FALSE(failed.ok());
    // EXDEV is the code for a link that leads out of the folder, unlike the code 1 of a missing
    // source.
    EXPECT_EQ(failed.error().code, EXDEV);
    EXPECT_EQ(snapshotTree(dir / "copy"), before);
    EXPECT_FALSE(hiddenTemporaryBelow(dir.path()));
}

TEST_F(LocalStorageTest, BackupActionReportsEachEntryAndOnlyWithACallback) {
    dir.write("container/WebEngine/Data/storage/salt", "salt");
    dir.write("container/WebEngine/Data/databases/Databases.db", "main");
    fs::create_symlink("/etc/hostname", data() / "storage/outside");  // the first entry fails
    auto plugin = storage();
    ASSERT_TRUE(plugin);
    // True although the first entry is going to fail: it says that something is newer, not that it
    // can be copied.
    EXPECT_TRUE(plugin->shouldBackup());
    {
        CapturedLog log;
        plugin->backup(nullptr);  // as when leaving the foreground: no callback, nothing said
        // The order counts: work on the queue may post results to the main loop, so the main loop
        // is run after the queue is empty.
        ORVLocalStorage::storageQueue().sync([] {});
        MainLoop::runUntilIdle();
        EXPECT_TRUE(log.lines().empty());
        EXPECT_TRUE(delegate->results().empty());
        EXPECT_EQ(readFile(backups() / "websqlmain.appdata.db"), "main");
    }
    // Takes the fresh copies away again. They carry the times of their originals, so otherwise
    // these entries would have nothing to back up and would send no result.
    fs::remove(backups() / "websqlmain.appdata.db");
    fs::remove_all(backups() / "websqldbs.appdata.db");
    CapturedLog log;
    ASSERT_TRUE(runAction(*plugin, "backup", Json::array(), "LocalStorage.1"));
    // One result for each entry: the failure of the first does not keep the other two from being
    // copied.
    const auto results = delegate->waitForResults(3);
    ASSERT_EQ(results.size(), 3u);
    for (const auto& result : results) {
        EXPECT_EQ(result.callbackId, "LocalStorage.1");
    }
    const std::vector<std::string> expected = {
        "ERROR Error in ORVLocalStorage (localStorage database) backup: copy storage/outside: a link leads "
        "outside the folder copied from",
        "OK Backed up: websql main database", "OK Backed up: websql databases"};
    EXPECT_EQ(messages(), expected);
    EXPECT_TRUE(log.contains("Backed up: websql databases"));
    EXPECT_FALSE(fs::exists(backups() / "localstorage.appdata.db"));
}

TEST_F(LocalStorageTest, RestoreWaitsForTheNextStartWhileTheEngineHasItsStoresOpen) {
    writeStorage(backups() / "localstorage.appdata.db", "from the copy");
    auto plugin = storage();
    ASSERT_TRUE(plugin);
    ASSERT_TRUE(plugin->shouldRestore());

    // Stands for a web view that has the stores open; files replaced under it would not be the
    // ones it works on.
    container->setWebEngineDataInUse(true);
    {
        CapturedLog log;
        plugin->onReset();
        MainLoop::runUntilIdle();
        EXPECT_TRUE(
            log.contains("Error in ORVLocalStorage (localStorage database) restore: the web engine has "
                         "its stores open: the copy is restored at the next start"));
        EXPECT_FALSE(fs::exists(data() / "storage"));
    }
    // Without a web view on the store (the next start): the page load's restore copies it back.
    container->setWebEngineDataInUse(false);
    CapturedLog log;
    plugin->onReset();
    MainLoop::runUntilIdle();
    EXPECT_TRUE(log.contains("Restored: localStorage database"));
    EXPECT_EQ(itemsOf(localStorageIn(data() / "storage")), "greeting=from the copy;mode=delete;");
    // The restored files have the times of the copy, so neither side is newer and nothing is
    // copied back and forth.
    EXPECT_FALSE(plugin->shouldRestore());
    EXPECT_FALSE(plugin->shouldBackup());
}

TEST_F(LocalStorageTest, BackupsRestoresAndTheTerminationBackupRunInTheOrderAsked) {
    // Three states at once: storage exists on the engine's side alone, the main database is newer
    // in the backup, and the databases folder has no copy yet. The restore has one entry to do and
    // the backup two.
    dir.write("container/WebEngine/Data/storage/salt", "engine");
    writeDatabase(backups() / "websqlmain.appdata.db", "copy");
    dir.write("container/WebEngine/Data/databases/Databases.db", "older");
    setTime(data() / "databases/Databases.db", 1000);
    setTime(data() / "databases", 1000);
    auto plugin = storage();
    ASSERT_TRUE(plugin);

    // Work already on the queue holds everything asked after it.
    std::atomic<bool> release = false;
    // Spins on the queue until release is set. The flag is atomic because the test thread writes
    // it while this block reads it, and it is captured by reference, so the block must end before
    // the test does.
    ORVLocalStorage::storageQueue().dispatch([&] {
        while (!release) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    ASSERT_TRUE(runAction(*plugin, "restore", Json::array(), "restore.1"));
    ASSERT_TRUE(runAction(*plugin, "backup", Json::array(), "backup.1"));
    MainLoop::runUntilIdle();
    EXPECT_TRUE(delegate->results().empty());
    EXPECT_FALSE(fs::exists(backups() / "localstorage.appdata.db"));
    // Has to come before onAppTerminate(), which waits for the queue on this thread and would
    // otherwise never return.
    release = true;

    // The termination backup waits for both, then finds nothing left to do.
    plugin->onAppTerminate();
    delegate->waitForResults(3);
    MainLoop::runUntilIdle();
    const auto results = delegate->results();
    std::vector<std::string> order;
    for (const auto& result : results) {
        order.push_back(result.callbackId.value_or("") + " " +
                        result.message.value_or(Json()).get<std::string>());
    }
    // The main database is missing from the backup's lines: after the restore both sides are
    // equally old. The databases folder is backed up with the restored file already in it.
    EXPECT_EQ(order, (std::vector<std::string>{"restore.1 Restored: websql main database",
                                               "backup.1 Backed up: localStorage database",
                                               "backup.1 Backed up: websql databases"}));
    EXPECT_EQ(itemsOf(data() / "databases/Databases.db"), "greeting=copy;mode=delete;");
    EXPECT_EQ(readFile(backups() / "localstorage.appdata.db/salt"), "engine");
}

TEST_F(LocalStorageTest, StartUpFixupRestoresBeforeTheEngineAndKeepsOldCopiesUntilRestored) {
    // Today's copy, newer than the engine's store (which is gone).
    writeStorage(backups() / "localstorage.appdata.db", "current copy");
    // A copy of the earlier "local" layout, which cannot be copied back yet (a link out of it).
    const fs::path old = container->library() / "WebKit/LocalStorage/storage";
    // The earlier copy is restored to the caches folder, not to the engine's data folder where
    // today's copy goes, so the two restores can be told apart by their paths.
    dir.write("container/Library/WebKit/LocalStorage/storage/salt", "old copy");
    fs::create_symlink("/etc/hostname", old / "outside");
    {
        CapturedLog log;
        ORVLocalStorage::__fixupDatabaseLocationsWithBackupType(*context(), "local");
        EXPECT_TRUE(log.contains("Fix applied for database locations?: YES"));
        EXPECT_TRUE(log.contains("Restoring old webstorage backup. From: '" + old.string() + "' To: '" +
                                 (container->caches() / "storage").string() + "'."));
        EXPECT_TRUE(log.containsPart("Error in ORVLocalStorage (localStorage database) restore: "));
        EXPECT_FALSE(log.containsPart("Removing old webstorage backup"));
        EXPECT_TRUE(log.contains("Restored: localStorage database"));
    }
    EXPECT_EQ(readFile(old / "salt"), "old copy") << "a copy that could not be restored is kept";
    EXPECT_EQ(itemsOf(localStorageIn(data() / "storage")), "greeting=current copy;mode=delete;");
    EXPECT_EQ(defaults()->stringForKey("WebDatabaseDirectory"), data().string());
    // False for the type local; the fix-up for cloud sets it to true.
    EXPECT_FALSE(defaults()->boolForKey("WebKitStoreWebDataForBackup"));

    // The next start tries again; once restored, the old copy goes and the migration is done for good.
    fs::remove(old / "outside");
    {
        CapturedLog log;
        ORVLocalStorage::__fixupDatabaseLocationsWithBackupType(*context(), "local");
        EXPECT_FALSE(log.containsPart("Fix applied")) << "the locations are right now";
        EXPECT_TRUE(log.contains("Removing old webstorage backup: '" + old.string() + "'."));
    }
    EXPECT_EQ(readFile(container->caches() / "storage/salt"), "old copy");
    EXPECT_FALSE(fs::exists(old));
    // An old-style copy that turns up after the migration is neither restored nor removed, because
    // the migration is remembered as done.
    dir.write("container/Library/WebKit/LocalStorage/storage/salt", "appears later");
    CapturedLog log;
    ORVLocalStorage::__fixupDatabaseLocationsWithBackupType(*context(), "local");
    EXPECT_FALSE(log.containsPart("webstorage backup"));
    EXPECT_TRUE(fs::exists(old / "salt"));
}

// The locations are fixed in the preferences file itself when the standard defaults keep another one:
// a missing file is made, a damaged one is left as it is and the fix-up says why.
TEST_F(LocalStorageTest, LocationFixOfAPreferencesFileThatIsMissingOrDamaged) {
    parts.userDefaults = nullptr;
    const fs::path plist = defaultsFile();
    {
        CapturedLog log;
        ORVLocalStorage::__verifyAndFixDatabaseLocations(*context());
        EXPECT_TRUE(log.contains("Fix applied for database locations?: YES"));
        EXPECT_EQ((*readPropertyListFile(plist))["WebDatabaseDirectory"],
                  container->webEngineDataPath().string());
    }
    dir.write("container/Library/Preferences/org.example.app.plist", "<plist><dict><key>x");
    CapturedLog log;
    ORVLocalStorage::__verifyAndFixDatabaseLocations(*context());
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_TRUE(log.lines()[0].starts_with("Fix applied for database locations?: NO (" + plist.string() +
                                           " cannot be read: line 1 col "))
        << log.lines()[0];
    // Byte for byte as before: what the application stored there is not thrown away for a fresh
    // file.
    EXPECT_EQ(readFile(plist), "<plist><dict><key>x");
}

TEST_F(LocalStorageTest, CloudMigrationNeverTakesTodaysCopiesForOldOnes) {
    // On an empty container the fix-up leaves the engine's folder to the engine (which moves an older
    // store there only while it does not exist).
    ORVLocalStorage::__fixupDatabaseLocationsWithBackupType(*context(), "cloud");
    EXPECT_FALSE(fs::exists(container->webEngineDataPath()));
    // The first call has marked the migration as done. With the mark in place the second call
    // would not look for old copies, and the test would pass for the wrong reason.
    defaults()->removeObjectForKey("ORVLocalStorageOldLayoutMigrated");

    writeStorage(backups() / "localstorage.appdata.db", "today");
    writeStorage(data() / "storage", "engine");
    // Dated back, so that today's copy is the newer one and the restore checked at the end takes
    // place.
    ageTree(data() / "storage", 1000);
    // A stale location from another container is rewritten.
    defaults()->setObject("WebDatabaseDirectory", "/elsewhere/Library/Caches");
    CapturedLog log;
    ORVLocalStorage::__fixupDatabaseLocationsWithBackupType(*context(), "cloud");
    EXPECT_TRUE(log.contains("Fix applied for database locations?: YES"));
    EXPECT_EQ(defaults()->stringForKey("WebDatabaseDirectory"), data().string());
    EXPECT_FALSE(log.containsPart("webstorage backup"));
    EXPECT_TRUE(fs::exists(localStorageIn(backups() / "localstorage.appdata.db")));
    EXPECT_FALSE(fs::exists(container->library() / "WebKit"));
    EXPECT_TRUE(defaults()->boolForKey("WebKitStoreWebDataForBackup"));
    EXPECT_EQ(itemsOf(localStorageIn(data() / "storage")), "greeting=today;mode=delete;")
        << "the newer copy is restored";
}

// A newer copy that is not what the engine needs is never restored: the start-up restore says why and
// the engine's own store stays as it was, with no temporary left beside it.
TEST_F(LocalStorageTest, DamagedCopiesAreNotRestoredAndTheEnginesStoreIsKept) {
    const fs::path copy = backups() / "localstorage.appdata.db";
    const std::string origin = orvWebStorageOriginFolderName("tavik://localhost", {kSalt, 8});
    const std::string database = origin + "/" + origin + "/LocalStorage/localstorage.sqlite3";
    struct Case {
        const char* name;
        // Runs after a good store and a good copy have been written, and spoils the copy or puts
        // something else in its place.
        std::function<void()> damage;
        std::string label;
        std::string reason;
    };
    const Case cases[] = {
        {"a file in place of the folder",
         [&] {
             fs::remove_all(copy);
             dir.write("container/Documents/Backups/localstorage.appdata.db", "garbage");
         },
         "localStorage database", "localstorage.appdata.db is not a folder"},
        {"a database of random bytes",
         [&] {
             // A fixed formula stands in for chance, so the bytes are the same in each run. The
             // first one is 13, which is not how a SQLite file begins.
             std::string noise(12288, '\0');
             for (std::size_t i = 0; i < noise.size(); ++i) {
                 noise[i] = static_cast<char>((i * 7919 + 13) % 251);
             }
             std::ofstream(copy / database, std::ios::binary | std::ios::trunc) << noise;
         },
         "localStorage database", "localstorage.appdata.db/" + database + " is not a SQLite database"},
        {"a database whose pages are damaged",
         [&] {
             // Written under another name, as writeDatabase() cannot add a second ItemTable to the
             // existing file. The long value fills several pages of 4096 bytes.
             writeDatabase(copy / (database + ".new"), std::string(20000, 'x'));
             fs::rename(copy / (database + ".new"), copy / database);
             std::fstream file(copy / database, std::ios::binary | std::ios::in | std::ios::out);
             // Overwrites bytes 4104 to 6103, within the second page. The header in the first page
             // stays whole, so the file passes as SQLite and is found damaged by the full check.
             file.seekp(4096 + 8);
             file << std::string(2000, '\xA5');
         },
         "localStorage database", "the copy is damaged (" + database + " fails SQLite's check: "},
        {"a salt from elsewhere",
         [&] { std::ofstream(copy / "salt", std::ios::binary | std::ios::trunc) << "01234567"; },
         "localStorage database",
         "localstorage.appdata.db/" + origin + "/" + origin +
             " is not named after its origin tavik://localhost under the salt (a salt from another store)"},
        {"a salt of the wrong size",
         [&] { std::ofstream(copy / "salt", std::ios::binary | std::ios::trunc) << "salt"; },
         "localStorage database", "localstorage.appdata.db/salt holds 4 bytes, not 8"},
        {"no salt", [&] { fs::remove(copy / "salt"); }, "localStorage database",
         "localstorage.appdata.db has no salt file"},
        {"a link in the copy", [&] { fs::create_symlink(origin, copy / "again"); }, "localStorage database",
         "localstorage.appdata.db/again is a link (a copy holds none)"},
        {"a main database of text",
         [&] {
             // Removes the storage copy, so that the main database is the item to restore.
             fs::remove_all(copy);
             dir.write("container/Documents/Backups/websqlmain.appdata.db", "not a database");
         },
         "websql main database", "websqlmain.appdata.db is not a SQLite database"},
        // Copies that are not what they claim are refused from their first bytes and their size, before
        // anything is copied (copying 2 GiB would hold up the start).
        {"a sparse 2 GiB file as the main database",
         [&] {
             fs::remove_all(copy);
             std::ofstream(backups() / "websqlmain.appdata.db");
             // 2 << 30 is 2147483648 bytes. They are a hole that reads as zeros, so the first
             // bytes already give the file away.
             fs::resize_file(backups() / "websqlmain.appdata.db", std::uintmax_t{2} << 30);
         },
         "websql main database", "websqlmain.appdata.db is not a SQLite database"},
        {"a database's first page before a sparse 2 GiB",
         [&] {
             fs::remove_all(copy);
             writeDatabase(backups() / "websqlmain.appdata.db", "claims more");
             // The first page is real here and passes a look at the first bytes. The header counts
             // two pages of 4096, 8192 bytes, and the file's size contradicts it.
             fs::resize_file(backups() / "websqlmain.appdata.db", std::uintmax_t{2} << 30);
         },
         "websql main database",
         "websqlmain.appdata.db is not the SQLite database it claims to be (2147483648 bytes, its header "
         "says "
         "8192)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(data());
        fs::remove_all(backups());
        writeStorage(data() / "storage", "live");
        writeDatabase(data() / "databases/Databases.db", "live");
        // The live store gets an old date before the copy is written, so the copy is newer and a
        // restore is tried at all.
        ageTree(data(), 1000);
        writeStorage(copy, "from the copy");
        c.damage();
        const auto before = snapshotTree(data());
        CapturedLog log;
        ORVLocalStorage::__fixupDatabaseLocationsWithBackupType(*context(), "local");
        const std::string line = "Error in ORVLocalStorage (" + c.label + ") restore: ";
        bool said = false;
        for (const auto& logged : log.lines()) {
            // Beginning, reason and ending must stand in the same line; found in separate lines
            // they would not tell that this entry was refused for this reason.
            said = said || (logged.starts_with(line) && logged.find(c.reason) != std::string::npos &&
                            logged.ends_with("; the web engine's own store is kept"));
        }
        EXPECT_TRUE(said) << c.reason;
        EXPECT_FALSE(log.contains("Restored: " + c.label));
        EXPECT_EQ(snapshotTree(data()), before);
        EXPECT_EQ(itemsOf(localStorageIn(data() / "storage")), "greeting=live;mode=delete;");
        EXPECT_FALSE(hiddenTemporaryBelow(data()));
    }
}

// Documents/Backups replaced by a link that leads out of the data container: nothing is marked or
// written there, and nothing placed there is restored.
TEST_F(LocalStorageTest, ABackupsFolderLeadingOutOfTheContainerIsNeitherWrittenNorRead) {
    const fs::path outside = dir / "outside";
    fs::create_directories(outside);
    fs::create_directories(container->documents());
    // The link needs its parent folder, which is why Documents is made first, and Backups itself
    // must not exist yet.
    fs::create_symlink(outside, backups());
    writeStorage(data() / "storage", "live");
    const std::string reason = backups().string() + " leads outside the data container";
    CapturedLog log;
    auto plugin = storage();
    ASSERT_TRUE(plugin);
    // Making the plugin is what tries to mark the folder, before an action is asked for.
    EXPECT_TRUE(log.contains("Error excluding Backups from backup " + reason));
    ASSERT_TRUE(runAction(*plugin, "backup", Json::array(), "LocalStorage.1"));
    ASSERT_EQ(delegate->waitForResults(1).size(), 1u);
    EXPECT_EQ(messages(), std::vector<std::string>{"ERROR Error in ORVLocalStorage (localStorage database) "
                                                   "backup: " +
                                                   reason});
    EXPECT_TRUE(fs::is_empty(outside));
    EXPECT_FALSE(isExcludedFromBackup(outside));

    // Placed by way of the real folder. With the store dated back below, this copy would be
    // restored if the link were followed.
    writeStorage(outside / "localstorage.appdata.db", "from outside");
    ageTree(data(), 1000);
    ORVLocalStorage::__fixupDatabaseLocationsWithBackupType(*context(), "local");
    EXPECT_TRUE(log.contains("Error in ORVLocalStorage (localStorage database) restore: " + reason +
                             "; the web engine's own store is kept"));
    EXPECT_EQ(itemsOf(localStorageIn(data() / "storage")), "greeting=live;mode=delete;");
}

TEST_F(LocalStorageTest, BackupFolderIsMarkedForTheChosenBackupType) {
    fs::create_directories(dir / "probe");
    // The mark needs extended attributes, so one is first tried on a folder of its own. Where none
    // can be stored the test is skipped, not failed.
    if (::setxattr((dir / "probe").c_str(), "user.orv.probe", "1", 1, 0) != 0) {
        GTEST_SKIP() << "this file system keeps no extended attributes";
    }
    // local comes twice, so the mark is set, taken off and set again on the same folder.
    for (const auto& [type, excluded] :
         {std::pair{"local", true}, std::pair{"cloud", false}, std::pair{"local", true}}) {
        SCOPED_TRACE(type);
        delegate->settingsValue["backupwebstorage"] = type;
        // The folder is marked while the plugin is made, so the setting has to be changed before
        // this.
        ASSERT_TRUE(storage());
        EXPECT_EQ(isExcludedFromBackup(backups()), excluded);
    }
}
