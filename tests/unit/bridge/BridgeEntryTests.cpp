// The bridge core's one entry: what the page sends, through either transport, and the page port its
// answers leave through.

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "OrvantaLib/Classes/Public/ORVBridge.hpp"
#include "OrvantaLib/Classes/Public/ORVCommandDelegateImpl.hpp"
#include "OrvantaLib/Classes/Public/ORVPagePort.hpp"
#include "Platform/Core/Log.hpp"
#include "Platform/Core/RunLoop.hpp"
#include "tests/support/HostFixture.hpp"

using namespace orv;
using namespace orv::test;

namespace {

// Records the first argument of each call and answers it back.
std::vector<Json>& recorded() {
    static std::vector<Json> calls;
    return calls;
}
class BatchRecorder : public ORVPlugin {
    ORV_PLUGIN_CLASS(BatchRecorder)
  public:
    BatchRecorder() { ORV_ACTION(record); }
    void record(const ORVInvokedUrlCommand& command) {
        recorded().push_back(command.argumentAtIndex(0, Json()));
        if (command.callbackId()) {
            sendPluginResult(ORVPluginResult::resultWithStatusMessageAsString(ORVCommandStatus_OK, "ok"),
                             *command.callbackId());
        }
    }
};
ORV_REGISTER_PLUGIN(BatchRecorder)

// A command array `depth` levels deep: the command, its arguments and depth - 2 arrays inside them.
std::string commandText(const std::string& callbackId, int depth) {
    const auto n = static_cast<std::size_t>(depth - 2);
    return "[\"" + callbackId + "\",\"BatchRecorder\",\"record\",[" + std::string(n, '[') + "1" +
           std::string(n, ']') + "]]";
}

// A page of its own: records the scripts it is given and answers each with the next of `answers`
// (nothing once they are used up), on a later turn as a web view does.
class RecordingPort : public ORVPagePort {
  public:
    void evaluateScript(const std::string& script, ScriptCompletion completion) override {
        scripts.push_back(script);
        std::optional<Json> answer;
        if (!answers.empty()) {
            answer = std::move(answers.front());
            answers.pop_front();
        }
        if (completion) {
            MainLoop::post([completion = std::move(completion), answer = std::move(answer)] {
                completion(ScriptResult(answer));
            });
        }
    }
    std::vector<std::string> scripts;
    std::deque<Json> answers;
};

class BridgeEntryTest : public HostFixture {
  protected:
    void SetUp() override {
        HostFixture::SetUp();
        writeConfig(
            R"(<feature name="BatchRecorder"><param name="ios-package" value="BatchRecorder"/></feature>)");
        host = makeHost();
        MainLoop::runUntilIdle();
        web = engineOf(host)->headless();
        web->evaluations.clear();
        recorded().clear();
    }

    void receive(const Json& body) {
        host->bridge()->receive(ORVPageMessage::value(body));
        MainLoop::runUntilIdle();
    }

    std::vector<std::string> evaluationsWith(const std::string& part) const {
        std::vector<std::string> found;
        for (const auto& script : web->evaluations) {
            if (script.find(part) != std::string::npos) {
                found.push_back(script);
            }
        }
        return found;
    }

    std::shared_ptr<ORVViewController> host;
    std::shared_ptr<HeadlessWebView> web;
};

}  // namespace

TEST_F(BridgeEntryTest, MessagesThatAreNoCommandsAreLoggedAndDropped) {
    const std::string longText(2000, 'x');
    const std::string longBody = Json::array({"cb", "Nope", "act", {longText}}).dump();
    const struct {
        Json body;
        std::string logged;
    } cases[] = {
        {Json{{"a", 1}}, "FAILED pluginJSON = {\"a\":1}"},
        {Json::array({"cb", "NoSuchService", "act", Json::array()}),
         "FAILED pluginJSON = [\"cb\",\"NoSuchService\",\"act\",[]]"},
        {Json::array({"cb", "BatchRecorder", "noSuchAction", Json::array()}),
         "FAILED pluginJSON = [\"cb\",\"BatchRecorder\",\"noSuchAction\",[]]"},
        {Json::parse(longBody), "FAILED pluginJSON = " + longBody.substr(0, 1024) + "[...]"},
    };
    for (const auto& c : cases) {
        CapturedLog log;
        receive(c.body);
        EXPECT_TRUE(log.contains(c.logged)) << c.body.dump().substr(0, 80);
    }
    EXPECT_TRUE(evaluationsWith("nativeCallbacks").empty());
}

