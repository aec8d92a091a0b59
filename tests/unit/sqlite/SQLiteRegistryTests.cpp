// Start-up, open, close, delete and echo; storage locations and names that try to leave them.

#include <gtest/gtest.h>

#include <fstream>

#include "tests/unit/sqlite/SQLiteTestSupport.hpp"

namespace orv::test {
namespace {

namespace fs = std::filesystem;

// Follows a database name through the plugin: a location key selects a folder, open registers the
// connection under the name, and close or delete takes it out again. The tests compare four
// things: the answer, the openDBs registry, the files on disk, and the log lines, whose method
// prefixes are these constants. They run in the fixture's own folders, so a file that turns up
// beside Documents or in an outside directory reveals a name that left its location. The last
// tests cover the synchronous forms, echo, connection settings and teardown.
constexpr const char* kOpenNow = "-[SQLitePlugin openNow:]";
constexpr const char* kCloseNow = "-[SQLitePlugin closeNow:]";
constexpr const char* kDeleteNow = "-[SQLitePlugin deleteNow:]";
constexpr const char* kInit = "-[SQLitePlugin pluginInitialize]";

using SQLiteRegistry = SQLiteTest;

// A missing or non-string message becomes a fixed text, so a wrong answer shows up as a failed
// comparison instead of an exception from get.
std::string messageText(const SentResult& result) {
    return result.message && result.message->is_string() ? result.message->get<std::string>()
                                                         : "<not a string>";
}

TEST_F(SQLiteRegistry, StartUpFindsTheThreeLocationsAndLogsThem) {
    // Has to exist before the plugin is made, because the messages checked here are written during
    // start-up. That is also why the test makes a plugin of its own.
    CapturedLog log;
    auto fresh = std::static_pointer_cast<SQLitePlugin>(makeWiredPlugin("SQLitePlugin", delegate, context()));
    const fs::path localDatabase = library() / "LocalDatabase";
    EXPECT_EQ(fresh->appDBPaths.at("docs"), documents());
    EXPECT_EQ(fresh->appDBPaths.at("libs"), library());
    EXPECT_EQ(fresh->appDBPaths.at("nosync"), localDatabase);
    // The folder has to be there after start-up, since open does not create missing folders;
    // FilesThatCannotBeOpenedAreNotRegistered shows that.
    EXPECT_TRUE(fs::is_directory(localDatabase));
    EXPECT_TRUE(hasDiagnostic(log, kInit, "Initializing SQLitePlugin"));
    EXPECT_TRUE(hasDiagnostic(log, kInit, "Detected docs path: " + documents().string()));
    EXPECT_TRUE(hasDiagnostic(log, kInit, "Detected Library path: " + library().string()));
    EXPECT_TRUE(hasDiagnostic(log, kInit, "no cloud sync at path: " + localDatabase.string()));
    // The library in use has everything the plugin checks for: no warning.
    EXPECT_FALSE(log.containsPart("WARNING"));
}

TEST_F(SQLiteRegistry, NosyncFallsBackToLibraryWhenLocalDatabaseCannotBeMade) {
    TempDir other;
    // A regular file under the directory's name keeps the directory from being made. It is put
    // into a separate tree before the plugin starts there.
    other.write("Library/LocalDatabase", "a file in the way");
    CapturedLog log;
    auto fresh = std::static_pointer_cast<SQLitePlugin>(
        makeWiredPlugin("SQLitePlugin", delegate, context(other.path())));
    EXPECT_EQ(fresh->appDBPaths.at("nosync"), other / "Library");
    // Matches just the beginning, because the rest of the line describes the cause and can differ
    // between systems.
    EXPECT_TRUE(log.containsPart("] WARNING: error adding LocalDatabase directory: "));
}

TEST_F(SQLiteRegistry, OpensInEachLocation) {
    struct Case {
        const char* location;  // "" = none given
        fs::path folder;
    } cases[] = {
        {"", documents()},
        {"docs", documents()},
        {"libs", library()},
        {"nosync", library() / "LocalDatabase"},
    };
    // Gives each case its own name, db0.sqlite to db3.sqlite. The registry knows names, not
    // folders, so a repeated name would be refused as already open.
    int n = 0;
    for (const auto& c : cases) {
        const std::string name = "db" + std::to_string(n++) + ".sqlite";
        CapturedLog log;
        Json options{{"name", name}};
        // For the first case the key is left out altogether, which has to lead to the same folder
        // as "docs".
        if (*c.location != '\0') {
            options["dblocation"] = c.location;
        }
        auto result = call("open", options);
        EXPECT_EQ(result.status, ORVCommandStatus_OK) << c.location;
        EXPECT_EQ(messageText(result), "Database opened");
        EXPECT_FALSE(result.keepCallback);
        EXPECT_TRUE(fs::exists(c.folder / name)) << c.location;
        EXPECT_TRUE(hasDiagnostic(log, kOpenNow, "open full db path: " + (c.folder / name).string()));
        EXPECT_TRUE(plugin->openDBs.objectForKey(name).has_value());
    }
}

TEST_F(SQLiteRegistry, OpenRefusesMissingNamesAndUnknownLocations) {
    const Json cases[] = {
        Json::object(),                                   // no name
        Json{{"name", nullptr}},                          // null name
        Json{{"name", 42}},                               // not a string
        Json{{"name", "x.db"}, {"dblocation", "cloud"}},  // unknown location
        Json{{"name", "x.db"}, {"dblocation", 1}},        // location not a string
        Json("x.db"),                                     // options not a dictionary
        Json::array({"x.db"}),
    };
    for (const Json& options : cases) {
        // A new capture per case, so an earlier case's message cannot satisfy the check below.
        CapturedLog log;
        auto result = call("open", options);
        EXPECT_EQ(result.status, ORVCommandStatus_ERROR) << options.dump();
        EXPECT_EQ(messageText(result), "INTERNAL PLUGIN ERROR: open with database name missing")
            << options.dump();
        EXPECT_TRUE(log.contains("INTERNAL PLUGIN ERROR (NOT EXPECTED): open with database name missing"));
    }
    EXPECT_EQ(plugin->openDBs.count(), 0u);
    // Two of the cases name x.db with a bad location. Those must fail and not fall back to the
    // default folder, where the file would appear.
    EXPECT_FALSE(fs::exists(documents() / "x.db"));
    // No options at all.
    EXPECT_EQ(messageText(callWithArguments("open", Json::array())),
              "INTERNAL PLUGIN ERROR: open with database name missing");
}

TEST_F(SQLiteRegistry, SecondOpenOfANameFailsAndLeavesTheFirstUsable) {
    openOk("shared.db");
    sqlOk("shared.db", "CREATE TABLE t (x)");
    CapturedLog log;
    // The registry is keyed by name alone: another location does not make it another database.
    for (const char* location : {"docs", "libs"}) {
        auto again = call("open", Json{{"name", "shared.db"}, {"dblocation", location}});
        EXPECT_EQ(again.status, ORVCommandStatus_ERROR);
        EXPECT_EQ(messageText(again), "INTERNAL PLUGIN ERROR: database already open");
    }
    // The line gives the path the refused request would have used, in Library, although the open
    // database of that name lies in Documents.
    EXPECT_TRUE(log.contains("INTERNAL PLUGIN ERROR: database already open for db name: " +
                             (library() / "shared.db").string() + " (db file name: shared.db)"));
    // The refusal comes before any file is made in the other location.
    EXPECT_FALSE(fs::exists(library() / "shared.db"));
    EXPECT_EQ(sqlOk("shared.db", "INSERT INTO t VALUES (1)")["rowsAffected"], 1);
}

TEST_F(SQLiteRegistry, FilesThatCannotBeOpenedAreNotRegistered) {
    dir.write("Documents/notes.txt",
              "This is a text file, not a database. It is long enough to have a header.");
    auto notDb = call("open", Json{{"name", "notes.txt"}});
    EXPECT_EQ(notDb.status, ORVCommandStatus_ERROR);
    // SQLite does not read the file when it opens it, so the wrong content is noticed only at the
    // first access. That explains why this message differs from the one for a missing folder
    // below.
    EXPECT_EQ(messageText(notDb), "Unable to open DB with key");

    auto noFolder = call("open", Json{{"name", "missing/folder.db"}});
    EXPECT_EQ(messageText(noFolder), "Unable to open DB");

    EXPECT_EQ(plugin->openDBs.count(), 0u);
    // The failed attempt did get as far as opening the file, so its connection must be closed
    // again and not merely left unregistered.
    EXPECT_EQ(openDescriptorsOn(documents() / "notes.txt"), 0);
    EXPECT_EQ(messageText(sql("notes.txt", "SELECT 1")),
              "INTERNAL PLUGIN ERROR: No such database, you must open it first");
    // The page may retry once the file is a database.
    fs::remove(documents() / "notes.txt");
    // Also shows that the failed attempt left no entry behind, which would answer "already open".
    openOk("notes.txt");
}

TEST_F(SQLiteRegistry, CloseReleasesTheConnection) {
    openOk("c.db");
    // Sets the starting point: one descriptor now makes the 0 after the close meaningful.
    EXPECT_EQ(openDescriptorsOn(documents() / "c.db"), 1);
    CapturedLog log;
    auto closed = call("close", Json{{"path", "c.db"}});
    EXPECT_EQ(closed.status, ORVCommandStatus_OK);
    EXPECT_EQ(messageText(closed), "DB closed");
    EXPECT_TRUE(hasDiagnostic(log, kCloseNow, "close db name: c.db"));
    EXPECT_EQ(openDescriptorsOn(documents() / "c.db"), 0);
    EXPECT_EQ(messageText(sql("c.db", "SELECT 1")),
              "INTERNAL PLUGIN ERROR: No such database, you must open it first");

    // A database closed earlier and a name never seen must get the same answer, because closing
    // leaves no trace in the registry.
    for (int attempt = 0; attempt < 2; ++attempt) {  // closed, then never opened at all
        auto again = call("close", Json{{"path", attempt == 0 ? "c.db" : "never.db"}});
        EXPECT_EQ(again.status, ORVCommandStatus_ERROR);
        EXPECT_EQ(messageText(again), "INTERNAL PLUGIN ERROR: Specified db was not open");
    }
    EXPECT_TRUE(hasDiagnostic(log, kCloseNow, "close: db name was not open: c.db"));

    // No path, a path that is not a string, and options that are not an object share one answer.
    for (const Json& options : {Json::object(), Json{{"path", 7}}, Json("c.db")}) {
        EXPECT_EQ(messageText(call("close", options)),
                  "INTERNAL PLUGIN ERROR: You must specify database path");
    }
    EXPECT_TRUE(hasDiagnostic(log, kCloseNow, "No db name specified for close"));
    openOk("c.db");  // reopens
}

TEST_F(SQLiteRegistry, DeleteClosesAndRemovesTheDatabase) {
    openOk("d.db", "libs");
    sqlOk("d.db", "CREATE TABLE t (x)");
    // A stale journal next to the file would be replayed into a new database of the same name.
    dir.write("Library/d.db-journal", "stale");
    CapturedLog log;
    // The database is still open here, so delete has to close it first. The location is repeated
    // because the file is looked up from the path and dblocation given in this call.
    auto deleted = call("delete", Json{{"path", "d.db"}, {"dblocation", "libs"}});
    EXPECT_EQ(deleted.status, ORVCommandStatus_OK);
    EXPECT_EQ(messageText(deleted), "DB deleted");
    EXPECT_TRUE(hasDiagnostic(log, kDeleteNow, "delete full db path: " + (library() / "d.db").string()));
    EXPECT_FALSE(fs::exists(library() / "d.db"));
    // Removing the database file alone would not do; the journal beside it has to go as well.
    EXPECT_FALSE(fs::exists(library() / "d.db-journal"));
    EXPECT_EQ(plugin->openDBs.count(), 0u);
    EXPECT_EQ(messageText(sql("d.db", "SELECT 1")),
              "INTERNAL PLUGIN ERROR: No such database, you must open it first");

    // Opening the name again gives a new, empty database.
    openOk("d.db", "libs");
    // No schema entries: table t from the deleted file has not come back.
    EXPECT_EQ(sqlOk("d.db", "SELECT count(*) AS n FROM sqlite_master")["rows"][0]["n"], 0);
}

TEST_F(SQLiteRegistry, DeleteOfAMissingFileLeavesTheRegistryAlone) {
    openOk("kept.db");
    CapturedLog log;
    // Registered under "docs", asked to delete in "libs", where there is no such file.
    auto missing = call("delete", Json{{"path", "kept.db"}, {"dblocation", "libs"}});
    EXPECT_EQ(missing.status, ORVCommandStatus_ERROR);
    EXPECT_EQ(messageText(missing), "The database does not exist on that path");
    EXPECT_TRUE(
        hasDiagnostic(log, kDeleteNow, "delete: db was not found: " + (library() / "kept.db").string()));
    // An unknown location yields no path at all. The answer is the same as for a missing file, and
    // the log prints (null) in place of the path.
    EXPECT_EQ(messageText(call("delete", Json{{"path", "kept.db"}, {"dblocation", "elsewhere"}})),
              "The database does not exist on that path");
    EXPECT_TRUE(hasDiagnostic(log, kDeleteNow, "delete: db was not found: (null)"));
    // The connection still works, so the file check must come before the connection is closed and
    // taken out of the registry.
    EXPECT_EQ(sqlOk("kept.db", "SELECT 1 AS one")["rows"][0]["one"], 1);

    for (const Json& options : {Json::object(), Json{{"path", false}}}) {
        EXPECT_EQ(messageText(call("delete", options)),
                  "INTERNAL PLUGIN ERROR: You must specify database path");
    }
    EXPECT_TRUE(hasDiagnostic(log, kDeleteNow, "No db name specified for delete"));
}

TEST_F(SQLiteRegistry, NamesThatLeaveTheirLocationAreRefused) {
    TempDir outside;
    // Three ways out through links: a folder link to an absolute path, a file link that climbs by
    // itself, and a folder link to the parent directory.
    fs::create_symlink(outside.path(), documents() / "link");
    fs::create_symlink("../victim.db", documents() / "climb.db");
    fs::create_symlink("..", documents() / "up");
    // Links to files outside that do not exist (yet): opening must not create them.
    fs::create_symlink(outside / "absent.db", documents() / "dangle.db");
    fs::create_symlink("../absent.db", documents() / "dangle-relative.db");
    const fs::path victim = dir / "victim.db";  // beside Documents, outside every location
    // Known content, so that an overwrite or a deletion shows in the comparison after the loop.
    std::ofstream(victim) << "precious";
    // Cut off at the NUL, this name would be a harmless a.db; as a whole it climbs out. It has to
    // be refused outright, and a check below makes sure that no a.db was created.
    const std::string nulName = std::string("a.db") + '\0' + "/../../../victim.db";
    const std::string names[] = {
        "../victim.db",
        "../../victim.db",
        "sub/../../victim.db",
        victim.string(),  // absolute
        (dir / "new.db").string(),
        "link/escape.db",  // a link inside that points out
        "up/victim.db",    // a relative link that climbs out
        "climb.db",        // the name itself a link that climbs out
        "dangle.db",       // a link to an absent file outside
        "dangle-relative.db",
        "",
        ".",
        nulName,
    };
    for (const std::string& name : names) {
        // Each name is tried with both actions, since delete could do damage outside just as open
        // could. The answers are the ordinary ones for a missing name and a missing file.
        auto opened = call("open", Json{{"name", name}});
        EXPECT_EQ(opened.status, ORVCommandStatus_ERROR) << name;
        EXPECT_EQ(messageText(opened), "INTERNAL PLUGIN ERROR: open with database name missing") << name;
        auto deleted = call("delete", Json{{"path", name}});
        EXPECT_EQ(deleted.status, ORVCommandStatus_ERROR) << name;
        EXPECT_EQ(messageText(deleted), "The database does not exist on that path") << name;
    }
    EXPECT_EQ(readFile(victim), "precious");
    // Neither escape.db, through the folder link, nor absent.db, through the dangling link, may
    // have been created there.
    EXPECT_TRUE(fs::is_empty(outside.path()));
    EXPECT_FALSE(fs::exists(documents() / "a.db"));
    EXPECT_FALSE(fs::exists(dir / "new.db"));
    EXPECT_FALSE(fs::exists(dir / "absent.db"));
    EXPECT_EQ(plugin->openDBs.count(), 0u);
    // SQLite itself follows no link, not even one that stays inside.
    fs::create_symlink("absent-inside.db", documents() / "dangle-inside.db");
    // The link's target stays inside Documents, so the name passes the location check and the
    // refusal comes later, with the message of a failed open.
    EXPECT_EQ(messageText(call("open", Json{{"name", "dangle-inside.db"}})), "Unable to open DB");
    EXPECT_FALSE(fs::exists(documents() / "absent-inside.db"));
    // The name "." stands for the folder itself, so the delete tried with it must not have removed
    // Documents.
    EXPECT_TRUE(fs::is_directory(documents()));

    // Names with folders that stay inside are fine.
    fs::create_directories(documents() / "sub");
    openOk("sub/inner.db");
    // Going up is allowed as long as the result stays inside: this resolves to flat.db directly in
    // Documents.
    openOk("sub/../flat.db");
    EXPECT_TRUE(fs::exists(documents() / "sub" / "inner.db"));
    EXPECT_TRUE(fs::exists(documents() / "flat.db"));
}

TEST_F(SQLiteRegistry, ALinkSwappedInWhileDatabasesOpenNeverLeadsOut) {
    TempDir outside;
    // A file with the requested name waits outside, so following the link at the wrong moment
    // would open or delete this one.
    std::ofstream(outside / "swapped.db") << "precious";
    fs::create_directories(documents() / "sub");
    test::LinkSwapper swapper(documents() / "swap", "sub", outside.path());
    int opened = 0;
    // Whether a single open succeeds depends on timing, so its status is not asserted; what counts
    // is the state of the outside folder at the end.
    for (int i = 0; i < 200; ++i) {
        const auto result = call("open", Json{{"name", "swap/swapped.db"}});
        if (result.status == ORVCommandStatus_OK) {
            ++opened;
            // Closed at once, otherwise the next round's open would be refused because the name is
            // still registered.
            call("close", Json{{"path", "swap/swapped.db"}});
        }
        // Runs whether or not the open succeeded, so delete also gets its chances to meet the link
        // in either state.
        call("delete", Json{{"path", "swap/swapped.db"}});
    }
    // Without at least one swap the remaining checks would pass without having tested anything.
    EXPECT_GT(swapper.swaps(), 0);
    EXPECT_EQ(readFile(outside / "swapped.db"), "precious");
    // Exactly one entry, swapped.db itself. A journal or a database created through the link would
    // add another.
    EXPECT_EQ(std::distance(fs::directory_iterator(outside.path()), fs::directory_iterator()), 1);
}

TEST_F(SQLiteRegistry, SynchronousFormsAnswerBeforeReturning) {
    // The three steps build on each other: closeNow needs the connection openNow made, and
    // deleteNow the file that closing leaves in place.
    for (const auto& [action, options, expected] : {
             std::tuple{"openNow", Json{{"name", "now.db"}}, "Database opened"},
             std::tuple{"closeNow", Json{{"path", "now.db"}}, "DB closed"},
             std::tuple{"deleteNow", Json{{"path", "now.db"}}, "DB deleted"},
         }) {
        // Drops the previous step's answer, so the count of one below belongs to this action.
        delegate->clear();
        ASSERT_TRUE(runAction(*plugin, action, Json::array({options}), "cb"));
        auto results = delegate->results();  // no waiting
        ASSERT_EQ(results.size(), 1u) << action;
        EXPECT_EQ(results[0].status, ORVCommandStatus_OK) << action;
        EXPECT_EQ(results[0].message, Json(expected));
        EXPECT_TRUE(results[0].onMainThread);
    }
}

TEST_F(SQLiteRegistry, EchoAnswersTheValueUnchanged) {
    CapturedLog log;
    auto echoed = call("echoStringValue", Json{{"value", "héllo \"there\""}});
    EXPECT_EQ(echoed.status, ORVCommandStatus_OK);
    EXPECT_EQ(echoed.message, Json("héllo \"there\""));
    EXPECT_TRUE(echoed.onMainThread);
    EXPECT_TRUE(hasDiagnostic(log, "-[SQLitePlugin echoStringValue:]", "echo string value: héllo \"there\""));
}

TEST_F(SQLiteRegistry, ConnectionsHaveTheSettingsOfTheLibraryBuildAndNoWayOut) {
    openOk("cfg.db");
    EXPECT_EQ(sqlOk("cfg.db", "PRAGMA synchronous")["rows"][0]["synchronous"], 3);  // EXTRA
    EXPECT_EQ(sqlOk("cfg.db", "PRAGMA temp_store")["rows"][0]["temp_store"], 2);    // MEMORY
    EXPECT_EQ(sqlOk("cfg.db", "PRAGMA page_size")["rows"][0]["page_size"], 4096);

    // No extension loading.
    auto extension = sql("cfg.db", "SELECT load_extension('/nonexistent/libx')");
    EXPECT_EQ(extension.status, ORVCommandStatus_ERROR);
    EXPECT_EQ(extension.message.value_or(Json())["message"], "not authorized");

    // No other files reachable through SQL: ATTACH and VACUUM INTO are refused.
    sqlOk("cfg.db", "CREATE TABLE t (x)");
    sqlOk("cfg.db", "INSERT INTO t VALUES (?)", {"data"});
    const fs::path attached = dir / "attached.db";
    const fs::path copy = dir / "copy.db";
    // ATTACH is refused when compiled; VACUUM INTO when it tries to attach its target.
    const std::pair<std::string, const char*> refusals[] = {
        {"ATTACH DATABASE '" + attached.string() + "' AS other", "not authorized"},
        {"ATTACH '" + documents().string() + "/sibling.db' AS other", "not authorized"},
        {"VACUUM INTO '" + copy.string() + "'", "authorization denied"},
        {"VACUUM main INTO '" + copy.string() + "'", "authorization denied"},
    };
    for (const auto& [text, message] : refusals) {
        auto refused = sql("cfg.db", text);
        EXPECT_EQ(refused.status, ORVCommandStatus_ERROR) << text;
        EXPECT_EQ(refused.message.value_or(Json())["message"], message) << text;
    }
    // An error answer alone would not prove that nothing was written, so the targets are checked
    // on disk too.
    EXPECT_FALSE(fs::exists(attached));
    EXPECT_FALSE(fs::exists(copy));
    EXPECT_FALSE(fs::exists(documents() / "sibling.db"));
    // A plain VACUUM still works, and so does the connection.
    sqlOk("cfg.db", "VACUUM");
    // SQLite attaches a temporary database of its own during a plain VACUUM, so refusing every
    // attach without exception would break this. The row shows that the content survived.
    EXPECT_EQ(sqlOk("cfg.db", "SELECT x FROM t")["rows"], Json::array({{{"x", "data"}}}));
}

TEST_F(SQLiteRegistry, TeardownClosesEveryConnection) {
    openOk("a.db");
    openOk("b.db", "libs");
    // Shows that the connection really holds a descriptor, so that the 0 after teardown means it
    // was released.
    ASSERT_EQ(openDescriptorsOn(documents() / "a.db"), 1);
    plugin.reset();
    // The descriptors are counted once the background work has finished, so that a close still
    // under way is not taken for a connection left open.
    BackgroundQueue::waitUntilIdle();
    EXPECT_EQ(openDescriptorsOn(documents() / "a.db"), 0);
    EXPECT_EQ(openDescriptorsOn(library() / "b.db"), 0);
}

}  // namespace
}  // namespace orv::test
