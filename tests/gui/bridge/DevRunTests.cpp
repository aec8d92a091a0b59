// The developer's runs in a real web view: the page served by the developer's own server with the bridge
// for that origin alone, the page reloaded when the web content changes (plugins reset as for any new
// page), and the log of the local origin's requests.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "OrvantaLib/Classes/Public/ORVLiveReload.hpp"
#include "OrvantaLib/Classes/Public/ORVViewController.hpp"
#include "Platform/Core/Log.hpp"
#include "Platform/Core/RunLoop.hpp"
#include "Platform/Gtk/GtkBackend.hpp"
#include "tests/gui/GuiTestSupport.hpp"
#include "tests/gui/bridge/BridgeFixture.hpp"
#include "tests/gui/bridge/LocalSite.hpp"

// Counts the resets the host's plugins get.
class GuiResetCounter : public ORVPlugin {
    ORV_PLUGIN_CLASS(GuiResetCounter)
  public:
    void onReset() override { ++resets; }
    static inline int resets = 0;
};
ORV_REGISTER_PLUGIN(GuiResetCounter)

namespace orv {
namespace {

using namespace std::chrono_literals;

constexpr const char* kResetCounterFeature =
    R"(<feature name="ResetCounter"><param name="ios-package" value="GuiResetCounter"/><param name="onload" value="true"/></feature>
)";

class DevRunTest : public BridgeTest {
  protected:
    void SetUp() override {
        BridgeTest::SetUp();
        GuiResetCounter::resets = 0;
    }
    void TearDown() override {
        BridgeTest::TearDown();
        test::gtkBackend().setWebViewDeveloperOptions({});
    }
};

TEST_F(DevRunTest, TheDevelopmentServerAloneGetsTheBridge) {
    // The developer's server serves the application's www, orvanta.js included; another server on another
    // port serves the same page, and config.xml lets the web view navigate to it.
    LocalFolderSite devServer(dir / "App/www");
    LocalFolderSite other(dir / "App/www");
    // Named by "localhost", which config.xml does not allow: the run itself allows it.
    const std::string devOrigin = devServer.origin("localhost");
    developmentServer = Url::parse(devOrigin + "/");
    launch();
    EXPECT_EQ(page("location.origin"), Json(devOrigin));
    EXPECT_EQ(delegate->viewController->developmentServerOrigin(), devOrigin);
    EXPECT_EQ(runAsync("return await call('echo', [7]);"), Json(7));

    CapturedLog log;
    page("location.href = " + Json(other.origin() + "/index.html").dump());
    ASSERT_TRUE(waitFor("location.origin === " + Json(other.origin()).dump() + " && window.ready === true"));
    page("call('echo', [8])");
    const std::string refusal = "ORVWKWebViewEngine: refused a message of the page of " + other.origin() +
                                ": only the application's origin and its development server " + devOrigin +
                                " reach the bridge";
    ASSERT_TRUE(MainLoop::runUntil([&] { return log.contains(refusal); }, kWait))
        << testing::PrintToString(log.lines());
    EXPECT_EQ(GuiEcho::received, std::vector<std::int64_t>{7});

    // Back on the development server, the bridge answers again.
    page("location.href = " + Json(devOrigin + "/index.html").dump());
    ASSERT_TRUE(waitFor("location.origin === " + Json(devOrigin).dump() + " && window.ready === true"));
    EXPECT_EQ(runAsync("return await call('echo', [9]);"), Json(9));
}

TEST_F(DevRunTest, WithoutADevelopmentServerAllowedPagesKeepTheBridge) {
    // No development server: the navigation policy alone decides, as config.xml says.
    LocalFolderSite site(dir / "App/www");
    launch();
    EXPECT_EQ(delegate->viewController->developmentServerOrigin(), std::nullopt);
    page("location.href = " + Json(site.origin() + "/index.html").dump());
    ASSERT_TRUE(waitFor("location.origin === " + Json(site.origin()).dump() + " && window.ready === true"));
    EXPECT_EQ(runAsync("return await call('echo', [5]);"), Json(5));
}

TEST_F(DevRunTest, AChangedFileReloadsThePageAndResetsThePlugins) {
    launch(kResetCounterFeature);
    auto live = ORVLiveReload::start(delegate->viewController, dir / "App/www");
    ASSERT_TRUE(live) << live.error().message;
    const int resetsBefore = GuiResetCounter::resets;

    CapturedLog log;
    std::string index = kBridgeIndex;
    index.replace(index.find("</body>"), 7, "<p id=\"live\">second version</p></body>");
    dir.write("App/www/index.html", index);
    ASSERT_TRUE(
        waitFor("document.getElementById('live') && "
                "document.getElementById('live').textContent === 'second version' && window.ready"));
    EXPECT_TRUE(log.contains("orvanta: index.html changed: reloading the page"))
        << testing::PrintToString(log.lines());
    EXPECT_GT(GuiResetCounter::resets, resetsBefore);
    EXPECT_EQ(runAsync("return await call('echo', [3]);"), Json(3));

    // A file in a folder made after the start counts too.
    page("window.before = true");
    dir.write("App/www/js/extra.js", "window.extra = 1;");
    ASSERT_TRUE(MainLoop::runUntil(
        [&] { return log.contains("orvanta: js/extra.js changed: reloading the page"); }, kWait));
    ASSERT_TRUE(waitFor("window.before === undefined && window.ready === true"));

    // Once the watcher is gone, changes reload nothing.
    live->reset();
    log.clear();
    page("window.before = true");
    dir.write("App/www/index.html", kBridgeIndex);
    MainLoop::runFor(ORVLiveReload::kSettleTime * 5);
    EXPECT_FALSE(log.containsPart("reloading the page"));
    EXPECT_EQ(page("window.before"), Json(true));
}

TEST_F(DevRunTest, VerboseRunsLogTheLocalOriginsRequests) {
    test::gtkBackend().setWebViewDeveloperOptions({.inspector = true, .logRequests = true});
    CapturedLog log;
    launch();
    const auto orvantaJs = std::filesystem::file_size(dir / "App/www/orvanta.js");
    EXPECT_TRUE(log.contains("GET /orvanta.js 200 " + std::to_string(orvantaJs)))
        << testing::PrintToString(log.lines());
    EXPECT_EQ(runAsync("return (await fetchText('/missing.js')).status;"), Json(404));
    EXPECT_TRUE(MainLoop::runUntil([&] { return log.contains("GET /missing.js 404 0"); }, kWait))
        << testing::PrintToString(log.lines());
}

TEST_F(DevRunTest, QuietRunsLogNoRequests) {
    CapturedLog log;
    launch();
    EXPECT_EQ(runAsync("return (await fetchText('/missing.js')).status;"), Json(404));
    const auto lines = log.lines();
    EXPECT_TRUE(std::none_of(lines.begin(), lines.end(), [](const std::string& line) {
        return line.starts_with("GET /");
    })) << testing::PrintToString(lines);
}

}  // namespace
}  // namespace orv
