// Phone calls through the "tel:" handler.

#include "Plugins/orvanta-plugin-call-number/CFCallNumber.hpp"
#include "tests/support/PluginFixture.hpp"

using namespace orv;

namespace {

// Gives the plugin a recording opener in place of a real one, so that no call is placed and the
// tests see each URL asked about or opened.
class CallNumber : public test::PluginFixture {
  protected:
    void SetUp() override {
        PluginFixture::SetUp();
        // Has to be set before a test creates its plugin from these parts.
        parts.urlOpener = opener;
    }
    std::shared_ptr<RecordingUrlOpener> opener =
        std::make_shared<RecordingUrlOpener>(std::set<std::string>{"tel"});
};

}  // namespace

// A "tel:" prefix is added unless the text already has one. Dialling characters such as + * # , ;
// and brackets stay as they are; a space, a percent sign, angle brackets, quotes and each UTF-8
// byte beyond ASCII are escaped.
TEST_F(CallNumber, TheNumberBecomesATelUrlForTheHandler) {
    const std::pair<const char*, const char*> cases[] = {
        {"555 1234", "tel:555%201234"},
        {"tel:+1-800-555-0199", "tel:+1-800-555-0199"},
        {"+49 (30) 1234*5#6,7;8", "tel:+49%20(30)%201234*5#6,7;8"},
        {"100%", "tel:100%25"},
        {"\xd9\xa3\xd9\xa4", "tel:%D9%A3%D9%A4"},  // Arabic-Indic digits, UTF-8
        {"1<2>\"3\"", "tel:1%3C2%3E%223%22"},
    };
    auto plugin = this->plugin("CFCallNumber");
    for (const auto& [number, url] : cases) {
        const auto result = call(*plugin, "callNumber", Json::array({number, "ignored"}));
        EXPECT_EQ(result.status, ORVCommandStatus_OK) << number;
        EXPECT_FALSE(result.message.has_value()) << number;
        // back() needs a non-empty list, so this check has to be fatal.
        ASSERT_FALSE(opener->openedUrls().empty());
        EXPECT_EQ(opener->openedUrls().back(), url) << number;
    }
    EXPECT_EQ(opener->openedUrls().size(), std::size(cases));
    EXPECT_TRUE(opener->allCallsOnMainThread());
}

// Two failures with different messages: no handler for the scheme, found by asking before opening,
// and a handler that then refuses to open the URL.
TEST_F(CallNumber, ThePageLearnsWhyNoCallWasPlaced) {
    auto plugin = this->plugin("CFCallNumber");

    opener->setHandledSchemes({"mailto"});
    auto result = call(*plugin, "callNumber", Json::array({"5551234"}));
    EXPECT_EQ(result.status, ORVCommandStatus_ERROR);
    EXPECT_EQ(result.message, Json("NoFeatureCallSupported"));
    EXPECT_EQ(opener->askedUrls(), std::vector<std::string>{"tel:5551234"});

    opener->setHandledSchemes({"tel"});
    opener->setAcceptsOpening(false);
    result = call(*plugin, "callNumber", Json::array({"5551234"}));
    EXPECT_EQ(result.status, ORVCommandStatus_ERROR);
    EXPECT_EQ(result.message, Json("CouldNotCallPhoneNumber"));
    // Neither attempt counts as opened; in the first the plugin only asked.
    EXPECT_TRUE(opener->openedUrls().empty());
}

// A missing argument, a JSON number and null are all refused before the opener is asked, so a
// number has to arrive as a string.
TEST_F(CallNumber, ANumberThatIsNotTextIsRefused) {
    auto plugin = this->plugin("CFCallNumber");
    for (const Json& arguments : {Json::array(), Json::array({5551234}), Json::array({nullptr})}) {
        const auto result = call(*plugin, "callNumber", arguments);
        EXPECT_EQ(result.status, ORVCommandStatus_ERROR) << arguments.dump();
        EXPECT_EQ(result.message, Json("callNumber needs the phone number as a string argument"));
    }
    EXPECT_TRUE(opener->askedUrls().empty());
}
