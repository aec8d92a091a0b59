// The status bar plugin on the headless backend: the web view's layout for the bar and the overlay,
// the strip behind the bar and its colours, styles, hiding and showing, and the events of the kept
// callback.

#include <cmath>

#include "OrvantaLib/Classes/Public/ORVViewController.hpp"
#include "Platform/Core/NotificationCenter.hpp"
#include "Platform/Core/Notifications.hpp"
#include "Platform/Core/RunLoop.hpp"
#include "Plugins/orvanta-plugin-statusbar/ORVStatusBar.hpp"
#include "tests/support/HostFixture.hpp"
#include "tests/support/RecordingCommandDelegate.hpp"

using namespace orv;
using orv::test::SentResult;

namespace {

// Components run from 0 to 1, and a colour is opaque unless alpha is given.
Color rgb(double red, double green, double blue, double alpha = 1) {
    return Color{red, green, blue, alpha};
}

::testing::AssertionResult sameColor(const std::optional<Color>& actual,
                                     const std::optional<Color>& expected) {
    if (!actual.has_value() || !expected.has_value()) {
        // Two absent colours match; if just one is absent, the failure says which side lacked it.
        if (actual.has_value() == expected.has_value())
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << (actual ? "a colour" : "no colour") << " where "
                                             << (expected ? "a colour" : "none") << " was expected";
    }
    // Many components come from divisions such as 128 / 255.0, so they are compared with a small
    // tolerance instead of exactly.
    const auto near = [](double a, double b) { return std::fabs(a - b) < 1e-9; };
    if (near(actual->red, expected->red) && near(actual->green, expected->green) &&
        near(actual->blue, expected->blue) && near(actual->alpha, expected->alpha))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << "got (" << actual->red << ", " << actual->green << ", " << actual->blue << ", " << actual->alpha
           << "), expected (" << expected->red << ", " << expected->green << ", " << expected->blue << ", "
           << expected->alpha << ")";
}

// A host in a window on the headless backend, and the plugin wired to it as the registry would, but
// with a recording command delegate that also answers the preferences.
class StatusBar : public test::HostFixture {
  protected:
    // The delegate is replaced each time, so results and settings of an earlier round are not seen
    // by the next one.
    void SetUp() override {
        HostFixture::SetUp();
        delegate = std::make_shared<test::RecordingCommandDelegate>();
    }

    // Releases the plugin, the host and the window while the backend is still current, and clears
    // the backend after them. Tests that loop over cases call this and SetUp themselves between
    // rounds, so the pair has to work repeatedly, also when start was not called in between:
    // resetting an empty pointer does nothing.
    void TearDown() override {
        plugin.reset();
        host.reset();
        window.reset();
        UiBackend::setCurrent(nullptr);
        HostFixture::TearDown();
    }

    // The phone profile with a status bar `barHeight` points high (20 is the phone's own).
    void usePhone(double barHeight = 20) {
        backend->setDeviceProfile(DeviceProfile::phone());
        if (barHeight != 20)
            backend->statusBar = Rect{0, 0, 375, barHeight};
    }

    // Starts the host in its window, then the plugin with these preferences.
    std::shared_ptr<ORVStatusBar> start(const Json& preferences = Json::object()) {
        // The host's view is placed in a window of the screen's size, shown, and the main loop
        // drained before the plugin is created, so the plugin initializes against a host that is
        // already on screen.
        host = makeHost();
        window = std::make_shared<View>(backend->mainScreenBounds());
        host->view()->setFrame(window->bounds());
        // Lets the host view follow the window's size, which the rotation test depends on.
        host->view()->setAutoresizingMask(AutoresizingFlexibleWidth | AutoresizingFlexibleHeight);
        window->addSubview(host->view());
        backend->showWindow(window);
        MainLoop::runUntilIdle();
        // The settings must be filled before pluginInitialize runs: the colour and style
        // preferences are checked straight after start, without a call to _ready.
        for (const auto& [name, value] : preferences.items())
            setOrvantaSetting(delegate->settingsValue, value, name);
        plugin = std::dynamic_pointer_cast<ORVStatusBar>(ORVPluginFactory::shared().create("ORVStatusBar"));
        EXPECT_NE(plugin, nullptr);
        // Context, engine, host and delegate are all handed over before pluginInitialize, which is
        // the first step to act on the preferences.
        plugin->setContext(host->sharedContext());
        plugin->initWithWebViewEngine(host->webViewEngine());
        plugin->wire(host, delegate);
        plugin->pluginInitialize();
        return plugin;
    }

