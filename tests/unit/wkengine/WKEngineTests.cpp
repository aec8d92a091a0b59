/*
 * Runs the WK engine inside a headless host and checks what can be seen from outside it: the
 * requests the web view loads, the bodies the asset server answers, the scripts evaluated in the
 * page, the user defaults and the log. A test prepares web content or defaults first, since
 * start() builds the host from them, and then acts through the message channels, the notification
 * center or the engine itself. Work queued on the main loop shows up once the loop has run, so
 * reads of the page's evaluations follow a turn of it. A test that starts a second host calls
 * stop() first, as a host holds the engine and the user-agent lock.
 */
#include <gtest/gtest.h>

#include "OrvantaLib/Classes/Public/ORVUserAgentUtil.hpp"
#include "Platform/Core/Log.hpp"
#include "Platform/Core/NotificationCenter.hpp"
#include "Platform/Core/Notifications.hpp"
#include "Platform/Core/UserDefaults.hpp"
#include "tests/support/TestSupport.hpp"
#include "tests/unit/wkengine/WKEngineFixture.hpp"

using namespace orv;
using namespace orv::test;
namespace fs = std::filesystem;

namespace {

class WKEngineTest : public WKEngineFixture {
  protected:
    // A saved base path counts by its last component, which is looked up in this folder:
    // "/some/where/snap7" leads to snap7 in here, whatever folder stood before it.
    fs::path snapshots() const { return container->library() / "NoCloud" / "tavik_built_snapshots"; }
    // The body of the asset server's answer for `url`.
    std::string served(const std::string& url) const {
        // A missing response reads as "<0>" and a refused one as its status, such as "<404>", so a
        // failed comparison shows what the server did instead of an empty body.
        auto response = web->fetch(*Url::parse(url));
        if (!response || response->status != 200) {
            return "<" + std::to_string(response ? response->status : 0) + ">";
        }
        const auto body = response->readBody();
        return body ? std::string(body->begin(), body->end()) : "<unreadable>";
    }
    std::optional<std::string> stored(const std::string& key) const { return defaults()->stringForKey(key); }
};

}  // namespace

TEST_F(WKEngineTest, LocalOriginServesTheWebContentAndIsAnnouncedToThePage) {
    dir.write("App/www/wk-plugin.js", "/*wk*/");
    const struct {
        const char* preferences;
        const char* origin;
    } cases[] = {
        {"", "tavik://localhost"},
        {R"(<preference name="iosScheme" value="https"/>)", "tavik://localhost"},
        {R"(<preference name="iosScheme" value="file"/>)", "tavik://localhost"},
        {R"(<preference name="iosScheme" value="app"/>)", "app://localhost"},
        {R"(<preference name="Hostname" value="example.org"/>)", "tavik://example.org"},
    };
    for (const auto& c : cases) {
        CapturedLog log;
        // A fatal assertion inside start() only leaves start() itself; this wrapper ends the test
        // too, so the lines below never use a host that failed to start.
        ASSERT_NO_FATAL_FAILURE(start(c.preferences));
        EXPECT_EQ(engine->ORV_LOCAL_SERVER, c.origin);
        // The start page (a file of the web content) is loaded from the site root.
        EXPECT_EQ(lastLoad(), c.origin) << c.preferences;
        // The load names the bare origin, while the fetch asks for "/". The answer is the start
        // page, which shows that the site root is mapped to it.
        EXPECT_EQ(served(std::string(c.origin) + "/"), "<html></html>") << c.preferences;
        // front() on an empty vector is undefined, so the list is checked before the first script
        // is taken.
        ASSERT_FALSE(web->configuration().userScripts.empty());
        const UserScript& script = web->configuration().userScripts.front();
        // The server URL is appended to the text of wk-plugin.js within one script, so the
        // plugin's code runs first and the variable is set right after it, before the page's own
        // scripts.
        EXPECT_EQ(script.source, std::string("/*wk*/window.WEBVIEW_SERVER_URL = '") + c.origin + "';");
        EXPECT_TRUE(script.atDocumentStart);
        EXPECT_TRUE(script.mainFrameOnly);
        EXPECT_TRUE(log.contains("Using Tavik WKWebView"));
        EXPECT_TRUE(log.contains("ORVWKWebViewEngine will reload WKWebView if required on resume"));
        stop();
    }
}

