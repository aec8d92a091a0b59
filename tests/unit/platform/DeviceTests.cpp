// The device a window plays, as the backend keeps it: the keyboard's moves and their notifications, turns
// of the device and the rules that allow them, and the status bar's visibility. Played on the headless
// backend, whose moves end on the next turn of the main loop.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Platform/Core/NotificationCenter.hpp"
#include "Platform/Core/Notifications.hpp"
#include "Platform/Core/RunLoop.hpp"
#include "Platform/Headless/HeadlessBackend.hpp"

using namespace orv;

namespace {

// Records the device's notifications as "name" or "name:detail".
class DeviceJournal {
  public:
    DeviceJournal() {
        auto& center = NotificationCenter::defaultCenter();
        const std::vector<std::pair<const char*, std::string>> names = {
            {kKeyboardWillShowNotification, "willShow"},
            {kKeyboardDidShowNotification, "didShow"},
            {kKeyboardWillHideNotification, "willHide"},
            {kKeyboardDidHideNotification, "didHide"},
            {kStatusBarHiddenDidChangeNotification, "hidden"},
            {kApplicationDidChangeStatusBarFrameNotification, "barFrame"},
            {kStatusBarTappedNotification, "tap"},
            {kDeviceOrientationDidChangeNotification, "orientation"},
        };
        for (const auto& [name, word] : names) {
            center.addObserver(owner_, name, [this, word = word](const Notification& n) {
                std::string entry = word;
                if (n.userInfo.contains("endFrame"))
                    entry += ":" +
                             std::to_string(static_cast<int>(n.userInfo["endFrame"]["y"].get<double>())) +
                             "+" +
                             std::to_string(static_cast<int>(n.userInfo["endFrame"]["height"].get<double>()));
                if (n.userInfo.contains("hidden"))
                    entry += n.userInfo["hidden"].get<bool>() ? ":yes" : ":no";
                if (n.userInfo.contains("orientation"))
                    entry += ":" + std::to_string(n.userInfo["orientation"].get<int>());
                entries.push_back(entry);
            });
        }
    }
    std::vector<std::string> entries;

