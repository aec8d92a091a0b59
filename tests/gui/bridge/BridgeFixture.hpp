#pragma once
// The whole application in a real WebKitGTK web view, as the end-to-end tests of the bridge start it: a
// bundle in a temporary folder (Info.plist, config.xml, a page with the real js/orvanta.js), the host
// started the way the process entry does, a test plugin answering the page, and helpers to read and
// drive the page.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "OrvantaLib/Classes/Public/ORVAppDelegate.hpp"
#include "OrvantaLib/Classes/Public/ORVPlugin.hpp"
#include "OrvantaLib/Classes/Public/ORVWebViewEngineProtocol.hpp"
#include "Platform/Core/Json.hpp"
#include "Platform/Core/UrlOpener.hpp"
#include "tests/support/TestSupport.hpp"

// The page's partner on the native side (service "Echo"): answers with the kind of value it was given.
class GuiEcho : public ORVPlugin {
    ORV_PLUGIN_CLASS(GuiEcho)
  public:
    GuiEcho();
    void echo(const ORVInvokedUrlCommand& command);
    void multipart(const ORVInvokedUrlCommand& command);
    void fail(const ORVInvokedUrlCommand& command);
    // Results from the background queue, the callback kept until the last.
    void stream(const ORVInvokedUrlCommand& command);

    static inline std::vector<std::int64_t> received;
};

namespace orv {

nlohmann::json plain(const Json& value);

// The page of the bundle: loads the bridge, records the lifecycle events, offers call() and fetchText().
extern const char* const kBridgeIndex;

class BridgeTest : public ::testing::Test {
  protected:
    static constexpr std::chrono::seconds kWait{60};

    void SetUp() override;
    void TearDown() override;

    // Starts the application the way the process entry does and waits for deviceready. `extraConfig`
    // is added to config.xml's widget element (preferences, features, allow-navigation entries).
    void launch(const std::string& extraConfig = "");
    // Starts the application without waiting for the page.
    void start(const std::string& extraConfig = "");

    std::shared_ptr<ORVWebViewEngineProtocol> engine() const;

    // The value of `expression` in the page (absent while it has none).
    std::optional<Json> page(const std::string& expression);
    // Waits until `expression` is true in the page.
    bool waitFor(const std::string& expression);
    // The value of `expression` in the page of another web view (a browser's, a preview's).
    static std::optional<Json> evaluateIn(WebView& webView, const std::string& expression);
    // Starts the application as launch() does, with the page module js/plugins/<file> in its www folder,
    // and loads that module into the page.
    void launchWithPageModule(const std::string& file, const std::string& extraConfig);
    // Runs an async function body in the page and answers what it returned.
    Json runAsync(const std::string& body);

    // The development server the host loads its page from (ORVAppDelegate::developmentServer).
    std::optional<Url> developmentServer;
    // The engine config.xml selects, and whether the navigation filter decides navigations.
    std::string engineClass = "ORVWKWebViewEngine";
    bool navigationFilter = true;

    test::TempDir dir;
    std::unique_ptr<ORVAppDelegate> delegate;
    std::shared_ptr<RecordingUrlOpener> opener =
        std::make_shared<RecordingUrlOpener>(std::set<std::string>{"tel"});
    int asyncCount = 0;
};

}  // namespace orv
