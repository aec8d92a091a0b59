/*
 * Drives a host with one plugin, Echo, through the path a page's commands take: a JSON batch is
 * enqueued, executePending runs it in passes on the main thread, and results return as scripts
 * that a headless web view records. The tests seldom expect work to be finished when a call
 * returns. Background parsing, spent budgets and deferred callbacks need the main loop to turn, so
 * most tests pump it before checking the outcome. Commands are observed through what Echo has
 * recorded, callbacks through the exact script text.
 */
#include <gtest/gtest.h>

#include <thread>

#include "OrvantaLib/Classes/Public/ORVBridge.hpp"
#include "OrvantaLib/Classes/Public/ORVCommandDelegateImpl.hpp"
#include "OrvantaLib/Classes/Public/ORVCommandQueue.hpp"
#include "Platform/Core/Dispatch.hpp"
#include "Platform/Core/Log.hpp"
#include "tests/support/HostFixture.hpp"
#include "tests/unit/bridge/BridgeTestPlugins.hpp"

using namespace orv;
using namespace orv::test;
using namespace std::chrono_literals;

namespace {

// Gives each test a fresh host whose Echo plugin and web view are held directly, so a test can
// inspect both ends of the bridge. The startup scripts are dropped, which lets tests count
// evaluations from zero.
class BridgeTest : public HostFixture {
  protected:
    void SetUp() override {
        HostFixture::SetUp();
        // The plugin mapping has to be in the configuration before makeHost() is called, since the
        // lookup of "echo" below depends on it.
        writeConfig(R"(<feature name="Echo"><param name="ios-package" value="EchoPlugin"/></feature>)");
        host = makeHost();
        // Lets the work that startup left on the main loop finish, so that none of it mixes with a
        // test's own commands and scripts.
        MainLoop::runUntilIdle();
        echo = std::dynamic_pointer_cast<EchoPlugin>(host->getCommandInstance("echo"));
        // A fatal failure in SetUp keeps the test body from running, so no test goes on to use a
        // null echo.
        ASSERT_TRUE(echo);
        web = engineOf(host)->headless();
        web->evaluations.clear();
        host->bridge()->setPageHasBridge(true);  // the page has loaded orvanta.js
    }

    // Builds the wire form of a batch: one command per record, each an array of callback id,
    // plugin, action and arguments. batch({"small"}) gives [[null,"Echo","record",["small"]]]; the
    // null id means these commands ask for no callback.
    std::string batch(const std::vector<std::string>& records) {
        Json b = Json::array();
        for (const auto& r : records)
            b.push_back(Json::array({nullptr, "Echo", "record", Json::array({r})}));
        return b.dump();
    }

    // Echo keeps each recorded argument as JSON text, so "small" is stored with its quotes and is
    // parsed back to a plain string here. A recorded value that is not a string would make get
    // throw and fail the test.
    std::vector<std::string> ran() const {
        std::vector<std::string> out;
        for (const auto& r : echo->ran)
            out.push_back(Json::parse(r).get<std::string>());
        return out;
    }

    std::shared_ptr<ORVViewController> host;
    // The very instance the host dispatches to, so its counters and its inside hook act on the
    // running commands.
    std::shared_ptr<EchoPlugin> echo;
    std::shared_ptr<HeadlessWebView> web;
};

}  // namespace

// Batches must run in the order they were enqueued, even when the first is still being parsed on
// another thread while the second is ready at once.
TEST_F(BridgeTest, ALargeBatchParsedInTheBackgroundStillRunsBeforeALaterSmallOne) {
    std::vector<std::string> big;
    for (int i = 0; i < 300; ++i)
        big.push_back("big" + std::to_string(i));
    const std::string large = batch(big);
    // Guards the premise: below the threshold the batch would not take the background path and the
    // test would prove nothing. The 300 commands come to a little over 10,000 UTF-16 units.
    ASSERT_GE(orvUtf16Length(large), ORVCommandQueue::kBackgroundParseThreshold);
    host->commandQueue()->enqueueCommandBatch(large);
    host->commandQueue()->enqueueCommandBatch(batch({"small"}));
    host->commandQueue()->executePending();
    // 300 commands of the large batch plus the small one make 301. The loop has to turn because
    // the parsed batch arrives later than executePending returns; the 5 seconds are only an upper
    // limit.
    ASSERT_TRUE(MainLoop::runUntil([&] { return echo->ran.size() == 301; }, 5000ms));
    EXPECT_EQ(ran().front(), "big0");
    EXPECT_EQ(ran().back(), "small");
}

