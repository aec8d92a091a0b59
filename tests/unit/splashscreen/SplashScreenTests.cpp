// The splash screen: the image it picks for the device, where it places it, how it blocks the host
// while up, and when it fades and goes.

#include <cmath>
#include <memory>
#include <string>

#include "OrvantaLib/Classes/Public/ORVAppDelegate.hpp"
#include "Platform/Core/Log.hpp"
#include "Platform/Core/NotificationCenter.hpp"
#include "Platform/Core/RunLoop.hpp"
#include "Platform/Ui/Controls.hpp"
#include "Plugins/orvanta-plugin-splashscreen/ORVSplashScreen.hpp"
#include "tests/support/HostFixture.hpp"
#include "tests/support/RecordingCommandDelegate.hpp"

using namespace orv;
using namespace std::chrono_literals;

namespace {

// Half of pi: the rotation, in radians, expected of an image turned on its side.
constexpr double kQuarterTurn = 1.5707963267948966;

const Json kAllOrientations =
    Json::array({"UIInterfaceOrientationPortrait", "UIInterfaceOrientationPortraitUpsideDown",
                 "UIInterfaceOrientationLandscapeLeft", "UIInterfaceOrientationLandscapeRight"});
const Json kPortraitOnly = Json::array({"UIInterfaceOrientationPortrait"});
// Two entries still count as a lock to landscape, because neither of them is a portrait
// orientation.
const Json kLandscapeOnly =
    Json::array({"UIInterfaceOrientationLandscapeLeft", "UIInterfaceOrientationLandscapeRight"});

// An application with the splash screen loaded at start-up, shown in the window of a device.
class SplashScreen : public test::HostFixture {
  protected:
    // The plugin, the host and the delegate were built on the fixture's context and backend, so
    // the references to them are dropped before the base class tears those down.
    void TearDown() override {
        splash.reset();
        host.reset();
        delegate.reset();
        HostFixture::TearDown();
    }

    // Writes the Info.plist and the configuration, and has to run before launch() or loadBundle().
    // `preferences` is raw XML placed after the feature element.
    void writeApp(const std::string& preferences, Json orientations = kAllOrientations, Json moreInfo = {}) {
        Json info{{"CFBundleIdentifier", "org.example.app"},
                  {"CFBundleVersion", "1"},
                  {"CFBundleExecutable", "App"},
                  {"UISupportedInterfaceOrientations", std::move(orientations)}};
        // The default `{}` is a null value, not an object, and adds nothing. Keys in an object
        // replace those of the same name above.
        if (moreInfo.is_object()) {
            info.update(moreInfo);
        }
        writeInfo(info);
        // With onload set, the plugin is created at start-up rather than at its first call, which
        // is why launch() can fetch it from the registry straight away.
        writeConfig(R"(<feature name="SplashScreen"><param name="ios-package" value="ORVSplashScreen"/>)"
                    R"(<param name="onload" value="true"/></feature>)" +
                    preferences);
    }

    // Starts the application on `profile` in `orientation`.
    void launch(const DeviceProfile& profile, int orientation = OrientationPortrait) {
        // The device has to be in place before the application starts, since the splash picks and
        // places its image during the launch.
        backend->setDeviceProfile(profile, orientation);
        loadBundle();
        delegate = std::make_unique<ORVAppDelegate>(context());
        ASSERT_TRUE(delegate->applicationDidFinishLaunchingWithOptions(Json::object()));
        host = delegate->viewController;
        // The cast gives null both when no plugin was registered and when the object is of another
        // type, so the check below covers either.
        splash = std::dynamic_pointer_cast<ORVSplashScreen>(
            host->pluginRegistry()->pluginObject("ORVSplashScreen"));
        ASSERT_TRUE(splash) << "loaded at start-up";
    }

    // Stands in for the end of a page load, with the host's own web view as the sender. The splash
    // reacts within the call: visible() is already false on return when automatic hiding is on.
    void pageDidLoad() const {
        NotificationCenter::defaultCenter().post(ORVPageDidLoadNotification, host->webView(),
                                                 host->webView().get());
    }
    void page(const std::string& action) const {
        EXPECT_TRUE(test::runAction(*splash, action, Json::array(), "INVALID"));
    }

