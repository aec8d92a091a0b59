// The window playing a phone or a tablet, with the status bar and keyboard plugins and their page modules
// in a real web view: the device's size and turns, the status bar the window draws and its taps, the
// keyboard that rises when an editable element of the page gets the focus, and pictures of the device's
// screen. The desktop plays none of it: the plugins keep their state and send nothing untrue.

#include <gtest/gtest.h>

#include <cmath>

#include "OrvantaLib/Classes/Public/ORVViewController.hpp"
#include "Platform/Core/NotificationCenter.hpp"
#include "Platform/Core/Notifications.hpp"
#include "Platform/Core/PropertyList.hpp"
#include "Platform/Core/RunLoop.hpp"
#include "Platform/Gtk/GtkBackend.hpp"
#include "Platform/Gtk/GtkTestProbe.hpp"
#include "Platform/Ui/Controls.hpp"
#include "Platform/Ui/DeviceProfile.hpp"
#include "Plugins/orvanta-plugin-splashscreen/ORVSplashScreen.hpp"
#include "tests/gui/GuiTestSupport.hpp"
#include "tests/gui/bridge/BridgeFixture.hpp"

namespace orv {
namespace {

using namespace std::chrono_literals;

constexpr const char* kStatusBarFeature =
    R"(<feature name="StatusBar"><param name="ios-package" value="ORVStatusBar"/><param name="onload" value="true"/></feature>
)";
constexpr const char* kKeyboardFeature =
    R"(<feature name="Keyboard"><param name="ios-package" value="ORVTavikKeyboard"/><param name="onload" value="true"/></feature>
)";

constexpr const char* kSplashFeature =
    R"(<feature name="SplashScreen"><param name="ios-package" value="ORVSplashScreen"/><param name="onload" value="true"/></feature>
)";

class DeviceTest : public BridgeTest {
  protected:
    void TearDown() override {
        BridgeTest::TearDown();
        // The backend outlives the test: give the next one a desktop as it was.
        auto& gtk = test::gtkBackend();
        gtk.hideKeyboard();
        gtk.setStatusBarHidden(false);
        gtk.setStatusBarStyle(StatusBarStyle::Default);
        gtk.setKeyboardAppearance(KeyboardAppearance::Light);
        gtk.setKeyboardAccessoryBarHidden(false);
        gtk.setRotationPolicy(nullptr);
        gtk.setDeviceProfile(DeviceProfile::desktop());
        MainLoop::runFor(400ms);
    }

    // Starts the application on `device` with the page modules (files of js/plugins) loaded.
    void launchOn(const DeviceProfile& device, const std::vector<std::string>& modules,
                  const std::string& extraConfig) {
        test::gtkBackend().setDeviceProfile(device);
        const char* source = std::getenv("ORV_SOURCE_DIR");
        ASSERT_NE(source, nullptr);
        for (std::size_t i = 1; i < modules.size(); ++i) {
            std::filesystem::copy_file(std::filesystem::path(source) / "js/plugins" / modules[i],
                                       dir / "App/www" / modules[i],
                                       std::filesystem::copy_options::overwrite_existing);
        }
        ASSERT_NO_FATAL_FAILURE(launchWithPageModule(modules.front(), extraConfig));
        for (std::size_t i = 1; i < modules.size(); ++i) {
            ASSERT_EQ(runAsync("await new Promise((resolve, reject) => { const s = "
                               "document.createElement('script'); s.src = " +
                               Json(modules[i]).dump() +
                               "; s.onload = resolve; s.onerror = reject; document.head.appendChild(s); });"
                               " return true;"),
                      Json(true));
        }
    }

    // Lets the application turn to every orientation.
    void supportEveryOrientation() {
        dir.write("App/Info.plist",
                  *writePropertyList(Json{
                      {"CFBundleIdentifier", "org.orvanta.guitest"},
                      {"CFBundleDisplayName", "Gui Test"},
                      {"CFBundleVersion", "1"},
                      {"CFBundleShortVersionString", "1.0"},
                      {"CFBundleExecutable", "App"},
                      {"UISupportedInterfaceOrientations",
                       Json::array({"UIInterfaceOrientationPortrait", "UIInterfaceOrientationLandscapeLeft",
                                    "UIInterfaceOrientationLandscapeRight"})}}));
    }

    std::shared_ptr<View> webView() { return delegate->viewController->webView(); }
    Json pageSize() { return page("[window.innerWidth, window.innerHeight]").value_or(Json()); }

