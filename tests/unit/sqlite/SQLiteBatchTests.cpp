// Statements and batches: rows, counters, bound parameters, error records and bad input.

#include <gtest/gtest.h>

#include <cmath>

#include "tests/unit/sqlite/SQLiteTestSupport.hpp"

namespace orv::test {
namespace {

// Runs SQL through the plugin's actions against a real database file and compares the JSON answers
// with expected values. The fixture opens main.db before each test, and tests that need tables
// create them there. Single statements go through sqlOk when they should succeed and errorOf when
// they should fail; lists go through batch, which answers with an entry per statement. Tests of
// malformed requests use call, so that they control the whole options value. Whole objects are
// often compared, so an unexpected extra key such as insertId fails a test too.
constexpr const char* kNotOpen = "INTERNAL PLUGIN ERROR: No such database, you must open it first";

class SQLiteBatch : public SQLiteTest {
  protected:
    // Tests start with main.db open, so one that needs it closed has to close it itself, as
    // StatementsOnADatabaseThatIsNotOpen does.
    void SetUp() override {
        SQLiteTest::SetUp();
        openOk("main.db");
    }
    // Uses EXPECT because gtest's ASSERT macros cannot be used in a function that returns a value.
    // If the statement wrongly succeeds, the failure names its SQL and the test goes on. An answer
    // without a message becomes JSON null, so the caller's comparison fails instead of an empty
    // optional being read.
    Json errorOf(const std::string& text, Json params = nullptr) {
        auto result = sql("main.db", text, std::move(params));
        EXPECT_EQ(result.status, ORVCommandStatus_ERROR) << text;
        return result.message.value_or(Json());
    }
};

TEST_F(SQLiteBatch, CountersFollowTheConnection) {
    sqlOk("main.db", "CREATE TABLE t (id INTEGER PRIMARY KEY, v TEXT)");
    EXPECT_EQ(sqlOk("main.db", "INSERT INTO t (v) VALUES (?)", {"one"}),
              (Json{{"rows", Json::array()}, {"rowsAffected", 1}, {"insertId", 1}}));
    // Brings the table to seven rows and the connection's last insert id to 7, the id that the
    // UPDATE below has to report.
    for (int i = 2; i <= 7; ++i) {
        sqlOk("main.db", "INSERT INTO t (v) VALUES (?)", {"row" + std::to_string(i)});
    }
    // A query changes nothing: no insert id, although the connection inserted rows before.
    auto select = sqlOk("main.db", "SELECT id FROM t WHERE id <= 2 ORDER BY id");
    EXPECT_EQ(select, (Json{{"rows", {{{"id", 1}}, {{"id", 2}}}}, {"rowsAffected", 0}}));
    // An update reports its changes with the connection's last insert id.
    EXPECT_EQ(sqlOk("main.db", "UPDATE t SET v = 'x' WHERE id IN (1, 2)"),
              (Json{{"rows", Json::array()}, {"rowsAffected", 2}, {"insertId", 7}}));
    // No row matches, so rowsAffected is 0 and insertId is absent, although the connection's last
    // insert id is still 7.
    EXPECT_EQ(sqlOk("main.db", "DELETE FROM t WHERE id > 100"),
              (Json{{"rows", Json::array()}, {"rowsAffected", 0}}));
    // Changes made by triggers count.
    sqlOk("main.db", "CREATE TABLE log (m)");
    sqlOk("main.db", "CREATE TRIGGER tr AFTER DELETE ON t BEGIN INSERT INTO log VALUES (old.v); END");
    // One row leaves t and the trigger adds one to log, which makes 2. SQLite's sqlite3_changes()
    // leaves trigger work out and would give 1, so the count has to include indirect changes.
    EXPECT_EQ(sqlOk("main.db", "DELETE FROM t WHERE id = 7")["rowsAffected"], 2);
}

TEST_F(SQLiteBatch, OnlyTheFirstStatementOfATextRuns) {
    sqlOk("main.db", "CREATE TABLE t (x)");
    // The text after the first semicolon is dropped without an error: sqlOk accepts the answer,
    // and the query below finds the row 1 but no row 2.
    sqlOk("main.db", "INSERT INTO t VALUES (1); INSERT INTO t VALUES (2)");
    EXPECT_EQ(sqlOk("main.db", "SELECT x FROM t")["rows"], Json::array({{{"x", 1}}}));
}

TEST_F(SQLiteBatch, ParameterCountMismatch) {
    sqlOk("main.db", "CREATE TABLE t (a, b)");
    // Three values for two placeholders are refused as a whole. The count below stays 0, which
    // shows that the statement did not run with just the first two values.
    auto tooMany = errorOf("INSERT INTO t VALUES (?, ?)", {1, 2, 3});
    EXPECT_EQ(tooMany, (Json{{"code", 0}, {"message", "column index out of range"}}));
    EXPECT_EQ(sqlOk("main.db", "SELECT count(*) AS n FROM t")["rows"][0]["n"], 0);

    // Too few values are no error, unlike too many: the placeholder left over keeps SQLite's
    // default binding, NULL, so b reads as null.
    sqlOk("main.db", "INSERT INTO t VALUES (?, ?)", {1});
    EXPECT_EQ(sqlOk("main.db", "SELECT a, b FROM t")["rows"], Json::array({{{"a", 1}, {"b", nullptr}}}));
}

TEST_F(SQLiteBatch, EngineErrorsBecomeMappedErrorRecords) {
    sqlOk("main.db", "CREATE TABLE u (k TEXT UNIQUE, n TEXT NOT NULL)");
    // Gives the UNIQUE case below a row to collide with.
    sqlOk("main.db", "INSERT INTO u VALUES ('a', 'x')");
    // The codes are mapped, not SQLite's own, which would be 1 for a general error and 19 for a
    // constraint. In this table 5 goes with SQL that does not compile, including a missing table,
    // 6 with constraint failures, and 0 with text that holds no statement. Null params mean that
    // none are passed.
    struct Case {
        std::string sql;
        Json params;
        int code;
        std::string message;
    } cases[] = {
        {"SELEC 1", nullptr, 5, "near \"SELEC\": syntax error"},
        {"SELECT * FROM nowhere", nullptr, 5, "no such table: nowhere"},
        {"INSERT INTO u VALUES (?, 'y')", {"a"}, 6, "UNIQUE constraint failed: u.k"},
        {"INSERT INTO u VALUES ('b', ?)", {nullptr}, 6, "NOT NULL constraint failed: u.n"},
        {"", nullptr, 0, "not an error"},  // no statement at all
        {"-- only a comment", nullptr, 0, "not an error"},
    };
    for (const auto& c : cases) {
        Json error = errorOf(c.sql, c.params);
        EXPECT_EQ(error["code"], c.code) << c.sql;
        EXPECT_EQ(error["message"], c.message) << c.sql;
        // Catches additional keys. A missing key would not show here, because the lookups above
        // insert it as null, but then those comparisons have already failed.
        EXPECT_EQ(error.size(), 2u);
    }
    // A failed statement leaves the connection usable.
    EXPECT_EQ(sqlOk("main.db", "SELECT k FROM u")["rows"], Json::array({{{"k", "a"}}}));
}

TEST_F(SQLiteBatch, ParametersBindByKind) {
    // The leading zero byte would end a C string at once, so this value shows that blobs are bound
    // by length. In base64 the three bytes are AAH/, the form written out in a later case.
    const Json bytes = bytesValue({0x00, 0x01, 0xFF});
    // Each value is checked by storage class and by exact content. 9007199254740993 is 2^53 + 1,
    // which a double would round to ...992, so integers must not pass through one. The largest
    // unsigned 64-bit value does not fit SQLite's signed integer and becomes a real. Booleans bind
    // as reals, and arrays and plain objects as their JSON text. An ArrayBuffer object becomes a
    // blob if its data decodes as base64; otherwise it is stored as text like other objects.
    struct Case {
        Json param;
        const char* type;    // typeof() in SQL
        const char* quoted;  // quote() in SQL
    } cases[] = {
        {nullptr, "null", "NULL"},
        {1, "integer", "1"},
        {-5, "integer", "-5"},
        {Json(std::int64_t{9007199254740993}), "integer", "9007199254740993"},
        {Json(std::numeric_limits<std::int64_t>::min()), "integer", "-9223372036854775808"},
        {Json(std::uint64_t{18446744073709551615u}), "real", "1.84467440737095516156e+19"},
        {1.5, "real", "1.5"},
        {true, "real", "1.0"},
        {false, "real", "0.0"},
        {"text", "text", "'text'"},
        {"", "text", "''"},
        {"it's", "text", "'it''s'"},
        {Json::array({1, "a", nullptr}), "text", "'[1,\"a\",null]'"},
        {Json{{"k", "v"}}, "text", "'{\"k\":\"v\"}'"},
        {bytes, "blob", "X'0001FF'"},
        {bytesValue({}), "blob", "X''"},
        {Json{{"ORVType", "ArrayBuffer"}, {"data", "AAH/"}}, "blob", "X'0001FF'"},
        {Json{{"ORVType", "ArrayBuffer"}, {"data", "not base64!"}}, "text",
         "'{\"ORVType\":\"ArrayBuffer\",\"data\":\"not base64!\"}'"},
    };
    for (const auto& c : cases) {
        // ?1 appears twice but is one parameter, so a single value feeds both functions.
        // Json::array wraps it explicitly: the case [1,"a",null] has to go in as one parameter
        // holding an array, not as three parameters.
        auto row = sqlOk("main.db", "SELECT typeof(?1) AS type, quote(?1) AS quoted",
                         Json::array({c.param}))["rows"][0];
        EXPECT_EQ(row["type"], c.type) << c.param.dump();
        EXPECT_EQ(row["quoted"], c.quoted) << c.param.dump();
    }
}

TEST_F(SQLiteBatch, RowsTakeEachColumnsStorageType) {
    // The columns have no declared type and so no affinity: SQLite keeps the storage class each
    // value arrives with. The last column needs the CAST in the INSERT because a JSON string binds
    // as text; it still reads back as a string, since its bytes are valid UTF-8.
    sqlOk("main.db", "CREATE TABLE v (i, r, t, n, b)");
    sqlOk("main.db", "INSERT INTO v VALUES (?, ?, ?, ?, CAST(? AS BLOB))",
          {Json(std::int64_t{9007199254740993}), 2.25, "grüße 👋", nullptr, "blob text"});
    EXPECT_EQ(sqlOk("main.db", "SELECT * FROM v")["rows"][0], (Json{{"i", std::int64_t{9007199254740993}},
                                                                    {"r", 2.25},
                                                                    {"t", "grüße 👋"},
                                                                    {"n", nullptr},
                                                                    {"b", "blob text"}}));

    // Bytes that are not UTF-8 make no string: the column is left out of the row, the row stays.
    auto invalid =
        sqlOk("main.db", "SELECT 1 AS keep, X'C328FF' AS bad, CAST(X'80' AS TEXT) AS bad2")["rows"];
    // Both ways of reading bytes are covered: bad is a blob and bad2 is text. In C3 28 the lead
    // byte lacks its continuation byte, FF never occurs in UTF-8, and 80 is a continuation byte
    // with no lead.
    EXPECT_EQ(invalid, Json::array({{{"keep", 1}}}));
    // JSON has no infinity: such a value reads as null instead of spoiling the whole answer.
    EXPECT_EQ(sqlOk("main.db", "SELECT 1e999 AS inf")["rows"][0]["inf"], nullptr);
    // Two columns of one name: the later one wins.
    EXPECT_EQ(sqlOk("main.db", "SELECT 1 AS x, 2 AS x")["rows"], Json::array({{{"x", 2}}}));
    // A string with a NUL inside goes in and comes back whole.
    const std::string withNul("a\0b", 3);
    // Holds only if the length travels with the string in both directions; code that stopped at
    // the NUL would answer "a".
    EXPECT_EQ(sqlOk("main.db", "SELECT ? AS s", {withNul})["rows"][0]["s"], withNul);
}

TEST_F(SQLiteBatch, InjectionTextIsStoredVerbatim) {
    sqlOk("main.db", "CREATE TABLE people (name TEXT)");
    // Quotes, statement ends, comment marks, placeholder names, LIKE wildcards and control
    // characters. They would change the statement if they were pasted into its text, but as bound
    // values SQLite never parses them.
    const std::string inputs[] = {
        "Robert'); DROP TABLE people; --",
        "' OR '1'='1",
        "\"; DELETE FROM people; --",
        "x'); ATTACH DATABASE '/tmp/evil.db' AS e; --",
        "?1 ?2 :name @x $y",
        "%_\\ \n\t",
    };
    for (const std::string& input : inputs) {
        sqlOk("main.db", "INSERT INTO people (name) VALUES (?)", {input});
    }
    // Rowid order is insertion order here, so row i belongs to inputs[i].
    auto rows = sqlOk("main.db", "SELECT name FROM people ORDER BY rowid")["rows"];
    // Stops the test before the loop can index rows that are missing.
    ASSERT_EQ(rows.size(), std::size(inputs));
    for (std::size_t i = 0; i < std::size(inputs); ++i) {
        EXPECT_EQ(rows[i]["name"], inputs[i]);
    }
    // Pasted between quotes, this input would turn the condition into name = '' OR '1'='1' and
    // count all six rows. Bound, it equals just the one row that holds it.
    EXPECT_EQ(
        sqlOk("main.db", "SELECT count(*) AS n FROM people WHERE name = ?", {inputs[1]})["rows"][0]["n"], 1);
}

TEST_F(SQLiteBatch, ABatchRunsEveryStatementAndReportsEachOne) {
    sqlOk("main.db", "CREATE TABLE t (x UNIQUE)");
    // The second insert repeats the value 1 and fails, yet the third still runs: an error ends its
    // own statement, not the batch, and the first insert is kept.
    auto entries = batch(
        "main.db", Json::array({stmt("INSERT INTO t VALUES (?)", {1}), stmt("INSERT INTO t VALUES (?)", {1}),
                                stmt("INSERT INTO t VALUES (?)", {2})}));
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0],
              (Json{{"type", "success"},
                    {"result", {{"rows", Json::array()}, {"rowsAffected", 1}, {"insertId", 1}}}}));
    // A failed entry carries the same record under both error and result, so a caller can read
    // either key.
    const Json record{{"code", 6}, {"message", "UNIQUE constraint failed: t.x"}};
    EXPECT_EQ(entries[1], (Json{{"type", "error"}, {"error", record}, {"result", record}}));
    EXPECT_EQ(entries[2]["type"], "success");
    EXPECT_EQ(sqlOk("main.db", "SELECT x FROM t ORDER BY x")["rows"], Json::array({{{"x", 1}}, {{"x", 2}}}));

