// Who may leave the application and who may speak to the bridge, in a real web view: frames launch no
// other application unless the user asks, an allowed folder of a site cannot be left through encoded
// path syntax, and only the top-level document's script reaches the plugins.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>

#include "Platform/Core/Log.hpp"
#include "Platform/Core/RunLoop.hpp"
#include "tests/gui/bridge/BridgeFixture.hpp"
#include "tests/gui/bridge/LocalSite.hpp"

namespace orv {
namespace {

using namespace std::chrono_literals;

std::string frameRefusal(const std::string& url) {
    return "ERROR External navigation rejected - a frame may open url='" + url + "' only when the user asks";
}

const char* const kDropped =
    "Dropped a message on the script message channel orvanta: it did not come from the top-level document";

using PolicyTest = BridgeTest;

TEST_F(PolicyTest, FramesOpenNoOtherApplicationUnlessTheUserAsks) {
    LocalSite site({{"/call.html", "<script>location.href = 'tel:+15550100';</script>"},
                    {"/browse.html", "<script>location.href = 'https://example.com/opened';</script>"}});
    std::string frames = "<!doctype html><title>Frames</title>";
    for (int i = 1; i <= 6; ++i)
        frames += "<iframe src=\"tel:+1555000" + std::to_string(i) + "\"></iframe>";
    frames += "<iframe src=\"" + site.origin() + "/call.html\"></iframe>";
    frames += "<iframe src=\"" + site.origin() + "/browse.html\"></iframe>";
    frames += "<a id=\"phone\" href=\"tel:+15551234\">call</a>";
    dir.write("App/www/frames.html", frames);
    opener->setHandledSchemes({"tel", "https"});
    launch(R"(<allow-intent href="https://*/*"/>)");

    CapturedLog log;
    page("location.href = '/frames.html'");
    std::vector<std::string> refusals;
    for (int i = 1; i <= 6; ++i)
        refusals.push_back(frameRefusal("tel:+1555000" + std::to_string(i)));
    refusals.push_back(frameRefusal("tel:+15550100"));
    refusals.push_back(frameRefusal("https://example.com/opened"));
    const bool allRefused = MainLoop::runUntil(
        [&] {
            return std::all_of(refusals.begin(), refusals.end(),
                               [&](const std::string& line) { return log.contains(line); });
        },
        kWait);
    EXPECT_TRUE(allRefused) << testing::PrintToString(log.lines());
    EXPECT_EQ(opener->openedUrls(), std::vector<std::string>{});
    EXPECT_EQ(page("document.title"), Json("Frames"));

    // The user's click on a link of the page still hands its URL over.
    page("document.getElementById('phone').click()");
    ASSERT_TRUE(MainLoop::runUntil([&] { return !opener->openedUrls().empty(); }, kWait));
    EXPECT_EQ(opener->openedUrls(), std::vector<std::string>{"tel:+15551234"});
    EXPECT_EQ(page("document.title"), Json("Frames"));
}

TEST_F(PolicyTest, AnEncodedPathCannotLeaveTheAllowedFolderOfASite) {
    LocalSite site({{"/allowed/page.html", "<!doctype html><title>Allowed</title>"},
                    {"/evil/enc.html",
                     "<!doctype html><title>Evil</title><script>"
                     "window.webkit.messageHandlers.orvanta.postMessage("
                     "['Echo1', 'Echo', 'echo', [6606]]);</script>"}});
    // Named by "localhost": the fixture's own entry allows every path of 127.0.0.1.
    const std::string origin = site.origin("localhost");
    launch("<allow-navigation href=\"" + origin + "/allowed/*\"/>");
    engine()->loadRequest(UrlRequest(*Url::parse(origin + "/allowed/page.html")));
    ASSERT_TRUE(waitFor("document.title === 'Allowed'"));

    CapturedLog log;
    page("location.href = '/allowed/..%2Fevil/enc.html'");
    ASSERT_TRUE(MainLoop::runUntil(
        [&] {
            return log.containsPart(
                "ERROR Internal navigation rejected - <allow-navigation> not set for url='" + origin +
                "/allowed/..%2Fevil/enc.html'");
        },
        kWait))
        << testing::PrintToString(log.lines());
    EXPECT_EQ(page("location.pathname"), Json("/allowed/page.html"));
    EXPECT_EQ(page("document.title"), Json("Allowed"));
    const auto requested = site.requested();
    EXPECT_EQ(std::count(requested.begin(), requested.end(), "/evil/enc.html"), 0)
        << testing::PrintToString(requested);
    EXPECT_TRUE(GuiEcho::received.empty());
}

TEST_F(PolicyTest, OnlyTheTopLevelDocumentSpeaksToTheBridge) {
    // A frame of another origin posts through its own channel, bare and through the channel's prototype,
    // and cannot reach the top-level document's objects.
    LocalSite site(std::map<std::string, std::string>{{"/frame.html", R"(<!doctype html><script>
      let posted = 0;
      try {
        const handler = window.webkit.messageHandlers.orvanta;
        handler.postMessage(['Echo1', 'Echo', 'echo', [4242]]);
        posted++;
        Object.getPrototypeOf(handler).postMessage.call(handler, ['Echo2', 'Echo', 'echo', [4243]]);
        posted++;
      } catch (e) {}
      let reachedTop = false;
      try { window.top.orvanta.exec(null, null, 'Echo', 'echo', [4244]); reachedTop = true; } catch (e) {}
      parent.postMessage({frame: 'remote', posted, reachedTop}, '*');
    </script>)"}});
    // A frame of the application's own origin: its own channel is closed too, but the top-level
    // document's bridge is its to use.
    dir.write("App/www/child.html", R"(<!doctype html><script>
      window.webkit.messageHandlers.orvanta.postMessage(['Echo3', 'Echo', 'echo', [4444]]);
      parent.orvanta.exec(v => parent.postMessage({frame: 'child', answer: v}, '*'),
                          e => parent.postMessage({frame: 'child', error: String(e)}, '*'),
                          'Echo', 'echo', [4343]);
    </script>)");
    launch();
    CapturedLog log;
    EXPECT_EQ(runAsync("return await call('echo', [5]);"), Json(5));

    page(
        "window.reports = []; addEventListener('message', e => window.reports.push(e.data));"
        "for (const src of ['" +
        site.origin() +
        "/frame.html', '/child.html']) {"
        "  const frame = document.createElement('iframe'); frame.src = src; document.body.appendChild(frame);"
        "}");
    ASSERT_TRUE(waitFor("window.reports.length === 2"));
    const nlohmann::json reports = plain(*page("window.reports"));
    EXPECT_TRUE(std::find(reports.begin(), reports.end(),
                          nlohmann::json::parse(
                              R"({"frame": "remote", "posted": 2, "reachedTop": false})")) != reports.end())
        << reports.dump();
    EXPECT_TRUE(std::find(reports.begin(), reports.end(),
                          nlohmann::json::parse(R"({"frame": "child", "answer": 4343})")) != reports.end())
        << reports.dump();
    ASSERT_TRUE(MainLoop::runUntil([&] { return log.count(kDropped) == 3; }, kWait))
        << testing::PrintToString(log.lines());
    EXPECT_EQ(GuiEcho::received, (std::vector<std::int64_t>{5, 4343}));
    // The page itself still speaks after the frames' attempts.
    EXPECT_EQ(runAsync("return await call('echo', [6]);"), Json(6));
}

}  // namespace
}  // namespace orv
