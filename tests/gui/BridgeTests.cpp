// The whole application in a real WebKitGTK web view: the host, the WK engine, the asset server, the
// navigation filter and the real page-side bridge (js/orvanta.js), driven from a page and a test plugin.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>

#include "OrvantaLib/Classes/Public/ORVAppDelegate.hpp"
#include "OrvantaLib/Classes/Public/ORVPlugin.hpp"
#include "OrvantaLib/Classes/Public/ORVPluginResult.hpp"
#include "OrvantaLib/Classes/Public/ORVTimer.hpp"
#include "OrvantaLib/Classes/Public/ORVUserAgentUtil.hpp"
#include "OrvantaLib/Classes/Public/ORVWebViewEngineProtocol.hpp"
#include "Platform/Core/Bundle.hpp"
#include "Platform/Core/DataContainer.hpp"
#include "Platform/Core/Dispatch.hpp"
#include "Platform/Core/Log.hpp"
#include "Platform/Core/PropertyList.hpp"
#include "Platform/Core/RunLoop.hpp"
#include "Platform/Core/UrlOpener.hpp"
#include "Platform/Core/UserDefaults.hpp"
#include "tests/gui/GuiTestSupport.hpp"
#include "tests/support/TestSupport.hpp"

// The page's partner on the native side: answers with the kind of value it was given.
class GuiEcho : public ORVPlugin {
    ORV_PLUGIN_CLASS(GuiEcho)
  public:
    // The page reaches these four actions through the service name Echo, which the config.xml
    // written in SetUp maps to this class. An action the page calls by name has to be listed here
    // as well as defined below.
    GuiEcho() {
        ORV_ACTION(echo);
        ORV_ACTION(multipart);
        ORV_ACTION(fail);
        ORV_ACTION(stream);
    }