// The calls the page gathers in one turn run in their order, each exactly as if it had been posted
// alone: the nesting limit holds for each command and not for the batch around it, and a refused or
// malformed command is answered and logged without taking the others with it.
TEST_F(BridgeEntryTest, ABatchRunsItsCommandsInOrderEachAsIfPostedAlone) {
    const auto record = [](const Json& callbackId, int n) {
        return Json::array({callbackId, "BatchRecorder", "record", {n}}).dump();
    };
    const std::string atLimit = commandText("atLimit", kMaxJsonNesting);
    const std::string tooDeep = commandText("tooDeep", kMaxJsonNesting + 1);
    CapturedLog log;
    receive(Json::array({"first", "BatchRecorder", "record", {0}}));
    receive(Json{{"orvantaBatch",
                  {record("b1", 1), atLimit, tooDeep, "[\"broken\",", 42, record(nullptr, 2), R"({"a":1})",
                   record("b3", 3)}}});
    receive(Json::array({"after", "BatchRecorder", "record", {4}}));

    ASSERT_EQ(recorded().size(), 6u);
    EXPECT_EQ(recorded()[0], 0);
    EXPECT_EQ(recorded()[1], 1);
    EXPECT_TRUE(recorded()[2].is_array()) << "the command at the limit runs, as it would alone";
    EXPECT_EQ(Json(std::vector<Json>(recorded().begin() + 3, recorded().end())), Json::array({2, 3, 4}));
    // The callback ids answered, in order, and the text of the answer to the command beyond the limit.
    std::vector<std::string> answered;
    std::string tooDeepAnswer;
    const std::string marker = "orvanta.nativeCallbacks(";
    for (const std::string& script : evaluationsWith(marker)) {
        // The answers are JSON: [[callbackId, status, message, keepCallback], ...].
        const Json answers = Json::parse(script.substr(marker.size(), script.size() - marker.size() - 1));
        for (const Json& answer : answers) {
            answered.push_back(answer[0].get<std::string>());
            if (answered.back() == "tooDeep") {
                tooDeepAnswer = answer.dump();
            }
        }
    }
    EXPECT_EQ(answered, (std::vector<std::string>{"first", "b1", "atLimit", "tooDeep", "b3", "after"}));
    EXPECT_EQ(evaluationsWith(marker).size(), 3u) << "the answers of the batch reach the page together";
    EXPECT_NE(tooDeepAnswer.find(kJsonTooDeep), std::string::npos) << tooDeepAnswer;
    EXPECT_TRUE(
        log.containsPart(std::string("FAILED pluginJSON = [\"tooDeep\",\"BatchRecorder\",\"record\"")));
    EXPECT_TRUE(log.containsPart("FAILED pluginJSON = null ("));  // the malformed text
    EXPECT_TRUE(log.contains("FAILED pluginJSON = 42"));
    EXPECT_TRUE(log.contains(R"(FAILED pluginJSON = {"a":1})"));
}

TEST_F(BridgeEntryTest, ABatchThatIsNoListOfCommandsIsLoggedAndDropped) {
    const Json cases[] = {Json{{"orvantaBatch", "[]"}}, Json{{"orvantaBatch", Json::object()}},
                          Json{{"orvantaBatch", Json::array()}, {"more", 1}}};
    for (const Json& body : cases) {
        CapturedLog log;
        receive(body);
        EXPECT_TRUE(log.contains("FAILED pluginJSON = " + body.dump())) << body.dump();
    }
    CapturedLog log;
    receive(Json{{"orvantaBatch", Json::array()}});
    EXPECT_FALSE(log.containsPart("FAILED")) << "an empty batch is nothing to run";
    EXPECT_TRUE(evaluationsWith("nativeCallbacks").empty());
}

// The page has its bridge once it announced itself or sent a command, and no longer once another
// document replaced it; nothing else tells.
TEST_F(BridgeEntryTest, ThePageHasItsBridgeOnceItsBridgeSpoke) {
    using Kind = ORVPageMessage::Kind;
    const struct {
        const char* name;
        Kind kind;
        Json body;
        std::string text;  // the batch, or the reason of a refusal
        bool hasBridge;
    } cases[] = {
        {"announcement", Kind::Value, Json{{"orvantaBridge", "loaded"}}, "", true},
        {"command", Kind::Value, Json::array({nullptr, "BatchRecorder", "record", {1}}), "", true},
        {"pulled batch", Kind::BatchText, nullptr, R"([[null,"BatchRecorder","record",[2]]])", false},
        {"other announcement", Kind::Value, Json{{"orvantaBridge", "maybe"}}, "", false},
        {"refusal", Kind::Refused, Json::object(), kJsonTooDeep, false},
    };
    CapturedLog log;  // the messages that are no commands are logged
    for (const auto& c : cases) {
        host->bridge()->pageReplaced();
        host->bridge()->receive(c.kind == Kind::Value     ? ORVPageMessage::value(c.body)
                                : c.kind == Kind::Refused ? ORVPageMessage::refused(c.body, c.text)
                                                          : ORVPageMessage::batchText(c.text));
        MainLoop::runUntilIdle();
        EXPECT_EQ(host->bridge()->pageHasBridge(), c.hasBridge) << c.name;
    }
    // The pull's own document check tells for a pulled batch (see fetchCommandsFromPage).
    EXPECT_EQ(recorded(), (std::vector<Json>{1, 2}));
}

// Results, and the batch the page hands back with them, go through the port the bridge was given and
// enter again through its entry: nothing looks the engine up behind it.
TEST_F(BridgeEntryTest, ResultsLeaveThroughThePortAndReturnedBatchesComeBackIn) {
    auto port = std::make_shared<RecordingPort>();
    host->bridge()->setPagePort(port);
    host->bridge()->setPageHasBridge(true);
    // The page answers the first callback with what it queued meanwhile; the second one with nothing.
    port->answers.push_back(Json(R"([["again","BatchRecorder","record",[2]]])"));
    receive(Json::array({"first", "BatchRecorder", "record", {1}}));
    host->commandDelegate()->evalJs("x()");
    MainLoop::runUntilIdle();

    EXPECT_EQ(recorded(), (std::vector<Json>{1, 2}));
    ASSERT_EQ(port->scripts.size(), 3u);
    EXPECT_NE(port->scripts[0].find(R"(nativeCallbacks([["first",)"), std::string::npos) << port->scripts[0];
    EXPECT_NE(port->scripts[1].find(R"(nativeCallbacks([["again",)"), std::string::npos) << port->scripts[1];
    EXPECT_NE(port->scripts[2].find("function(){x()}"), std::string::npos) << port->scripts[2];
    EXPECT_TRUE(web->evaluations.empty()) << "the engine's own web view is not the bridge's page";

    // Without a page, results are dropped.
    host->bridge()->setPagePort({});
    receive(Json::array({"gone", "BatchRecorder", "record", {3}}));
    EXPECT_EQ(port->scripts.size(), 3u);
    EXPECT_TRUE(web->evaluations.empty());
}