    bool waitForDevice(const std::function<bool(const GtkTestProbe::DeviceShown&)>& expected) {
        return MainLoop::runUntil([&] { return expected(test::gtkProbe().device()); }, 10s);
    }

    // A picture of the device's screen as the window paints it next; absent (and a failure) when it cannot.
    std::optional<test::Picture> screen(const std::string& name) {
        const auto file = picture(name);
        std::optional<Result<void>> written;
        test::gtkBackend().takeWindowSnapshot(file, [&](Result<void> r) { written = r; });
        // The picture waits until the page is painted, for as long as GtkWebView::kPaintBound.
        if (!MainLoop::runUntil([&] { return written.has_value(); }, GtkWebView::kPaintBound + 10s) ||
            !written->ok()) {
            ADD_FAILURE() << "no picture: " << (written ? written->error().message : "no answer");
            return std::nullopt;
        }
        return test::readPng(file);
    }

    // Pictures are left in the test's working folder, to be looked at after the run.
    static std::filesystem::path picture(const std::string& name) {
        return std::filesystem::current_path() / name;
    }
};

TEST_F(DeviceTest, APhoneWindowHasTheDevicesSizeStatusBarAndPicture) {
    ASSERT_NO_FATAL_FAILURE(launchOn(DeviceProfile::phone(), {"statusbar.js"}, kStatusBarFeature));
    auto& gtk = test::gtkBackend();
    EXPECT_EQ(gtk.mainScreenBounds(), (Rect{0, 0, 375, 667}));
    EXPECT_EQ(gtk.interfaceIdiom(), InterfaceIdiom::Phone);
    ASSERT_TRUE(MainLoop::runUntil(
        [&] {
            return pageSize() == Json::array({375, 667});
        },
        10s))
        << pageSize().dump();
    ASSERT_TRUE(waitForDevice([](const auto& d) { return d.statusBarVisible; }));
    const auto shown = test::gtkProbe().device();
    EXPECT_EQ(shown.statusBar, (Rect{0, 0, 375, 20}));
    EXPECT_EQ(shown.time.size(), 5u) << shown.time;  // HH:MM
    EXPECT_FALSE(shown.lightContent);
    EXPECT_FALSE(shown.keyboardVisible);

    // The picture of a device is its whole screen: the page under the status bar's time.
    auto png = screen("device-phone.png");
    ASSERT_TRUE(png);
    EXPECT_EQ(png->width, 375);
    EXPECT_EQ(png->height, 667);
    EXPECT_EQ(png->at(200, 300), 0x3366ccu);  // the page's background
    // The time is drawn in black over the page along the top edge.
    bool dark = false;
    for (int x = 150; x < 225; ++x) {
        for (int y = 2; y < 18; ++y)
            dark = dark || (png->at(x, y) & 0xffffff) < 0x303030;
    }
    EXPECT_TRUE(dark);
}

// The status bar's events reach the page on every device; only a phone or a tablet draws the bar.
TEST_F(DeviceTest, TheStatusBarReportsVisibilityAndTapsOnEveryDevice) {
    for (const DeviceProfile* device : {&DeviceProfile::phone(), &DeviceProfile::tablet()}) {
        SCOPED_TRACE(device->name);
        if (delegate) {
            TearDown();
            SetUp();
        }
        ASSERT_NO_FATAL_FAILURE(launchOn(*device, {"statusbar.js"}, kStatusBarFeature));
        ASSERT_TRUE(
            page("window.seen = []; StatusBar.addEventListener('visibilitychange', e => "
                 "seen.push(e.isVisible)); StatusBar.addEventListener('statusTap', () => "
                 "seen.push('tap')); true"));
        ASSERT_TRUE(waitFor("StatusBar.isVisible === true"));
        ASSERT_TRUE(page("StatusBar.hide(), true"));
        ASSERT_TRUE(waitFor("StatusBar.isVisible === false"));
        EXPECT_TRUE(waitForDevice([](const auto& d) { return !d.statusBarVisible; }));
        ASSERT_TRUE(page("StatusBar.show(), true"));
        ASSERT_TRUE(waitFor("StatusBar.isVisible === true"));
        ASSERT_TRUE(waitForDevice([](const auto& d) { return d.statusBarVisible; }));
        ASSERT_TRUE(test::gtkProbe().clickStatusBar());
        ASSERT_TRUE(waitFor("seen.includes('tap')")) << page("JSON.stringify(seen)")->dump();
        EXPECT_EQ(page("JSON.stringify(seen)"), Json("[false,true,\"tap\"]"));
    }
}