    // The order of the tests decides the reply type. Bytes are looked for first, then a missing or
    // null argument, so that value is not dereferenced while it is a null pointer. Integers come
    // before is_number(), which is true for them too: 42 goes back as an integer, while 3.25 falls
    // through to the double branch.
    void echo(const ORVInvokedUrlCommand& command) {
        const orv::Json* value = command.argumentAtIndex(0);
        ORVPluginResult result = ORVPluginResult::resultWithStatus(ORVCommandStatus_OK);
        if (const orv::Bytes* bytes = command.dataArgument(0)) {
            result = ORVPluginResult::resultWithStatusMessageAsArrayBuffer(ORVCommandStatus_OK, *bytes);
        } else if (value == nullptr || value->is_null()) {
            result = ORVPluginResult::resultWithStatus(ORVCommandStatus_OK);
        } else if (value->is_string()) {
            result = ORVPluginResult::resultWithStatusMessageAsString(ORVCommandStatus_OK,
                                                                      value->get<std::string>());
        } else if (value->is_boolean()) {
            result = ORVPluginResult::resultWithStatusMessageAsBool(ORVCommandStatus_OK, value->get<bool>());
        } else if (value->is_number_integer()) {
            // Only integers are recorded, in the order the calls reach the plugin. The test with a
            // thousand calls reads this list to check the order on the native side apart from the
            // order of the answers.
            received.push_back(value->get<std::int64_t>());
            result = ORVPluginResult::resultWithStatusMessageAsNSInteger(ORVCommandStatus_OK,
                                                                         value->get<std::int64_t>());
        } else if (value->is_number()) {
            result =
                ORVPluginResult::resultWithStatusMessageAsDouble(ORVCommandStatus_OK, value->get<double>());
        } else if (value->is_array()) {
            result = ORVPluginResult::resultWithStatusMessageAsArray(ORVCommandStatus_OK, *value);
        } else {
            // What is left after the tests above is a JSON object, such as {k: 'v', n: [1, 2]}
            // from the round-trip test.
            result = ORVPluginResult::resultWithStatusMessageAsDictionary(ORVCommandStatus_OK, *value);
        }
        sendPluginResult(result, command.callbackId());
    }
    void multipart(const ORVInvokedUrlCommand& command) {
        // Mixes text, raw bytes and a number in one message. The page turns the ArrayBuffer part
        // into a plain array, so the test expects ["text", [1, 2, 3], 7].
        const orv::Json parts = orv::Json::array({"text", orv::Json::binary({1, 2, 3}), 7});
        sendPluginResult(ORVPluginResult::resultWithStatusMessageAsMultipart(ORVCommandStatus_OK, parts),
                         command.callbackId());
    }
    void fail(const ORVInvokedUrlCommand& command) {
        // An error status rejects the promise made by execPromise, and the message becomes the
        // rejection value, which the round-trip test expects to be "nope".
        sendPluginResult(ORVPluginResult::resultWithStatusMessageAsString(ORVCommandStatus_ERROR, "nope"),
                         command.callbackId());
    }
    // Results from the background queue, the callback kept until the last.
    void stream(const ORVInvokedUrlCommand& command) {
        // Without an argument three numbers are sent. The count is read as a double and then
        // truncated, so it does not matter whether the page's number arrives as an integer or as a
        // floating-point value.
        const int count = static_cast<int>(command.argumentAtIndex(0, orv::Json(3)).get<double>());
        // The weak reference is turned into an owning one here and captured by value, so the
        // delegate stays alive until the background work has sent its last result. The closure
        // captures neither this nor the command, which is only a reference parameter.
        auto delegate = commandDelegate.lock();
        const auto callbackId = command.callbackId();
        delegate->runInBackground([delegate, callbackId, count] {
            for (int i = 0; i < count; ++i) {
                auto result = ORVPluginResult::resultWithStatusMessageAsInt(ORVCommandStatus_OK, i);
                // Keeping the callback lets the page's success function run again. For a count of
                // 3 it receives 0, 1 and 2 this way, then "done" from the result below, which
                // leaves the keep flag unset and so ends the exchange.
                result.setKeepCallbackAsBool(true);
                delegate->sendPluginResult(result, callbackId);
            }
            delegate->sendPluginResult(
                ORVPluginResult::resultWithStatusMessageAsString(ORVCommandStatus_OK, "done"), callbackId);
        });
    }

    // Static, because the application creates the plugin and the tests hold no instance of it. It
    // outlives each test, so SetUp empties it.
    static inline std::vector<std::int64_t> received;
};
ORV_REGISTER_PLUGIN(GuiEcho)

