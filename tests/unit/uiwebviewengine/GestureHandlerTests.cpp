/*
 * Writes a config for each table row, builds a host from it and fetches the gesture plugin from
 * the host's registry by class name. The preferences must switch the web view's context menu and
 * the plugin's own press recognizer together: both suppressed and present, or neither.
 */
#include <gtest/gtest.h>

#include "Platform/Headless/HeadlessWebView.hpp"
#include "Plugins/orvanta-plugin-uiwebview-engine/ORVGestureHandler.hpp"
#include "tests/support/HostFixture.hpp"

using namespace orv;
using namespace orv::test;

namespace {

class GestureHandlerTest : public HostFixture {};

TEST_F(GestureHandlerTest, SuppressesTheContextMenuOnlyWhenAsked) {
    struct Case {
        const char* name;
        std::string preferences;
        bool suppressed;
        double duration;
    };
    // The pressure preference does nothing alone; beside the long press it shortens the duration.
    // The long digits are 0.45 and 0.15 in single precision widened to double. The comparison
    // below is exact, so a plain 0.45 would not match.
    const std::vector<Case> cases = {
        {"nothing set", "", false, 0},
        {"long press not suppressed", R"(<preference name="SuppressesLongPressGesture" value="false"/>)",
         false, 0},
        {"the pressure press alone", R"(<preference name="Suppresses3DTouchGesture" value="true"/>)", false,
         0},
        {"long press suppressed", R"(<preference name="SuppressesLongPressGesture" value="true"/>)", true,
         0.44999998807907104},
        {"both",
         R"(<preference name="SuppressesLongPressGesture" value="true"/>
<preference name="Suppresses3DTouchGesture" value="true"/>)",
         true, 0.15000000596046448},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writeConfig(R"(<feature name="GestureHandler"><param name="ios-package" value="ORVGestureHandler"/>
<param name="onload" value="true"/></feature>
)" + c.preferences);
        auto host = makeHost();
        auto handler = std::dynamic_pointer_cast<ORVGestureHandler>(
            host->pluginRegistry()->pluginObject("ORVGestureHandler"));
        ASSERT_TRUE(handler);
        auto web = std::dynamic_pointer_cast<WebView>(host->webView());
        ASSERT_TRUE(web);
        EXPECT_EQ(web->contextMenuSuppressed(), c.suppressed);
        EXPECT_EQ(handler->lpgr.has_value(), c.suppressed);
        // The recognizer is an optional that stays empty when nothing is suppressed, so its values
        // are read only when it exists.
        if (handler->lpgr) {
            EXPECT_EQ(handler->lpgr->minimumPressDuration, c.duration);
            EXPECT_EQ(handler->lpgr->allowableMovement, 200);
        }
    }
}

}  // namespace