// The saved path holds only for the application version it was saved under. With "7" and "1.7"
// saved, snap7 is served; if either value differs, the path is emptied, both version values are
// rewritten and the built-in www folder is served.
TEST_F(WKEngineTest, ServedFolderFollowsTheSavedSnapshotUntilTheApplicationVersionChanges) {
    dir.write("data/Library/NoCloud/tavik_built_snapshots/snap7/index.html", "snapshot 7");
    // Two rows keep the saved path although www is served. With deploy disabled the three values
    // stay untouched, even though "6" and "1.6" are out of date. A saved ".." is not followed out
    // of the snapshots folder, and it stays in the defaults as it was.
    const struct {
        const char* name;
        std::optional<std::string> savedPath, savedCode, savedName;
        bool deployDisabled;
        bool servesSnapshot;
        // What the user defaults hold afterwards.
        std::optional<std::string> afterPath, afterCode, afterName;
    } cases[] = {
        {"first start", {}, {}, {}, false, false, "", "7", "1.7"},
        {"same version", "/some/where/snap7", "7", "1.7", false, true, "/some/where/snap7", "7", "1.7"},
        {"trailing slash", "/some/where/snap7/", "7", "1.7", false, true, "/some/where/snap7/", "7", "1.7"},
        {"deploy disabled", "/some/where/snap7", "6", "1.6", true, false, "/some/where/snap7", "6", "1.6"},
        {"new version", "/some/where/snap7", "6", "1.7", false, false, "", "7", "1.7"},
        {"new version name", "/some/where/snap7", "7", "1.6", false, false, "", "7", "1.7"},
        {"built-in chosen", "", "7", "1.7", false, false, "", "7", "1.7"},
        {"no way out", "..", "7", "1.7", false, false, "..", "7", "1.7"},
    };
    int round = 0;
    for (const auto& c : cases) {
        // A new file for each row keeps the values written by one start from reaching the next.
        // The object is put into parts before start(), so the host finds the saved values when it
        // comes up.
        parts.userDefaults =
            std::make_shared<UserDefaults>(dir / ("defaults" + std::to_string(++round) + ".plist"));
        // An absent optional leaves its key out of the defaults altogether, which is how a first
        // start looks.
        if (c.savedPath)
            defaults()->setObject("serverBasePath", *c.savedPath);
        if (c.savedCode)
            defaults()->setObject("lastBinaryVersionCode", *c.savedCode);
        if (c.savedName)
            defaults()->setObject("lastBinaryVersionName", *c.savedName);
        ASSERT_NO_FATAL_FAILURE(
            start(c.deployDisabled ? R"(<preference name="DisableDeploy" value="true"/>)" : ""));
        const fs::path expected = c.servesSnapshot ? snapshots() / "snap7" : bundlePath / "www";
        // Stops before the dereference below when the engine has no base path at all.
        ASSERT_TRUE(engine->basePath) << c.name;
        EXPECT_EQ(*engine->basePath, expected) << c.name;
        // The engine and its scheme handler each hold a base path. Both are compared, and the
        // fetch that follows shows that the answers really come from that folder.
        EXPECT_EQ(engine->handler->basePath(), expected) << c.name;
        EXPECT_EQ(served("tavik://localhost/"), c.servesSnapshot ? "snapshot 7" : "<html></html>") << c.name;
        EXPECT_EQ(stored("serverBasePath"), c.afterPath) << c.name;
        EXPECT_EQ(stored("lastBinaryVersionCode"), c.afterCode) << c.name;
        EXPECT_EQ(stored("lastBinaryVersionName"), c.afterName) << c.name;
        stop();
    }
}

// The saved versions match the running application here, so the version check is not what drops
// the path. It is dropped because the folder is missing, is a plain file, or resolves to a place
// outside the snapshots.
TEST_F(WKEngineTest, AStoredSnapshotThatIsGoneIsLoggedAndForgotten) {
    const struct {
        const char* name;
        const char* stored;
    } cases[] = {
        {"removed", "snap9"},
        {"a file, not a folder", "plain"},
        {"a link that leads out", "escape"},
    };
    // Writing this file first brings the snapshots folder into being; create_symlink does not make
    // missing parent folders.
    dir.write("data/Library/NoCloud/tavik_built_snapshots/plain", "not a folder");
    fs::create_symlink("/etc", snapshots() / "escape");
    int round = 0;
    for (const auto& c : cases) {
        const fs::path file = dir / ("gone" + std::to_string(++round) + ".plist");
        // The local name hides the fixture's defaults() inside the loop. The same object goes into
        // parts below, so stored() reads what the engine left in it.
        auto defaults = std::make_shared<UserDefaults>(file);
        defaults->setObject("serverBasePath", c.stored);
        defaults->setObject("lastBinaryVersionCode", "7");
        defaults->setObject("lastBinaryVersionName", "1.7");
        // The path has to be on disk before the start. Otherwise the check on the file further
        // down would pass without the engine having removed anything.
        ASSERT_TRUE(defaults->synchronize());
        parts.userDefaults = defaults;
        CapturedLog log;
        ASSERT_NO_FATAL_FAILURE(start());
        ASSERT_TRUE(engine->basePath) << c.name;
        EXPECT_EQ(*engine->basePath, bundlePath / "www") << c.name;
        EXPECT_EQ(served("tavik://localhost/"), "<html></html>") << c.name;
        // The log names the path after it was resolved against the snapshots folder, not the bare
        // stored name: for "snap9" it is the full path that ends in snap9.
        EXPECT_TRUE(log.containsPart("ORVWKWebViewEngine: the stored server base path '" +
                                     (snapshots() / c.stored).string() + "' cannot be served"))
            << c.name;
        // The key is removed here, whereas a change of version leaves it in place with an emptied
        // value.
        EXPECT_EQ(stored("serverBasePath"), std::nullopt) << c.name;
        // A second UserDefaults object reads the file afresh, so this sees what was written and
        // not what the first object holds in memory.
        EXPECT_EQ(UserDefaults(file).stringForKey("serverBasePath"), std::nullopt)
            << c.name << ": forgotten on disk too";
        stop();
    }
}

