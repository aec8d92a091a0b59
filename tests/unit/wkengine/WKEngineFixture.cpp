/*
 * Runs a host with a headless web view for a test and reads back what reached that view. SetUp()
 * only writes the bundle's values; the test calls start() itself, which fills `host`, `engine` and
 * `web` for the helpers, and may call it again after stop().
 */
#include "tests/unit/wkengine/WKEngineFixture.hpp"

namespace orv::test {

std::string readRange(const FileRange& range) {
    const auto bytes = range.read();
    return bytes ? std::string(bytes->begin(), bytes->end()) : "<unreadable>";
}

void WKEngineFixture::SetUp() {
    HostFixture::SetUp();
    writeInfo({{"CFBundleIdentifier", "org.example.app"},
               {"CFBundleVersion", "7"},
               {"CFBundleShortVersionString", "1.7"},
               {"CFBundleDisplayName", "Demo"},
               {"CFBundleExecutable", "App"}});
}

void WKEngineFixture::TearDown() {
    // Does no harm after a test's own stop(), as resetting an empty pointer does nothing.
    stop();
    HostFixture::TearDown();
}

// A failed ASSERT_TRUE only leaves this function, so callers wrap the call in
// ASSERT_NO_FATAL_FAILURE to end the test too.
void WKEngineFixture::start(const std::string& elements) {
    writeConfig(R"(<preference name="OrvantaWebViewEngine" value="ORVWKWebViewEngine"/>
<feature name="ORVWKWebViewEngine"><param name="ios-package" value="ORVWKWebViewEngine"/></feature>
)" + elements);
    host = makeHost();
    engine = std::dynamic_pointer_cast<ORVWKWebViewEngine>(host->webViewEngine());
    ASSERT_TRUE(engine);
    web = std::dynamic_pointer_cast<HeadlessWebView>(engine->wkWebView());
    ASSERT_TRUE(web);
}

void WKEngineFixture::stop() {
    // The fixture's references into the host go first, so they don't keep the engine or view alive
    // past it.
    web.reset();
    engine.reset();
    host.reset();
}

std::string WKEngineFixture::lastLoad() const {
    // An empty result can also mean that the last load had no URL.
    if (!web || web->loads.empty() || !web->loads.back().url) {
        return {};
    }
    return web->loads.back().url->absoluteString();
}

void WKEngineFixture::postCommand(const Json& command) {
    EXPECT_TRUE(web->postScriptMessage("orvanta", command));
    // Work the message queued on the main loop is done before the caller checks its effects.
    MainLoop::runUntilIdle();
}

std::vector<std::string> WKEngineFixture::evaluationsWith(const std::string& part) const {
    std::vector<std::string> found;
    for (const auto& script : web->evaluations) {
        if (script.find(part) != std::string::npos) {
            found.push_back(script);
        }
    }
    return found;
}

}  // namespace orv::test