    bool hostBlocked() const { return !host->view()->userInteractionEnabled(); }
    // Tells whether the image is attached to the host's view, which stays true through the wait
    // and the fade. The plugin's visible() is different: it turns false as soon as a hide is asked
    // for.
    bool shown() const { return splash->imageView() && splash->imageView()->superview() == host->view(); }
    // Without an image view the answer is -1, so a check for an opaque image fails instead of
    // following a null pointer.
    double imageAlpha() const { return splash->imageView() ? splash->imageView()->alpha() : -1; }

    // Runs the loop until the views are gone; answers the seconds since `since` (negative on timeout).
    double runUntilGone(double since, Milliseconds timeout = 8000ms) const {
        if (!MainLoop::runUntil([&] { return !splash->imageView(); }, timeout)) {
            return -1;
        }
        return monotonicSeconds() - since;
    }
    // Runs the loop until the fade has begun; answers the seconds since `since` (negative on timeout).
    double runUntilFading(double since, Milliseconds timeout = 8000ms) const {
        if (!MainLoop::runUntil([&] { return splash->imageView() && imageAlpha() < 1; }, timeout)) {
            return -1;
        }
        return monotonicSeconds() - since;
    }

    std::unique_ptr<ORVAppDelegate> delegate;
    std::shared_ptr<ORVViewController> host;
    std::shared_ptr<ORVSplashScreen> splash;
    // Collects for the whole test, so in a test with several launches a search also finds lines
    // from the earlier ones.
    CapturedLog log;
};

// `longerSide` is in points and sets at most one of the size flags: phone(667) sets isPhone667
// alone, and a size not listed here sets none.
ORVSplashScreenDevice phone(int longerSide) {
    ORVSplashScreenDevice device;
    device.isPhone = true;
    device.isRetina = true;
    device.isPhone480 = longerSide == 480;
    device.isPhone568 = longerSide == 568;
    device.isPhone667 = longerSide == 667;
    device.isPhone736 = longerSide == 736;
    device.isPhone812 = longerSide == 812;
    return device;
}

// A pad carries no size flag; its image names differ by orientation only.
ORVSplashScreenDevice pad() {
    ORVSplashScreenDevice device;
    device.isPad = true;
    device.isRetina = true;
    return device;
}

}  // namespace