    // The synchronous form answers the same way, before it returns.
    delegate->clear();
    runAction(*plugin, "executeSqlBatchNow",
              Json::array({{{"dbargs", {{"dbname", "main.db"}}},
                            {"executes", {stmt("SELECT count(*) AS n FROM t")}}}}),
              "now");
    // Read without waiting. The clear() before the call removed the earlier answers, so the single
    // result must come from this action.
    auto results = delegate->results();
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(
        results[0].message,
        Json::array({{{"type", "success"}, {"result", {{"rows", {{{"n", 2}}}}, {"rowsAffected", 0}}}}}));
    EXPECT_FALSE(results[0].keepCallback);
}

TEST_F(SQLiteBatch, StatementsOnADatabaseThatIsNotOpen) {
    // main.db is open at this point, so the error depends on the name given and not on whether the
    // plugin has a connection at all.
    EXPECT_EQ(sql("nope.db", "SELECT 1").message, Json(kNotOpen));
    // The error is a plain string, not a code and message record, because the request never
    // reached SQLite. It is repeated for every statement, so the entries still match the list that
    // was sent.
    const Json entry{{"type", "error"}, {"error", kNotOpen}, {"result", kNotOpen}};
    EXPECT_EQ(batch("nope.db", Json::array({stmt("SELECT 1"), stmt("SELECT 2")})),
              Json::array({entry, entry}));

    sqlOk("main.db", "CREATE TABLE t (x)");
    // A closed database has to answer like one that was never opened. ASSERT, because the next
    // check means nothing if the close failed.
    ASSERT_EQ(call("close", Json{{"path", "main.db"}}).status, ORVCommandStatus_OK);
    EXPECT_EQ(batch("main.db", Json::array({stmt("SELECT * FROM t")})), Json::array({entry}));
}

