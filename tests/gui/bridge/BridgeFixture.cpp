/*
 * Runs the plugin bridge end to end: a throwaway application is written to a temporary folder and
 * launched through its app delegate, and its page calls a small echo plugin whose answers tests
 * compare. SetUp only lays out the files and resets process-wide state; a test then calls start(),
 * or launch() to wait for the page as well, before it uses the page helpers. These send scripts to
 * the engine and turn the main loop until an answer arrives or kWait has passed. TearDown drops
 * the application before the globals it ran with.
 */
#include "tests/gui/bridge/BridgeFixture.hpp"

#include <filesystem>

#include "OrvantaLib/Classes/Public/ORVPluginResult.hpp"
#include "OrvantaLib/Classes/Public/ORVTimer.hpp"
#include "OrvantaLib/Classes/Public/ORVUserAgentUtil.hpp"
#include "Platform/Core/Bundle.hpp"
#include "Platform/Core/Dispatch.hpp"
#include "Platform/Core/PropertyList.hpp"
#include "Platform/Core/RunLoop.hpp"
#include "Platform/Core/UserDefaults.hpp"

GuiEcho::GuiEcho() {
    ORV_ACTION(echo);
    ORV_ACTION(multipart);
    ORV_ACTION(fail);
    ORV_ACTION(stream);
}

// Answers the first argument with the result constructor of its own type, so a test sees whether a
// value survives both directions unchanged. Binary data is asked for first, and a missing argument
// is answered like null, with a bare OK. Anything left at the end goes back as a dictionary.
void GuiEcho::echo(const ORVInvokedUrlCommand& command) {
    const orv::Json* value = command.argumentAtIndex(0);
    ORVPluginResult result = ORVPluginResult::resultWithStatus(ORVCommandStatus_OK);
    if (const orv::Bytes* bytes = command.dataArgument(0)) {
        result = ORVPluginResult::resultWithStatusMessageAsArrayBuffer(ORVCommandStatus_OK, *bytes);
    } else if (value == nullptr || value->is_null()) {
        result = ORVPluginResult::resultWithStatus(ORVCommandStatus_OK);
    } else if (value->is_string()) {
        result =
            ORVPluginResult::resultWithStatusMessageAsString(ORVCommandStatus_OK, value->get<std::string>());
    } else if (value->is_boolean()) {
        // Integers are tested before numbers because is_number() also holds for them: 7 must go
        // back as an integer, while 7.5 falls through to the double branch.
        result = ORVPluginResult::resultWithStatusMessageAsBool(ORVCommandStatus_OK, value->get<bool>());
    } else if (value->is_number_integer()) {
        // Kept at 64 bits so that a test can check what reached native code apart from what the
        // page got back. The list outlives the plugin object, which is why SetUp clears it.
        received.push_back(value->get<std::int64_t>());
        result = ORVPluginResult::resultWithStatusMessageAsNSInteger(ORVCommandStatus_OK,
                                                                     value->get<std::int64_t>());
    } else if (value->is_number()) {
        result = ORVPluginResult::resultWithStatusMessageAsDouble(ORVCommandStatus_OK, value->get<double>());
    } else if (value->is_array()) {
        result = ORVPluginResult::resultWithStatusMessageAsArray(ORVCommandStatus_OK, *value);
    } else {
        result = ORVPluginResult::resultWithStatusMessageAsDictionary(ORVCommandStatus_OK, *value);
    }
    sendPluginResult(result, command.callbackId());
}

void GuiEcho::multipart(const ORVInvokedUrlCommand& command) {
    const orv::Json parts = orv::Json::array({"text", orv::Json::binary({1, 2, 3}), 7});
    sendPluginResult(ORVPluginResult::resultWithStatusMessageAsMultipart(ORVCommandStatus_OK, parts),
                     command.callbackId());
}

void GuiEcho::fail(const ORVInvokedUrlCommand& command) {
    sendPluginResult(ORVPluginResult::resultWithStatusMessageAsString(ORVCommandStatus_ERROR, "nope"),
                     command.callbackId());
}