// An action may enqueue more commands while a pass is running. They have to wait for the commands
// behind the current one, and the inner executePending must not start a second pass on top of the
// first.
TEST_F(BridgeTest, ABatchEnqueuedByAnActionRunsLaterWithoutRecursion) {
    // The hook is called from within Echo's "run" action, so its checks see the queue in the
    // middle of a pass.
    echo->inside = [&] {
        EXPECT_TRUE(host->commandQueue()->currentlyExecuting());
        host->commandQueue()->enqueueCommandBatch(batch({"nested"}));
        host->commandQueue()->executePending();  // returns at once: a pass is running
        // ran() may still be empty here, and back() on an empty vector is undefined, so emptiness
        // is tested first.
        EXPECT_TRUE(echo->ran.empty() || ran().back() != "nested");
    };
    host->commandQueue()->enqueueCommandBatch(
        Json::array({Json::array({nullptr, "Echo", "run", Json::array()}),
                     Json::array({nullptr, "Echo", "record", Json::array({"after"})})})
            .dump());
    host->commandQueue()->executePending();
    MainLoop::runUntilIdle();
    // "after" belongs to the batch already running and so comes before "nested", although "nested"
    // was enqueued before "after" had its turn.
    EXPECT_EQ(ran(), (std::vector<std::string>{"after", "nested"}));
    EXPECT_FALSE(host->commandQueue()->currentlyExecuting());
}

// A long batch must not hold the main thread: the pass gives up once its time is spent, and the
// remaining commands keep their place for a later turn.
TEST_F(BridgeTest, APassStopsAfterItsBudgetAndTheRestRunsOnTheNextTurnInOrder) {
    int calls = 0;
    echo->inside = [&] {
        ++calls;
        // With at least 3 ms for each command, three of them take 9 ms and exceed the 8 ms budget,
        // so a single pass cannot reach all ten.
        std::this_thread::sleep_for(3ms);
    };
    Json b = Json::array();
    for (int i = 0; i < 10; ++i)
        b.push_back(Json::array({nullptr, "Echo", "run", Json::array()}));
    // Recorded only after the ten slow commands, so its appearance marks the end of the whole
    // batch.
    b.push_back(Json::array({nullptr, "Echo", "record", Json::array({"last"})}));
    host->commandQueue()->enqueueCommandBatch(b.dump());
    host->commandQueue()->executePending();
    // Checked before the loop turns, so the count covers the first pass alone. At least one
    // command must have run, or the queue would make no progress.
    EXPECT_GE(calls, 1);
    EXPECT_LT(calls, 10) << "the pass must yield once 8 ms are spent (each command takes 3 ms or more)";
    EXPECT_FALSE(host->commandQueue()->currentlyExecuting());
    ASSERT_TRUE(MainLoop::runUntil([&] { return !echo->ran.empty(); }, 2000ms));
    EXPECT_EQ(calls, 10);
    EXPECT_EQ(ran(), (std::vector<std::string>{"last"}));
}