TEST_F(SQLiteBatch, BadInputAnswersItsErrorAndLeavesTheConnectionUsable) {
    constexpr const char* kNoPath = "INTERNAL PLUGIN ERROR: You must specify database path";
    constexpr const char* kNoSql = "INTERNAL PLUGIN ERROR: You must specify a sql query to execute";
    constexpr const char* kParams = "INTERNAL PLUGIN ERROR: params must be an array";
    sqlOk("main.db", "CREATE TABLE t (x)");
    const Json db{{"dbname", "main.db"}};

    // executeSql: the statement's own answer.
    struct SingleCase {
        // The whole options value, so a case can be malformed at any level. The empty object lacks
        // both the path and the SQL and must complain about the path, which shows that this is
        // checked first.
        Json options;
        Json expected;
    } singles[] = {
        {Json("not a dictionary"), kNoPath},
        {Json::object(), kNoPath},
        {Json{{"dbargs", {{"dbname", 5}}}, {"ex", stmt("SELECT 1")}}, kNoPath},
        {Json{{"dbargs", "main.db"}, {"ex", stmt("SELECT 1")}}, kNoPath},
        {Json{{"dbargs", db}}, kNoSql},
        {Json{{"dbargs", db}, {"ex", {{"sql", 42}}}}, kNoSql},
        {Json{{"dbargs", db}, {"ex", "SELECT 1"}}, kNoSql},
        {Json{{"dbargs", db}, {"ex", {{"sql", "INSERT INTO t VALUES (?)"}, {"params", "1"}}}}, kParams},
        {Json{{"dbargs", db}, {"ex", {{"sql", "INSERT INTO t VALUES (?)"}, {"params", {{"0", 1}}}}}},
         kParams},
    };
    // The two cases with bad params use an INSERT on purpose: had it run with its placeholder
    // unbound, the row count at the end of the test would show the additional row.
    for (const auto& c : singles) {
        auto result = call("executeSql", c.options);
        EXPECT_EQ(result.status, ORVCommandStatus_ERROR) << c.options.dump();
        EXPECT_EQ(result.message, c.expected) << c.options.dump();
    }

    // Batches: per-statement errors inside an OK answer, or an ERROR for a batch that is not a list.
    auto entries =
        batch("main.db", Json::array({Json::object(), stmt("SELEC"), 17, stmt("INSERT INTO t VALUES (1)")}));
    ASSERT_EQ(entries.size(), 4u);
    // Malformed entries answer with a plain string, while the entry that SQLite itself rejects,
    // the next one, has a record with a code. Neither kind stops the valid insert at the end.
    EXPECT_EQ(entries[0]["error"], kNoSql);
    EXPECT_EQ(entries[1]["error"]["code"], 5);
    EXPECT_EQ(entries[2]["error"], kNoSql);
    EXPECT_EQ(entries[3]["type"], "success");

    auto noDbargs = call("backgroundExecuteSqlBatch", Json{{"executes", {stmt("SELECT 1")}}});
    EXPECT_EQ(noDbargs.message, Json::array({{{"type", "error"}, {"error", kNoPath}, {"result", kNoPath}}}));
    EXPECT_EQ(call("backgroundExecuteSqlBatch", Json{{"dbargs", db}}).message, Json::array());
    EXPECT_EQ(call("backgroundExecuteSqlBatch", Json{{"dbargs", db}, {"executes", Json::array()}}).message,
              Json::array());
    // Errors about the path are reported per statement. With no statements there is nothing to
    // attach one to, so even options that are not an object give an empty list.
    EXPECT_EQ(call("backgroundExecuteSqlBatch", Json("junk")).message, Json::array());
    auto notAList = call("backgroundExecuteSqlBatch", Json{{"dbargs", db}, {"executes", stmt("SELECT 1")}});
    EXPECT_EQ(notAList.status, ORVCommandStatus_ERROR);
    EXPECT_EQ(notAList.message, Json("INTERNAL PLUGIN ERROR: executes must be an array"));

    // The one row comes from the last entry of the mixed batch; none of the refused inserts left
    // anything behind.
    EXPECT_EQ(sqlOk("main.db", "SELECT count(*) AS n FROM t")["rows"][0]["n"], 1);
}