// With no version in Info.plist there is nothing to save and nothing to compare. If a missing
// version counted as a changed one, the snapshot would be dropped at the second start.
TEST_F(WKEngineTest, ABundleWithoutVersionKeysKeepsItsSnapshotAcrossStarts) {
    writeInfo({{"CFBundleIdentifier", "org.example.app"}, {"CFBundleExecutable", "App"}});
    dir.write("data/Library/NoCloud/tavik_built_snapshots/snap3/index.html", "snapshot 3");
    ASSERT_NO_FATAL_FAILURE(start());
    EXPECT_EQ(*engine->basePath, bundlePath / "www");
    // Saved after the first start and without version values. The second host starts from the same
    // defaults and has to accept the path as it is.
    defaults()->setObject("serverBasePath", "snap3");
    stop();
    ASSERT_NO_FATAL_FAILURE(start());
    EXPECT_EQ(*engine->basePath, snapshots() / "snap3");
}

// Walks through one session in order: read the folder, switch it, persist it, restart, try the
// refused paths, then return to the built-in content. Each step relies on the state left by the
// one before.
TEST_F(WKEngineTest, BasePathActionsSwitchGetAndPersistTheServedFolder) {
    dir.write("data/Library/NoCloud/tavik_built_snapshots/snap8/index.html", "snapshot 8");
    fs::create_symlink("/etc", snapshots() / "escape");
    // The target is resolved from the folder that holds the link. Four steps up from
    // data/Library/NoCloud/tavik_built_snapshots end at the test's root directory, so climb/data
    // names the existing data folder outside the snapshots.
    fs::create_symlink("../../../..", snapshots() / "climb");  // relative, climbs out
    ASSERT_NO_FATAL_FAILURE(start());
    const std::string www = (bundlePath / "www").string();
    const std::string snap8 = (snapshots() / "snap8").string();
    // Exactly one answer is expected for a callback id; any other number comes back as text that
    // names the count. The closing quote and comma in the search keep "cb1" from matching the
    // answers to "cb10", "cb11" and "cb12".
    auto answerOf = [&](const std::string& callbackId) {
        auto found = evaluationsWith("[\"" + callbackId + "\",");
        return found.size() == 1 ? found[0] : "<" + std::to_string(found.size()) + " answers>";
    };

    // A real round trip: the command goes through the channel and the queue, the answer comes back
    // as a callback script evaluated in the page.
    postCommand({"cb1", "ORVWKWebViewEngine", "getServerBasePath", Json::array()});
    // dump() quotes and escapes the path just as it stands in the evaluated script. The 1 before
    // it is the status that goes with a successful answer.
    EXPECT_NE(answerOf("cb1").find("[\"cb1\",1," + Json(www).dump()), std::string::npos) << answerOf("cb1");

    // A switch that succeeds sends no callback, so its effect is read from the load it causes:
    // exactly one more than before.
    const std::size_t loadsBefore = web->loads.size();
    postCommand({"cb2", "ORVWKWebViewEngine", "setServerBasePath", {snap8}});
    EXPECT_TRUE(evaluationsWith("[\"cb2\",").empty()) << "no answer on success";
    ASSERT_EQ(web->loads.size(), loadsBefore + 1);
    EXPECT_EQ(lastLoad(), "tavik://localhost");
    EXPECT_EQ(served("tavik://localhost/"), "snapshot 8");
    postCommand({"cb3", "ORVWKWebViewEngine", "getServerBasePath", Json::array()});
    EXPECT_NE(answerOf("cb3").find(Json(snap8).dump()), std::string::npos) << answerOf("cb3");
    // The first start left this value because no path had been saved. The switch changes the
    // served folder for the running engine only, until persistServerBasePath is called.
    EXPECT_EQ(stored("serverBasePath"), "") << "nothing is remembered before persisting";

    // A null callback id means that the page expects no answer to this command.
    postCommand({nullptr, "ORVWKWebViewEngine", "persistServerBasePath", Json::array()});
    // Just the folder's name is saved. The next start joins it to the snapshots folder again, so
    // the saved value does not depend on the absolute path of the container.
    EXPECT_EQ(stored("serverBasePath"), "snap8");
    stop();
    ASSERT_NO_FATAL_FAILURE(start());
    EXPECT_EQ(served("tavik://localhost/"), "snapshot 8") << "the choice survives a restart";

    // Only the web content and the snapshots may be served.
    const struct {
        const char* callbackId;
        Json arguments;
    } refused[] = {
        {"cb4", Json::array({"/etc"})},
        {"cb5", Json::array({(snapshots() / "escape").string()})},
        {"cb6", Json::array({(snapshots() / "snap8/../../..").string()})},
        {"cb7", Json::array({"relative/path"})},
        {"cb8", Json::array()},
        {"cb10", Json::array({(snapshots() / "climb").string()})},
        {"cb11", Json::array({(snapshots() / "climb/data").string()})},
        {"cb12", Json::array({snap8 + std::string(1, '\0') + "/../../../.."})},
    };
    // A refusal must change nothing: the page gets status 9, and both the engine's path and the
    // served body still belong to snap8. The rows cover absolute and relative paths, a missing
    // argument, dot-dot steps, links, and a NUL byte behind which the path goes on. Cut at that
    // NUL, the last row would look like snap8 itself, while its full text climbs four levels.
    for (const auto& r : refused) {
        postCommand({r.callbackId, "ORVWKWebViewEngine", "setServerBasePath", r.arguments});
        EXPECT_NE(answerOf(r.callbackId).find(std::string("[\"") + r.callbackId + "\",9,"), std::string::npos)
            << r.arguments.dump() << answerOf(r.callbackId);
        EXPECT_EQ(*engine->basePath, snapshots() / "snap8") << r.arguments.dump();
        EXPECT_EQ(served("tavik://localhost/"), "snapshot 8") << r.arguments.dump();
    }

    // Back to the built-in content: persisted as such, not as a snapshot named "www".
    postCommand({"cb9", "ORVWKWebViewEngine", "setServerBasePath", {www}});
    EXPECT_EQ(served("tavik://localhost/"), "<html></html>");
    postCommand({nullptr, "ORVWKWebViewEngine", "persistServerBasePath", Json::array()});
    EXPECT_EQ(stored("serverBasePath"), "");
}