    // Runs one action under a callback id of its own and checks that the plugin accepted it.
    // Answers are not awaited; they are looked up in the delegate's results.
    void act(const std::string& action, Json arguments = Json::array()) {
        EXPECT_TRUE(
            test::runAction(*plugin, action, std::move(arguments), "StatusBar" + std::to_string(++calls)))
            << action;
    }

    // Calls _ready and answers its callback id.
    std::string ready() {
        // The caller needs this id because later events are sent to it, until a new page loads or
        // _ready is called again.
        const std::string id = "StatusBar" + std::to_string(++calls);
        EXPECT_TRUE(test::runAction(*plugin, "_ready", Json::array(), id));
        return id;
    }

    std::shared_ptr<View> webView() const { return host->webView(); }
    bool stripShown() const {
        // The strip may exist without being shown: the plugin has one even while the web view
        // overlays the bar. So it counts as shown only when it is on the host view and not hidden.
        const auto& strip = plugin->statusBarBackgroundView();
        return strip && strip->superview() == host->view() && !strip->hidden();
    }
    // The events sent so far, as (callback id, message); each must keep its callback.
    std::vector<std::pair<std::string, Json>> events() const {
        // Answers everything recorded since the delegate was created or last cleared, not just
        // what is new since the previous call. An absent id becomes "(none)" and an absent message
        // null, so either shows up as a mismatch in the caller's comparison.
        std::vector<std::pair<std::string, Json>> sent;
        for (const SentResult& result : delegate->results()) {
            EXPECT_EQ(result.status, ORVCommandStatus_OK);
            EXPECT_TRUE(result.keepCallback);
            sent.emplace_back(result.callbackId.value_or("(none)"), result.message.value_or(Json()));
        }
        return sent;
    }

    std::shared_ptr<test::RecordingCommandDelegate> delegate =
        std::make_shared<test::RecordingCommandDelegate>();
    std::shared_ptr<ORVViewController> host;
    std::shared_ptr<View> window;
    std::shared_ptr<ORVStatusBar> plugin;
    // SetUp does not reset this, so ids stay distinct across the rounds of a looping test.
    int calls = 0;
};

}  // namespace

TEST_F(StatusBar, TheWebViewStartsBelowTheBarOnlyWhenItDoesNotOverlay) {
    struct Case {
        double bar;
        const char* system;
        bool overlay;
        double y;  // the web view's top; it ends at the screen's bottom edge
    };
    const Case cases[] = {
        // No notch here: an overlaying web view has no top inset to keep clear on 11.0 and later.
        {20, "12.0", true, 0},
        {40, "12.0", true, 0},
        {44, "11", true, 0},
        // Before 11.0 a taller bar (a call in progress) pushes the web view down by what exceeds 20.
        {20, "10.3", true, 0},
        {40, "10.3", true, 20},
        {40, "9.3.5", true, 20},
        {20, "12.0", false, 20},
        {40, "12.0", false, 40},
        {40, "10.3", false, 40},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.bar << "-point bar, system " << c.system
                                        << (c.overlay ? ", overlay" : ", below the bar"));
        // The bar's height and the system version are set before start, so the plugin meets them
        // from its initialization on.
        usePhone(c.bar);
        backend->version = c.system;
        // Overlay is the state after start, so only the other cases send an action.
        start();
        if (!c.overlay)
            act("overlaysWebView", Json::array({false}));
        host->viewWillAppear(false);  // lays the web view out again

        EXPECT_EQ(host->view()->frame(), (Rect{0, 0, 375, 667}));
        // The height is what remains below the top: a 40-point bar that is not overlaid leaves 667
        // - 40 = 627, while under the overlay on 10.3 the top is 40 - 20 = 20 and 647 points
        // remain.
        EXPECT_EQ(webView()->frame(), (Rect{0, c.y, 375, 667 - c.y}));
        EXPECT_EQ(stripShown(), !c.overlay);
        if (!c.overlay) {
            const auto& strip = plugin->statusBarBackgroundView();
            EXPECT_EQ(strip->frame(), (Rect{0, 0, 375, c.bar}));
            EXPECT_EQ(strip->autoresizingMask(),
                      AutoresizingFlexibleWidth | AutoresizingFlexibleBottomMargin);
        }
        // Rebuilds the fixture for the next case. The SetUp of the last round is matched by the
        // TearDown that the test framework calls itself.
        TearDown();
        SetUp();
    }
}