TEST_F(SQLiteBatch, ATransactionIsTheStatementsOwnBusiness) {
    sqlOk("main.db", "CREATE TABLE t (x UNIQUE)");
    // The batch opens no transaction of its own; BEGIN and ROLLBACK are ordinary entries. In
    // SQLite a constraint failure by default undoes just the failing statement and leaves the
    // transaction open.
    auto entries = batch("main.db", Json::array({stmt("BEGIN"), stmt("INSERT INTO t VALUES (1)"),
                                                 stmt("INSERT INTO t VALUES (1)"), stmt("ROLLBACK")}));
    ASSERT_EQ(entries.size(), 4u);
    EXPECT_EQ(entries[2]["type"], "error");
    // ROLLBACK is an error in SQLite when no transaction is active, so its success shows that the
    // failed insert had not ended the one begun above.
    EXPECT_EQ(entries[3]["type"], "success");
    EXPECT_EQ(sqlOk("main.db", "SELECT count(*) AS n FROM t")["rows"][0]["n"], 0);
}

TEST_F(SQLiteBatch, AStatementRepeatedInABatchStartsAfreshEachTime) {
    sqlOk("main.db", "CREATE TABLE t (a UNIQUE, b)");
    // The same texts are used several times, so that a statement kept from an earlier run gets
    // used again. Position, error state and bindings must not carry over.
    const char* insert = "INSERT INTO t VALUES (?, ?)";
    const char* select = "SELECT a, b FROM t ORDER BY a";
    auto entries =
        batch("main.db", Json::array({stmt(insert, {1, "one"}), stmt(select),
                                      stmt(insert, {1, "again"}),  // fails: a is unique
                                      stmt(insert, {2}),           // b was not bound: NULL
                                      stmt(select), stmt("SELECT ? AS p", {"x"}), stmt("SELECT ? AS p")}));
    ASSERT_EQ(entries.size(), 7u);
    EXPECT_EQ(entries[0]["result"]["insertId"], 1);
    EXPECT_EQ(entries[1]["result"]["rows"], Json::array({{{"a", 1}, {"b", "one"}}}));
    EXPECT_EQ(entries[2]["type"], "error");
    EXPECT_EQ(entries[2]["error"]["code"], 6);
    EXPECT_EQ(entries[3]["type"], "success");
    // The second row's b must be null. The previous run of this insert bound "again" there, which
    // would show up if old bindings survived. The repeated select also has to start from its first
    // row again.
    EXPECT_EQ(entries[4]["result"]["rows"],
              Json::array({{{"a", 1}, {"b", "one"}}, {{"a", 2}, {"b", nullptr}}}));
    EXPECT_EQ(entries[5]["result"]["rows"], Json::array({{{"p", "x"}}}));
    EXPECT_EQ(entries[6]["result"]["rows"], Json::array({{{"p", nullptr}}}));
    // The kept statements leave the database free for what follows, and follow its schema.
    auto after = batch("main.db", Json::array({stmt(insert, {3, "three"}), stmt("DROP TABLE t"),
                                               stmt("VACUUM"), stmt(insert, {4, "four"})}));
    // SQLite refuses VACUUM while other statements on the connection are still in progress, so
    // this succeeds only if the kept ones were reset after use.
    EXPECT_EQ(after[2]["type"], "success");
    // This insert ran while t existed. After the DROP it has to be compiled against the new
    // schema, and so fails like any statement on a missing table.
    EXPECT_EQ(after[3]["error"], (Json{{"code", 5}, {"message", "no such table: t"}}));
}