namespace orv {
namespace {

using namespace std::chrono_literals;
// Upper limit for a single wait. Waits end as soon as their condition holds, so a passing test
// does not spend this time.
constexpr auto kWait = 60s;

// Passes the value through its text form, so that both sides of a comparison are ordinary
// nlohmann::json values and a failure prints readable JSON.
nlohmann::json plain(const Json& value) {
    return nlohmann::json::parse(value.dump());
}

// The bridge script is loaded first, and the listeners are added while the document is still being
// parsed, so deviceready and later events end up in window.events in order. fetchText turns a
// failed fetch into {error: ...} instead of rejecting. The blue background and white heading serve
// the snapshot test, the tel link the navigation test.
constexpr const char* kIndex = R"(<!doctype html>
<html><head><meta charset="utf-8"><title>Bridge</title>
<script src="orvanta.js"></script>
<script>
  window.events = [];
  document.addEventListener('deviceready', () => { window.ready = true; window.events.push('deviceready'); });
  ['pause', 'resume', 'resign', 'active'].forEach(n => document.addEventListener(n, () => window.events.push(n)));
  window.call = (action, args) => orvanta.execPromise('Echo', action, args);
  window.fetchText = async (path, init) => {
    try {
      const r = await fetch(path, init);
      return {status: r.status, type: r.headers.get('content-type'), body: await r.text()};
    } catch (e) { return {error: String(e)}; }
  };
</script></head>
<body style="margin:0;background:#3366cc"><h1 style="color:#ffffff">Bridge</h1>
<a id="phone" href="tel:+15551234">call</a></body></html>)";

class BridgeTest : public ::testing::Test {
  protected:
    void SetUp() override {
        const auto app = dir / "App";
        dir.write("App/Info.plist", writePropertyList(Json{{"CFBundleIdentifier", "org.orvanta.guitest"},
                                                           {"CFBundleDisplayName", "Gui Test"},
                                                           {"CFBundleVersion", "1"},
                                                           {"CFBundleShortVersionString", "1.0"},
                                                           {"CFBundleExecutable", "App"}}));
        dir.write("App/config.xml", std::string(R"(<?xml version="1.0" encoding="UTF-8"?>
<widget id="org.orvanta.guitest" version="1.0.0">
  <content src="index.html"/>
  <preference name="OrvantaWebViewEngine" value="ORVWKWebViewEngine"/>
  <preference name="OrvantaDefaultWebViewEngine" value="ORVWKWebViewEngine"/>
  <preference name="ErrorUrl" value="error.html"/>
  <feature name="ORVWKWebViewEngine"><param name="ios-package" value="ORVWKWebViewEngine"/></feature>
  <feature name="IntentAndNavigationFilter">
    <param name="ios-package" value="ORVIntentAndNavigationFilter"/><param name="onload" value="true"/>
  </feature>
  <feature name="Echo"><param name="ios-package" value="GuiEcho"/></feature>
  <allow-navigation href="tavik://localhost/*"/>
  <allow-navigation href="http://127.0.0.1/*"/>
  <allow-intent href="tel:*"/>
</widget>
)"));
        dir.write("App/www/index.html", kIndex);
        dir.write("App/www/error.html", "<!doctype html><title>Error page</title><p>error</p>");
        dir.write("App/www/css/site.css", "body { color: red; }");
        dir.write("App/www/data.json", "{\"a\": 1}");
        // A fatal assertion in SetUp makes GoogleTest skip the test body, though TearDown still
        // runs.
        const char* source = std::getenv("ORV_SOURCE_DIR");
        ASSERT_NE(source, nullptr) << "ORV_SOURCE_DIR names the source folder";
        std::filesystem::copy_file(std::filesystem::path(source) / "js/orvanta.js", app / "www/orvanta.js");

        // From here on process-wide state is set. The bundle must be complete by now, and the
        // defaults go to the temporary folder, so that one test's settings do not reach the next.
        Bundle::setMain(Bundle::load(app));
        UserDefaults::setStandard(std::make_shared<UserDefaults>(dir / "defaults.plist"));
        ORVUserAgentUtil::resetForTesting();
        ORVTimer::clearAll();
        GuiEcho::received.clear();
        UrlOpener::setOverride(opener);
    }

    // The order matters. The application goes first, then the main loop runs briefly for work that
    // is already queued. Next the background queue drains, and the main loop runs once more for
    // anything that queue posted. Only then are the process-wide overrides removed, since late
    // work might still use them. If SetUp stopped early, delegate is null and reset() does
    // nothing.
    void TearDown() override {
        delegate.reset();
        MainLoop::runFor(100ms);
        BackgroundQueue::waitUntilIdle();
        MainLoop::runUntilIdle();
        UrlOpener::setOverride(nullptr);
        Bundle::setMain(nullptr);
        UserDefaults::setStandard(nullptr);
    }

    // Starts the application the way the process entry does and waits for deviceready.
    void launch() {
        // Files a test needs at startup must be written before this call. The checks go from the
        // view controller to the engine to the page, so a failure names the first stage that did
        // not come up.
        delegate = std::make_unique<ORVAppDelegate>();
        delegate->applicationDidFinishLaunchingWithOptions(Json::object());
        ASSERT_TRUE(delegate->viewController);
        ASSERT_TRUE(delegate->viewController->webViewEngine()) << "no engine";
        ASSERT_TRUE(waitFor("window.ready === true")) << "deviceready did not fire";
    }

    std::shared_ptr<ORVWebViewEngineProtocol> engine() const {
        return delegate->viewController->webViewEngine();
    }

    // The value of `expression` in the page (absent while it has none).
    std::optional<Json> page(const std::string& expression) {
        // Makes the asynchronous evaluation look synchronous: the callback fills the two locals
        // while the main loop is run here. The callback's error text is ignored, so a timeout, a
        // script error and an expression without a value can all look like an absent result.
        bool done = false;
        std::optional<Json> value;
        engine()->evaluateJavaScript(expression, [&](std::optional<Json> result, std::optional<std::string>) {
            value = std::move(result);
            done = true;
        });
        if (!MainLoop::runUntil([&] { return done; }, kWait))
            return std::nullopt;
        return value;
    }
    // Waits until `expression` is true in the page.
    bool waitFor(const std::string& expression) {
        // The limit is checked between polls, and each poll is itself a page() call with its own
        // limit, so an unresponsive page can make this take longer than kWait.
        const double deadline = monotonicSeconds() + std::chrono::duration<double>(kWait).count();
        while (monotonicSeconds() < deadline) {
            // The double negation turns any truthy value into a real boolean, since only true
            // compares equal here. An absent result compares unequal and is simply polled again.
            // The expression runs many times, so it should have no side effects.
            if (page("!!(" + expression + ")") == Json(true))
                return true;
            // Runs the main loop rather than sleeping, so that the page and the host can make
            // progress between polls.
            MainLoop::runFor(50ms);
        }
        return false;
    }
    // Runs an async function body in the page and answers what it returned.
    Json runAsync(const std::string& body) {
        // Each call gets its own global, window.__result1, then window.__result2 and so on, so a
        // result left from an earlier call cannot be taken for the new one.
        const std::string slot = "window.__result" + std::to_string(++asyncCount);
        // The outcome is parked in the global instead of being returned, because the function
        // yields a promise and its value exists only later. The global stays undefined until the
        // promise settles, then holds {value: ...} or {error: ...}.
        engine()->evaluateJavaScript("(async () => { " + body + " })().then(v => { " + slot +
                                         " = {value: v}; }, e => { " + slot + " = {error: String(e)}; })",
                                     nullptr);
        EXPECT_TRUE(waitFor(slot + " !== undefined")) << body;
        auto value = page(slot);
        if (!value)
            return nullptr;
        // A rejected body is reported as a test failure and yields null, as does a body that
        // returns nothing, because the "value" key is then missing.
        EXPECT_FALSE(value->contains("error")) << value->dump();
        return value->value("value", Json(nullptr));
    }

    // Declared first and therefore destroyed last, after the members that may still refer to files
    // in it.
    test::TempDir dir;
    std::unique_ptr<ORVAppDelegate> delegate;
    // Shared with UrlOpener through the override set in SetUp, so that links are recorded for the
    // test to inspect. It is constructed with tel, the scheme of the page's link.
    std::shared_ptr<RecordingUrlOpener> opener =
        std::make_shared<RecordingUrlOpener>(std::set<std::string>{"tel"});
    int asyncCount = 0;
};

TEST_F(BridgeTest, DeviceReadyFiresOnThePageServedFromTheLocalOrigin) {
    launch();
    // The address has no trailing slash and does not name index.html: a URL with a non-standard
    // scheme keeps an empty path, where http would show "/".
    EXPECT_EQ(page("location.href"), Json("tavik://localhost"));
    EXPECT_EQ(page("document.title"), Json("Bridge"));
    EXPECT_EQ(page("window.events[0]"), Json("deviceready"));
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
    // Here too the escapes reach the JSON parser untouched. The typed array comes back as an
    // ArrayBuffer, hence the true before its bytes.
    const nlohmann::json expected = nlohmann::json::parse(R"({
      "string": "héllo \"x\" \u2028", "number": 3.25, "integer": 42, "boolean": false,
      "array": [1, "a", null, {"b": 2}], "object": {"k": "v", "n": [1, 2]},
      "bytes": [true, [0, 1, 2, 250, 255]], "multipart": ["text", [1, 2, 3], 7],
      "failure": "nope", "kept": [0, 1, 2, "done"]})");
    EXPECT_EQ(plain(out), expected);
}

TEST_F(BridgeTest, AThousandCallsInFlightAreAnsweredInOrder) {
    launch();
    // All calls are started before any is awaited. Each answer is appended as it arrives, so
    // order[i] equals i only if the answers come back in the order of the calls.
    const Json out = runAsync(R"(
      const order = [];
      const calls = [];
      for (let i = 0; i < 1000; i++) calls.push(call('echo', [i]).then(v => order.push(v)));
      await Promise.all(calls);
      return {count: order.length, inOrder: order.every((v, i) => v === i)};
    )");
    EXPECT_EQ(plain(out), nlohmann::json::parse(R"({"count": 1000, "inOrder": true})"));
    // Fatal, so that a wrong count is reported by itself rather than as a series of mismatches in
    // the loop below.
    ASSERT_EQ(GuiEcho::received.size(), 1000u);
    for (std::size_t i = 0; i < GuiEcho::received.size(); ++i)
        ASSERT_EQ(GuiEcho::received[i], static_cast<int>(i));
}

TEST_F(BridgeTest, TheAssetServerAnswersTheRealPage) {
    // One file lies in the container's documents folder, the other in the test's temporary folder
    // beside the application. The first must be readable through the /_app_file_ prefix and the
    // second must not.
    const auto inside = DataContainer::current()->documents() / "note.txt";
    { std::ofstream(inside) << "inside the container"; }
    const auto outside = dir / "outside.txt";
    { std::ofstream(outside) << "secret"; }
    launch();
    // dump() writes each path as a quoted and escaped literal that can be pasted into the script.
    // Results are keyed by the same path strings, which the checks below use to look them up.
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
    // runAsync answers null when the script fails, and the lookups below need an object.
    ASSERT_TRUE(out.is_object()) << out.dump();
    // No file exists for /some/route. It must still get the index page, whereas /missing.png must
    // get a 404 with an empty body.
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
        // A refusal may show up as a failed fetch or as another status. contains() has to come
        // first: the {error: ...} form has no status key, and operator[] on a const object
        // requires the key to exist.
        EXPECT_TRUE(refused.contains("error") || refused["status"] != 200) << refused.dump();
        // The empty default covers the form without a body. "secret" is the content of
        // outside.txt, and "root:" is text typical of /etc/passwd.
        EXPECT_EQ(refused.value("body", std::string()).find("secret"), std::string::npos);
        EXPECT_EQ(refused.value("body", std::string()).find("root:"), std::string::npos);
    }
}