TEST_F(StatusBar, TheOverlayFollowsThePageAndTheReadyPreference) {
    usePhone();
    start();
    // Values that are not numbers or booleans count as true.
    const std::pair<Json, bool> cases[] = {
        {Json::array({false}), false},  {Json::array({true}), true},    {Json::array({0}), false},
        {Json::array({"false"}), true}, {Json::array({0}), false},      {Json::array(), true},
        {Json::array({0}), false},      {Json::array({nullptr}), true},
    };
    // The cases build on one another. Before each odd argument that must count as true, a 0 turns
    // the overlay off, so an action that changed nothing would fail.
    for (const auto& [arguments, overlay] : cases) {
        SCOPED_TRACE(arguments.dump());
        act("overlaysWebView", arguments);
        EXPECT_EQ(plugin->statusBarOverlaysWebView, overlay);
        EXPECT_EQ(webView()->frame().y, overlay ? 0 : 20);
        EXPECT_EQ(stripShown(), !overlay);
    }
    // Only one strip is ever on the host view.
    int strips = 0;
    act("overlaysWebView", Json::array({false}));
    // The loop above left the overlay on after switching it several times. A strip left behind by
    // an earlier switch would be counted here, as everything but the web view is.
    for (const auto& view : host->view()->subviews())
        strips += view != webView() ? 1 : 0;
    EXPECT_EQ(strips, 1);
    EXPECT_TRUE(delegate->results().empty()) << "overlaysWebView answers nothing";

    // "StatusBarOverlaysWebView" applies when the page is ready, and only when present.
    const std::pair<Json, bool> preferences[] = {
        {Json::object(), true},
        {Json{{"StatusBarOverlaysWebView", "false"}}, false},
        {Json{{"StatusBarOverlaysWebView", "true"}}, true},
    };
    // In a preference the text "false" does mean false, unlike in the action's arguments above.
    for (const auto& [preference, overlay] : preferences) {
        SCOPED_TRACE(preference.dump());
        TearDown();
        SetUp();
        usePhone();
        start(preference);
        // A frame that no layout would give, so its survival shows that _ready did not lay the web
        // view out.
        webView()->setFrame(Rect{1, 2, 3, 4});
        ready();
        EXPECT_EQ(plugin->statusBarOverlaysWebView, overlay);
        EXPECT_EQ(stripShown(), !overlay);
        if (preference.empty()) {
            EXPECT_EQ(webView()->frame(), (Rect{1, 2, 3, 4})) << "no layout without the preference";
        } else {
            // With the overlay off, 20 points go to the bar and 667 - 20 = 647 remain.
            EXPECT_EQ(webView()->frame(), (Rect{0, overlay ? 0.0 : 20.0, 375, overlay ? 667.0 : 647.0}));
        }
    }
}