TEST_F(DeviceTest, TheDesktopKeepsTheStatusBarsStateAndDrawsNone) {
    ASSERT_NO_FATAL_FAILURE(launchOn(DeviceProfile::desktop(), {"statusbar.js"}, kStatusBarFeature));
    ASSERT_TRUE(waitFor("StatusBar.isVisible === true"));
    ASSERT_TRUE(page("StatusBar.hide(), true"));
    ASSERT_TRUE(waitFor("StatusBar.isVisible === false"));
    EXPECT_TRUE(test::gtkBackend().statusBarHidden());
    EXPECT_EQ(test::gtkBackend().statusBarFrame(), Rect{});
    EXPECT_FALSE(test::gtkProbe().device().statusBarVisible);
    EXPECT_FALSE(test::gtkProbe().clickStatusBar());
}

TEST_F(DeviceTest, AStripColoursTheBarAndTheWebViewStartsBelowIt) {
    ASSERT_NO_FATAL_FAILURE(launchOn(
        DeviceProfile::phone(), {"statusbar.js"},
        std::string(kStatusBarFeature) + R"(<preference name="StatusBarOverlaysWebView" value="false"/>)"));
    ASSERT_TRUE(waitFor("StatusBar.isVisible === true"));
    ASSERT_TRUE(MainLoop::runUntil([&] { return webView()->frame().y == 20; }, 10s)) << webView()->frame().y;
    EXPECT_EQ(webView()->frame().height, 647);
    ASSERT_TRUE(MainLoop::runUntil(
        [&] {
            return pageSize() == Json::array({375, 647});
        },
        10s))
        << pageSize().dump();

    auto stripColour = [&] {
        auto png = screen("device-strip.png");
        return png ? png->at(4, 4) : 0xdeadbeefu;
    };
    ASSERT_TRUE(page("StatusBar.backgroundColorByHexString('#FF8000'), true"));
    ASSERT_TRUE(MainLoop::runUntil([&] { return stripColour() == 0xff8000u; }, 10s))
        << std::hex << stripColour();
    ASSERT_TRUE(page("StatusBar.backgroundColorByHexString('#fff'), true"));  // too short: ignored
    MainLoop::runFor(500ms);
    EXPECT_EQ(stripColour(), 0xff8000u);
    // Back under the bar: the strip goes and the page has the whole screen again.
    ASSERT_TRUE(page("StatusBar.overlaysWebView(true), true"));
    ASSERT_TRUE(MainLoop::runUntil([&] { return webView()->frame().y == 0; }, 10s));
    EXPECT_EQ(webView()->frame().height, 667);
}

// The page's script listens to the keyboard's four events; answers what it heard.
constexpr const char* kKeyboardPage =
    "window.heard = []; ['keyboardWillShow', 'keyboardDidShow', 'keyboardWillHide', 'keyboardDidHide']"
    ".forEach(n => window.addEventListener(n, e => heard.push(n + (e.keyboardHeight ? ':' + "
    "e.keyboardHeight : ''))));"
    "document.body.insertAdjacentHTML('beforeend', '<input id=\"field\" type=\"text\">'); true";