// Each kind of failing command gets its own log line and none of them ends the pass: unknown
// plugin, unknown action, lifecycle hook called as an action, throwing action, and a plugin name
// that is not a string.
TEST_F(BridgeTest, BadCommandsAreLoggedAndTheNextOnesStillRun) {
    CapturedLog log;
    // Serves twice: it makes the batch large, and it makes the text of one failing command long
    // enough to be cut in the log.
    const std::string longArg(3000, 'x');
    Json b = Json::array({
        Json::array({nullptr, "Nobody", "x", Json::array()}),
        Json::array({nullptr, "Echo", "missing", Json::array()}),
        Json::array({nullptr, "Echo", "onReset", Json::array()}),
        Json::array({nullptr, "Echo", "pluginInitialize", Json::array()}),
        Json::array({nullptr, "Echo", "fail", Json::array()}),
        Json::array({nullptr, "Echo", "record", Json::array({longArg})}),
        Json::array({nullptr, "Nobody", "x", Json::array({longArg})}),
        Json::array({"id", 5, "x", Json::array()}),
        Json::array({nullptr, "Echo", "record", Json::array({"ok"})}),
    });
    host->commandQueue()->enqueueCommandBatch(b.dump());  // large: parsed in the background
    host->commandQueue()->executePending();
    // Of the nine commands only the two "record" ones addressed to Echo succeed, the long argument
    // and the final "ok".
    ASSERT_TRUE(MainLoop::runUntil([&] { return echo->ran.size() == 2; }, 3000ms));
    EXPECT_EQ(echo->resets, 0) << "hooks are not page actions";
    // The one initialization is from startup; the page's "pluginInitialize" command must not add a
    // second.
    EXPECT_EQ(echo->initializations, 1);
    EXPECT_TRUE(log.contains(
        "ERROR: Plugin 'Nobody' not found, or is not a ORVPlugin. Check your plugin mapping in config.xml."));
    EXPECT_TRUE(log.contains("ERROR: Method 'missing:' not defined in Plugin 'Echo'"));
    EXPECT_TRUE(log.contains("ERROR: Method 'onReset:' not defined in Plugin 'Echo'"));
    EXPECT_TRUE(log.containsPart("ERROR: Plugin 'Echo' action 'fail' failed: boom"));
    bool sawCut = false;
    for (const auto& line : log.lines()) {
        // Looks for the log line of the failing "Nobody" command with the long argument. The short
        // "Nobody" command fails too, but its text is not cut and so lacks the ending.
        if (line.starts_with("-[ORVCommandQueue executePending] [Line ") &&
            line.find("FAILED pluginJSON = ") != std::string::npos &&
            line.find("Nobody") != std::string::npos && line.ends_with("[...]")) {
            // Keeps what follows the first "= ", which is the logged command itself without the
            // prefix.
            const auto json = line.substr(line.find("= ") + 2);
            // 1024 characters of the command are kept, and the marker "[...]" adds 5, giving 1029.
            EXPECT_EQ(json.size(), 1024u + 5);
            sawCut = true;
        }
    }
    // Without this the loop would pass silently if no line matched.
    EXPECT_TRUE(sawCut);
    EXPECT_TRUE(log.containsPart(R"(FAILED pluginJSON = ["id",5,"x",[]])"));
    EXPECT_FALSE(host->commandQueue()->currentlyExecuting());
}

// A batch that yields no commands still takes a place in the line and has to give it up, or the
// valid batch behind it would never run.
TEST_F(BridgeTest, EmptyAndMalformedBatchesNeverStallTheLine) {
    CapturedLog log;
    host->commandQueue()->enqueueCommandBatch("");
    host->commandQueue()->enqueueCommandBatch("[]");
    host->commandQueue()->enqueueCommandBatch("[1,2");
    host->commandQueue()->enqueueCommandBatch(R"({"not":"array"})");
    host->commandQueue()->enqueueCommandBatch("[" + std::string(5000, ' ') + "{]");  // large and malformed
    host->commandQueue()->enqueueCommandBatch(batch({"behind"}));
    host->commandQueue()->executePending();
    // The large malformed batch fails only after its background parse, so "behind" may have to
    // wait for that before it can run.
    ASSERT_TRUE(MainLoop::runUntil([&] { return !echo->ran.empty(); }, 3000ms));
    EXPECT_EQ(ran(), (std::vector<std::string>{"behind"}));
    EXPECT_TRUE(log.containsPart("Malformed Data: [1,2"));
}

// A callback can make the page answer with new commands, so a result sent during a pass is held
// back until the pass is over, while one sent outside goes to the page directly.
TEST_F(BridgeTest, CallbackScriptsAreExactAndEvaluatedOutsidePasses) {
    host->commandDelegate()->sendPluginResult(
        ORVPluginResult::resultWithStatusMessageAsString(ORVCommandStatus_OK, "ok"), std::string("Dev1"));
    ASSERT_EQ(web->evaluations.size(), 1u) << "outside a pass on the main thread: at once";
    EXPECT_EQ(web->evaluations[0], R"(orvanta.nativeCallbacks([["Dev1",1,"ok",0]]))");

    web->evaluations.clear();
    host->commandQueue()->enqueueCommandBatch(
        Json::array({Json::array({"Echo1", "Echo", "echo", Json::array({Json{{"a", 1}}})})}).dump());
    // The "echo" action answers with its own argument while this pass is running, so its script
    // may appear only after the loop turns.
    host->commandQueue()->executePending();
    EXPECT_TRUE(web->evaluations.empty()) << "inside a pass: deferred";
    MainLoop::runUntilIdle();
    ASSERT_EQ(web->evaluations.size(), 1u);
    EXPECT_EQ(web->evaluations[0], R"(orvanta.nativeCallbacks([["Echo1",1,{"a":1},0]]))");
}

