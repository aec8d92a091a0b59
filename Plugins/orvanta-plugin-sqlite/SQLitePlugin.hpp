#pragma once
// SQLite databases for the page: named database files in one of three storage locations of the data
// container ("docs" = Documents, "libs" = Library, "nosync" = Library/LocalDatabase), opened, run in
// batches of statements, closed and deleted.
//
// Threads. Every piece of work on one database name (open, statements, close, delete) runs on that
// name's serial queue, one at a time and in the order it was asked for, whichever action brought it:
// two batches never interleave, and a close or delete runs only after the work queued before it. The
// background actions queue their work and return; the synchronous ones ("...Now", executeSql) wait
// for their turn on the calling thread.

#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "OrvantaLib/Classes/Public/ORVPlugin.hpp"
#include "Platform/Core/Dispatch.hpp"
#include "Platform/Core/Result.hpp"
#include "Plugins/orvanta-plugin-sqlite/CustomZEPTAThreadSafeMutableDictionary.hpp"

struct sqlite3;
struct sqlite3_stmt;

class SQLitePlugin : public ORVPlugin {
    ORV_PLUGIN_CLASS(SQLitePlugin)

  public:
    // One open database connection. Used only from its name's queue; closed (sqlite3_close_v2) by
    // close() or, at the latest, when the last reference goes.
    class Connection {
      public:
        explicit Connection(sqlite3* handle) : handle_(handle) {}
        ~Connection() { close(); }
        Connection(const Connection&) = delete;
        Connection& operator=(const Connection&) = delete;
        sqlite3* handle() const { return handle_; }
        void close();

      private:
        sqlite3* handle_;
    };

    SQLitePlugin();
    ~SQLitePlugin() override;

    void pluginInitialize() override;

    // Page actions; argument 0 is one options dictionary.
    void open(const ORVInvokedUrlCommand& command);
    void close(const ORVInvokedUrlCommand& command);
    void delete_(const ORVInvokedUrlCommand& command);  // the action "delete"
    void openNow(const ORVInvokedUrlCommand& command);
    void closeNow(const ORVInvokedUrlCommand& command);
    void deleteNow(const ORVInvokedUrlCommand& command);
    void echoStringValue(const ORVInvokedUrlCommand& command);
    void backgroundExecuteSqlBatch(const ORVInvokedUrlCommand& command);
    void executeSqlBatchNow(const ORVInvokedUrlCommand& command);
    void executeSql(const ORVInvokedUrlCommand& command);

    // The file of database `dbFile` in location `atkey`: absent when the name is absent, the location
    // unknown, or the name would leave the location's folder (absolute, "..", a link pointing out).
    std::optional<std::filesystem::path> getDBPath(const std::optional<std::string>& dbFile,
                                                   const std::string& atkey) const;
    // Runs one statement record against the database named by `dbargs` "dbname", after the work
    // already queued on that database. Not to be called from that database's queue.
    ORVPluginResult executeSqlWithDict(const orv::Json& dict, const orv::Json& dbargs);

    // Binds one "params" element at a 1-based index; answers the engine's result code.
    static int bindStatement(sqlite3_stmt* statement, const orv::Json& arg, int atIndex);
    // {"code": mapped sqlite3_errcode, "message": sqlite3_errmsg} of a connection.
    static orv::Json captureSQLiteErrorFromDb(sqlite3* db);
    // Engine result code -> Web SQL error code (1 -> 5, 13 -> 4, 19 -> 6, anything else -> 0).
    static int mapSQLiteErrorCode(int code);

    // Open connections by the name the page gave at open.
    CustomZEPTAThreadSafeMutableDictionary<std::string, std::shared_ptr<Connection>> openDBs;
    // Location key -> folder. Written by pluginInitialize only.
    std::map<std::string, std::filesystem::path> appDBPaths;

  private:
    // The serial queue of one database name, with the number of tasks queued on it; the entry is
    // dropped when that number returns to 0 (a fresh queue then keeps the order just as well).
    struct NameQueue {
        orv::SerialQueue queue;
        std::size_t pending = 0;
    };

    std::shared_ptr<SQLitePlugin> self();
    // Runs `work` on the queue of database `name` and sends its answer to `callbackId`. With `wait`
    // the caller blocks until the answer is sent (the synchronous actions), otherwise it returns at once.
    void runForDatabase(const std::string& name, std::function<ORVPluginResult()> work,
                        const std::optional<std::string>& callbackId, bool wait);
    void runOnQueue(const std::string& name, orv::Task task, bool wait);
    // As runForDatabase, for requests that name no database: answered from the background queue, or at
    // once when `wait` is set.
    void runWithoutDatabase(std::function<ORVPluginResult()> work,
                            const std::optional<std::string>& callbackId, bool wait);

    void dispatchOpen(const ORVInvokedUrlCommand& command, bool wait);
    void dispatchClose(const ORVInvokedUrlCommand& command, bool wait);
    void dispatchDelete(const ORVInvokedUrlCommand& command, bool wait);
    void dispatchBatch(const ORVInvokedUrlCommand& command, bool wait);

    // The outcome of one statement: done (its message written as text), or the message of an ERROR
    // answer.
    using Outcome = orv::Result<void, orv::Json>;
    class StatementCache;

    // Checks that the library is thread-safe and has FTS3 (with parenthesis syntax), FTS4 and R*Tree.
    void checkLibrary();

    // The work itself; each runs on the queue of the database it names.
    ORVPluginResult openDatabase(const orv::Json& options);
    ORVPluginResult closeDatabase(const orv::Json& options);
    ORVPluginResult deleteDatabase(const orv::Json& options);
    ORVPluginResult runBatch(const orv::Json& options);
    // A statement's answer: on success its message's JSON text is appended to `out`, which an
    // error leaves as it was.
    Outcome runStatement(const orv::Json& dict, const orv::Json& dbargs, std::string& out,
                         StatementCache* cache = nullptr);
    // Runs the first statement of `sql`; `cache` (when given) keeps the compiled statement for the
    // same text later in the batch.
    static Outcome runOnConnection(sqlite3* db, const std::string& sql, const orv::Json* params,
                                   std::string& out, StatementCache* cache = nullptr);

    bool threadSafeLibrary_ = true;
    std::mutex openLock_;  // held from the "already open" check until the new connection is registered
    std::mutex queuesMutex_;
    std::unordered_map<std::string, std::shared_ptr<NameQueue>> queues_;  // guarded by queuesMutex_
};