TEST_F(DeviceTest, FocusingAnInputRaisesTheKeyboardAndShortensThePage) {
    ASSERT_NO_FATAL_FAILURE(launchOn(DeviceProfile::phone(), {"keyboard.js", "statusbar.js"},
                                     std::string(kKeyboardFeature) + kStatusBarFeature));
    ASSERT_TRUE(page(kKeyboardPage));
    // The accessory bar is hidden by default; asking without a value changes nothing.
    EXPECT_EQ(runAsync("return await new Promise(r => Keyboard.hideFormAccessoryBar(undefined, r));"),
              Json(true));
    EXPECT_TRUE(test::gtkBackend().keyboardAccessoryBarHidden());

    ASSERT_TRUE(page("document.getElementById('field').focus(), true"));
    ASSERT_TRUE(waitFor("heard.length >= 2")) << page("JSON.stringify(heard)")->dump();
    EXPECT_EQ(page("JSON.stringify(heard)"), Json("[\"keyboardWillShow:216\",\"keyboardDidShow:216\"]"));
    ASSERT_TRUE(waitForDevice([](const auto& d) { return d.keyboardVisible && d.keyboard.y == 667 - 216; }));
    EXPECT_FALSE(test::gtkProbe().device().accessoryBarVisible);
    // "native": the web view is shortened by the keyboard's height once it is up.
    ASSERT_TRUE(MainLoop::runUntil([&] { return webView()->frame().height == 667 - 216; }, 10s))
        << webView()->frame().height;
    ASSERT_TRUE(MainLoop::runUntil(
        [&] {
            return pageSize() == Json::array({375, 451});
        },
        10s))
        << pageSize().dump();

    auto png = screen("device-phone-keyboard.png");
    ASSERT_TRUE(png);
    EXPECT_EQ(png->at(2, 667 - 5), 0xd1d4d9u);  // the keyboard's light ground at the bottom edge
    EXPECT_EQ(png->at(200, 300), 0x3366ccu);    // the page above it

    // Done ends the editing: the field loses the focus and the keyboard goes.
    ASSERT_TRUE(test::gtkProbe().clickKeyboardDone());
    ASSERT_TRUE(waitFor("heard.length >= 4")) << page("JSON.stringify(heard)")->dump();
    EXPECT_EQ(page("JSON.stringify(heard.slice(2))"), Json("[\"keyboardWillHide\",\"keyboardDidHide\"]"));
    EXPECT_EQ(page("document.activeElement === document.getElementById('field')"), Json(false));
    ASSERT_TRUE(MainLoop::runUntil([&] { return webView()->frame().height == 667; }, 10s));
    EXPECT_TRUE(waitForDevice([](const auto& d) { return !d.keyboardVisible; }));
}

TEST_F(DeviceTest, TheKeyboardsLookFollowsThePage) {
    ASSERT_NO_FATAL_FAILURE(launchOn(DeviceProfile::phone(), {"keyboard.js"}, kKeyboardFeature));
    ASSERT_TRUE(page(kKeyboardPage));
    ASSERT_TRUE(page("Keyboard.setKeyboardStyle('dark'), Keyboard.hideFormAccessoryBar(false), true"));
    ASSERT_TRUE(page("document.getElementById('field').focus(), true"));
    // With the accessory bar, the keyboard is 44 points higher.
    ASSERT_TRUE(waitFor("heard.length >= 2"));
    EXPECT_EQ(page("heard[1]"), Json("keyboardDidShow:260"));
    ASSERT_TRUE(waitForDevice([](const auto& d) { return d.keyboardVisible && d.keyboard.y == 667 - 260; }));
    EXPECT_TRUE(test::gtkProbe().device().darkKeyboard);
    EXPECT_TRUE(test::gtkProbe().device().accessoryBarVisible);
    // Keyboard.hide() from the page ends the editing.
    ASSERT_TRUE(page("Keyboard.hide(), true"));
    ASSERT_TRUE(waitFor("heard.includes('keyboardDidHide')")) << page("JSON.stringify(heard)")->dump();
}

TEST_F(DeviceTest, TheDesktopHasNoKeyboardEvents) {
    ASSERT_NO_FATAL_FAILURE(launchOn(DeviceProfile::desktop(), {"keyboard.js"}, kKeyboardFeature));
    ASSERT_TRUE(page(kKeyboardPage));
    ASSERT_TRUE(page("document.getElementById('field').focus(), true"));
    ASSERT_TRUE(waitFor("document.activeElement === document.getElementById('field')"));
    MainLoop::runFor(1s);
    EXPECT_EQ(page("heard.length"), Json(0));
    EXPECT_FALSE(test::gtkBackend().keyboardVisible());
    EXPECT_FALSE(test::gtkProbe().pressDeviceKey('K'));
}