// A link that points at a snapshot and outside in turn while the page switches to it, again and
// again: a folder outside is never served.
TEST_F(WKEngineTest, ALinkSwappedInWhileSwitchingNeverServesOutside) {
    dir.write("data/Library/NoCloud/tavik_built_snapshots/snap8/index.html", "snapshot 8");
    // This body differs from the two permitted ones, so a single answer from this folder fails the
    // assertion in the loop.
    dir.write("outside/index.html", "secret");
    ASSERT_NO_FATAL_FAILURE(start());
    // From here on the link changes its target beside the test until the object goes out of scope.
    // The target "snap8" is relative and resolves next to the link, whereas the other one is a
    // full path.
    LinkSwapper swapper(snapshots() / "swap", "snap8", dir / "outside");
    // Counts the accepted switches. The upper bound of 20000 rounds ends the loop even if the link
    // is never seen pointing at the snapshot, and the check after the loop then fails.
    int switched = 0;
    // At least 100 rounds, and more while the link has not yet named the snapshot at a switch (a busy
    // machine may not run the swapper's thread for a while).
    for (int i = 0; i < 100 || (switched == 0 && i < 20000); ++i) {
        // An accepted switch loads the page again and a refused one does not, so growth in the
        // number of loads tells the two apart without reading the answer.
        const std::size_t loadsBefore = web->loads.size();
        postCommand({"cb" + std::to_string(i),
                     "ORVWKWebViewEngine",
                     "setServerBasePath",
                     {(snapshots() / "swap").string()}});
        switched += web->loads.size() > loadsBefore ? 1 : 0;
        const std::string body = served("tavik://localhost/");
        // Until the first accepted switch the built-in page is served, and from then on the
        // snapshot, since a refused switch keeps the folder that was in use. No other body is
        // permitted at any point.
        ASSERT_TRUE(body == "snapshot 8" || body == "<html></html>") << body;
    }
    // Without a single swap the loop would have tested a fixed link and proved nothing about the
    // race.
    EXPECT_GT(swapper.swaps(), 0);
    EXPECT_GT(switched, 0) << "the link named the snapshot for part of the time";
}