TEST_F(BridgeTest, NavigationsOutsideTheAllowListAreRefusedAndIntentsHandedOver) {
    launch();
    // Created after launch, so the capture is about the navigation below and not about startup.
    CapturedLog log(true);
    page("location.href = 'https://example.com/elsewhere'");
    // The refusal happens asynchronously. Checking the address at once could pass before the
    // request had been decided, so the test first waits for the logged rejection.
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

    // The tel address matches the allow-intent entry, so it must reach the recording opener
    // exactly once while the page keeps its own address.
    page("document.getElementById('phone').click()");
    ASSERT_TRUE(MainLoop::runUntil([&] { return !opener->openedUrls().empty(); }, kWait));
    EXPECT_EQ(opener->openedUrls(), std::vector<std::string>{"tel:+15551234"});
    EXPECT_EQ(page("location.href"), Json("tavik://localhost"));
}

TEST_F(BridgeTest, PauseAndResumeReachThePage) {
    launch();
    test::gtkProbe().setWindowVisible(false);
    // Hiding the window yields resign and then pause, so waiting for pause covers both before the
    // window is shown again. Active likewise comes last after resume.
    ASSERT_TRUE(waitFor("window.events.includes('pause')"));
    test::gtkProbe().setWindowVisible(true);
    ASSERT_TRUE(waitFor("window.events.includes('active')"));
    // Comparing the whole list also catches duplicated or misplaced events, which the two waits
    // above would miss.
    EXPECT_EQ(plain(*page("window.events")),
              nlohmann::json::parse(R"(["deviceready", "resign", "pause", "resume", "active"])"));
}