TEST_F(DeviceTest, TheDeviceTurnsOnlyToTheApplicationsOrientations) {
    // Portrait only (the bundle names no orientations): the turn is refused.
    ASSERT_NO_FATAL_FAILURE(launchOn(DeviceProfile::phone(), {"statusbar.js"}, kStatusBarFeature));
    EXPECT_TRUE(test::gtkProbe().pressDeviceKey('R'));
    MainLoop::runFor(300ms);
    EXPECT_EQ(test::gtkBackend().interfaceOrientation(), OrientationPortrait);
    EXPECT_EQ(test::gtkBackend().mainScreenBounds(), (Rect{0, 0, 375, 667}));

    TearDown();
    SetUp();
    supportEveryOrientation();
    ASSERT_NO_FATAL_FAILURE(launchOn(DeviceProfile::phone(), {"statusbar.js"}, kStatusBarFeature));
    ASSERT_TRUE(
        page("window.turns = []; window.addEventListener('orientationchange', () => "
             "turns.push(window.orientation)); true"));
    // The page sees the device's screen, as a device's browser shows it.
    EXPECT_EQ(page("[window.orientation, screen.width, screen.height]"), Json::array({0, 375, 667}));
    // Ctrl+Shift+R: a quarter turn clockwise, past the upside-down portrait the application does not take.
    ASSERT_TRUE(test::gtkProbe().pressDeviceKey('R'));
    EXPECT_EQ(test::gtkBackend().interfaceOrientation(), OrientationLandscapeRight);
    ASSERT_TRUE(MainLoop::runUntil(
        [&] {
            return pageSize() == Json::array({667, 375});
        },
        10s))
        << pageSize().dump();
    EXPECT_TRUE(waitFor("turns.length === 1")) << page("JSON.stringify(turns)")->dump();
    EXPECT_EQ(page("[window.orientation, screen.width, screen.height]"), Json::array({90, 375, 667}));
    ASSERT_TRUE(waitForDevice([](const auto& d) { return d.statusBar == Rect{0, 0, 667, 20}; }));
    ASSERT_TRUE(test::gtkProbe().pressDeviceKey('R'));
    EXPECT_EQ(test::gtkBackend().interfaceOrientation(), OrientationLandscapeLeft);
    ASSERT_TRUE(test::gtkProbe().pressDeviceKey('R'));
    EXPECT_EQ(test::gtkBackend().interfaceOrientation(), OrientationPortrait);
    ASSERT_TRUE(MainLoop::runUntil([&] { return pageSize() == Json::array({375, 667}); }, 10s));
    EXPECT_TRUE(waitFor("turns.length === 3")) << page("JSON.stringify(turns)")->dump();
    EXPECT_EQ(page("JSON.stringify(turns)"), Json("[90,-90,0]"));
}

// The splash screen of a phone: its launch image (the 667-point phone's, at scale 2) covers the page from
// the start, the page takes no clicks until it is gone, and it fades once the page has loaded.
class SplashTest : public DeviceTest {
  protected:
    void SetUp() override {
        DeviceTest::SetUp();
        ASSERT_TRUE(test::writePng(dir / "App/Default-667h@2x.png", 750, 1334, 0x102040));
        NotificationCenter::defaultCenter().addObserver(observer, ORVPageDidLoadNotification,
                                                        [this](const Notification&) {
                                                            if (!loadedAt)
                                                                loadedAt = monotonicSeconds();
                                                        });
    }
    void TearDown() override {
        NotificationCenter::defaultCenter().removeObserver(observer.get());
        DeviceTest::TearDown();
    }

    std::shared_ptr<ORVSplashScreen> splash() {
        return std::dynamic_pointer_cast<ORVSplashScreen>(
            delegate->viewController->getCommandInstance("SplashScreen"));
    }
    // What a click in the middle of the screen reaches.
    std::string clickReaches() { return test::gtkProbe().pickAt(Point{187, 400}).kind; }

    std::shared_ptr<int> observer = std::make_shared<int>(0);
    std::optional<double> loadedAt;
};

