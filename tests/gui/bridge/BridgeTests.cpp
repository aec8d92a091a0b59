// The whole application in a real WebKitGTK web view: the host, the WK engine, the asset server, the
// navigation filter and the real page-side bridge (js/orvanta.js), driven from a page and a test plugin.

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "Platform/Core/DataContainer.hpp"
#include "Platform/Core/Log.hpp"
#include "Platform/Core/RunLoop.hpp"
#include "tests/gui/GuiTestSupport.hpp"
#include "tests/gui/bridge/BridgeFixture.hpp"

namespace orv {
namespace {

using namespace std::chrono_literals;

// launch() returns after deviceready, so the values can be read at once. page() yields an empty
// optional when the expression has no value, and that compares unequal to any Json, so a missing
// value fails too.
TEST_F(BridgeTest, DeviceReadyFiresOnThePageServedFromTheLocalOrigin) {
    launch();
    EXPECT_EQ(page("location.href"), Json("tavik://localhost"));
    EXPECT_EQ(page("document.title"), Json("Bridge"));
    // Index 0 makes this a check of order: no other recorded event may come before deviceready.
    EXPECT_EQ(page("window.events[0]"), Json("deviceready"));
    // Browsers withhold some web APIs, crypto.subtle among them, from pages outside a secure
    // context, so the custom scheme has to count as one.
    EXPECT_EQ(page("window.isSecureContext"), Json(true));
}

TEST_F(BridgeTest, EveryKindOfMessageMakesTheRoundTrip) {
    launch();
    const Json out = runAsync(R"(
      const out = {};
      out.string = await call('echo', ['héllo "x" \u2028']);
      out.number = await call('echo', [3.25]);
      out.integer = await call('echo', [42]);
      out.boolean = await call('echo', [false]);
      out.array = await call('echo', [[1, 'a', null, {b: 2}]]);
      out.object = await call('echo', [{k: 'v', n: [1, 2]}]);
      const bytes = await call('echo', [new Uint8Array([0, 1, 2, 250, 255])]);
      out.bytes = [bytes instanceof ArrayBuffer, Array.from(new Uint8Array(bytes))];
      const parts = await call('multipart', []);
      out.multipart = parts.map(p => p instanceof ArrayBuffer ? Array.from(new Uint8Array(p)) : p);
      out.failure = await call('fail', []).then(() => 'resolved', e => e);
      out.kept = await new Promise(resolve => {
        const got = [];
        orvanta.exec(v => { got.push(v); if (v === 'done') resolve(got); }, e => resolve(['failed', e]),
                     'Echo', 'stream', [3]);
      });
      return out;
    )");
    const nlohmann::json expected = nlohmann::json::parse(R"({
      "string": "héllo \"x\" \u2028", "number": 3.25, "integer": 42, "boolean": false,
      "array": [1, "a", null, {"b": 2}], "object": {"k": "v", "n": [1, 2]},
      "bytes": [true, [0, 1, 2, 250, 255]], "multipart": ["text", [1, 2, 3], 7],
      "failure": "nope", "kept": [0, 1, 2, "done"]})");
    EXPECT_EQ(plain(out), expected);
}

// The loop makes all 1000 calls before the page can handle an answer. Each answer appends its
// value on arrival, so `order` records the sequence of the answers and not that of the calls.
TEST_F(BridgeTest, AThousandCallsInFlightAreAnsweredInOrder) {
    launch();
    const Json out = runAsync(R"(
      const order = [];
      const calls = [];
      for (let i = 0; i < 1000; i++) calls.push(call('echo', [i]).then(v => order.push(v)));
      await Promise.all(calls);
      return {count: order.length, inOrder: order.every((v, i) => v === i)};
    )");
    EXPECT_EQ(plain(out), nlohmann::json::parse(R"({"count": 1000, "inOrder": true})"));
    // `received` is static and outlives a single test, so this exact count needs it to be empty at
    // the start. Together with the loop it shows that no call was lost, repeated or overtaken on
    // the native side.
    ASSERT_EQ(GuiEcho::received.size(), 1000u);
    for (std::size_t i = 0; i < GuiEcho::received.size(); ++i)
        ASSERT_EQ(GuiEcho::received[i], static_cast<int>(i));
}

// The calls of one turn travel together after the first, yet each is taken exactly as if it had come
// alone: the same nesting limit per call, the same answer to a call beyond it, arguments as they were
// when the call was made, and no other call of the turn lost.
TEST_F(BridgeTest, TheCallsOfOneTurnAreEachAnsweredAsIfSentAlone) {
    launch();
    CapturedLog log;
    // nest(d) wraps 1 in d arrays, so nest(2) is [[1]], and depthOf counts them again. 510 and 511
    // lie on either side of the limit. `alone` awaits each call before making the next; `turn`
    // makes five without a pause. Changing args[0] to 999 afterwards must not alter the 100
    // already passed. settle turns a rejection into text, since Promise.all would otherwise give
    // up at the first refusal.
    const Json out = runAsync(R"(
      const nest = d => { let v = 1; for (let i = 0; i < d; i++) v = [v]; return v; };
      const depthOf = v => { let d = 0; while (Array.isArray(v)) { v = v[0]; d++; } return d; };
      const settle = p => p.then(v => Array.isArray(v) ? 'depth ' + depthOf(v) : v, e => 'failed: ' + e);
      const alone = [await settle(call('echo', [nest(510)])), await settle(call('echo', [nest(511)]))];
      const args = [100];
      const turn = [call('echo', [0]), call('echo', args), call('echo', [nest(510)]),
                    call('echo', [nest(511)]), call('echo', [2])];
      args[0] = 999;
      return {alone, turn: await Promise.all(turn.map(settle))};
    )");
    const std::string refused = std::string("failed: ") + kJsonTooDeep;
    EXPECT_EQ(plain(out), (nlohmann::json{{"alone", {"depth 510", refused}},
                                          {"turn", {0, 100, "depth 510", refused, 2}}}));
    // The list holds integers, so the accepted nest(510) leaves no entry; 2 shows that the call
    // after the refused one still arrived.
    EXPECT_EQ(GuiEcho::received, (std::vector<std::int64_t>{0, 100, 2}));
    const auto lines = log.lines();
    // One refusal comes from `alone` and one from `turn`, so batching must neither hide nor repeat
    // the log line.
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& line) {
                                return line.starts_with("FAILED pluginJSON = [\"Echo.") &&
                                       line.ends_with(std::string("(") + kJsonTooDeep + ")");
                            }),
              2);
}

