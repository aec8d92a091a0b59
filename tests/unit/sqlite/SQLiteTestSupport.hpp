#pragma once
// A SQLitePlugin wired to a recording command delegate, over a data container in a fresh folder.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "Platform/Core/DataContainer.hpp"
#include "Platform/Core/Dispatch.hpp"
#include "Platform/Core/Log.hpp"
#include "Plugins/orvanta-plugin-sqlite/SQLitePlugin.hpp"
#include "tests/support/RecordingCommandDelegate.hpp"
#include "tests/support/TestContext.hpp"
#include "tests/support/TestSupport.hpp"

namespace orv::test {

class SQLiteTest : public ::testing::Test {
  protected:
    void SetUp() override {
        plugin = std::static_pointer_cast<SQLitePlugin>(makeWiredPlugin("SQLitePlugin", delegate, context()));
        ASSERT_TRUE(plugin);
    }

    void TearDown() override {
        // Queued work keeps the plugin alive: let it finish so every connection is closed before the
        // folder goes.
        plugin.reset();
        BackgroundQueue::waitUntilIdle();
    }

    // A context whose data container is `root` (the test's folder unless given).
    std::shared_ptr<const ORVHostContext> context(
        std::optional<std::filesystem::path> root = std::nullopt) const {
        return makeTestContext({.dataContainer = std::make_shared<DataContainer>(root.value_or(dir.path()))});
    }

    std::filesystem::path documents() const { return dir / "Documents"; }
    std::filesystem::path library() const { return dir / "Library"; }

    // Sends an action as the command queue would and answers its result once it has arrived.
    SentResult call(const std::string& action, Json options) {
        return callWithArguments(action, Json::array({std::move(options)}));
    }
    SentResult callWithArguments(const std::string& action, Json arguments) {
        const std::string id = "SQLitePlugin" + std::to_string(++lastCallback_);
        EXPECT_TRUE(runAction(*plugin, action, std::move(arguments), id)) << action;
        auto result = delegate->waitForResult(id);
        EXPECT_TRUE(result.has_value()) << "no answer to " << action;
        return result.value_or(SentResult{id, -1, std::nullopt, false, false});
    }
    // Sends an action without waiting; answers its callback id.
    std::string send(const std::string& action, Json options) {
        const std::string id = "SQLitePlugin" + std::to_string(++lastCallback_);
        EXPECT_TRUE(runAction(*plugin, action, Json::array({std::move(options)}), id)) << action;
        return id;
    }
    SentResult await(const std::string& id) {
        auto result = delegate->waitForResult(id, Milliseconds(20000));
        EXPECT_TRUE(result.has_value()) << "no answer to " << id;
        return result.value_or(SentResult{id, -1, std::nullopt, false, false});
    }

    void openOk(const std::string& name, const std::string& location = "") {
        Json options{{"name", name}};
        if (!location.empty()) {
            options["dblocation"] = location;
        }
        auto result = call("open", options);
        ASSERT_EQ(result.status, ORVCommandStatus_OK) << result.message.value_or(Json()).dump();
    }

    // One statement through executeSql: the plugin's answer.
    SentResult sql(const std::string& db, const std::string& text, Json params = nullptr) {
        Json ex{{"sql", text}};
        if (!params.is_null()) {
            ex["params"] = std::move(params);
        }
        return call("executeSql", Json{{"dbargs", {{"dbname", db}}}, {"ex", std::move(ex)}});
    }
    // The success dictionary of one statement; fails the test on an error.
    Json sqlOk(const std::string& db, const std::string& text, Json params = nullptr) {
        auto result = sql(db, text, std::move(params));
        EXPECT_EQ(result.status, ORVCommandStatus_OK)
            << text << ": " << result.message.value_or(Json()).dump();
        return result.message.value_or(Json());
    }
    // The entries of a background batch.
    Json batch(const std::string& db, const Json& executes) {
        auto result =
            call("backgroundExecuteSqlBatch", Json{{"dbargs", {{"dbname", db}}}, {"executes", executes}});
        EXPECT_EQ(result.status, ORVCommandStatus_OK);
        return result.message.value_or(Json());
    }

    TempDir dir;  // first member: goes last
    std::shared_ptr<RecordingCommandDelegate> delegate = std::make_shared<RecordingCommandDelegate>();
    std::shared_ptr<SQLitePlugin> plugin;

  private:
    int lastCallback_ = 0;
};

// True when `log` holds "<operation> [Line N] <text>" for some number N.
bool hasDiagnostic(const CapturedLog& log, const std::string& operation, const std::string& text);

// The number of this process's file descriptors open on `file`.
int openDescriptorsOn(const std::filesystem::path& file);

inline Json stmt(const std::string& sql, Json params = nullptr) {
    Json record{{"sql", sql}};
    if (!params.is_null()) {
        record["params"] = std::move(params);
    }
    return record;
}

}  // namespace orv::test