TEST_F(SplashTest, CoversThePageUntilItHasLoadedThenFadesAfterTheDelay) {
    test::gtkBackend().setDeviceProfile(DeviceProfile::phone());
    ASSERT_NO_FATAL_FAILURE(start(std::string(kSplashFeature) +
                                  R"(<preference name="SplashScreenDelay" value="1500"/>
<preference name="FadeSplashScreenDuration" value="500"/>)"));
    auto plugin = splash();
    ASSERT_TRUE(plugin && plugin->imageView());
    auto image = plugin->imageView();
    EXPECT_EQ(plugin->curImageName(), "Default-667h");
    ASSERT_TRUE(test::shownAs(*image, [](const auto& s) {
        return s.visible && s.opacity == 1 && s.text == "750x1334" && s.frame == Rect{0, 0, 375, 667};
    }));
    EXPECT_NE(clickReaches(), "web-view");
    EXPECT_FALSE(test::gtkBackend().rotateTo(OrientationLandscapeRight));  // a small phone keeps still

    ASSERT_TRUE(MainLoop::runUntil([&] { return loadedAt.has_value(); }, kWait));
    // The fade starts once the delay less the fade's length has passed, and ends after the fade.
    ASSERT_TRUE(MainLoop::runUntil([&] { return image->alpha() < 1; }, 20s));
    const double fadeStarted = monotonicSeconds() - *loadedAt;
    ASSERT_TRUE(MainLoop::runUntil([&] { return plugin->destroyed(); }, 20s));
    const double gone = monotonicSeconds() - *loadedAt;
    EXPECT_GE(fadeStarted, 0.9);
    EXPECT_GE(gone, 1.4);
    ASSERT_TRUE(MainLoop::runUntil([&] { return clickReaches() == "web-view"; }, 10s)) << clickReaches();
    EXPECT_FALSE(test::shownAs(
        *image, [](const auto& s) { return s.visible; }, 200ms));
}

// The desktop resizes the window: the launch image keeps covering the whole page.
TEST_F(SplashTest, FollowsTheDesktopResizingTheWindow) {
    ASSERT_TRUE(test::writePng(dir / "App/Default.png", 400, 300, 0x204010));
    ASSERT_NO_FATAL_FAILURE(
        start(std::string(kSplashFeature) + R"(<preference name="AutoHideSplashScreen" value="false"/>)"));
    auto plugin = splash();
    ASSERT_TRUE(plugin && plugin->imageView());
    auto host = delegate->viewController->view();
    std::vector<Size> announced;
    NotificationCenter::defaultCenter().addObserver(observer, ORVViewWillTransitionToSizeNotification,
                                                    [&](const Notification& n) {
                                                        if (const auto* size = n.objectAs<Size>())
                                                            announced.push_back(*size);
                                                    });
    const Rect before = host->bounds();
    const Size wanted{before.width - 200, before.height - 100};
    test::gtkProbe().resizeWindow(static_cast<int>(wanted.width), static_cast<int>(wanted.height));
    ASSERT_TRUE(MainLoop::runUntil([&] { return host->bounds().width == wanted.width; }, 10s))
        << host->bounds().width;
    EXPECT_EQ(announced.size(), 1u);
    EXPECT_EQ(announced.back().width, wanted.width);
    EXPECT_EQ(announced.back().height, wanted.height);
    // Scaled to cover the page, keeping its proportions: one side fits exactly, the other overhangs.
    const auto covers = [&] {
        const Rect image = plugin->imageView()->frame();
        const Rect page = host->bounds();
        const auto near = [](double a, double b) { return std::abs(a - b) < 0.5; };
        return (near(image.width, page.width) && image.height >= page.height - 0.5) ||
               (near(image.height, page.height) && image.width >= page.width - 0.5);
    };
    ASSERT_TRUE(MainLoop::runUntil(covers, 10s))
        << plugin->imageView()->frame().width << "x" << plugin->imageView()->frame().height;
}

TEST_F(SplashTest, AShowFromThePageOutlivesTheHidePendingBeforeIt) {
    test::gtkBackend().setDeviceProfile(DeviceProfile::phone());
    ASSERT_NO_FATAL_FAILURE(launchOn(DeviceProfile::phone(), {"splashscreen.js"},
                                     std::string(kSplashFeature) +
                                         R"(<preference name="SplashScreenDelay" value="6000"/>
<preference name="FadeSplashScreenDuration" value="500"/>)"));
    auto plugin = splash();
    ASSERT_TRUE(plugin && plugin->imageView());
    ASSERT_TRUE(loadedAt);
    // The automatic hide waits 5.5 s from the load; the page asks for the splash before that.
    ASSERT_EQ(plugin->imageView()->alpha(), 1);
    ASSERT_TRUE(page("orvanta.require('orvanta/plugin/splashscreen').show(), true"));
    MainLoop::runUntil(
        [&] { return plugin->destroyed(); },
        std::chrono::milliseconds(static_cast<long long>((*loadedAt + 7.5 - monotonicSeconds()) * 1000)));
    EXPECT_FALSE(plugin->destroyed());
    ASSERT_TRUE(plugin->imageView());
    EXPECT_EQ(plugin->imageView()->alpha(), 1);
    EXPECT_NE(clickReaches(), "web-view");
    // A hide from the page takes it away: one fade length, then the fade.
    ASSERT_TRUE(page("navigator.splashscreen.hide(), true"));
    ASSERT_TRUE(MainLoop::runUntil([&] { return plugin->destroyed(); }, 20s));
    ASSERT_TRUE(MainLoop::runUntil([&] { return clickReaches() == "web-view"; }, 10s));
}

}  // namespace
}  // namespace orv
