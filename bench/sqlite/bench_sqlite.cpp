// 100,000 rows written in one transaction and read back, through the SQL plugin's batch path (the
// action called as the command queue calls it, the answer serialised as the command delegate does)
// beside the floor: the same statements through the SQLite C API directly.
//
//   bench_sqlite [runs] [rows]     (defaults: 5 runs, 100000 rows; medians are printed)
//   bench_sqlite --growth          one SELECT answer of 1,000 / 100,000 / 1,000,000 rows: CPU time per
//                                  row and the peak memory the answer added to the process

#include <sqlite3.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "OrvantaLib/Classes/Public/ORVCommandDelegate.hpp"
#include "OrvantaLib/Classes/Public/ORVInvokedUrlCommand.hpp"
#include "OrvantaLib/Classes/Public/ORVPlugin.hpp"
#include "Platform/Core/DataContainer.hpp"
#include "Platform/Core/Dispatch.hpp"
#include "Platform/Core/Json.hpp"
#include "Platform/Core/Log.hpp"
#include "Platform/Core/RunLoop.hpp"
#include "bench/PeakMemory.hpp"
#include "bench/Ratios.hpp"

namespace fs = std::filesystem;
using orv::Json;

namespace {

const char* const kInsertSql = "INSERT INTO t (id, name, value) VALUES (?, ?, ?)";
const char* const kSelectSql = "SELECT id, name, value FROM t";

// CPU time of the whole process (every thread): on a shared machine the wall clock mostly measures
// how long other programs kept the cores; while one side runs, the process does nothing else.
double now() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Answers the way the real command delegate does up to the page: the result is serialised with
// appendArgumentsAsJSON() into the callback script text, on the thread that sent it.
class SerialisingDelegate : public ORVCommandDelegate {
  public:
    std::optional<fs::path> pathForResource(const std::string&) override { return std::nullopt; }
    std::shared_ptr<ORVPlugin> getCommandInstance(const std::string&) override { return nullptr; }
    void sendPluginResult(const ORVPluginResult& result,
                          const std::optional<std::string>& callbackId) override {
        const double start = now();
        std::string script = "orvanta.nativeCallbacks([[\"" + callbackId.value_or("") + "\"," +
                             std::to_string(result.status()) + ",";
        result.appendArgumentsAsJSON(script);
        script += result.keepCallback() ? ",1]])" : ",0]])";
        const double serialised = now() - start;
        {
            std::lock_guard lock(mutex_);
            serialiseSeconds_ = serialised;
            status_ = result.status();
            script_ = std::move(script);
            answered_ = true;
        }
        changed_.notify_all();
    }
    void evalJs(const std::string&) override {}
    void evalJs(const std::string&, bool) override {}
    void runInBackground(orv::Task block) override { orv::BackgroundQueue::dispatch(std::move(block)); }
    std::string userAgent() override { return "bench"; }
    const ORVSettings& settings() override { return settings_; }
    ORVUrlTransformer urlTransformer() const override { return nullptr; }
    void setUrlTransformer(ORVUrlTransformer) override {}

    void reset() {
        std::lock_guard lock(mutex_);
        answered_ = false;
        script_.clear();
    }
    // Waits for the answer; its status and the length of its script.
    std::pair<int, std::size_t> wait() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return answered_; });
        return {status_, script_.size()};
    }
    std::string script() {
        std::lock_guard lock(mutex_);
        return script_;
    }
    // Time spent serialising the last answer.
    double serialiseSeconds() {
        std::lock_guard lock(mutex_);
        return serialiseSeconds_;
    }

  private:
    ORVSettings settings_ = Json::object();
    std::mutex mutex_;
    std::condition_variable changed_;
    bool answered_ = false;
    int status_ = 0;
    std::string script_;
    double serialiseSeconds_ = 0;
};