TEST_F(BridgeTest, TheAssetServerAnswersTheRealPage) {
    // Each ofstream is a temporary that closes at the end of its statement, so both files are
    // complete on disk before the page asks for them.
    const auto inside = DataContainer::current()->documents() / "note.txt";
    { std::ofstream(inside) << "inside the container"; }
    const auto outside = dir / "outside.txt";
    { std::ofstream(outside) << "secret"; }
    launch();
    // dump() turns each path into a quoted, escaped JavaScript string, which the script then
    // appends to the '/_app_file_' prefix.
    const Json out = runAsync(R"(
      const paths = ['/', '/some/route', '/css/site.css', '/data.json', '/missing.png',
                     '/_app_file_' + )" +
                              Json(inside.string()).dump() + R"(,
                     '/_app_file_' + )" +
                              Json(outside.string()).dump() + R"(,
                     '/_app_file_/etc/passwd'];
      const out = {};
      for (const p of paths) out[p] = await fetchText(p);
      return out;
    )");
    ASSERT_TRUE(out.is_object()) << out.dump();
    // /some/route names no file yet gets the index page, so a page that routes on the client can
    // be loaded at any of its addresses. The missing .png below gets a 404 with an empty body
    // instead of HTML.
    for (const char* path : {"/", "/some/route"}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(out[path]["status"], 200);
        EXPECT_EQ(out[path]["type"], "text/html");
        EXPECT_NE(out[path]["body"].get<std::string>().find("<title>Bridge</title>"), std::string::npos);
    }
    EXPECT_EQ(out["/css/site.css"]["status"], 200);
    EXPECT_EQ(out["/css/site.css"]["type"], "text/css");
    EXPECT_EQ(out["/css/site.css"]["body"], "body { color: red; }");
    EXPECT_EQ(out["/data.json"]["type"], "application/json");
    EXPECT_EQ(out["/missing.png"]["status"], 404);
    EXPECT_EQ(out["/missing.png"]["body"], "");
    const Json& allowed = out["/_app_file_" + inside.string()];
    EXPECT_EQ(allowed["status"], 200) << allowed.dump();
    EXPECT_EQ(allowed["body"], "inside the container");
    for (const std::string& path :
         {"/_app_file_" + outside.string(), std::string("/_app_file_/etc/passwd")}) {
        SCOPED_TRACE(path);
        const Json& refused = out[path];
        // A refusal may surface as a failed fetch or as a status other than 200. The error is
        // tested first so that the status is read only from an answer that has one.
        EXPECT_TRUE(refused.contains("error") || refused["status"] != 200) << refused.dump();
        EXPECT_EQ(refused.value("body", std::string()).find("secret"), std::string::npos);
        EXPECT_EQ(refused.value("body", std::string()).find("root:"), std::string::npos);
    }
}