// A message can arrive already marked as refused, with a reason and an outline of its content. The
// engine logs both and answers the page if the outline holds a callback id.
TEST_F(WKEngineTest, ARefusedMessageIsAnsweredWithItsReasonWhenItNamesACallback) {
    ASSERT_NO_FATAL_FAILURE(start());
    CapturedLog log;
    const Json outline = Json::array({"Echo7", "Echo", "echo", Json::array()});
    // The result tells whether the channel exists, not whether the message was accepted, so it is
    // true for a refused message as well.
    EXPECT_TRUE(web->postScriptMessage("orvanta", ScriptMessage(outline, kJsonTooDeep)));
    // An empty object has no callback id to answer to. It is logged but adds no evaluation, which
    // is why one answer is expected for two messages.
    EXPECT_TRUE(web->postScriptMessage("orvanta", ScriptMessage(Json::object(), kJsonTooDeep)));
    MainLoop::runUntilIdle();
    const auto answers = evaluationsWith("nativeCallback");
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_NE(answers[0].find(R"("Echo7")"), std::string::npos) << answers[0];
    EXPECT_NE(answers[0].find(kJsonTooDeep), std::string::npos) << answers[0];
    EXPECT_TRUE(
        log.contains(std::string("FAILED pluginJSON = ") + outline.dump() + " (" + kJsonTooDeep + ")"));
    EXPECT_TRUE(log.contains(std::string("FAILED pluginJSON = {} (") + kJsonTooDeep + ")"));
}

// The shell's lifecycle events reach a page only once its bridge has announced itself (or sent a
// command), and no longer once another document replaced it; a page without the bridge gets no script
// that would only fail there.
TEST_F(WKEngineTest, LifecycleEventsReachOnlyAPageWithItsBridge) {
    ASSERT_NO_FATAL_FAILURE(start());
    auto& center = NotificationCenter::defaultCenter();
    // Posts four notifications, one for each lifecycle step, and returns how many document events
    // reached the page. The old evaluations are cleared first, so the count belongs to this round
    // alone: 4 with a bridge, 0 without.
    auto playLifecycle = [&] {
        web->evaluations.clear();
        center.post(kApplicationWillResignActiveNotification);
        center.post(kApplicationDidEnterBackgroundNotification);
        center.post(kApplicationWillEnterForegroundNotification);
        center.post(kApplicationDidBecomeActiveNotification);
        MainLoop::runUntilIdle();
        return evaluationsWith("fireDocumentEvent").size();
    };
    // The announcement is an object, while a command is an array. Either one proves that the
    // bridge is running; an object with another value, such as "maybe", does not.
    const Json announcement{{"orvantaBridge", "loaded"}};
    const Json command = Json::array({"cb1", "ORVWKWebViewEngine", "getServerBasePath", Json::array()});
    const struct {
        const char* name;
        std::vector<Json> messages;  // what the page posted after its document was committed
        std::size_t events;
    } cases[] = {
        {"no bridge", {}, 0},
        {"bridge announced", {announcement}, 4},
        {"a command from the page", {command}, 4},
        {"something else", {Json{{"orvantaBridge", "maybe"}}}, 0},
    };
    for (const auto& c : cases) {
        CapturedLog log;
        // Committing a navigation forgets the bridge of the page before it, so each row starts
        // with a page that has not announced itself.
        web->startProvisionalNavigation();
        web->commitNavigation();
        for (const Json& message : c.messages) {
            postCommand(message);
        }
        EXPECT_EQ(playLifecycle(), c.events) << c.name;
        // The announcement shares its channel with the commands but is not one, so it must not end
        // up in the log as a command that failed to parse.
        EXPECT_FALSE(log.containsPart("FAILED pluginJSON = {\"orvantaBridge\":\"loaded\"}")) << c.name;
    }
    // A provisional navigation leaves the page with its bridge in place until the new one commits.
    postCommand(announcement);
    web->startProvisionalNavigation();
    EXPECT_EQ(playLifecycle(), 4u);
    web->commitNavigation();
    // The same page would still have received four events a moment ago; it is the commit, not the
    // start of the navigation, that takes the bridge away.
    EXPECT_EQ(playLifecycle(), 0u);
}