  private:
    std::shared_ptr<int> owner_ = std::make_shared<int>(0);
};

class DeviceTest : public ::testing::Test {
  protected:
    void SetUp() override { MainLoop::attachToCurrentThread(); }
    HeadlessBackend backend;
    DeviceJournal journal;
};

using Entries = std::vector<std::string>;

TEST_F(DeviceTest, TheKeyboardRisesAndFallsWithItsNotifications) {
    backend.setDeviceProfile(DeviceProfile::phone());
    backend.showKeyboard();
    // Will-show at once, with the frame it ends in: the keys and the accessory bar along the bottom.
    EXPECT_EQ(journal.entries, (Entries{"willShow:407+260"}));
    EXPECT_TRUE(backend.keyboardVisible());
    EXPECT_EQ(backend.keyboardFrame(), (Rect{0, 407, 375, 260}));
    backend.showKeyboard();  // already showing: nothing
    MainLoop::runUntilIdle();
    EXPECT_EQ(journal.entries, (Entries{"willShow:407+260", "didShow:407+260"}));

    backend.hideKeyboard();
    MainLoop::runUntilIdle();
    backend.hideKeyboard();  // already hidden: nothing
    // Without the accessory bar, and with a height of the test's own.
    backend.setKeyboardAccessoryBarHidden(true);
    backend.showKeyboard();
    backend.hideKeyboard();
    backend.showKeyboard(300);
    MainLoop::runUntilIdle();
    EXPECT_EQ(journal.entries,
              (Entries{"willShow:407+260", "didShow:407+260", "willHide:0+0", "didHide:0+0",
                       "willShow:451+216", "willHide:0+0", "willShow:367+300", "didShow:367+300"}))
        << "a move replaced before it ends is not reported as done";
    EXPECT_EQ(backend.keyboardFrame(), (Rect{0, 367, 375, 300}));
}

TEST_F(DeviceTest, ADesktopHasNoKeyboardNorStatusBarFrame) {
    backend.showKeyboard(300);
    MainLoop::runUntilIdle();
    EXPECT_FALSE(backend.keyboardVisible());
    EXPECT_TRUE(backend.keyboardTransitions.empty());
    EXPECT_EQ(backend.statusBarFrame(), Rect{});
    EXPECT_FALSE(backend.rotateTo(OrientationLandscapeRight));
    // The status bar's state is kept and told; no frame changes, for there is none.
    backend.setStatusBarHidden(true);
    EXPECT_TRUE(backend.statusBarHidden());
    EXPECT_EQ(journal.entries, (Entries{"hidden:yes"}));
}

TEST_F(DeviceTest, TheStatusBarIsAStripAlongTheTopUnlessHidden) {
    backend.setDeviceProfile(DeviceProfile::tablet());
    EXPECT_EQ(backend.statusBarFrame(), (Rect{0, 0, 768, 20}));
    backend.setStatusBarHidden(true);
    EXPECT_EQ(backend.statusBarFrame(), Rect{});
    backend.setStatusBarHidden(true);  // unchanged: nothing told
    backend.setStatusBarHidden(false);
    backend.statusBarTapped();
    EXPECT_EQ(journal.entries, (Entries{"hidden:yes", "barFrame", "hidden:no", "barFrame", "tap"}));
}

TEST_F(DeviceTest, TheDeviceTurnsAsThePolicyAllows) {
    backend.window = std::make_shared<View>(backend.mainScreenBounds());
    backend.setDeviceProfile(DeviceProfile::phone(), OrientationLandscapeRight);
    EXPECT_EQ(backend.mainScreenBounds(), (Rect{0, 0, 667, 375}));
    EXPECT_EQ(backend.window->frame(), (Rect{0, 0, 667, 375}));

    std::vector<int> asked;
    backend.setRotationPolicy([&](int orientation) {
        asked.push_back(orientation);
        return orientation != OrientationPortraitUpsideDown;
    });
    EXPECT_TRUE(backend.rotateTo(OrientationLandscapeRight));  // already there: not asked
    EXPECT_FALSE(backend.rotateTo(OrientationPortraitUpsideDown));
    EXPECT_FALSE(backend.rotateTo(7));
    EXPECT_EQ(backend.interfaceOrientation(), OrientationLandscapeRight);
    backend.showKeyboard();
    MainLoop::runUntilIdle();
    journal.entries.clear();
    ASSERT_TRUE(backend.rotateTo(OrientationPortrait));
    EXPECT_EQ(asked, (std::vector<int>{OrientationPortraitUpsideDown, OrientationPortrait}));
    EXPECT_EQ(backend.mainScreenBounds(), (Rect{0, 0, 375, 667}));
    EXPECT_EQ(backend.window->frame(), (Rect{0, 0, 375, 667}));
    EXPECT_EQ(backend.statusBarFrame(), (Rect{0, 0, 375, 20}));
    // The keyboard keeps to the bottom edge with the keys of the new orientation (162 -> 216, bar 44).
    EXPECT_EQ(backend.keyboardFrame(), (Rect{0, 407, 375, 260}));
    EXPECT_EQ(journal.entries, (Entries{"orientation:1", "barFrame"}));
}

// The root view controller hears of each turn before the screen has the new size, and only of turns
// that happen.
TEST_F(DeviceTest, TheRootControllerIsToldTheNewSizeBeforeTheScreenTakesItOn) {
    class Root : public ViewController {
      public:
        explicit Root(const UiBackend& backend) : backend_(backend) {}
        void viewWillTransitionToSize(const Size& size) override {
            told.push_back({size, backend_.mainScreenBounds().size()});
        }
        std::vector<std::pair<Size, Size>> told;  // the new size, the screen's size at that moment

      private:
        const UiBackend& backend_;
    };
    backend.setDeviceProfile(DeviceProfile::phone());
    auto root = std::make_shared<Root>(backend);
    backend.setRootViewController(root);
    ASSERT_TRUE(backend.rotateTo(OrientationLandscapeLeft));
    ASSERT_TRUE(backend.rotateTo(OrientationLandscapeLeft));  // already there
    backend.setRotationPolicy([](int) { return false; });
    ASSERT_FALSE(backend.rotateTo(OrientationPortrait));
    ASSERT_EQ(root->told.size(), 1u);
    EXPECT_EQ(root->told[0].first, (Size{667, 375}));
    EXPECT_EQ(root->told[0].second, (Size{375, 667}));
}

TEST(DeviceProfiles, NamesAndOrientations) {
    EXPECT_EQ(DeviceProfile::named("phone")->portraitSize, (Size{375, 667}));
    EXPECT_EQ(DeviceProfile::named("tablet")->idiom, InterfaceIdiom::Pad);
    EXPECT_FALSE(DeviceProfile::named("desktop")->hasScreenSize());
    EXPECT_FALSE(DeviceProfile::named("Phone"));
    EXPECT_EQ(orientationNamed("landscape"), OrientationLandscapeRight);
    EXPECT_FALSE(orientationNamed("sideways"));
    int o = OrientationPortrait;
    std::vector<int> turns;
    for (int i = 0; i < 4; ++i)
        turns.push_back(o = nextOrientationClockwise(o));
    EXPECT_EQ(turns, (std::vector<int>{3, 2, 4, 1}));
}

}  // namespace