// The page's command for a batch, as JSON text (what arrives over the bridge).
std::string insertCommandText(int rows) {
    Json executes = Json::array({{{"sql", "BEGIN"}}});
    for (int i = 0; i < rows; ++i) {
        executes.push_back({{"sql", kInsertSql}, {"params", {i, "name-" + std::to_string(i), i * 0.5}}});
    }
    executes.push_back({{"sql", "COMMIT"}});
    Json options{{"dbargs", {{"dbname", "bench.db"}}}, {"executes", std::move(executes)}};
    return Json::array({"SQLitePlugin1", "SQLitePlugin", "backgroundExecuteSqlBatch", Json::array({options})})
        .dump();
}

std::string selectCommandText() {
    Json options{{"dbargs", {{"dbname", "bench.db"}}}, {"executes", {{{"sql", kSelectSql}}}}};
    return Json::array({"SQLitePlugin2", "SQLitePlugin", "backgroundExecuteSqlBatch", Json::array({options})})
        .dump();
}

struct Plugin {
    std::shared_ptr<SerialisingDelegate> delegate = std::make_shared<SerialisingDelegate>();
    std::shared_ptr<ORVPlugin> plugin;

    Plugin() {
        plugin = ORVPluginFactory::shared().create("SQLitePlugin");
        plugin->setContext(ORVHostContext::ofProcess());  // the instances this program set up
        plugin->initWithWebViewEngine(nullptr);
        plugin->wire({}, delegate);
        plugin->pluginInitialize();
    }
    // Runs an action as the command queue does and waits for its serialised answer, and for the
    // plugin to have released the answer's values (their freeing is part of the cost).
    std::pair<int, std::size_t> run(const ORVInvokedUrlCommand& command) {
        delegate->reset();
        plugin->invokeAction(command.methodName(), command);
        auto answer = delegate->wait();
        orv::BackgroundQueue::waitUntilIdle();
        return answer;
    }
    void runNow(const std::string& action, Json options) {
        ORVInvokedUrlCommand command(Json::array({std::move(options)}), "setup", "SQLitePlugin", action);
        auto [status, size] = run(command);
        if (status != 1) {
            std::fprintf(stderr, "setup %s failed: %s\n", action.c_str(), delegate->script().c_str());
            std::exit(1);
        }
    }
    void sql(const std::string& text) {
        runNow("executeSqlBatchNow",
               Json{{"dbargs", {{"dbname", "bench.db"}}}, {"executes", {{{"sql", text}}}}});
    }
};

sqlite3* openFloor(const fs::path& file) {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) !=
        SQLITE_OK) {
        std::fprintf(stderr, "cannot open %s\n", file.c_str());
        std::exit(1);
    }
    sqlite3_exec(db, "PRAGMA synchronous=EXTRA; PRAGMA temp_store=MEMORY;", nullptr, nullptr, nullptr);
    sqlite3_exec(db, "CREATE TABLE t (id INTEGER, name TEXT, value REAL)", nullptr, nullptr, nullptr);
    return db;
}

void exec(sqlite3* db, const char* sql) {
    if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) {
        std::fprintf(stderr, "%s: %s\n", sql, sqlite3_errmsg(db));
        std::exit(1);
    }
}

// The floor's insert: every statement compiled, bound, stepped and finalised, as the plugin does.
void floorInsert(sqlite3* db, int rows, bool prepareOnce) {
    exec(db, "BEGIN");
    sqlite3_stmt* kept = nullptr;
    if (prepareOnce) {
        sqlite3_prepare_v2(db, kInsertSql, -1, &kept, nullptr);
    }
    for (int i = 0; i < rows; ++i) {
        sqlite3_stmt* statement = kept;
        if (!prepareOnce) {
            sqlite3_prepare_v2(db, kInsertSql, -1, &statement, nullptr);
        }
        const std::string name = "name-" + std::to_string(i);
        sqlite3_bind_int64(statement, 1, i);
        sqlite3_bind_text(statement, 2, name.data(), static_cast<int>(name.size()), SQLITE_TRANSIENT);
        sqlite3_bind_double(statement, 3, i * 0.5);
        if (sqlite3_step(statement) != SQLITE_DONE) {
            std::fprintf(stderr, "insert: %s\n", sqlite3_errmsg(db));
            std::exit(1);
        }
        if (prepareOnce) {
            sqlite3_reset(statement);
        } else {
            sqlite3_finalize(statement);
        }
    }
    sqlite3_finalize(kept);
    exec(db, "COMMIT");
}

