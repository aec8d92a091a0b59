/*
 * Checks how ORVHandleOpenURL passes URLs the application is asked to open on to the page. The
 * fixture loads the plugin through config.xml; the tests post the open-URL and page-loaded
 * notifications and then read the scripts the headless engine evaluated. The order of the two
 * notifications matters: before the first page load a URL is held back, after it a URL is
 * delivered at once.
 */
#include <gtest/gtest.h>

#include "OrvantaLib/Classes/Private/Plugins/ORVHandleOpenURL/ORVHandleOpenURL.hpp"
#include "Platform/Core/NotificationCenter.hpp"
#include "tests/support/HostFixture.hpp"

using namespace orv;
using namespace orv::test;

namespace {

class HandleOpenURLTest : public HostFixture {
  protected:
    void SetUp() override {
        HostFixture::SetUp();
        writeConfig(R"(<feature name="HandleOpenUrl">
          <param name="ios-package" value="ORVHandleOpenURL"/><param name="onload" value="true"/>
        </feature>)");
        host = makeHost();
        plugin = std::dynamic_pointer_cast<ORVHandleOpenURL>(
            host->pluginRegistry()->pluginObject("ORVHandleOpenURL"));
        // A fatal failure in SetUp makes GoogleTest skip the test body, so the tests use plugin
        // without checking it.
        ASSERT_TRUE(plugin);
    }
    void TearDown() override {
        plugin.reset();
        host.reset();
        HostFixture::TearDown();
    }

    static void openUrl(const std::string& text) {
        NotificationCenter::defaultCenter().post(ORVPluginHandleOpenURLNotification, *Url::parse(text));
    }
    void pageDidLoad() const {
        NotificationCenter::defaultCenter().post(ORVPageDidLoadNotification, host->webView(),
                                                 host->webView().get());
    }
    // The scripts evaluated in the page that deliver a URL.
    std::vector<std::string> deliveries() const {
        std::vector<std::string> found;
        for (const auto& script : engineOf(host)->headless()->evaluations) {
            if (script.find("handleOpenURL") != std::string::npos) {
                found.push_back(script);
            }
        }
        return found;
    }
    // Inserts the URL unescaped, so it only fits URLs without quotes or backslashes; the last test
    // therefore searches for its own text.
    static std::string expected(const std::string& urlText) {
        return "document.addEventListener('deviceready',function(){if (typeof handleOpenURL === 'function') "
               "{ "
               "handleOpenURL(\"" +
               urlText + "\");}});";
    }

    std::shared_ptr<ORVViewController> host;
    std::shared_ptr<ORVHandleOpenURL> plugin;
};

}  // namespace

TEST_F(HandleOpenURLTest, AUrlAfterThePageLoadedIsDeliveredOnceAtOnce) {
    pageDidLoad();
    openUrl("myapp://open/item?id=7");
    EXPECT_EQ(deliveries(), std::vector<std::string>{expected("myapp://open/item?id=7")});
    // Delivery has to clear the stored URL, or the next page load would send it again.
    EXPECT_FALSE(plugin->url);
    pageDidLoad();  // a later page load with nothing waiting delivers nothing
    EXPECT_EQ(deliveries().size(), 1u);
}

TEST_F(HandleOpenURLTest, OnlyTheLatestUrlBeforeTheFirstLoadIsDeliveredAfterIt) {
    openUrl("myapp://first");
    // Replaces the waiting URL, since the plugin holds a single one and not a queue.
    openUrl("myapp://second");
    EXPECT_TRUE(deliveries().empty());
    pageDidLoad();
    EXPECT_EQ(deliveries(), std::vector<std::string>{expected("myapp://second")});
    pageDidLoad();
    EXPECT_EQ(deliveries().size(), 1u);
}

TEST_F(HandleOpenURLTest, AUrlCannotEndTheScriptStringEarly) {
    auto tricky = Url::parse(R"(myapp://x/");alert(1);//\)");
    if (!tricky) {
        GTEST_SKIP() << "such text is no URL";
    }
    pageDidLoad();
    NotificationCenter::defaultCenter().post(ORVPluginHandleOpenURLNotification, *tricky);
    ASSERT_EQ(deliveries().size(), 1u);
    // The quote arrives as \" and the final backslash as \\, so the URL stays inside the string
    // literal.
    EXPECT_NE(deliveries()[0].find(R"(handleOpenURL("myapp://x/\");alert(1);//\\");)"), std::string::npos)
        << deliveries()[0];
}