TEST_F(WKEngineTest, StopScrollStopsNativeScrollingAndTellsThePage) {
    ASSERT_NO_FATAL_FAILURE(start());
    CapturedLog log;
    // The content of the message does not matter. The effects are checked without running the main
    // loop, so the engine has to act while the message is being posted.
    EXPECT_TRUE(web->postScriptMessage("stopScroll", "anything"));
    EXPECT_EQ(web->scrollStops, 1);
    EXPECT_EQ(evaluationsWith("TavikStopScroll"), std::vector<std::string>{"window.TavikStopScroll.fire()"});
    EXPECT_TRUE(log.contains("ORVWKWebViewEngine: handleStopScroll"));
    EXPECT_FALSE(web->postScriptMessage("orvanta_iab", "x")) << "only the engine's two channels exist";
}

TEST_F(WKEngineTest, MessagesAfterTheEngineIsGoneAreDropped) {
    ASSERT_NO_FATAL_FAILURE(start());
    // This copy keeps the web view alive after stop(), so messages can still be posted to it when
    // the engine no longer exists.
    auto view = web;
    std::weak_ptr<ORVWKWebViewEngine> gone = engine;
    stop();
    // The engine must really be destroyed here. If a handler or observer still owned it, the
    // checks below would test a living engine.
    ASSERT_TRUE(gone.expired());
    CapturedLog log;
    // The channels stay registered on the web view, so posting still reports true; the handlers
    // behind them find no engine and do nothing.
    EXPECT_TRUE(view->postScriptMessage(
        "orvanta", Json::array({"cb", "ORVWKWebViewEngine", "getServerBasePath", Json::array()})));
    EXPECT_TRUE(view->postScriptMessage("stopScroll", nullptr));
    view->finishNavigation();
    MainLoop::runUntilIdle();
    EXPECT_EQ(view->scrollStops, 0);
    // The capture began after stop(), so one line from a late handler would be enough to fail
    // this.
    EXPECT_TRUE(log.lines().empty());
}

TEST_F(WKEngineTest, InjectedScripts) {
    dir.write("App/www/wk-plugin.js", "/*wk*/");
    // The call appears twice so that the test notices if only the first occurrence is replaced by
    // the site root.
    dir.write("App/www/orvanta.js",
              "a();var pathPrefix = findOrvantaPath();b();var pathPrefix = findOrvantaPath();");
    {
        CapturedLog log;
        ASSERT_NO_FATAL_FAILURE(start(R"(<preference name="AutoInjectOrvanta" value="true"/>)"));
        const auto& scripts = web->configuration().userScripts;
        // With two scripts or more, front() and back() are different ones. The plugin script comes
        // first and the framework script last.
        ASSERT_GE(scripts.size(), 2u);
        EXPECT_EQ(scripts.front().source, "/*wk*/window.WEBVIEW_SERVER_URL = 'tavik://localhost';");
        // The framework script learns the site root it is served from.
        EXPECT_EQ(scripts.back().source,
                  "a();var pathPrefix = 'tavik://localhost/';b();var pathPrefix = 'tavik://localhost/';");
        EXPECT_EQ(log.count("ORVWKWebViewEngine: trying to inject XHR polyfill"), 2u);
        EXPECT_TRUE(log.contains("ORVWKWebViewEngine: auto injecting orvanta"));
        stop();
    }
    {
        fs::remove(bundlePath / "www/orvanta.js");
        // The byte C3 opens a two-byte UTF-8 sequence, but 28 is an ordinary "(" and no
        // continuation byte, so the file is not valid text.
        dir.write("App/www/wk-plugin.js", "bad \xC3\x28 text");
        CapturedLog log;
        ASSERT_NO_FATAL_FAILURE(start(R"(<preference name="AutoInjectOrvanta" value="true"/>)"));
        // An unreadable plugin file costs the page the server URL as well, since both are injected
        // as one script.
        for (const auto& script : web->configuration().userScripts) {
            EXPECT_EQ(script.source.find("WEBVIEW_SERVER_URL"), std::string::npos);
            EXPECT_EQ(script.source.find("pathPrefix"), std::string::npos);
        }
        EXPECT_TRUE(
            log.contains("ORVWKWebViewEngine: WK plugin can not be loaded: the file is not UTF-8 text"));
        EXPECT_TRUE(log.contains("ORVWKWebViewEngine: orvanta.js WAS NOT FOUND"));
        stop();
    }
    {
        fs::remove(bundlePath / "www/wk-plugin.js");
        CapturedLog log;
        ASSERT_NO_FATAL_FAILURE(start());
        EXPECT_TRUE(log.contains("ORVWKWebViewEngine: WK plugin was not found"));
        // A missing orvanta.js is reported only if AutoInjectOrvanta asks for it; the file is
        // absent here too.
        EXPECT_FALSE(log.contains("ORVWKWebViewEngine: orvanta.js WAS NOT FOUND")) << "not asked for";
        stop();
    }
}