// Sends several results to one callback from a background thread. Without an argument the count is
// 3, and the page gets 0, 1, 2 and then "done"; a count of zero or less sends just "done". A
// fraction is cut off, so 2.7 counts as 2.
void GuiEcho::stream(const ORVInvokedUrlCommand& command) {
    const int count = static_cast<int>(command.argumentAtIndex(0, orv::Json(3)).get<double>());
    auto delegate = commandDelegate();
    const auto callbackId = command.callbackId();
    // The block captures copies, since the command is only a reference and may be gone by the time
    // the block runs.
    delegate->runInBackground([delegate, callbackId, count] {
        for (int i = 0; i < count; ++i) {
            auto result = ORVPluginResult::resultWithStatusMessageAsInt(ORVCommandStatus_OK, i);
            // Marks the callback as still in use, so that the page keeps it for the next result;
            // the closing "done" leaves the mark unset.
            result.setKeepCallbackAsBool(true);
            delegate->sendPluginResult(result, callbackId);
        }
        delegate->sendPluginResult(
            ORVPluginResult::resultWithStatusMessageAsString(ORVCommandStatus_OK, "done"), callbackId);
    });
}
ORV_REGISTER_PLUGIN(GuiEcho)

namespace orv {

using namespace std::chrono_literals;

// Goes through JSON text because the two types differ; the result is an independent value.
nlohmann::json plain(const Json& value) {
    return nlohmann::json::parse(value.dump());
}

// The listeners are added while the head is parsed, right after orvanta.js, so that no early event
// is missed. launch() polls window.ready, and window.events keeps the order in which events came.
// fetchText turns a rejected fetch into an object with an error, so a test can inspect a refused
// load like any other answer.
const char* const kBridgeIndex = R"(<!doctype html>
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

void BridgeTest::SetUp() {
    const auto app = dir / "App";
    dir.write("App/Info.plist", *writePropertyList(Json{{"CFBundleIdentifier", "org.orvanta.guitest"},
                                                        {"CFBundleDisplayName", "Gui Test"},
                                                        {"CFBundleVersion", "1"},
                                                        {"CFBundleShortVersionString", "1.0"},
                                                        {"CFBundleExecutable", "App"}}));
    dir.write("App/www/index.html", kBridgeIndex);
    dir.write("App/www/error.html", "<!doctype html><title>Error page</title><p>error</p>");
    dir.write("App/www/css/site.css", "body { color: red; }");
    dir.write("App/www/data.json", "{\"a\": 1}");
    const char* source = std::getenv("ORV_SOURCE_DIR");
    ASSERT_NE(source, nullptr) << "ORV_SOURCE_DIR names the source folder";
    // The writes above have to come first: copy_file does not create the www folder.
    std::filesystem::copy_file(std::filesystem::path(source) / "js/orvanta.js", app / "www/orvanta.js",
                               std::filesystem::copy_options::overwrite_existing);

    // These are shared by the whole process, so each test starts with its own defaults file, no
    // timers and an opener that stands in for the real one.
    UserDefaults::setStandard(std::make_shared<UserDefaults>(dir / "defaults.plist"));
    ORVUserAgentUtil::resetForTesting();
    ORVTimer::clearAll();
    GuiEcho::received.clear();
    UrlOpener::setOverride(opener);
}

// The order matters. The application goes first, the main loop then runs what its end has queued,
// and background blocks are waited for. They may have posted to the main loop, so it is drained
// once more before the globals are taken away.
void BridgeTest::TearDown() {
    delegate.reset();
    MainLoop::runFor(100ms);
    BackgroundQueue::waitUntilIdle();
    MainLoop::runUntilIdle();
    UrlOpener::setOverride(nullptr);
    Bundle::setMain(nullptr);
    UserDefaults::setStandard(nullptr);
}

// Names engineClass under both engine preferences and as a feature, so the application has no
// other engine to fall back on. extraConfig is pasted in just before the closing tag and must
// therefore be well-formed child elements of the widget.
void BridgeTest::start(const std::string& extraConfig) {
    const std::string filter = navigationFilter ? R"(  <feature name="IntentAndNavigationFilter">
    <param name="ios-package" value="ORVIntentAndNavigationFilter"/><param name="onload" value="true"/>
  </feature>
)"
                                                : "";
    dir.write("App/config.xml", std::string(R"(<?xml version="1.0" encoding="UTF-8"?>
<widget id="org.orvanta.guitest" version="1.0.0">
  <content src="index.html"/>
  <preference name="OrvantaWebViewEngine" value=")") +
                                    engineClass + R"("/>
  <preference name="OrvantaDefaultWebViewEngine" value=")" +
                                    engineClass + R"("/>
  <preference name="ErrorUrl" value="error.html"/>
  <feature name=")" + engineClass + R"("><param name="ios-package" value=")" +
                                    engineClass + R"("/></feature>
)" + filter + R"(  <feature name="Echo"><param name="ios-package" value="GuiEcho"/></feature>
  <allow-navigation href="tavik://localhost/*"/>
  <allow-navigation href="http://127.0.0.1/*"/>
  <allow-intent href="tel:*"/>
)" + extraConfig + "</widget>\n");
    Bundle::setMain(Bundle::load(dir / "App").value());
    delegate = std::make_unique<ORVAppDelegate>();
    delegate->developmentServer = developmentServer;
    delegate->applicationDidFinishLaunchingWithOptions(Json::object());
    ASSERT_TRUE(delegate->viewController);
    ASSERT_TRUE(delegate->viewController->webViewEngine()) << "no engine";
}