TEST_F(BridgeTest, AFailedLoadShowsTheErrorPageAndAnAlert) {
    launch();
    // A port of the loopback address that nothing listens on: the load fails.
    const int port = test::closedPort();
    ASSERT_GT(port, 0);
    engine()->loadRequest(UrlRequest(*Url::parse("http://127.0.0.1:" + std::to_string(port) + "/")));
    ASSERT_TRUE(waitFor("location.pathname.endsWith('/error.html')"));
    const std::string search =
        page("decodeURIComponent(location.search)").value_or(Json("")).get<std::string>();
    // rfind with position 0 only tests the start of the string. The rest is the engine's own error
    // text, which is not pinned down here.
    EXPECT_EQ(search.rfind("?error=Failed to load webpage with error: ", 0), 0u) << search;
    EXPECT_EQ(page("document.title"), Json("Error page"));
    // Waited for separately, since the alert need not be up at the moment the error page has
    // loaded.
    ASSERT_TRUE(MainLoop::runUntil([] { return !test::gtkProbe().dialogs().empty(); }, kWait));
    const auto dialogs = test::gtkProbe().dialogs();
    // The title is the CFBundleDisplayName written in SetUp.
    EXPECT_EQ(dialogs.back().title, "Gui Test");
    EXPECT_EQ(dialogs.back().message.rfind("Failed to load webpage with error: ", 0), 0u)
        << dialogs.back().message;
    // Pressing the button must close the alert, which also leaves no dialog open for later tests.
    EXPECT_TRUE(test::gtkProbe().pressDialogButton(0));
    EXPECT_TRUE(test::gtkProbe().dialogs().empty());
}