// Results sent off the main thread are handed over to it, and their order must hold even against a
// result that the main thread sends itself afterwards.
TEST_F(BridgeTest, ResultsFromOtherThreadsArriveOnTheMainThreadInOrder) {
    std::thread worker([&] {
        for (int i = 0; i < 20; ++i) {
            host->commandDelegate()->sendPluginResult(
                ORVPluginResult::resultWithStatusMessageAsInt(ORVCommandStatus_OK, i),
                "cb" + std::to_string(i));
        }
    });
    // All twenty results are waiting once the thread has ended, and the main loop has not turned
    // yet, so nothing can have reached the web view.
    worker.join();
    EXPECT_TRUE(web->evaluations.empty());
    // A result sent on the main thread now must not overtake those still waiting.
    host->commandDelegate()->sendPluginResult(ORVPluginResult::resultWithStatus(ORVCommandStatus_OK), "main");
    EXPECT_TRUE(web->evaluations.empty());
    MainLoop::runUntilIdle();
    // Callbacks deferred to one turn go together, in one call whose argument is JSON, in order.
    ASSERT_EQ(web->evaluations.size(), 1u);
    const std::string& joined = web->evaluations[0];
    EXPECT_TRUE(joined.starts_with(R"(orvanta.nativeCallbacks([["cb0",1,0,0],)"));
    EXPECT_TRUE(joined.ends_with(R"(,["main",1,null,0]]))"));
    const std::string_view call = "orvanta.nativeCallbacks(";
    // Cuts the call's name and opening bracket from the front and the closing bracket from the
    // end, leaving the bare argument, which must parse as JSON by itself.
    EXPECT_TRUE(Json::accept(std::string_view(joined).substr(call.size(), joined.size() - call.size() - 1)))
        << "the answers are JSON data";
    std::size_t last = 0;
    for (int i = 0; i < 20; ++i) {
        // For i = 3 this searches for ["cb3",1,3, so that id, status and value are checked
        // together. The closing quote keeps cb1 from matching cb10.
        const auto at = joined.find("[\"cb" + std::to_string(i) + "\",1," + std::to_string(i) + ",");
        ASSERT_NE(at, std::string::npos) << i;
        EXPECT_GE(at, last);
        last = at;
    }
}

// Callbacks are joined only while they are neighbours. Joining "a" with "b" would move one of them
// across x() and change the order in which the page sees them.
TEST_F(BridgeTest, JoinedCallbacksRunTheReturnedBatchAndKeepOtherScriptsInPlace) {
    web->setResponder([&](const std::string& script) -> std::optional<Json> {
        // Only the script carrying callback "b" gets an answer. It is the joined one, which shows
        // that a joined call still fetches the commands the page returns.
        if (script.find(R"(["b",)") != std::string::npos) {
            return batch({"first", "second"});
        }
        return std::nullopt;
    });
    // Sending from another thread makes everything wait for the same turn of the main loop, which
    // is what allows joining at all.
    std::thread worker([&] {
        host->commandDelegate()->sendPluginResult(ORVPluginResult(), "a");
        host->commandDelegate()->evalJs("x()");
        host->commandDelegate()->sendPluginResult(ORVPluginResult(), "b");
        host->commandDelegate()->sendPluginResult(ORVPluginResult(), "c");
        host->commandDelegate()->sendPluginResult(ORVPluginResult(), "d");
    });
    worker.join();
    MainLoop::runUntilIdle();
    ASSERT_EQ(web->evaluations.size(), 3u);
    EXPECT_EQ(web->evaluations[0], R"(orvanta.nativeCallbacks([["a",0,null,0]]))")
        << "a callback before another script goes alone";
    EXPECT_NE(web->evaluations[1].find("function(){x()}"), std::string::npos);
    EXPECT_EQ(web->evaluations[2],
              R"(orvanta.nativeCallbacks([["b",0,null,0],["c",0,null,0],["d",0,null,0]]))");
    EXPECT_EQ(ran(), (std::vector<std::string>{"first", "second"}));
}