TEST_F(WKEngineTest, TheKeyboardConfigurationScriptNeedsTheKeyboardPlugin) {
    auto keyboardScripts = [&] {
        std::vector<std::string> found;
        for (const auto& script : web->configuration().userScripts) {
            // A result of 0 means that the script begins with this text, so scripts that merely
            // mention it later are left out.
            if (script.source.find("window.Tavik = ") == 0)
                found.push_back(script.source);
        }
        return found;
    };
    // The factory is shared, and a class registered elsewhere would make the first half fail. The
    // case without the plugin therefore runs only while the name is unknown.
    if (!ORVPluginFactory::shared().hasClass("ORVTavikKeyboard")) {
        ASSERT_NO_FATAL_FAILURE(start());
        EXPECT_TRUE(keyboardScripts().empty());
        stop();
        // The engine needs the class name to be known and nothing more, so a creator that returns
        // null is enough to get the script injected.
        ORVPluginFactory::shared().registerClass("ORVTavikKeyboard", [] { return nullptr; });
    }
    ASSERT_NO_FATAL_FAILURE(start(R"(<preference name="KeyboardResize" value="false"/>)"));
    EXPECT_EQ(keyboardScripts(),
              std::vector<std::string>{"window.Tavik = window.Tavik || {};window.Tavik."
                                       "keyboardPlugin=true;window.Tavik.keyboardResizes=false"});
    stop();
    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_EQ(keyboardScripts().size(), 1u);
    EXPECT_TRUE(keyboardScripts()[0].ends_with("keyboardResizes=true"));
}