TEST_F(SQLiteBatch, TheAnswerTextIsTheSerialisedFormOfItsValues) {
    struct Case {
        const char* name;
        Json param;
    };
    // Values whose text form is easy to get wrong: escapes, the sign of zero, the limits of
    // double, a float without a fraction, and an integer beyond 2^53.
    const Case cases[] = {
        {"quotes and backslashes", "say \"hi\" \\ there /"},
        {"control characters", std::string("\x01\b\f\n\r\t\x1f\x7f end", 12)},
        {"characters beyond ASCII", "grüße 👋 \u2028"},
        {"a fraction", 0.1},
        {"a negative zero", -0.0},
        {"a large number", 1e300},
        {"the smallest number", 5e-324},
        {"a whole float", 3.0},
        {"a price", -1234.125},
        {"a third", 10.0 / 3},
        {"many decimals", 2.0001},
        {"a large integer", std::int64_t{-9007199254740993}},
        {"null", nullptr},
    };
    for (const auto& c : cases) {
        // The column alias needs escaping as well: SQL doubles its quotes, and the resulting name,
        // a "key" \, must be escaped again as a JSON key.
        const Json dict{{"sql", "SELECT ? AS value, 1 AS \"a \"\"key\"\" \\\""}, {"params", {c.param}}};
        ORVPluginResult result = plugin->executeSqlWithDict(dict, {{"dbname", "main.db"}});
        const Json expected{{"rows", {{{"value", c.param}, {"a \"key\" \\", 1}}}}, {"rowsAffected", 0}};
        // Stricter than the value comparison below, where 3.0 equals 3 and -0.0 equals 0.0; in the
        // text those differences show.
        EXPECT_EQ(result.argumentsAsJSON(), expected.dump()) << c.name;
        EXPECT_EQ(result.message(), expected) << c.name;
    }
}

}  // namespace
}  // namespace orv::test