// The floor's read: every column of every row fetched by its type.
std::size_t floorSelect(sqlite3* db) {
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(db, kSelectSql, -1, &statement, nullptr);
    std::size_t checksum = 0;
    while (sqlite3_step(statement) == SQLITE_ROW) {
        checksum += static_cast<std::size_t>(sqlite3_column_int64(statement, 0));
        checksum += static_cast<std::size_t>(sqlite3_column_bytes(statement, 1));
        checksum += sqlite3_column_text(statement, 1)[0];
        checksum += static_cast<std::size_t>(sqlite3_column_double(statement, 2));
    }
    sqlite3_finalize(statement);
    return checksum;
}

// Minor page faults of the process so far.
long faults() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_minflt;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

int growth() {
    std::printf("SQLite %s, one SELECT through the plugin (answer serialised into the callback script)\n",
                sqlite3_libversion());
    std::printf("%10s %12s %14s %14s %16s\n", "rows", "CPU ms", "ns per row", "answer MB", "peak added MiB");
    Plugin bench;
    bench.runNow("openNow", Json{{"name", "bench.db"}});
    bench.sql("CREATE TABLE t (id INTEGER, name TEXT, value REAL)");
    for (const int rows : {1000, 100000, 1000000}) {
        bench.sql("DELETE FROM t");
        bench.sql("WITH RECURSIVE c(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM c WHERE i < " +
                  std::to_string(rows - 1) + ") INSERT INTO t SELECT i, 'name-' || i, i * 0.5 FROM c");
        auto command = ORVInvokedUrlCommand::commandFromJson(Json::parse(selectCommandText()));
        orv::BackgroundQueue::waitUntilIdle();
        double seconds = 0;
        std::pair<int, std::size_t> answer;
        const double peak = orv::bench::peakAddedMiB([&] {
            const double start = now();
            answer = bench.run(*command);
            seconds = now() - start;
        });
        const auto [status, size] = answer;
        if (status != 1) {
            std::fprintf(stderr, "growth: the SELECT failed\n");
            return 1;
        }
        std::printf("%10d %12.1f %14.0f %14.1f %16.1f\n", rows, seconds * 1000, seconds * 1e9 / rows,
                    size / 1e6, peak);
        bench.delegate->reset();
    }
    return 0;
}

void report(const char* what, int rows, double pluginSeconds, double floorSeconds) {
    std::printf("%-34s plugin %10.0f rows/s   floor %10.0f rows/s   ratio %.2fx\n", what,
                rows / pluginSeconds, rows / floorSeconds, pluginSeconds / floorSeconds);
}

}  // namespace