TEST_F(WKEngineTest, ConfigurationAndPreferencesFollowConfigXml) {
    ASSERT_NO_FATAL_FAILURE(start());
    {
        // The references in this block point into the web view of the first host. The block ends
        // before stop(), so none of them can be used after the view has been replaced.
        const WebViewConfiguration& configuration = web->configuration();
        EXPECT_TRUE(configuration.allowsInlineMediaPlayback);
        EXPECT_FALSE(configuration.mediaPlaybackRequiresUserAction);
        EXPECT_TRUE(configuration.schemeHandlers.contains("tavik"));
        const auto& preferences = web->preferences();
        EXPECT_EQ(preferences.minimumFontSize, 0);
        EXPECT_FALSE(preferences.allowsBackForwardNavigationGestures);
        EXPECT_EQ(web->customUserAgent(), host->userAgent());
        auto panels = std::dynamic_pointer_cast<ORVWKWebViewUIDelegate>(web->uiDelegate());
        ASSERT_TRUE(panels);
        EXPECT_EQ(panels->title, "Demo");
        // The engine itself is the navigation delegate, which is how page loads and navigation
        // questions reach it.
        EXPECT_EQ(web->navigationDelegate(), std::static_pointer_cast<WebViewNavigationDelegate>(engine));
    }
    stop();
    ASSERT_NO_FATAL_FAILURE(start(R"(
      <preference name="WKSuspendInBackground" value="false"/>
      <preference name="AllowInlineMediaPlayback" value="false"/>
      <preference name="SuppressesIncrementalRendering" value="true"/>
      <preference name="MediaPlaybackAllowsAirPlay" value="false"/>
      <preference name="DisallowOverscroll" value="true"/>
      <preference name="MinimumFontSize" value="12.5"/>
      <preference name="AllowLinkPreview" value="true"/>
      <preference name="ScrollEnabled" value="true"/>
      <preference name="AllowBackForwardNavigationGestures" value="YES"/>)"));
    const WebViewConfiguration& configuration = web->configuration();
    EXPECT_FALSE(configuration.allowsInlineMediaPlayback);
    // A copy, not a reference, so it holds the state of this moment and has to be fetched again
    // after an update.
    auto preferences = web->preferences();
    EXPECT_DOUBLE_EQ(preferences.minimumFontSize, 12.5);
    EXPECT_TRUE(preferences.allowsBackForwardNavigationGestures);

    // updateWithInfo: only a preferences dictionary changes anything.
    engine->updateWithInfo(Json::object());
    // The right key with a string instead of a dictionary is ignored, even though the text looks
    // like a setting.
    engine->updateWithInfo(
        {{"kORVWebViewEngineWebViewPreferences", "allowbackforwardnavigationgestures=false"}});
    EXPECT_TRUE(web->preferences().allowsBackForwardNavigationGestures);
    // Names in the dictionary are in lower case and values are text. The update starts from the
    // defaults instead of the current settings, so the font size of 12.5 falls back to 0.
    engine->updateWithInfo(
        {{"kORVWebViewEngineWebViewPreferences", {{"allowbackforwardnavigationgestures", "false"}}}});
    preferences = web->preferences();
    EXPECT_FALSE(preferences.allowsBackForwardNavigationGestures);
    EXPECT_EQ(preferences.minimumFontSize, 0) << "an absent preference takes its default again";
}

// The count of reloads runs through the whole test: 1 after the lost process, still 1 after the
// empty title and after the load of the start page, and 2 once there is no start page left.
TEST_F(WKEngineTest, ReloadsWhenTheContentIsLost) {
    ASSERT_NO_FATAL_FAILURE(start());
    web->terminateContentProcess();
    EXPECT_EQ(web->reloads, 1) << "a dead content process always reloads";

    auto enterForeground = [] {
        NotificationCenter::defaultCenter().post(kApplicationWillEnterForegroundNotification);
    };
    web->setUrl(Url::parse("tavik://localhost/"));
    web->setTitle("");
    {
        CapturedLog log;
        enterForeground();
        EXPECT_EQ(web->reloads, 1) << "an empty title is still a title";
        // The complete list is compared, so the order of the lines matters and an extra
        // "reloading!" line would fail it.
        EXPECT_EQ(log.lines(), (std::vector<std::string>{
                                   "ORVWKWebViewEngine shouldReloadWebView::",
                                   "ORVWKWebViewEngine shouldReloadWebView title: ",
                                   "ORVWKWebViewEngine shouldReloadWebView location: tavik://localhost/",
                                   "ORVWKWebViewEngine shouldReloadWebView reload: 0",
                               }));
    }
    // At "about:blank" the host loads its start page again when it has one; without one the engine
    // reloads what the web view holds.
    web->setUrl(Url::parse("about:blank"));
    enterForeground();
    EXPECT_EQ(lastLoad(), "tavik://localhost");
    web->setUrl(Url::parse("about:blank"));
    // Removing the start page leaves the host with nothing to load, so the decision falls to the
    // engine.
    fs::remove(bundlePath / "www/index.html");
    {
        CapturedLog log;
        enterForeground();
        EXPECT_EQ(web->reloads, 2);
        EXPECT_TRUE(log.contains("ORVWKWebViewEngine shouldReloadWebView reload: 1"));
        EXPECT_TRUE(log.contains("ORVWKWebViewEngine reloading!"));
    }
    {
        CapturedLog log;
        // The rule by itself, without an engine: a page with no title is reloaded even at a normal
        // location, and one with a title is left alone.
        EXPECT_TRUE(ORVWKWebViewEngine::shouldReloadWebView(Url::parse("tavik://localhost/"), std::nullopt));
        EXPECT_TRUE(log.contains("ORVWKWebViewEngine shouldReloadWebView title: (null)"));
        EXPECT_FALSE(ORVWKWebViewEngine::shouldReloadWebView(Url::parse("tavik://localhost/"), "App"));
    }
}

TEST_F(WKEngineTest, KeyboardDisplacementFixRunsOnlyWhenTheKeyboardStaysHidden) {
    ASSERT_NO_FATAL_FAILURE(start());
    auto& center = NotificationCenter::defaultCenter();
    const std::string scrollReset = "window.scrollTo({left: 0, top: 0, behavior: 'smooth'});";

    // Hiding only schedules the scroll reset. Showing the keyboard again before the loop runs
    // cancels it, as happens when the focus moves from one input field to another.
    center.post(kKeyboardWillHideNotification);
    center.post(kKeyboardWillShowNotification);
    MainLoop::runUntilIdle();
    EXPECT_TRUE(evaluationsWith("scrollTo").empty()) << "shown again before the run loop turned";

    center.post(kKeyboardWillHideNotification);
    EXPECT_TRUE(evaluationsWith("scrollTo").empty()) << "not before the run loop turns";
    // Waits for the evaluation itself, for at most two seconds. If it never comes, the comparison
    // below fails instead of the test hanging.
    MainLoop::runUntil([&] { return !evaluationsWith("scrollTo").empty(); }, std::chrono::seconds(2));
    EXPECT_EQ(evaluationsWith("scrollTo"), std::vector<std::string>{scrollReset});

    // A fix still pending when the engine goes away does nothing.
    center.post(kKeyboardWillHideNotification);
    // Nothing is compared after this. The test passes if the loop can work off what is left
    // without touching the engine that is gone.
    stop();
    MainLoop::runUntilIdle();
}