void BridgeTest::launch(const std::string& extraConfig) {
    // A failed assertion in start() only leaves start(), so it has to be checked here before the
    // page is used.
    ASSERT_NO_FATAL_FAILURE(start(extraConfig));
    ASSERT_TRUE(waitFor("window.ready === true")) << "deviceready did not fire";
}

std::shared_ptr<ORVWebViewEngineProtocol> BridgeTest::engine() const {
    return delegate->viewController->webViewEngine();
}

// Answers nullopt both when the script fails and when no answer comes in time. The separate flag
// ends the wait on a failed script, which leaves the value empty.
std::optional<Json> BridgeTest::page(const std::string& expression) {
    bool done = false;
    std::optional<Json> value;
    engine()->evaluateJavaScript(expression, [&](ScriptResult result) {
        if (result)
            value = std::move(*result);
        done = true;
    });
    if (!MainLoop::runUntil([&] { return done; }, kWait))
        return std::nullopt;
    return value;
}

std::optional<Json> BridgeTest::evaluateIn(WebView& webView, const std::string& expression) {
    bool done = false;
    std::optional<Json> value;
    webView.evaluateJavaScript(expression, [&](ScriptResult result) {
        if (result)
            value = std::move(*result);
        done = true;
    });
    if (!MainLoop::runUntil([&] { return done; }, kWait))
        return std::nullopt;
    return value;
}

// The file name serves both as a path under js/plugins and as the script's address beside
// index.html. dump() turns it into a quoted JavaScript string. The promise settles on the
// element's load or error event, so the module has run when this returns without a failure.
void BridgeTest::launchWithPageModule(const std::string& file, const std::string& extraConfig) {
    const char* source = std::getenv("ORV_SOURCE_DIR");
    ASSERT_NE(source, nullptr) << "ORV_SOURCE_DIR names the source folder";
    std::filesystem::copy_file(std::filesystem::path(source) / "js/plugins" / file, dir / "App/www" / file,
                               std::filesystem::copy_options::overwrite_existing);
    ASSERT_NO_FATAL_FAILURE(launch(extraConfig));
    const Json loaded = runAsync(
        "await new Promise((resolve, reject) => {"
        "  const s = document.createElement('script');"
        "  s.src = " +
        Json(file).dump() +
        "; s.onload = resolve; s.onerror = reject;"
        "  document.head.appendChild(s);"
        "}); return true;");
    ASSERT_EQ(loaded, Json(true)) << file << " did not load";
}

// The double negation makes any truthy value compare equal to true. A failed script or a missing
// answer counts as "not yet" and is tried again. The deadline is checked only between polls, so a
// last poll without an answer can add up to another kWait.
bool BridgeTest::waitFor(const std::string& expression) {
    const double deadline = monotonicSeconds() + std::chrono::duration<double>(kWait).count();
    while (monotonicSeconds() < deadline) {
        if (page("!!(" + expression + ")") == Json(true))
            return true;
        MainLoop::runFor(50ms);
    }
    return false;
}

// The script's promise is not awaited by the engine call; its outcome is stored in a global that
// is then polled. The counter gives each call its own slot, window.__result1 for the first, so an
// earlier outcome is never mistaken for this one. Wrapping the outcome in an object lets falsy
// results such as 0 end the wait too. The body needs a return to yield a value; a rejection fails
// the test and answers null.
Json BridgeTest::runAsync(const std::string& body) {
    const std::string slot = "window.__result" + std::to_string(++asyncCount);
    engine()->evaluateJavaScript("(async () => { " + body + " })().then(v => { " + slot +
                                     " = {value: v}; }, e => { " + slot + " = {error: String(e)}; })",
                                 nullptr);
    EXPECT_TRUE(waitFor(slot + " !== undefined")) << body;
    auto value = page(slot);
    if (!value)
        return nullptr;
    EXPECT_FALSE(value->contains("error")) << value->dump();
    return value->value("value", Json(nullptr));
}

}  // namespace orv