TEST_F(SplashScreen, ImageNamesFollowTheDeviceTheOrientationAndItsLock) {
    struct Case {
        const char* what;
        ORVSplashScreenDevice device;
        // 1 is upright and 2 upside down, both of which take the portrait names; 3 and 4 are the
        // two landscape sides.
        int orientation;
        Json orientations;
        Json info;  // further Info.plist keys
        const char* expected;
    };
    // With this base name the expected names gain a number, 700, 800 or 1100 depending on the
    // device, and the 736 and 812 phones spell out Portrait as well. The desktop keeps the bare
    // name.
    const Json launchImage{{"UILaunchImageFile", "LaunchImage"}};
    // A name is built from the base, an orientation word and a size suffix. Phone 736 in
    // orientation 4 gives Default, then -Landscape, then -736h. Of the phones only the 736 and 812
    // have landscape images, so the others keep one name whichever way they are held.
    const Case cases[] = {
        {"480 phone", phone(480), 1, kAllOrientations, {}, "Default"},
        {"568 phone", phone(568), 1, kAllOrientations, {}, "Default-568h"},
        {"667 phone", phone(667), 1, kAllOrientations, {}, "Default-667h"},
        {"667 phone in landscape: no landscape image", phone(667), 3, kAllOrientations, {}, "Default-667h"},
        {"736 phone in portrait", phone(736), 1, kAllOrientations, {}, "Default-736h"},
        {"736 phone in landscape", phone(736), 4, kAllOrientations, {}, "Default-Landscape-736h"},
        {"812 phone in portrait", phone(812), 2, kAllOrientations, {}, "Default-2436h"},
        {"812 phone in landscape", phone(812), 3, kAllOrientations, {}, "Default-Landscape-2436h"},
        {"pad in portrait", pad(), 1, kAllOrientations, {}, "Default-Portrait"},
        {"pad upside down", pad(), 2, kAllOrientations, {}, "Default-Portrait"},
        {"pad in landscape", pad(), 4, kAllOrientations, {}, "Default-Landscape"},
        {"desktop", {}, 1, kAllOrientations, {}, "Default"},
        {"desktop in landscape", {}, 3, kAllOrientations, {}, "Default"},
        // A locked application takes its one orientation, whatever the device does.
        {"pad locked to portrait, turned", pad(), 3, kPortraitOnly, {}, "Default-Portrait"},
        {"pad locked to landscape, upright", pad(), 1, kLandscapeOnly, {}, "Default-Landscape"},
        {"736 phone locked to portrait, turned", phone(736), 3, kPortraitOnly, {}, "Default-736h"},
        {"736 phone locked to landscape, upright",
         phone(736),
         1,
         kLandscapeOnly,
         {},
         "Default-Landscape-736h"},
        {"812 phone locked to landscape", phone(812), 1, kLandscapeOnly, {}, "Default-Landscape-2436h"},
        {"667 phone locked to landscape", phone(667), 3, kLandscapeOnly, {}, "Default-667h"},
        // A base name of the application's own, its extension dropped.
        {"Splash.png on a 667 phone",
         phone(667),
         1,
         kAllOrientations,
         {{"UILaunchImageFile", "Splash.png"}},
         "Splash-667h"},
        {"Splash.png on a pad",
         pad(),
         3,
         kAllOrientations,
         {{"UILaunchImageFile", "Splash.png"}},
         "Splash-Landscape"},
        // The asset catalogue's names.
        {"LaunchImage, 480 phone", phone(480), 1, kAllOrientations, launchImage, "LaunchImage-700"},
        {"LaunchImage, 568 phone", phone(568), 1, kAllOrientations, launchImage, "LaunchImage-700-568h"},
        {"LaunchImage, 667 phone", phone(667), 1, kAllOrientations, launchImage, "LaunchImage-800-667h"},
        {"LaunchImage, 736 phone in portrait", phone(736), 1, kAllOrientations, launchImage,
         "LaunchImage-800-Portrait-736h"},
        {"LaunchImage, 736 phone in landscape", phone(736), 3, kAllOrientations, launchImage,
         "LaunchImage-800-Landscape-736h"},
        {"LaunchImage, 812 phone in portrait", phone(812), 1, kAllOrientations, launchImage,
         "LaunchImage-1100-Portrait-2436h"},
        {"LaunchImage, 812 phone in landscape", phone(812), 4, kAllOrientations, launchImage,
         "LaunchImage-1100-Landscape-2436h"},
        {"LaunchImage, pad in landscape", pad(), 3, kAllOrientations, launchImage,
         "LaunchImage-700-Landscape"},
        {"LaunchImage, pad in portrait", pad(), 1, kAllOrientations, launchImage, "LaunchImage-700-Portrait"},
        {"LaunchImage, desktop", {}, 1, kAllOrientations, launchImage, "LaunchImage"},
        // The launch storyboard stands for every image.
        {"launch storyboard on a pad",
         pad(),
         3,
         kAllOrientations,
         {{"UILaunchStoryboardName", "ORVLaunchScreen"}, {"UILaunchImageFile", "Splash.png"}},
         "LaunchStoryboard"},
        {"launch storyboard on a phone",
         phone(667),
         1,
         kAllOrientations,
         {{"UILaunchStoryboardName", "ORVLaunchScreen"}},
         "LaunchStoryboard"},
        {"another storyboard",
         phone(667),
         1,
         kAllOrientations,
         {{"UILaunchStoryboardName", "Main"}},
         "Default-667h"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The lock and the base name come from the application's files, so these are written anew
        // before each host is made.
        writeApp("", c.orientations, c.info);
        auto made = makeHost(false);
        // A plugin made by hand is enough here: device and orientation are passed as arguments, so
        // sizes such as 812 can be tried without a launch or a matching profile.
        auto probe = std::make_shared<ORVSplashScreen>();
        probe->setContext(made->sharedContext());
        EXPECT_EQ(probe->getImageName(c.orientation, made.get(), c.device), c.expected);
    }
}

TEST_F(SplashScreen, TheDeviceDescriptionComesFromTheBackendsProfile) {
    writeApp("");
    loadBundle();
    struct Case {
        DeviceProfile profile;
        int orientation;
        ORVSplashScreenDevice expected;
    };
    // All flags at their defaults, which is also what the `{}` of the desktop cases above stands
    // for.
    ORVSplashScreenDevice desktop;  // neither phone nor pad, scale 1
    const Case cases[] = {
        {DeviceProfile::desktop(), 1, desktop},
        {DeviceProfile::phone(), 1, phone(667)},
        {DeviceProfile::phone(), 3, phone(667)},
        {DeviceProfile::tablet(), 4, pad()},
    };
    auto probe = std::make_shared<ORVSplashScreen>();
    probe->setContext(context());
    // One probe serves all the cases while the profile changes under it, so a description kept
    // from an earlier call would fail here. The phone is listed in two orientations because
    // turning it must not alter its size flag.
    for (const Case& c : cases) {
        backend->setDeviceProfile(c.profile, c.orientation);
        EXPECT_EQ(probe->getCurrentDevice(), c.expected) << c.profile.name;
        EXPECT_EQ(probe->getCurrentOrientation(), c.orientation) << c.profile.name;
    }
}

TEST_F(SplashScreen, CoversTheHostFromStartUpBlockingInputAndRotationOnTheSmallPhone) {
    writeApp(R"(<preference name="AutoHideSplashScreen" value="false"/>)"
             R"(<preference name="FadeSplashScreen" value="false"/>)");
    // 750 by 1334 pixels at @2x make 375 by 667 points, exactly the phone's screen.
    dir.write("App/Default-667h@2x.png", test::pngHeader(750, 1334));
    launch(DeviceProfile::phone());
    ASSERT_TRUE(shown());
    // Subviews run from back to front, so the order checked here is also what covers what.
    const auto& views = host->view()->subviews();
    ASSERT_EQ(views.size(), 3u);
    EXPECT_EQ(views[0], host->webView()) << "the page underneath";
    EXPECT_EQ(views[1], splash->imageView());
    EXPECT_EQ(views[2], splash->activityView()) << "the spinner above the image";
    EXPECT_EQ(splash->curImageName(), "Default-667h");
    EXPECT_EQ(splash->imageView()->imageFile(), bundlePath / "Default-667h@2x.png");
    EXPECT_TRUE(splash->activityView()->isAnimating());
    EXPECT_EQ(splash->activityView()->style(), ActivityIndicatorStyle::Gray);
    // The spinner is 20 wide and high: (375 - 20) / 2 = 177.5 and (667 - 20) / 2 = 323.5.
    EXPECT_EQ(splash->activityView()->frame(), (Rect{177.5, 323.5, 20, 20})) << "centred";
    // With all four margins flexible, a change of the host's size is shared out around the spinner
    // and it stays in the middle.
    EXPECT_EQ(splash->activityView()->autoresizingMask(),
              unsigned(AutoresizingFlexibleLeftMargin | AutoresizingFlexibleRightMargin |
                       AutoresizingFlexibleTopMargin | AutoresizingFlexibleBottomMargin));
    EXPECT_TRUE(hostBlocked());
    EXPECT_FALSE(host->shouldAutorotate());
    // The refusal has to leave the orientation as it was, so both the answer and the state are
    // checked.
    EXPECT_FALSE(backend->rotateTo(OrientationLandscapeRight)) << "no turning while the splash is up";
    EXPECT_EQ(backend->interfaceOrientation(), OrientationPortrait);

    // The loop is not run between the call and the checks, so the views have to be gone by the
    // time the action returns.
    page("hide");
    EXPECT_FALSE(splash->imageView()) << "neither automatic nor faded: gone at once";
    EXPECT_FALSE(splash->activityView());
    EXPECT_TRUE(splash->destroyed());
    EXPECT_EQ(host->view()->subviews().size(), 1u);
    EXPECT_FALSE(hostBlocked());
    EXPECT_TRUE(backend->rotateTo(OrientationLandscapeRight));
    // Turned back upright, so that the second show starts from the same position as the first.
    EXPECT_TRUE(backend->rotateTo(OrientationPortrait));

    // Shown again: new views, input and rotation blocked again.
    page("show");
    ASSERT_TRUE(shown());
    EXPECT_FALSE(splash->destroyed());
    EXPECT_EQ(splash->curImageName(), "Default-667h");
    EXPECT_TRUE(hostBlocked());
    EXPECT_FALSE(backend->rotateTo(OrientationLandscapeLeft));
    page("show");
    // Still the page, one image and one spinner.
    EXPECT_EQ(host->view()->subviews().size(), 3u) << "a second show adds nothing";
}

TEST_F(SplashScreen, SpinnerFollowsItsPreferencesAndTheTabletKeepsRotating) {
    struct Case {
        const char* preferences;
        ActivityIndicatorStyle style;
        double side;
        bool spinnerShown;
    };
    // The style is matched by exact case: "WhiteLarge" is not recognised and falls back to gray,
    // as a missing preference does. Only whiteLarge has a side of 37; the others measure 20.
    const Case cases[] = {
        {R"(<preference name="TopActivityIndicator" value="whiteLarge"/>)",
         ActivityIndicatorStyle::WhiteLarge, 37, true},
        {R"(<preference name="TopActivityIndicator" value="white"/>)", ActivityIndicatorStyle::White, 20,
         true},
        {R"(<preference name="TopActivityIndicator" value="WhiteLarge"/>)", ActivityIndicatorStyle::Gray, 20,
         true},
        {R"(<preference name="ShowSplashScreenSpinner" value="false"/>)", ActivityIndicatorStyle::Gray, 20,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.preferences);
        writeApp(c.preferences);
        launch(DeviceProfile::tablet());
        ASSERT_TRUE(shown());
        ASSERT_TRUE(splash->activityView());
        EXPECT_EQ(splash->activityView()->style(), c.style);
        // The tablet's middle is (384, 512). A spinner of side 37 therefore starts at (365.5,
        // 493.5), one of side 20 at (374, 502).
        EXPECT_EQ(splash->activityView()->frame(),
                  (Rect{384 - c.side / 2, 512 - c.side / 2, c.side, c.side}));
        // With the spinner switched off the view is still created, but not attached to the host.
        EXPECT_EQ(splash->activityView()->superview() == host->view(), c.spinnerShown);
        EXPECT_TRUE(hostBlocked());
        EXPECT_TRUE(host->shouldAutorotate()) << "a pad turns while the splash is up";
        // The next pass launches another application in the same fixture, so this one is let go
        // first, in the order TearDown uses, and the backend returns to the desktop.
        splash.reset();
        host.reset();
        delegate.reset();
        backend->setDeviceProfile(DeviceProfile::desktop());
    }
}

TEST_F(SplashScreen, PlacesTheImageToCoverTheScreen) {
    struct Case {
        const char* what;
        DeviceProfile profile;
        int orientation;
        const char* file;
        int width;
        int height;
        Json info;
        Rect frame;
        double rotation;
    };
    // The image is scaled by the larger of the two ratios, so it covers the view and may run over
    // on one side. A square of 100 on 375 by 667 grows by 6.67 to 667 by 667. The 200 by 100 image
    // on the phone in landscape counts as 100 by 200 once turned; 667 / 100 = 6.67 again wins and
    // gives 667 by 1334. On the desktop 1024 / 320 = 3.2 turns 480 into 1536.
    const Case cases[] = {
        {"667 phone, its own image",
         DeviceProfile::phone(),
         1,
         "Default-667h@2x.png",
         750,
         1334,
         {},
         Rect{0, 0, 375, 667},
         0},
        {"667 phone in landscape: the portrait image turned",
         DeviceProfile::phone(),
         3,
         "Default-667h@2x.png",
         750,
         1334,
         {},
         Rect{0, 0, 667, 375},
         kQuarterTurn},
        {"667 phone, a square image covers the view",
         DeviceProfile::phone(),
         1,
         "Default-667h.png",
         100,
         100,
         {},
         Rect{0, 0, 667, 667},
         0},
        {"667 phone in landscape, a wide image turned then scaled",
         DeviceProfile::phone(),
         4,
         "Default-667h.png",
         200,
         100,
         {},
         Rect{0, 0, 667, 1334},
         kQuarterTurn},
        {"tablet in portrait",
         DeviceProfile::tablet(),
         1,
         "Default-Portrait@2x.png",
         1536,
         2048,
         {},
         Rect{0, 0, 768, 1024},
         0},
        {"tablet in landscape: its own landscape image",
         DeviceProfile::tablet(),
         3,
         "Default-Landscape@2x.png",
         2048,
         1536,
         {},
         Rect{0, 0, 1024, 768},
         0},
        {"desktop, a tall image scaled to the width",
         DeviceProfile::desktop(),
         1,
         "Default.png",
         320,
         480,
         {},
         Rect{0, 0, 1024, 1536},
         0},
        {"launch storyboard: the window's bounds", DeviceProfile::phone(), 1, "LaunchStoryboard@2x.png", 20,
         20, Json{{"UILaunchStoryboardName", "ORVLaunchScreen"}}, Rect{0, 0, 375, 667}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        writeApp("", kAllOrientations, c.info);
        // Only the header with its width and height is written, which is enough to work out the
        // frame.
        const auto image =
            dir.write(std::filesystem::path("App") / c.file, test::pngHeader(c.width, c.height));
        launch(c.profile, c.orientation);
        ASSERT_TRUE(shown());
        // The name is asked for without a scale suffix, and has to be found both as a plain file
        // and as an @2x one.
        EXPECT_EQ(splash->imageView()->imageFile(), bundlePath / c.file);
        EXPECT_EQ(splash->imageView()->frame(), c.frame);
        EXPECT_DOUBLE_EQ(splash->imageView()->rotation(), c.rotation);
        // Only the storyboard case has an info object. Its frame is the window's bounds whatever
        // the image measures, so the view must keep the proportions itself; the other frames
        // already have the image's proportions and can simply be filled.
        EXPECT_EQ(splash->imageView()->contentMode(),
                  c.info.is_object() ? ContentMode::ScaleAspectFill : ContentMode::ScaleToFill);
        EXPECT_FALSE(log.containsPart("WARNING: The splashscreen image"));
        splash.reset();
        host.reset();
        delegate.reset();
        std::filesystem::remove(image);
        backend->setDeviceProfile(DeviceProfile::desktop());
    }
}

TEST_F(SplashScreen, FollowsATurnOfTheTablet) {
    // Without automatic hiding nothing takes the splash away during the test.
    writeApp(R"(<preference name="AutoHideSplashScreen" value="false"/>)");
    dir.write("App/Default-Portrait@2x.png", test::pngHeader(1536, 2048));
    dir.write("App/Default-Landscape@2x.png", test::pngHeader(2048, 1536));
    launch(DeviceProfile::tablet());
    ASSERT_EQ(splash->curImageName(), "Default-Portrait");
    // Unlike the phone, the tablet accepts the turn while covered. The new image is picked and
    // placed within this call, since the loop does not run before the checks.
    ASSERT_TRUE(backend->rotateTo(OrientationLandscapeLeft));
    EXPECT_EQ(splash->curImageName(), "Default-Landscape");
    EXPECT_EQ(splash->imageView()->imageFile(), bundlePath / "Default-Landscape@2x.png");
    // 2048 by 1536 pixels at @2x are 1024 by 768 points, the turned screen exactly.
    EXPECT_EQ(splash->imageView()->frame(), (Rect{0, 0, 1024, 768}));
    EXPECT_TRUE(hostBlocked());
}

TEST_F(SplashScreen, AMissingImageIsReportedAndTheSpinnerStays) {
    // No image file is written for this application, so the lookup for the 667 phone comes up
    // empty.
    writeApp("");
    launch(DeviceProfile::phone());
    ASSERT_TRUE(splash->imageView());
    EXPECT_TRUE(log.contains("WARNING: The splashscreen image named Default-667h was not found"))
        << testing::PrintToString(log.lines());
    // The image view is created all the same, just without a file, so the host stays covered and
    // blocked as usual.
    EXPECT_TRUE(splash->imageView()->imageFile().empty());
    EXPECT_EQ(splash->activityView()->superview(), host->view());
    EXPECT_TRUE(splash->activityView()->isAnimating());
    EXPECT_TRUE(hostBlocked());
}

// Sampled moments with generous margins: the fade's start and end are checked against lower bounds
// and against states seen at points well inside each phase.
TEST_F(SplashScreen, WithTheDefaultsTheFadeStartsTwoAndAHalfSecondsAfterLoadAndLastsHalfASecond) {
    writeApp("");
    launch(DeviceProfile::phone());
    page("show");  // already shown: nothing changes
    // Read before the page reports its load, so the measured times can only come out longer than
    // the real ones. The lower bounds therefore hold on a slow machine too.
    const double loaded = monotonicSeconds();
    pageDidLoad();
    EXPECT_FALSE(splash->visible());
    MainLoop::runFor(1500ms);
    EXPECT_TRUE(shown());
    EXPECT_EQ(imageAlpha(), 1) << "still waiting 1.5 s after load";
    const double fadeStart = runUntilFading(loaded);
    ASSERT_GT(fadeStart, 0);
    // The default delay of 3 s includes the fade of 0.5 s, so the wait is 2.5 s; 0.05 s is allowed
    // for timer tolerance.
    EXPECT_GE(fadeStart, 2.45);
    EXPECT_TRUE(hostBlocked()) << "input stays blocked while fading";
    const double gone = runUntilGone(loaded);
    ASSERT_GT(gone, 0);
    EXPECT_GE(gone, 2.95);
    // The fade is noticed a little after it begins, which makes the measured length shorter than
    // 0.5 s, so this bound is looser than the others.
    EXPECT_GE(gone - fadeStart, 0.4);
    EXPECT_FALSE(hostBlocked());
    EXPECT_EQ(host->view()->subviews().size(), 1u);
}

TEST_F(SplashScreen, AFadeDurationBelowThirtyIsInSeconds) {
    // Read as 2 s. The tests further down give 200 and 100, which are above the limit and count as
    // milliseconds.
    writeApp(R"(<preference name="FadeSplashScreenDuration" value="2"/>)");
    launch(DeviceProfile::phone());
    const double loaded = monotonicSeconds();
    pageDidLoad();
    // The wait is the delay less the fade: 1 s.
    const double fadeStart = runUntilFading(loaded);
    ASSERT_GT(fadeStart, 0);
    EXPECT_GE(fadeStart, 0.95);
    // 0.7 s into a fade of 2 s the image has to be partly transparent, neither untouched nor gone.
    MainLoop::runFor(700ms);
    EXPECT_TRUE(shown()) << "a half-second fade would be over by now";
    EXPECT_GT(imageAlpha(), 0);
    EXPECT_LT(imageAlpha(), 1);
    const double gone = runUntilGone(loaded);
    ASSERT_GT(gone, 0);
    EXPECT_GE(gone - fadeStart, 1.9);
}

TEST_F(SplashScreen, WithoutAFadeTheViewsGoWholeAfterTheDelay) {
    writeApp(R"(<preference name="FadeSplashScreen" value="false"/>)");
    launch(DeviceProfile::phone());
    const double loaded = monotonicSeconds();
    pageDidLoad();
    // The lowest alpha seen on any turn of the loop, so even a brief dip would show up.
    double lowestAlpha = 1;
    ASSERT_TRUE(MainLoop::runUntil(
        [&] {
            // Once the view is gone imageAlpha() answers -1, which would pull the minimum down and
            // look like a fade.
            if (splash->imageView()) {
                lowestAlpha = std::min(lowestAlpha, imageAlpha());
            }
            return !splash->imageView();
        },
        8000ms));
    // With no fade to make room for, the full 3 s pass before the views go.
    EXPECT_GE(monotonicSeconds() - loaded, 2.95);
    EXPECT_EQ(lowestAlpha, 1) << "no fade";
    EXPECT_FALSE(hostBlocked());
}

TEST_F(SplashScreen, WithoutAutomaticHidingAHideWaitsOneFadeLengthThenFades) {
    writeApp(R"(<preference name="AutoHideSplashScreen" value="false"/>)");
    launch(DeviceProfile::phone());
    pageDidLoad();
    EXPECT_TRUE(splash->visible()) << "the page's load hides nothing";
    MainLoop::runFor(100ms);
    EXPECT_TRUE(shown());
    const double asked = monotonicSeconds();
    page("hide");
    EXPECT_FALSE(splash->visible());
    EXPECT_TRUE(shown());
    // The default fade length counts twice here: 0.5 s of waiting, then 0.5 s of fading, so the
    // views are gone about 1 s after the call.
    const double fadeStart = runUntilFading(asked);
    ASSERT_GT(fadeStart, 0);
    EXPECT_GE(fadeStart, 0.45);
    const double gone = runUntilGone(asked);
    ASSERT_GT(gone, 0);
    EXPECT_GE(gone, 0.95);
    EXPECT_FALSE(hostBlocked());
}

// A show cancels a hide still pending, and an older hide never takes away a newer splash.
TEST_F(SplashScreen, AShowOutlivesEveryHidePendingBeforeIt) {
    // The fade would start at 600 - 200 = 400 ms after the load and be over at 600 ms.
    writeApp(R"(<preference name="SplashScreenDelay" value="600"/>)"
             R"(<preference name="FadeSplashScreenDuration" value="200"/>)");
    launch(DeviceProfile::phone());

    // Shown again while the automatic hide waits.
    pageDidLoad();
    // 100 ms is well inside the 400 ms wait, so the show meets a hide that has not begun to fade.
    MainLoop::runFor(100ms);
    page("show");
    // Runs well past the 600 ms at which the cancelled hide would have been finished.
    MainLoop::runFor(1000ms);
    EXPECT_TRUE(shown()) << "the automatic hide was called off";
    EXPECT_EQ(imageAlpha(), 1);

    // Shown again in the middle of the fade: opaque again, and it stays.
    page("hide");
    // Returns on the first alpha below 1, so the show that follows lands inside the 200 ms fade.
    ASSERT_GT(runUntilFading(monotonicSeconds()), 0);
    page("show");
    EXPECT_EQ(imageAlpha(), 1);
    // The spinner has to come back opaque together with the image.
    EXPECT_EQ(splash->activityView()->alpha(), 1);
    // Three times the fade's length, so whatever the interrupted fade had left to do at its end
    // would have happened by now.
    MainLoop::runFor(600ms);
    EXPECT_TRUE(shown());
    EXPECT_EQ(imageAlpha(), 1);
    EXPECT_TRUE(hostBlocked());
}

TEST_F(SplashScreen, ANewSplashAfterAForcedHideIsNotTakenByTheAutomaticHide) {
    writeApp(R"(<preference name="SplashScreenDelay" value="1500"/>)"
             R"(<preference name="FadeSplashScreenDuration" value="100"/>)");
    launch(DeviceProfile::phone());
    const double loaded = monotonicSeconds();
    pageDidLoad();  // the automatic hide would fade at 1.4 s
    // Asked for while the automatic hide is still waiting, so two hides are under way and this one
    // finishes first.
    page("hide");
    ASSERT_GT(runUntilGone(loaded), 0);
    // The new splash must be up before 1.4 s for the old hide to have anything to take. Past 1.3 s
    // the test would prove nothing, so it is skipped rather than failed.
    if (monotonicSeconds() - loaded > 1.3) {
        GTEST_SKIP() << "the machine was too slow to show the splash again before the automatic hide's time";
    }
    page("show");
    ASSERT_TRUE(shown());
    // Holding the pointer keeps this view alive, so a later view cannot turn up at the same
    // address and pass for it.
    const auto newImage = splash->imageView();
    // Runs until 2 s after the load, past the 1.5 s at which the old hide would have ended. If 0.4
    // s have gone by, the loop runs for 1600 ms; the check above keeps the remainder positive.
    MainLoop::runFor(Milliseconds(static_cast<long long>((2.0 - (monotonicSeconds() - loaded)) * 1000)));
    // Comparing the view itself, not just its presence, also rules out a splash that was removed
    // and made again in between.
    EXPECT_EQ(splash->imageView(), newImage) << "the new splash is still up after the old hide's time";
    EXPECT_EQ(imageAlpha(), 1);
    EXPECT_TRUE(hostBlocked());
}