int main(int argc, char** argv) {
    const bool growthOnly = argc > 1 && std::strcmp(argv[1], "--growth") == 0;
    const int runs = argc > 1 && !growthOnly ? std::max(1, std::atoi(argv[1])) : 5;
    const int rows = argc > 2 ? std::max(1, std::atoi(argv[2])) : 100000;
    orv::MainLoop::attachToCurrentThread();
    orv::setLogSink([](std::string_view) {});  // the plugin's diagnostics are not part of the figure

    char pattern[] = "/tmp/orv-bench-sqlite-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) {
        return 1;
    }
    const fs::path root = pattern;
    orv::DataContainer::setCurrent(std::make_shared<orv::DataContainer>(root));
    if (growthOnly) {
        const int status = growth();
        std::error_code ec;
        fs::remove_all(root, ec);
        return status;
    }

    std::vector<double> parse, copy, insert, select, floorIns, floorInsPrepared, floorSel;
    std::vector<double> insertSerialise, selectSerialise, insertFaults, selectFaults;
    std::size_t insertAnswer = 0;
    std::size_t selectAnswer = 0;
    {
        Plugin bench;
        bench.runNow("openNow", Json{{"name", "bench.db"}});
        bench.sql("CREATE TABLE t (id INTEGER, name TEXT, value REAL)");
        sqlite3* floorDb = openFloor(root / "Documents" / "floor.db");

        const std::string insertText = insertCommandText(rows);
        const std::string selectText = selectCommandText();
        for (int run = 0; run < runs; ++run) {
            bench.sql("DELETE FROM t");
            exec(floorDb, "DELETE FROM t");

            double start = now();
            // As the command queue reads a page's text: the bridge's parse of outside text.
            auto insertCommand = ORVInvokedUrlCommand::commandFromJson(*orv::parseJsonText(insertText));
            parse.push_back(now() - start);

            start = now();
            long firstFault = faults();
            auto [insertStatus, insertSize] = bench.run(*insertCommand);
            insertFaults.push_back(static_cast<double>(faults() - firstFault));
            insert.push_back(now() - start);
            insertSerialise.push_back(bench.delegate->serialiseSeconds());
            insertAnswer = insertSize;
            // The plugin keeps its own copy of a queued batch (the command itself goes when the action
            // returns): the cost of that copy, measured apart.
            start = now();
            Json kept = insertCommand->arguments()[0];
            copy.push_back(now() - start);
            auto selectCommand = ORVInvokedUrlCommand::commandFromJson(Json::parse(selectText));
            start = now();
            firstFault = faults();
            auto [selectStatus, selectSize] = bench.run(*selectCommand);
            selectFaults.push_back(static_cast<double>(faults() - firstFault));
            select.push_back(now() - start);
            selectSerialise.push_back(bench.delegate->serialiseSeconds());
            selectAnswer = selectSize;
            if (insertStatus != 1 || selectStatus != 1) {
                std::fprintf(stderr, "plugin batch failed\n");
                return 1;
            }

            start = now();
            floorInsert(floorDb, rows, false);
            floorIns.push_back(now() - start);
            start = now();
            const std::size_t checksum = floorSelect(floorDb);
            floorSel.push_back(now() - start);
            if (checksum == 0) {
                return 1;
            }
            exec(floorDb, "DELETE FROM t");
            start = now();
            floorInsert(floorDb, rows, true);
            floorInsPrepared.push_back(now() - start);
        }
        sqlite3_close_v2(floorDb);
    }
    orv::BackgroundQueue::waitUntilIdle();

    std::printf("SQLite %s, %d rows, median of %d runs, process CPU time\n", sqlite3_libversion(), rows,
                runs);
    report("insert, one transaction", rows, median(insert), median(floorIns));
    report("read back (one SELECT)", rows, median(select), median(floorSel));
    orv::bench::reportRatio("sql_read", median(select) / median(floorSel));
    report("insert + read back", rows, median(insert) + median(select), median(floorIns) + median(floorSel));
    const double insertGap = median(insert) - median(floorIns);
    const double selectGap = median(select) - median(floorSel);
    std::printf(
        "  insert: %.0f ms over the floor: %.0f ms copying the queued batch, %.0f ms serialising the "
        "answer,\n"
        "          %.0f ms the rest: the per-statement results, less what compiling the INSERT once saves\n",
        insertGap * 1000, median(copy) * 1000, median(insertSerialise) * 1000,
        (insertGap - median(copy) - median(insertSerialise)) * 1000);
    std::printf(
        "  read:   %.0f ms over the floor: %.0f ms serialising the answer, %.0f ms writing the rows as JSON\n"
        "          text from the statement\n",
        selectGap * 1000, median(selectSerialise) * 1000, (selectGap - median(selectSerialise)) * 1000);
    std::printf("  page faults (fresh heap pages for the answers' values): insert %.0f, read %.0f\n",
                median(insertFaults), median(selectFaults));
    // The plugin compiles a statement text repeated in a batch once: beside the floor that does so too.
    std::printf(
        "  floor with one prepared statement for the inserts: %.0f rows/s (plugin/this floor %.2fx)\n",
        rows / median(floorInsPrepared), median(insert) / median(floorInsPrepared));
    std::printf("  parsing the insert command's JSON (the command queue's part, not timed above): %.1f ms\n",
                median(parse) * 1000);
    std::printf("  answers: insert %.1f MB, read %.1f MB of callback script\n", insertAnswer / 1e6,
                selectAnswer / 1e6);

    std::error_code ec;
    fs::remove_all(root, ec);
    return 0;
}