TEST_F(BridgeTest, TheWindowShowsThePage) {
    launch();
    auto webView = std::dynamic_pointer_cast<WebView>(engine()->engineWebView());
    ASSERT_TRUE(webView);
    const auto file = dir / "window.png";
    std::optional<test::Picture> picture;
    // Deviceready does not mean that the page has been painted, so the snapshot is repeated up to
    // 20 times with 200 ms between attempts.
    for (int attempt = 0; attempt < 20; ++attempt) {
        bool done = false;
        // The callback only marks completion. Whether the snapshot is usable is judged by reading
        // the file back.
        webView->takeSnapshot(file, [&](Result<void>) { done = true; });
        ASSERT_TRUE(MainLoop::runUntil([&] { return done; }, kWait));
        picture = test::readPng(file);
        // The bottom right corner is far from the heading and must show the page's #3366cc.
        // Background and plain white make two colours, and the smoothed edges of the text bring in
        // more, so a count above two means that text was drawn.
        if (picture && picture->distinctColours() > 2 &&
            picture->at(picture->width - 1, picture->height - 1) == 0x3366CCu)
            break;
        MainLoop::runFor(200ms);
    }
    // The loop can also end after its last attempt with an unsuitable picture, so its conditions
    // are checked again below, each with its own failure message.
    ASSERT_TRUE(picture);
    // The snapshot must be as large as the main screen, which means the web view fills it
    // completely.
    const Rect screen = test::gtkBackend().mainScreenBounds();
    EXPECT_EQ(picture->width, static_cast<int>(screen.width));
    EXPECT_EQ(picture->height, static_cast<int>(screen.height));
    EXPECT_EQ(picture->at(picture->width - 1, picture->height - 1), 0x3366CCu);
    // The white heading is drawn over the background.
    EXPECT_GT(picture->distinctColours(), 2u);
}

}  // namespace
}  // namespace orv