TEST_F(StatusBar, ReadsHexColoursAsTheBarDoes) {
    usePhone();
    start();
    const std::optional<Color> none;
    struct Case {
        const char* what;
        Json argument;
        std::optional<Color> color;  // absent: nothing changes
    };
    // The colour is taken from the low three bytes of the number read. "#12345G7" stops at the G
    // and gives 0x012345, so red is 0x01, green 0x23 and blue 0x45. "#1FF8000000" does not fit in
    // 32 bits and reads as all ones, which is white.
    const Case cases[] = {
        {"six digits", "#FF8000", rgb(1, 128 / 255.0, 0)},
        {"lower case", "#ff8000", rgb(1, 128 / 255.0, 0)},
        {"eight digits drop the first byte", "#80FF8000", rgb(1, 128 / 255.0, 0)},
        {"three digits are too short", "#fff", none},
        {"no #", "FF8000ab", none},
        {"digits up to the first other character", "#12345G7", rgb(0x01 / 255.0, 0x23 / 255.0, 0x45 / 255.0)},
        {"no digits read as 0", "#zzzzzz", rgb(0, 0, 0)},
        {"too many digits read as the largest value", "#1FF8000000", rgb(1, 1, 1)},
        {"not text counts as #000000", 42, rgb(0, 0, 0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        plugin->_backgroundColorByHexString("#0000FF");  // a known colour before each case
        act("backgroundColorByHexString", Json::array({c.argument}));
        // A rejected text must leave the blue set above, both as the plugin's kept colour and on
        // the strip.
        const std::optional<Color> expected = c.color ? c.color : rgb(0, 0, 1);
        EXPECT_TRUE(sameColor(plugin->statusBarBackgroundColor(), expected));
        EXPECT_TRUE(sameColor(plugin->statusBarBackgroundView()->backgroundColor(), expected));
    }

    // The preference is read unchecked.
    const std::pair<const char*, Color> preferences[] = {
        {"#fff", rgb(0, 15 / 255.0, 1)},
        {"FF8000", rgb(15 / 255.0, 128 / 255.0, 0)},  // the first character is skipped, whatever it is
        {"#FF8000", rgb(1, 128 / 255.0, 0)},
    };
    // Without checks, short texts are read as small numbers. "#fff" is 0x000FFF, so red is 0,
    // green 0x0F and blue 0xFF. "FF8000" loses its first F and becomes 0x0F8000, so red is 0x0F,
    // green 0x80 and blue 0.
    for (const auto& [text, color] : preferences) {
        SCOPED_TRACE(text);
        TearDown();
        SetUp();
        // The colour is expected right after start, with no _ready in between.
        start(Json{{"StatusBarBackgroundColor", text}});
        EXPECT_TRUE(sameColor(plugin->statusBarBackgroundColor(), color));
        EXPECT_TRUE(sameColor(plugin->statusBarBackgroundView()->backgroundColor(), color));
    }
}

TEST_F(StatusBar, NamesOnlyTheColoursOfItsTable) {
    usePhone();
    start();
    const std::pair<const char*, Color> named[] = {
        {"black", rgb(0, 0, 0)},
        {"darkGray", rgb(1 / 3.0, 1 / 3.0, 1 / 3.0)},
        {"lightGray", rgb(2 / 3.0, 2 / 3.0, 2 / 3.0)},
        {"white", rgb(1, 1, 1)},
        {"gray", rgb(0.5, 0.5, 0.5)},
        {"red", rgb(1, 0, 0)},
        {"green", rgb(0, 1, 0)},
        {"blue", rgb(0, 0, 1)},
        {"cyan", rgb(0, 1, 1)},
        {"yellow", rgb(1, 1, 0)},
        {"magenta", rgb(1, 0, 1)},
        {"orange", rgb(1, 0.5, 0)},
        {"purple", rgb(0.5, 0, 0.5)},
        {"brown", rgb(0.6, 0.4, 0.2)},
        {"clear", rgb(0, 0, 0, 0)},
    };
    // None of the named colours, so a name has to change it to pass. It is painted on the strip
    // directly, which leaves the plugin's own kept colour absent.
    const Color kept = rgb(0.2, 0.4, 0.6);
    plugin->statusBarBackgroundView()->setBackgroundColor(kept);
    for (const auto& [name, color] : named) {
        SCOPED_TRACE(name);
        // Painted anew for each name, so that a name which does nothing cannot pass on the colour
        // left by the one before.
        plugin->statusBarBackgroundView()->setBackgroundColor(kept);
        act("backgroundColorByName", Json::array({name}));
        EXPECT_TRUE(sameColor(plugin->statusBarBackgroundView()->backgroundColor(), color));
        EXPECT_FALSE(plugin->statusBarBackgroundColor().has_value())
            << "a name never becomes the kept colour";
    }

    // Anything else the page sends changes nothing.
    const char* strangers[] = {"redColor",
                               "Red",
                               "darkgray",
                               "alloc",
                               "new",
                               "dealloc",
                               "../x",
                               "",
                               "red ",
                               "clearColor",
                               "colorWithRed:green:blue:alpha:"};
    // Names must match the table exactly: another case, a trailing blank or an added "Color" makes
    // them unknown. "alloc", "dealloc" and "colorWithRed:green:blue:alpha:" are Objective-C method
    // names, and they too must have no effect.
    for (const char* name : strangers) {
        SCOPED_TRACE(name);
        plugin->statusBarBackgroundView()->setBackgroundColor(kept);
        act("backgroundColorByName", Json::array({name}));
        EXPECT_TRUE(sameColor(plugin->statusBarBackgroundView()->backgroundColor(), kept));
        EXPECT_FALSE(plugin->statusBarBackgroundColor().has_value());
    }
    // Not text counts as black.
    act("backgroundColorByName", Json::array({7}));
    // The strip still had the kept colour after the last unknown name, so black shows that the
    // number was acted on.
    EXPECT_TRUE(sameColor(plugin->statusBarBackgroundView()->backgroundColor(), rgb(0, 0, 0)));
    EXPECT_TRUE(delegate->results().empty());
}

TEST_F(StatusBar, ANewStripTakesTheLastHexColourNotANamedOne) {
    usePhone();
    start();
    act("backgroundColorByName", Json::array({"red"}));
    // Turning the overlay off puts a new strip in place. The red was painted on the old one only,
    // so the new one has no colour.
    act("overlaysWebView", Json::array({false}));
    EXPECT_FALSE(plugin->statusBarBackgroundView()->backgroundColor().has_value()) << "no hex colour yet";

    act("backgroundColorByHexString", Json::array({"#FF8000"}));
    // Red now covers the orange on the strip, but the plugin still keeps the orange for strips to
    // come.
    act("backgroundColorByName", Json::array({"red"}));
    // Holding the old strip keeps it alive after its removal, so its superview can be checked and
    // the new strip cannot have the same address.
    const auto red = plugin->statusBarBackgroundView();
    EXPECT_TRUE(sameColor(red->backgroundColor(), rgb(1, 0, 0)));
    act("overlaysWebView", Json::array({true}));
    EXPECT_EQ(red->superview(), nullptr);
    act("overlaysWebView", Json::array({false}));
    EXPECT_NE(plugin->statusBarBackgroundView(), red);
    EXPECT_TRUE(stripShown());
    // The new strip is orange, the last hex colour, although red was the last colour on screen.
    EXPECT_TRUE(sameColor(plugin->statusBarBackgroundView()->backgroundColor(), rgb(1, 128 / 255.0, 0)));
}

TEST_F(StatusBar, StylesGoToTheHostOrStraightToTheBar) {
    struct Mode {
        const char* what;
        Json info;  // UIViewControllerBasedStatusBarAppearance, or null for absent
        bool throughHost;
    };
    const Mode modes[] = {
        {"absent: view-controller based", nullptr, true},
        {"true", true, true},
        {"false", false, false},
        {"\"NO\"", "NO", false},
    };
    // styleDefault stands between the others, so each action after the first has to change the
    // style left by the one before. Both black styles come out as LightContent.
    const std::pair<const char*, StatusBarStyle> actions[] = {
        {"styleLightContent", StatusBarStyle::LightContent},     {"styleDefault", StatusBarStyle::Default},
        {"styleBlackOpaque", StatusBarStyle::LightContent},      {"styleDefault", StatusBarStyle::Default},
        {"styleBlackTranslucent", StatusBarStyle::LightContent},
    };
    for (const Mode& mode : modes) {
        SCOPED_TRACE(mode.what);
        Json info{{"CFBundleIdentifier", "org.example.app"}, {"CFBundleExecutable", "App"}};
        if (!mode.info.is_null())
            info["UIViewControllerBasedStatusBarAppearance"] = mode.info;
        // Written before start creates the host. For the absent case the key is left out
        // altogether instead of being written as null.
        writeInfo(info);
        usePhone();
        start();
        EXPECT_EQ(plugin->uiviewControllerBasedStatusBarAppearance(), mode.throughHost);
        for (const auto& [action, style] : actions) {
            SCOPED_TRACE(action);
            act(action);
            EXPECT_EQ(backend->statusBarStyle(), style);
            // The bar ends up with the style in both modes. What differs is the host: it holds the
            // style when the appearance is view-controller based, and otherwise its value stays
            // absent.
            if (mode.throughHost) {
                EXPECT_EQ(host->sb_statusBarStyle(), std::optional<int>(static_cast<int>(style)));
            } else {
                EXPECT_FALSE(host->sb_statusBarStyle().has_value());
            }
        }
        EXPECT_TRUE(delegate->results().empty());
        TearDown();
        SetUp();
    }
}

TEST_F(StatusBar, TheStylePreferenceTakesItsFourWordsInAnyCase) {
    const std::pair<const char*, StatusBarStyle> cases[] = {
        {"default", StatusBarStyle::Default},
        {"LightContent", StatusBarStyle::LightContent},
        {"BLACKOPAQUE", StatusBarStyle::LightContent},
        {"blackTranslucent", StatusBarStyle::LightContent},
        {"light", StatusBarStyle::DarkContent},  // ignored: the style before stays
        {"", StatusBarStyle::DarkContent},
    };
    for (const auto& [word, style] : cases) {
        SCOPED_TRACE(word);
        // With the appearance setting false the style goes straight to the bar, where the test
        // reads it.
        writeInfo(
            {{"CFBundleIdentifier", "org.example.app"}, {"UIViewControllerBasedStatusBarAppearance", false}});
        // None of the four words gives DarkContent, so finding it after start shows that the word
        // was ignored. It is set before start because the preference is applied there.
        backend->setStatusBarStyle(StatusBarStyle::DarkContent);
        start(Json{{"StatusBarStyle", word}});
        EXPECT_EQ(backend->statusBarStyle(), style);
        TearDown();
        SetUp();
    }
}

TEST_F(StatusBar, ReadySendsTheVisibilityAndEveryChangeFollows) {
    for (const bool throughHost : {true, false}) {
        SCOPED_TRACE(throughHost ? "view-controller based" : "set on the bar");
        writeInfo({{"CFBundleIdentifier", "org.example.app"},
                   {"UIViewControllerBasedStatusBarAppearance", throughHost}});
        usePhone();
        // The bar is hidden before the plugin exists, so the plugin has to pick up the state it
        // finds instead of assuming a visible bar.
        backend->setStatusBarHidden(true);
        start(Json{{"StatusBarOverlaysWebView", "false"}});
        EXPECT_FALSE(plugin->statusBarVisible);

        const std::string id = ready();
        // The message is the bare visibility. Here it is false, as the bar started out hidden.
        EXPECT_EQ(events(), (std::vector<std::pair<std::string, Json>>{{id, false}}));
        EXPECT_EQ(webView()->frame(), (Rect{0, 0, 375, 667})) << "no bar: nothing to start below";

        act("show");
        EXPECT_TRUE(plugin->statusBarVisible);
        EXPECT_FALSE(backend->statusBarHidden());
        // The preference turned the overlay off on _ready, but it takes room only now that there
        // is a bar: the top moves to 20 and 667 - 20 = 647 points remain.
        EXPECT_EQ(webView()->frame(), (Rect{0, 20, 375, 647}));
        EXPECT_TRUE(stripShown());
        EXPECT_EQ(plugin->statusBarBackgroundView()->frame(), (Rect{0, 0, 375, 20}));

        act("hide");
        EXPECT_FALSE(plugin->statusBarVisible);
        EXPECT_TRUE(backend->statusBarHidden());
        EXPECT_EQ(webView()->frame(), (Rect{0, 0, 375, 667}));
        EXPECT_FALSE(stripShown());
        EXPECT_TRUE(plugin->statusBarBackgroundView()->hidden());
        // The host is asked to hide the bar only in view-controller mode; in the other mode its
        // value stays absent.
        EXPECT_EQ(host->sb_hideStatusBar(), throughHost ? std::optional<bool>(true) : std::nullopt);

        act("hide");  // already hidden: no change, no event
        // The list covers the whole round: false from _ready, true from show and false from the
        // first hide.
        EXPECT_EQ(events(),
                  (std::vector<std::pair<std::string, Json>>{{id, false}, {id, true}, {id, false}}));

        // Changes made elsewhere are reported too.
        backend->setStatusBarHidden(false);
        // The event tells the bar's real state while statusBarVisible keeps what the page last
        // asked for, so after this change the two differ.
        EXPECT_EQ(events().back(), (std::pair<std::string, Json>{id, true}));
        EXPECT_FALSE(plugin->statusBarVisible) << "only the page's own requests change it";
        TearDown();
        SetUp();
    }
}

TEST_F(StatusBar, TapsAreReportedAndScrollOnlyWhenThePreferenceSaysSo) {
    const std::pair<Json, int> cases[] = {
        {Json::object(), 0},
        {Json{{"StatusBarDefaultScrollToTop", "false"}}, 0},
        {Json{{"StatusBarDefaultScrollToTop", "true"}}, 1},
    };
    for (const auto& [preference, scrolls] : cases) {
        SCOPED_TRACE(preference.dump());
        usePhone();
        start(preference);
        auto engine = engineOf(host);
        backend->statusBarTapped();
        EXPECT_TRUE(delegate->results().empty()) << "no callback yet";

        const std::string id = ready();
        // Drops the visibility that _ready has just sent, so that only the tap is left to compare.
        delegate->clear();
        backend->statusBarTapped();
        EXPECT_EQ(events(), (std::vector<std::pair<std::string, Json>>{{id, Json{{"type", "tap"}}}}));
        // The count includes the tap made before _ready: scrolling does not depend on the
        // callback. So the preference gives 2 scrolls for the two taps, and the other cases give
        // 0.
        EXPECT_EQ(engine->headless()->scrollsToTop, 2 * scrolls);
        TearDown();
        SetUp();
    }
}

TEST_F(StatusBar, ANewPageLoadingForgetsTheCallback) {
    usePhone();
    start();
    const std::string first = ready();
    // Stands for a new page starting to load in this host's web view, after which the old page's
    // callback must not be used.
    NotificationCenter::defaultCenter().post(ORVPluginResetNotification, webView(), webView().get());
    EXPECT_FALSE(plugin->eventsCallbackId().has_value());
    delegate->clear();
    backend->statusBarTapped();
    // Hiding and showing are both real changes of the bar, so a remembered callback would have
    // received an event for each, besides the one for the tap.
    act("hide");
    act("show");
    EXPECT_TRUE(delegate->results().empty());

    const std::string second = ready();
    backend->statusBarTapped();
    // The new callback first gets the current visibility, true because show came last, and then
    // the tap.
    EXPECT_EQ(events(),
              (std::vector<std::pair<std::string, Json>>{{second, true}, {second, Json{{"type", "tap"}}}}));
    EXPECT_NE(first, second);
}

TEST_F(StatusBar, TheLayoutFollowsTheBarsFrameAfterAMoment) {
    usePhone();
    start();
    act("overlaysWebView", Json::array({false}));
    // The same strip is followed to the end of the test: a new layout resizes it and does not
    // replace it.
    auto strip = plugin->statusBarBackgroundView();

    ASSERT_TRUE(backend->rotateTo(OrientationLandscapeRight));
    EXPECT_EQ(strip->frame(), (Rect{0, 0, 667, 20})) << "the window's width, by autoresizing";
    // The bar grows (a call in progress) while the screen stays: only the delayed work follows.
    backend->statusBar = Rect{0, 0, 667, 40};
    NotificationCenter::defaultCenter().post(kApplicationDidChangeStatusBarFrameNotification);
    // Directly after the notification the height is still the old one, since the layout has only
    // been scheduled.
    EXPECT_EQ(strip->frame().height, 20);
    EXPECT_TRUE(MainLoop::runUntil([&] { return strip->frame().height == 40; }, Milliseconds(2000)));
    // In landscape the screen is 667 by 375, so a 40-point bar leaves 375 - 40 = 335 for the web
    // view.
    EXPECT_EQ(webView()->frame(), (Rect{0, 40, 667, 335}));

    // The delayed work holds the plugin weakly.
    NotificationCenter::defaultCenter().post(kApplicationDidChangeStatusBarFrameNotification);
    // The notification above has scheduled work again, and the plugin is released while that work
    // is pending. If the work or another owner held it, the weak pointer would not have expired.
    std::weak_ptr<ORVStatusBar> weak = plugin;
    plugin.reset();
    EXPECT_TRUE(weak.expired());
    // The condition never becomes true, so the loop runs for the full 300 milliseconds and gives
    // the pending work time to come due without its plugin.
    MainLoop::runUntil([] { return false; }, Milliseconds(300));
}

TEST_F(StatusBar, UpsideDownTheStripAtTheBottomEdgeMovesToTheTop) {
    usePhone();
    ASSERT_TRUE(backend->rotateTo(OrientationPortraitUpsideDown));
    // The bar is reported at the bottom edge, as 647 + 20 = 667 is the screen's height. It is set
    // after the rotation and before the plugin starts.
    backend->statusBar = Rect{0, 647, 375, 20};
    start();
    act("overlaysWebView", Json::array({false}));
    // Only the size is taken from the bar's frame; the strip still lies at the top.
    EXPECT_EQ(plugin->statusBarBackgroundView()->frame(), (Rect{0, 0, 375, 20}));
}

TEST_F(StatusBar, OnADesktopTheStateIsKeptAndReportedButNothingTakesRoom) {
    // usePhone is not called in this test, so the host runs on the desktop profile, with a screen
    // of 1024 by 768.
    writeInfo(
        {{"CFBundleIdentifier", "org.example.app"}, {"UIViewControllerBasedStatusBarAppearance", false}});
    start(Json{{"StatusBarOverlaysWebView", "false"}});
    ASSERT_EQ(backend->deviceProfile().kind, DeviceKind::Desktop);
    const std::string id = ready();
    // The overlay is off by preference, yet the web view fills the screen because the bar takes no
    // room here.
    EXPECT_EQ(webView()->frame(), (Rect{0, 0, 1024, 768}));
    EXPECT_EQ(plugin->statusBarBackgroundView()->frame().size(), (Size{0, 0})) << "the strip is empty";

    act("styleLightContent");
    act("hide");
    EXPECT_EQ(backend->statusBarStyle(), StatusBarStyle::LightContent);
    EXPECT_TRUE(backend->statusBarHidden());
    act("show");
    EXPECT_EQ(webView()->frame(), (Rect{0, 0, 1024, 768}));
    // Hiding and showing are reported as on a phone, although neither changes the layout.
    EXPECT_EQ(events(), (std::vector<std::pair<std::string, Json>>{{id, true}, {id, false}, {id, true}}));
    // A desktop does not rotate, and the backend reports that by answering false.
    EXPECT_FALSE(backend->rotateTo(OrientationLandscapeRight));
}

TEST_F(StatusBar, ConfigXmlMapsTheServiceToThePlugin) {
    // This test does not use start: the host creates the plugin itself from the feature entry and
    // takes the preferences from the same configuration.
    writeConfig(R"(<feature name="StatusBar"><param name="ios-package" value="ORVStatusBar"/>
<param name="onload" value="true"/></feature>
<preference name="StatusBarBackgroundColor" value="#336699"/>
<preference name="StatusBarStyle" value="lightcontent"/>)");
    usePhone();
    host = makeHost();
    // Asked for by its service name, "StatusBar"; the feature entry maps that to the class
    // ORVStatusBar. The cast gives null if the mapping led to another class.
    auto loaded = std::dynamic_pointer_cast<ORVStatusBar>(host->getCommandInstance("StatusBar"));
    ASSERT_NE(loaded, nullptr);
    EXPECT_TRUE(sameColor(loaded->statusBarBackgroundColor(), rgb(0x33 / 255.0, 0x66 / 255.0, 0x99 / 255.0)));
    // The style went through the host, which holds it as a number: 1 is LightContent, the style
    // that the bar itself shows.
    EXPECT_EQ(host->sb_statusBarStyle(), std::optional<int>(1));
    EXPECT_EQ(backend->statusBarStyle(), StatusBarStyle::LightContent);
}