// An id may have up to 100 characters: letters, digits, dot, underscore and hyphen pass, while a
// quote, a space or a non-ASCII byte is refused. An empty id is accepted but an absent one is not.
TEST_F(BridgeTest, CallbackIdValidation) {
    const struct {
        std::optional<std::string> id;
        bool accepted;
    } cases[] = {
        {std::string(100, 'a'), true},       {std::string(101, 'a'), false},
        {std::string("a.b_c-9"), true},      {std::string(""), true},
        {std::string("a'b"), false},         {std::string("a b"), false},
        {std::string("caf\xc3\xa9"), false}, {std::nullopt, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(host->commandDelegate()->isValidCallbackId(c.id), c.accepted) << c.id.value_or("<absent>");
        CapturedLog log;
        web->evaluations.clear();
        // The same rule must hold on the sending path: a refused id produces a log line and no
        // script.
        host->commandDelegate()->sendPluginResult(ORVPluginResult(), c.id);
        EXPECT_EQ(web->evaluations.size(), c.accepted ? 1u : 0u);
        EXPECT_EQ(log.contains("Invalid callback id received by sendPluginResult"), !c.accepted);
    }
    CapturedLog log;
    web->evaluations.clear();
    // This id is dropped without a script and also without a log line, unlike the malformed ids
    // above.
    host->commandDelegate()->sendPluginResult(ORVPluginResult(), std::string("INVALID"));
    EXPECT_TRUE(web->evaluations.empty());
    EXPECT_TRUE(log.lines().empty());
}

// Script sent through evalJs is wrapped so that the page hands back its waiting commands as JSON
// text. An empty batch and an answer that is not a string are both tolerated.
TEST_F(BridgeTest, EvalJsWrapsAndAReturnedBatchRuns) {
    web->setResponder([](const std::string& script) -> std::optional<Json> {
        if (script.find("a()") != std::string::npos) {
            return Json(
                Json::array({Json::array({nullptr, "Echo", "record", Json::array({"returned"})})}).dump());
        }
        if (script.find("b()") != std::string::npos)
            return Json("[]");
        return Json(42);
    });
    host->commandDelegate()->evalJs("a()");
    EXPECT_EQ(web->evaluations.back(),
              "try{orvanta.require('orvanta/"
              "exec').nativeEvalAndFetch(function(){a()})}catch(e){console.log('exception "
              "nativeEvalAndFetch : '+e);};");
    host->commandDelegate()->evalJs("b()");
    host->commandDelegate()->evalJs("c()");
    MainLoop::runUntilIdle();
    EXPECT_EQ(ran(), (std::vector<std::string>{"returned"}));
}

// The page answers with its address and its batch together, so the caller can judge the document
// that the commands came from before any of them runs.
TEST_F(BridgeTest, FetchCommandsFromPageRunsTheBatchOfAnAcceptedDocument) {
    web->setResponder([&](const std::string& script) -> std::optional<Json> {
        EXPECT_EQ(script, "[window.location.href, orvanta.require('orvanta/exec').nativeFetchMessages()]");
        return Json::array({"file:///app/www/index.html", batch({"fetched"})});
    });
    std::vector<std::string> asked;
    // Returning false discards the batch that came with this answer. The same batch is offered
    // again below and then runs.
    host->bridge()->fetchCommandsFromPage([&](const Url& document) {
        asked.push_back(document.absoluteString());
        return false;
    });
    MainLoop::runUntilIdle();
    EXPECT_TRUE(ran().empty()) << "a document the caller turns down answers nothing";
    host->bridge()->fetchCommandsFromPage([&](const Url& document) {
        asked.push_back(document.absoluteString());
        return true;
    });
    MainLoop::runUntilIdle();
    EXPECT_EQ(ran(), (std::vector<std::string>{"fetched"}));
    EXPECT_EQ(asked, (std::vector<std::string>{"file:///app/www/index.html", "file:///app/www/index.html"}));
}

// Names are resolved below www and give a path only for an existing file. A name that climbs out
// of that folder with ".." gives none.
TEST_F(BridgeTest, PathForResourceLooksInTheWebContentFolder) {
    dir.write("App/www/a/b/c.png", "png");
    EXPECT_EQ(host->commandDelegate()->pathForResource("index.html"), bundlePath / "www/index.html");
    EXPECT_EQ(host->commandDelegate()->pathForResource("a/b/c.png"), bundlePath / "www/a/b/c.png");
    EXPECT_FALSE(host->commandDelegate()->pathForResource("a/missing.png"));
    EXPECT_FALSE(host->commandDelegate()->pathForResource("../Info.plist"));
}
