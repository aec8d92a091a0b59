// The page's in-app browser service: each open picks the browser of the engine it asks for, and later
// commands follow that choice.

#include "Plugins/orvanta-plugin-inappbrowser/ORVInAppBrowser.hpp"
#include "tests/unit/inappbrowser/BrowserFixture.hpp"

namespace orv::test {
namespace {

class Dispatcher : public BrowserFixture {
  protected:
    void SetUp() override {
        BrowserFixture::SetUp();
        delegate->instances["orvwkinappbrowser"] = browser;
        service = std::static_pointer_cast<ORVInAppBrowser>(plugin("ORVInAppBrowser"));
    }

    void call(const std::string& action, Json arguments, const std::string& callback) {
        ASSERT_TRUE(runAction(*service, action, std::move(arguments), callback));
        MainLoop::runUntilIdle();
    }

    std::shared_ptr<ORVInAppBrowser> service;
};

TEST_F(Dispatcher, OpenChoosesTheEngineAndLaterCommandsFollowIt) {
    call("open", Json::array({"https://example.org/", "_blank", "usewkwebview=yes"}), kOpen);
    EXPECT_TRUE(service->usewkwebview);
    ASSERT_TRUE(browser->browser());
    call("close", Json::array(), "InAppBrowser.2");
    EXPECT_FALSE(browser->browser());
    EXPECT_EQ(events(), (std::vector<std::string>{"", "exit"}));
}

TEST_F(Dispatcher, AnEngineWithoutABrowserIsReportedToThePage) {
    // Before any open the other engine is chosen: this build has no browser for it.
    call("show", Json::array(), "InAppBrowser.1");
    EXPECT_TRUE(log.contains("The in-app browser ORVUIInAppBrowser is not part of this application"));
    call("open", Json::array({"https://example.org/", "_blank", ""}), "InAppBrowser.2");
    EXPECT_FALSE(service->usewkwebview);
    auto answer = delegate->waitForResult("InAppBrowser.2");
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, ORVCommandStatus_ERROR);
    EXPECT_EQ(answer->message, Json("this application has no in-app browser ORVUIInAppBrowser"));
    EXPECT_FALSE(browser->browser());
}

}  // namespace
}  // namespace orv::test