TEST_F(BridgeTest, NavigationsOutsideTheAllowListAreRefusedAndIntentsHandedOver) {
    launch();
    CapturedLog log(true);
    // The assignment merely starts the navigation, and the refusal follows later, hence the wait
    // for the log line.
    page("location.href = 'https://example.com/elsewhere'");
    ASSERT_TRUE(MainLoop::runUntil(
        [&] {
            return log.containsPart(
                "Internal navigation rejected - <allow-navigation> not set for "
                "url='https://example.com/elsewhere'");
        },
        kWait));
    // The page stayed, alive.
    EXPECT_EQ(page("location.href"), Json("tavik://localhost"));
    EXPECT_EQ(page("window.ready"), Json(true));

    page("document.getElementById('phone').click()");
    ASSERT_TRUE(MainLoop::runUntil([&] { return !opener->openedUrls().empty(); }, kWait));
    // Comparing the whole list also proves that the rejected https address was not passed to the
    // opener.
    EXPECT_EQ(opener->openedUrls(), std::vector<std::string>{"tel:+15551234"});
    EXPECT_EQ(page("location.href"), Json("tavik://localhost"));
}

TEST_F(BridgeTest, PauseAndResumeReachThePage) {
    launch();
    test::gtkProbe().setWindowVisible(false);
    // Waiting for 'pause' before showing the window again keeps the two changes apart. 'active' is
    // the last event expected, so once it is there the full list can be compared for order and
    // duplicates.
    ASSERT_TRUE(waitFor("window.events.includes('pause')"));
    test::gtkProbe().setWindowVisible(true);
    ASSERT_TRUE(waitFor("window.events.includes('active')"));
    EXPECT_EQ(plain(*page("window.events")),
              nlohmann::json::parse(R"(["deviceready", "resign", "pause", "resume", "active"])"));
}

TEST_F(BridgeTest, AFailedLoadShowsTheErrorPageAndAnAlert) {
    launch();
    // A port of the loopback address that nothing listens on: the load fails.
    const int port = test::closedPort();
    ASSERT_GT(port, 0);
    // The request goes straight to the engine instead of starting from a link or script in the
    // page.
    engine()->loadRequest(UrlRequest(*Url::parse("http://127.0.0.1:" + std::to_string(port) + "/")));
    ASSERT_TRUE(waitFor("location.pathname.endsWith('/error.html')"));
    const std::string search =
        page("decodeURIComponent(location.search)").value_or(Json("")).get<std::string>();
    // rfind with position 0 tests for a prefix; the rest of the message depends on the network
    // error. An absent value became "" above and fails here.
    EXPECT_EQ(search.rfind("?error=Failed to load webpage with error: ", 0), 0u) << search;
    EXPECT_EQ(page("document.title"), Json("Error page"));
    // The alert is awaited separately, as it need not be up by the time the error page is.
    ASSERT_TRUE(MainLoop::runUntil([] { return !test::gtkProbe().dialogs().empty(); }, kWait));
    const auto dialogs = test::gtkProbe().dialogs();
    EXPECT_EQ(dialogs.back().title, "Gui Test");
    EXPECT_EQ(dialogs.back().message.rfind("Failed to load webpage with error: ", 0), 0u)
        << dialogs.back().message;
    EXPECT_TRUE(test::gtkProbe().pressDialogButton(0));
    EXPECT_TRUE(test::gtkProbe().dialogs().empty());
}

TEST_F(BridgeTest, TheWindowShowsThePage) {
    launch();
    auto webView = std::dynamic_pointer_cast<WebView>(engine()->engineWebView());
    ASSERT_TRUE(webView);
    const auto file = dir / "window.png";
    std::optional<test::Picture> picture;
    // A page that is ready may not be painted yet, so up to 20 snapshots are taken with 200 ms
    // between them, about 4 seconds of pauses at most.
    for (int attempt = 0; attempt < 20; ++attempt) {
        bool done = false;
        webView->takeSnapshot(file, [&](Result<void>) { done = true; });
        ASSERT_TRUE(MainLoop::runUntil([&] { return done; }, kWait));
        picture = test::readPng(file);
        // The bottom right pixel shows that the background reaches the far corner. Background and
        // plain white make two colours; the smoothed edges of the letters add more, so a count
        // above 2 means that text was drawn.
        if (picture && picture->distinctColours() > 2 &&
            picture->at(picture->width - 1, picture->height - 1) == 0x3366CCu)
            break;
        MainLoop::runFor(200ms);
    }
    // The loop can also end by running out of attempts, so its conditions are checked again here,
    // where a failure reports the actual values.
    ASSERT_TRUE(picture);
    const Rect screen = test::gtkBackend().mainScreenBounds();
    EXPECT_EQ(picture->width, static_cast<int>(screen.width));
    EXPECT_EQ(picture->height, static_cast<int>(screen.height));
    EXPECT_EQ(picture->at(picture->width - 1, picture->height - 1), 0x3366CCu);
    // The white heading is drawn over the background.
    EXPECT_GT(picture->distinctColours(), 2u);
}

}  // namespace
}  // namespace orv
