// Work on one database runs one piece at a time, in the order it was asked for.

#include <gtest/gtest.h>

#include <thread>

#include "tests/unit/sqlite/SQLiteTestSupport.hpp"

namespace orv::test {
namespace {

namespace fs = std::filesystem;

using SQLiteConcurrency = SQLiteTest;

// Checks that work on one database runs in the order it was requested, whether it comes from
// background actions, synchronous ones or several threads. Most requests go out through send,
// which returns an id without the answer, and await collects the answers later, so several pieces
// of work can be pending together. This helper and taggedTransaction build the batches; the tag
// and sequence number in the rows let a test read the actual order back from the table. Answers,
// files and open descriptors show what close, delete and competing opens did.
Json batchOptions(const std::string& db, Json executes) {
    return Json{{"dbargs", {{"dbname", db}}}, {"executes", std::move(executes)}};
}

// BEGIN, `rows` single-row inserts tagged `tag`, COMMIT.
Json taggedTransaction(int tag, int rows) {
    // BEGIN takes entry 0, so insert i answers at entry i + 1 and COMMIT at entry rows + 1. The
    // tests below index by this layout.
    Json executes = Json::array({stmt("BEGIN")});
    for (int i = 0; i < rows; ++i) {
        executes.push_back(stmt("INSERT INTO t (tag, seq) VALUES (?, ?)", {tag, i}));
    }
    executes.push_back(stmt("COMMIT"));
    return executes;
}

TEST_F(SQLiteConcurrency, BatchesOnOneDatabaseNeverInterleave) {
    openOk("c.db");
    sqlOk("c.db", "CREATE TABLE t (tag INTEGER, seq INTEGER)");
    // Background batches use tags 0 to 5; the synchronous one sent after them takes 6, so tags
    // rise in the order of sending.
    constexpr int kBackground = 6;
    constexpr int kRows = 150;
    std::vector<std::string> ids;
    for (int tag = 0; tag < kBackground; ++tag) {
        ids.push_back(send("backgroundExecuteSqlBatch", batchOptions("c.db", taggedTransaction(tag, kRows))));
    }
    // A synchronous batch from the main thread waits for its turn behind them.
    ids.push_back(send("executeSqlBatchNow", batchOptions("c.db", taggedTransaction(kBackground, kRows))));

    for (const std::string& id : ids) {
        auto result = await(id);
        ASSERT_EQ(result.status, ORVCommandStatus_OK);
        const Json& entries = *result.message;
        // 150 inserts plus BEGIN and COMMIT make 152 entries.
        ASSERT_EQ(entries.size(), static_cast<std::size_t>(kRows + 2));
        // The batch's own first id is the base, so this loop checks that the ids run without gaps;
        // the order between batches is checked from the table afterwards.
        const std::int64_t firstId = entries[1]["result"]["insertId"];
        for (std::size_t i = 0; i < entries.size(); ++i) {
            ASSERT_EQ(entries[i]["type"], "success") << id << " statement " << i << ": " << entries[i].dump();
            if (i >= 1 && i <= kRows) {
                // Counters are this batch's own: nothing from another batch slipped in between.
                EXPECT_EQ(entries[i]["result"]["rowsAffected"], 1);
                // Entry 1 must have firstId and entry 150 firstId + 149. An insert from another
                // batch in between would take an id and leave a gap.
                EXPECT_EQ(entries[i]["result"]["insertId"], firstId + static_cast<std::int64_t>(i) - 1);
            }
        }
    }
    // Rows of each batch are contiguous, and the batches ran in the order they were sent.
    auto rows = sqlOk("c.db", "SELECT tag FROM t ORDER BY rowid")["rows"];
    ASSERT_EQ(rows.size(), static_cast<std::size_t>((kBackground + 1) * kRows));
    for (std::size_t i = 0; i < rows.size(); ++i) {
        // Integer division gives the expected tag: rows 0 to 149 belong to batch 0, and rows 900
        // to 1049 to batch 6, the synchronous one.
        ASSERT_EQ(rows[i]["tag"], static_cast<int>(i / kRows)) << "row " << i;
    }
}

// C++ evaluates the elements of a braced list from left to right, so the sends below go out in the
// order written. A database is opened, filled, closed, queried while closed, reopened, read and
// deleted.
TEST_F(SQLiteConcurrency, WorkSentWithoutWaitingRunsInTheOrderSent) {
    // Nothing here waits for an answer before the next request.
    const std::string ids[] = {
        send("open", Json{{"name", "seq.db"}}),
        send("backgroundExecuteSqlBatch",
             batchOptions("seq.db", {stmt("CREATE TABLE t (x)"), stmt("INSERT INTO t VALUES ('first')")})),
        send("close", Json{{"path", "seq.db"}}),
        send("backgroundExecuteSqlBatch", batchOptions("seq.db", {stmt("SELECT 1")})),
        send("open", Json{{"name", "seq.db"}}),
        send("backgroundExecuteSqlBatch", batchOptions("seq.db", {stmt("SELECT x FROM t")})),
        send("delete", Json{{"path", "seq.db"}}),
    };
    EXPECT_EQ(await(ids[0]).message, Json("Database opened"));
    EXPECT_EQ(await(ids[1]).message.value()[1]["type"], "success");
    EXPECT_EQ(await(ids[2]).message, Json("DB closed"));
    // SELECT 1 needs no table, so this error can come only from the database being closed at that
    // point in the sequence.
    EXPECT_EQ(await(ids[3]).message.value()[0]["type"], "error");
    EXPECT_EQ(await(ids[4]).message, Json("Database opened"));
    EXPECT_EQ(await(ids[5]).message.value()[0]["result"]["rows"], Json::array({{{"x", "first"}}}));
    EXPECT_EQ(await(ids[6]).message, Json("DB deleted"));
    EXPECT_FALSE(fs::exists(documents() / "seq.db"));
}

TEST_F(SQLiteConcurrency, CloseOrDeleteDuringABatchWaitsForIt) {
    constexpr int kRows = 3000;
    // Both actions must let the batch sent before them finish, and both must take effect before
    // the batch sent after them.
    for (const std::string action : {"close", "delete"}) {
        SCOPED_TRACE(action);
        openOk("busy.db");
        sqlOk("busy.db", "CREATE TABLE t (tag INTEGER, seq INTEGER)");
        const std::string running =
            send("backgroundExecuteSqlBatch", batchOptions("busy.db", taggedTransaction(1, kRows)));
        const std::string closing = send(action, Json{{"path", "busy.db"}});
        const std::string after =
            send("backgroundExecuteSqlBatch", batchOptions("busy.db", {stmt("SELECT 1")}));

        auto batchResult = await(running);
        ASSERT_EQ(batchResult.status, ORVCommandStatus_OK);
        // A close that cut in halfway would make the remaining statements fail, so every entry has
        // to be a success.
        for (const Json& entry : *batchResult.message) {
            ASSERT_EQ(entry["type"], "success") << entry.dump();
        }
        EXPECT_EQ(await(closing).status, ORVCommandStatus_OK);
        EXPECT_EQ(await(after).message.value()[0]["error"],
                  "INTERNAL PLUGIN ERROR: No such database, you must open it first");
        EXPECT_EQ(openDescriptorsOn(documents() / "busy.db"), 0);
        if (action == "close") {
            // Everything the batch did reached the file before the connection went.
            openOk("busy.db");
            EXPECT_EQ(sqlOk("busy.db", "SELECT count(*) AS n FROM t")["rows"][0]["n"], kRows);
            // Clears the file for the next round, which creates table t under the same name and
            // would fail if the old one were still there.
            ASSERT_EQ(call("delete", Json{{"path", "busy.db"}}).status, ORVCommandStatus_OK);
        } else {
            EXPECT_FALSE(fs::exists(documents() / "busy.db"));
        }
    }
}

TEST_F(SQLiteConcurrency, RacingOpensOfOneNameMakeOneConnection) {
    constexpr int kBackground = 8;
    constexpr int kThreads = 4;
    std::vector<std::string> ids;
    for (int i = 0; i < kBackground; ++i) {
        ids.push_back(send("open", Json{{"name", "race.db"}}));
    }
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        // i is captured by value because the loop goes on changing it while the threads run; each
        // thread needs its own callback id.
        threads.emplace_back([this, i] {
            runAction(*plugin, "openNow", Json::array({{{"name", "race.db"}}}), "thread" + std::to_string(i));
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    for (int i = 0; i < kThreads; ++i) {
        ids.push_back("thread" + std::to_string(i));
    }
    // Which of the twelve requests wins is left open. Exactly one may succeed, and the others must
    // get the "already open" answer.
    int opened = 0;
    for (const std::string& id : ids) {
        auto result = await(id);
        if (result.status == ORVCommandStatus_OK) {
            ++opened;
        } else {
            EXPECT_EQ(result.message, Json("INTERNAL PLUGIN ERROR: database already open"));
        }
    }
    EXPECT_EQ(opened, 1);
    EXPECT_EQ(plugin->openDBs.count(), 1u);
    // One registry entry is not enough: a losing open that had left its connection behind would
    // show here as a second descriptor.
    EXPECT_EQ(openDescriptorsOn(documents() / "race.db"), 1);
}

}  // namespace
}  // namespace orv::test
