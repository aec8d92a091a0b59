// The keyboard plugin in a headless host playing a phone: the page hears the keyboard's events, and
// room is made for it in the chosen resize mode.

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "OrvantaLib/Classes/Public/ORVBridge.hpp"
#include "Platform/Core/Log.hpp"
#include "Platform/Core/NotificationCenter.hpp"
#include "Platform/Core/Notifications.hpp"
#include "Plugins/orvanta-plugin-keyboard/ORVTavikKeyboard.hpp"
#include "Plugins/orvanta-plugin-wkwebview-engine/ORVWKWebViewEngine.hpp"
#include "tests/support/HostFixture.hpp"
#include "tests/support/RecordingCommandDelegate.hpp"

using namespace orv;

namespace {

constexpr const char* kShowing300 = "Keyboard.fireOnShowing(300);";
constexpr const char* kShow300 = "Keyboard.fireOnShow(300);";
constexpr const char* kHiding = "Keyboard.fireOnHiding();";
constexpr const char* kHide = "Keyboard.fireOnHide();";

// The longest a test waits for something that comes after a delay, such as the frame update after
// the keyboard animation. What must have happened already is checked after
// MainLoop::runUntilIdle() instead.
constexpr Milliseconds kPatience{5000};

enum class Engine { WK, Other };

// A host with the keyboard plugin (service "Keyboard", loaded at start) on the WK engine or the test
// engine, on a backend playing a phone; the page has its bridge, so scripts for it reach the web view.
class Keyboard : public test::HostFixture {
  protected:
    void TearDown() override {
        stop();
        HostFixture::TearDown();
    }

    // Builds a new host from the given config entries. A test may call it several times, as the
    // table tests do, because it drops the previous host first. An ASSERT that fails in here
    // leaves this method only, not the test that called it.
    void start(const std::string& preferences = "", Engine engine = Engine::WK,
               const DeviceProfile& profile = DeviceProfile::phone()) {
        stop();
        backend = std::make_shared<HeadlessBackend>();
        UiBackend::setCurrent(backend);  // the platform's views are made on it
        parts.uiBackend = backend;
        // Set before makeHost(), because the plugin is loaded while the host starts and has to
        // find the right kind of device then.
        backend->setDeviceProfile(profile);
        std::string elements =
            R"(<feature name="Keyboard"><param name="ios-package" value="ORVTavikKeyboard"/>
<param name="onload" value="true"/></feature>
)" + preferences;
        if (engine == Engine::WK) {
            elements += R"(<preference name="OrvantaWebViewEngine" value="ORVWKWebViewEngine"/>
<feature name="ORVWKWebViewEngine"><param name="ios-package" value="ORVWKWebViewEngine"/></feature>)";
        }
        writeConfig(elements);
        host = makeHost();
        host->bridge()->setPageHasBridge(true);
        keyboard = std::dynamic_pointer_cast<ORVTavikKeyboard>(host->pluginObjects().at("ORVTavikKeyboard"));
        ASSERT_TRUE(keyboard);
        web = std::dynamic_pointer_cast<HeadlessWebView>(host->webView());
        ASSERT_TRUE(web);
        // Taken before a keyboard has been shown: the measure for shortenedBy() and for the checks
        // that the web view was left alone.
        startFrame = web->frame();
    }

    // Lets go of the test's own references, then the host, then runs what is left on the main
    // loop, so that it cannot reach into the next host. With nothing started the pointers are
    // empty and the resets do nothing.
    void stop() {
        keyboard.reset();
        web.reset();
        host.reset();
        MainLoop::runUntilIdle();
    }

    // The scripts sent to the page object "Keyboard", unwrapped from the command delegate's evaluation.
    std::vector<std::string> keyboardScripts() const {
        // An evaluation holding nativeEvalAndFetch(function(){Keyboard.fireOnHide();})}catch gives
        // Keyboard.fireOnHide(); as its script.
        static const std::string kOpen = "nativeEvalAndFetch(function(){";
        static const std::string kClose = "})}catch";
        std::vector<std::string> scripts;
        for (const std::string& evaluation : web->evaluations) {
            const auto open = evaluation.find(kOpen);
            const auto close = evaluation.rfind(kClose);
            if (open == std::string::npos || close == std::string::npos) {
                continue;
            }
            std::string script = evaluation.substr(open + kOpen.size(), close - open - kOpen.size());
            // rfind at position 0 tests for the beginning. Callback answers and other scripts are
            // left out, and the order of sending is kept.
            if (script.rfind("Keyboard.", 0) == 0) {
                scripts.push_back(std::move(script));
            }
        }
        return scripts;
    }

    // Looks through what the web view has evaluated so far, so a script sent before the step under
    // test counts as well.
    bool sent(const std::string& script) const {
        const auto scripts = keyboardScripts();
        return std::find(scripts.begin(), scripts.end(), script) != scripts.end();
    }

    // Runs a page action; answers the callback script the page got for it, if any.
    std::optional<std::string> act(const std::string& action, Json arguments = Json::array()) {
        // A new id for each call, Keyboard1, Keyboard2 and so on, since the evaluations of earlier
        // actions are still in the list and must not be taken for this one's answer.
        const std::string id = "Keyboard" + std::to_string(++calls_);
        EXPECT_TRUE(test::runAction(*keyboard, action, std::move(arguments), id)) << action;
        MainLoop::runUntilIdle();
        for (const std::string& evaluation : web->evaluations) {
            // The quotes and the comma belong to the search: without them Keyboard1 would also be
            // found in an answer for Keyboard10.
            if (evaluation.find("[\"" + id + "\",") != std::string::npos) {
                return evaluation;
            }
        }
        return std::nullopt;
    }

    // x, y and width must be unchanged and the height smaller by exactly the given amount; a view
    // that was moved up instead does not pass.
    bool shortenedBy(double height) const {
        return web->frame() == Rect{startFrame.x, startFrame.y, startFrame.width, startFrame.height - height};
    }

    std::shared_ptr<ORVViewController> host;
    std::shared_ptr<ORVTavikKeyboard> keyboard;
    std::shared_ptr<HeadlessWebView> web;
    Rect startFrame;
    CapturedLog log;

  private:
    int calls_ = 0;
};

// The line break at the end lets several preferences be joined with +. Name and value go into the
// XML unescaped, so they must hold no quotes, ampersands or angle brackets.
std::string preference(const std::string& name, const std::string& value) {
    return "<preference name=\"" + name + "\" value=\"" + value + "\"/>\n";
}

}  // namespace

// Each row starts a host of its own, and the result is read from the plugin's getters, from the
// backend and the web view, and from the log.
TEST_F(Keyboard, StartsFromThePreferences) {
    struct Case {
        std::string preferences;
        unsigned long mode;
        const char* modeLog;
        bool accessoryBarHidden;
        KeyboardAppearance appearance;
        std::optional<std::string> style;
        bool scrollEnabled;
    };
    const auto dark = KeyboardAppearance::Dark;
    const auto light = KeyboardAppearance::Light;
    // The mode words are matched exactly, so Body falls back to mode 1 like an absent preference,
    // and KeyboardResize false wins over the body mode given beside it. KeyboardAppearanceDark
    // wins over KeyboardStyle: light together with true gives dark.
    const Case cases[] = {
        {"", 1, "ORVTavikKeyboard: resize mode 1", true, light, std::nullopt, false},
        {preference("KeyboardResizeMode", "body"),
         2,
         "ORVTavikKeyboard: resize mode 2",
         true,
         light,
         {},
         false},
        {preference("KeyboardResizeMode", "tavik"),
         3,
         "ORVTavikKeyboard: resize mode 3",
         true,
         light,
         {},
         false},
        {preference("KeyboardResizeMode", "Body"),
         1,
         "ORVTavikKeyboard: resize mode 1",
         true,
         light,
         {},
         false},
        {preference("KeyboardResizeMode", "native"),
         1,
         "ORVTavikKeyboard: resize mode 1",
         true,
         light,
         {},
         false},
        {preference("KeyboardResize", "false") + preference("KeyboardResizeMode", "body"),
         0,
         "ORVTavikKeyboard: no resize",
         true,
         light,
         {},
         false},
        {preference("HideKeyboardFormAccessoryBar", "false"),
         1,
         "ORVTavikKeyboard: resize mode 1",
         false,
         light,
         {},
         false},
        // The preference is taken as written.
        {preference("KeyboardStyle", "DARK"), 1, "ORVTavikKeyboard: resize mode 1", true, light, "DARK",
         false},
        {preference("KeyboardStyle", "dark"), 1, "ORVTavikKeyboard: resize mode 1", true, dark, "dark",
         false},
        {preference("KeyboardStyle", "light") + preference("KeyboardAppearanceDark", "true"), 1,
         "ORVTavikKeyboard: resize mode 1", true, dark, "dark", false},
        {preference("ScrollEnabled", "true"), 1, "ORVTavikKeyboard: resize mode 1", true, light, {}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.preferences);
        // One log serves all rows. Without clearing it, the mode line of an earlier row would
        // satisfy or break the checks below.
        log.clear();
        start(c.preferences);
        EXPECT_TRUE(keyboard->isWK());
        EXPECT_EQ(keyboard->keyboardResizes(), c.mode);
        EXPECT_TRUE(log.contains(c.modeLog));
        EXPECT_EQ(log.containsPart("ORVTavikKeyboard: resize mode"), c.mode != 0);
        EXPECT_FALSE(log.containsPart("WARNING"));
        EXPECT_EQ(backend->keyboardAccessoryBarHidden(), c.accessoryBarHidden);
        EXPECT_EQ(keyboard->isHideFormAccessoryBar(), c.accessoryBarHidden);
        EXPECT_EQ(backend->keyboardAppearance(), c.appearance);
        EXPECT_EQ(keyboard->currentKeyboardStyle(), c.style);
        EXPECT_EQ(web->scrollEnabled(), c.scrollEnabled);
        EXPECT_EQ(keyboard->isDisableScroll(), !c.scrollEnabled);
    }

    // The WK engine tells the page that the plugin is there.
    bool announced = false;
    for (const UserScript& script : web->configuration().userScripts) {
        announced = announced || script.source.find("window.Tavik.keyboardPlugin=true") != std::string::npos;
    }
    EXPECT_TRUE(announced);
}

TEST_F(Keyboard, TheNativeModeShortensTheWebViewOnceTheKeyboardIsUp) {
    start();
    ASSERT_EQ(backend->statusBarFrame().height, 20);
    backend->showKeyboard(300);
    MainLoop::runUntilIdle();
    // Both events are out as soon as the main loop is idle, and the padding is already known, but
    // the frame is changed later by a delayed update.
    EXPECT_EQ(keyboardScripts(), (std::vector<std::string>{kShowing300, kShow300}));
    EXPECT_EQ(keyboard->paddingBottom(), 300);
    EXPECT_EQ(web->frame(), startFrame) << "only after the animation and a little more";

    ASSERT_TRUE(MainLoop::runUntil([&] { return shortenedBy(300); }, kPatience));
    EXPECT_TRUE(log.contains("ORVTavikKeyboard: updating frame"));
    EXPECT_EQ(keyboard->keyboardResizes(), 1u);

    backend->hideKeyboard();
    ASSERT_TRUE(MainLoop::runUntil([&] { return web->frame() == startFrame; }, kPatience));
    EXPECT_TRUE(MainLoop::runUntil([&] { return sent(kHide); }, kPatience));
    EXPECT_EQ(keyboardScripts(), (std::vector<std::string>{kShowing300, kShow300, kHiding, kHide}));
    EXPECT_EQ(keyboard->paddingBottom(), 0);
}

TEST_F(Keyboard, TheBodyAndAppModesAskThePageToResize) {
    struct Case {
        const char* mode;
        double statusBarHeight;
        const char* shown;
        const char* hidden;
    };
    const Case cases[] = {
        // A 40-point status bar raises the bottom space by 20.
        {"body", 40, "Keyboard.fireOnResize(320, 600, document.body);",
         "Keyboard.fireOnResize(20, 600, document.body);"},
        {"tavik", 20, "Keyboard.fireOnResize(300, 600, document.querySelector('tvk-app'));",
         "Keyboard.fireOnResize(0, 600, document.querySelector('tvk-app'));"},
    };
    // With mode body and a 40-point bar the space is 300 + (40 - 20) = 320 while the keyboard is
    // up and 0 + 20 = 20 once it is gone. With a 20-point bar it is 300 and 0.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        start(preference("KeyboardResizeMode", c.mode));
        // Set after start(), which makes a new backend for each row and would drop an earlier
        // setting.
        backend->statusBar = Rect{0, 0, 375, c.statusBarHeight};
        // The application's window, not the screen, gives the height.
        auto window = std::make_shared<View>(Rect{0, 0, 375, 600});
        window->addSubview(host->view());

        backend->showKeyboard(300);
        ASSERT_TRUE(MainLoop::runUntil([&] { return sent(c.shown); }, kPatience));
        backend->hideKeyboard();
        ASSERT_TRUE(MainLoop::runUntil([&] { return sent(c.hidden); }, kPatience));
        // Here the page is asked to make the room, so the web view itself keeps its size.
        EXPECT_EQ(web->frame(), startFrame);
        window->removeFromSuperview();
    }
}

TEST_F(Keyboard, AStatusBarChangeUpdatesTheFrameAgain) {
    start(preference("KeyboardResizeMode", "body"));
    backend->showKeyboard(300);
    ASSERT_TRUE(MainLoop::runUntil([&] { return sent("Keyboard.fireOnResize(300, 667, document.body);"); },
                                   kPatience));
    // The keyboard stays up while the bar grows. The bar is set before the notification goes out
    // so that the update finds 40 points: 300 + (40 - 20) = 320.
    backend->statusBar = Rect{0, 0, 375, 40};
    NotificationCenter::defaultCenter().post(kApplicationDidChangeStatusBarFrameNotification);
    EXPECT_TRUE(MainLoop::runUntil([&] { return sent("Keyboard.fireOnResize(320, 667, document.body);"); },
                                   kPatience));
}

TEST_F(Keyboard, WithoutResizingOnlyTheEventsAreSent) {
    struct Case {
        const char* what;
        std::string preferences;
        Engine engine;
        bool warned;
    };
    const Case cases[] = {
        {"KeyboardResize false", preference("KeyboardResize", "false"), Engine::WK, false},
        {"another engine", "", Engine::Other, true},
    };
    // Two different reasons lead to the same behaviour: the preference switches resizing off, and
    // another engine is not resized even with empty preferences.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        log.clear();
        start(c.preferences, c.engine);
        EXPECT_EQ(log.contains("ORVTavikKeyboard: WARNING!!: Keyboard plugin works better with WK"),
                  c.warned);
        EXPECT_EQ(keyboard->isWK(), !c.warned);
        backend->showKeyboard(300);
        MainLoop::runUntilIdle();
        // The padding is set when a resize is planned, so 0 tells at once that none is, without
        // waiting for a delay to pass.
        EXPECT_EQ(keyboard->paddingBottom(), 0) << "no delayed frame update is pending";
        backend->hideKeyboard();
        ASSERT_TRUE(MainLoop::runUntil([&] { return sent(kHide); }, kPatience));
        EXPECT_EQ(keyboardScripts(), (std::vector<std::string>{kShowing300, kShow300, kHiding, kHide}));
        EXPECT_EQ(web->frame(), startFrame);
        EXPECT_FALSE(log.contains("ORVTavikKeyboard: updating frame"));
    }
}

TEST_F(Keyboard, EventsCarryTheKeyboardHeightInWholePoints) {
    start();
    // The fraction is cut off, not rounded: 300.75 becomes 300, where rounding would give 301.
    backend->showKeyboard(300.75);
    MainLoop::runUntilIdle();
    EXPECT_EQ(keyboardScripts(), (std::vector<std::string>{kShowing300, kShow300}));
    EXPECT_EQ(keyboard->paddingBottom(), 300);
}

TEST_F(Keyboard, HidingThenShowingInOneTurnSendsNoHiding) {
    start();
    backend->showKeyboard(300);
    ASSERT_TRUE(MainLoop::runUntil([&] { return shortenedBy(300); }, kPatience));
    web->evaluations.clear();

    // No main loop run lies between these two calls. The hiding is still waiting when the showing
    // arrives and is dropped by it, which keeps the web view from growing and shrinking again.
    backend->hideKeyboard();
    backend->showKeyboard(300);
    MainLoop::runUntilIdle();
    EXPECT_EQ(keyboardScripts(), (std::vector<std::string>{kShowing300, kShow300}));
    EXPECT_TRUE(shortenedBy(300)) << "the room stays";
    EXPECT_EQ(keyboard->paddingBottom(), 300);
    EXPECT_FALSE(sent(kHiding));
}

TEST_F(Keyboard, ADesktopHasNoKeyboardEvents) {
    start("", Engine::WK, DeviceProfile::desktop());
    backend->showKeyboard(300);
    MainLoop::runUntilIdle();
    backend->hideKeyboard();
    MainLoop::runUntilIdle();
    EXPECT_TRUE(keyboardScripts().empty());
    EXPECT_EQ(keyboard->paddingBottom(), 0);
    EXPECT_EQ(web->frame(), startFrame);
}

TEST_F(Keyboard, SetResizeModeTakesTheExactWords) {
    start();
    // The mode stays from one row to the next, so the order matters: valid words stand before
    // wrong arguments to show that those set 0 and do not leave the old mode. The number 2 is no
    // word either and gives 0, not mode 2.
    const std::pair<Json, unsigned long> cases[] = {
        {Json::array({"tavik"}), 3},  {Json::array({"body"}), 2},  {Json::array({"native"}), 1},
        {Json::array({"Native"}), 0}, {Json::array({"BODY"}), 0},  {Json::array({2}), 0},
        {Json::array({"native"}), 1}, {Json::array({nullptr}), 0}, {Json::array(), 0},
    };
    for (const auto& [arguments, mode] : cases) {
        EXPECT_EQ(act("setResizeMode", arguments), std::nullopt) << "answers nothing";
        EXPECT_EQ(keyboard->keyboardResizes(), mode) << arguments.dump();
    }

    // Mode 0: no room is made.
    backend->showKeyboard(300);
    MainLoop::runUntilIdle();
    EXPECT_EQ(keyboard->paddingBottom(), 0);
}

TEST_F(Keyboard, TheKeyboardStyleActionLowerCasesAndIsForcedOnEveryShowing) {
    start(preference("KeyboardStyle", "DARK"));
    // The preference is not lower-cased; the action below does that, and gets dark from the same
    // word.
    EXPECT_EQ(backend->keyboardAppearance(), KeyboardAppearance::Light);

    EXPECT_EQ(act("keyboardStyle", Json::array({"DARK"})), std::nullopt);
    EXPECT_EQ(backend->keyboardAppearance(), KeyboardAppearance::Dark);
    EXPECT_EQ(keyboard->currentKeyboardStyle(), "dark");

    // Something else turned the keyboard light: the next showing makes it dark again.
    backend->setKeyboardAppearance(KeyboardAppearance::Light);
    backend->showKeyboard(300);
    // Read without running the main loop: the style is forced while the showing is announced, not
    // later.
    EXPECT_EQ(backend->keyboardAppearance(), KeyboardAppearance::Dark);

    for (const Json& arguments : {Json::array({42}), Json::array({nullptr}), Json::array()}) {
        // Back to dark before each bad argument; light after it must then come from the argument.
        act("keyboardStyle", Json::array({"dark"}));
        act("keyboardStyle", arguments);
        EXPECT_EQ(backend->keyboardAppearance(), KeyboardAppearance::Light) << arguments.dump();
        EXPECT_EQ(keyboard->currentKeyboardStyle(), "light") << arguments.dump();
    }
}

TEST_F(Keyboard, HideFormAccessoryBarAnswersTheState) {
    start();  // hidden by default
    struct Step {
        Json arguments;
        bool hidden;
    };
    // The steps build on one another. An empty argument list changes nothing and answers the state
    // left before it, so it is tried once with the bar hidden and once with it shown.
    const Step steps[] = {
        {Json::array(), true},          // asks only
        {Json::array({"yes"}), false},  // text is not a number: shows the bar
        {Json::array(), false},        {Json::array({true}), true},     {Json::array({0}), false},
        {Json::array({1}), true},      {Json::array({nullptr}), false},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.arguments.dump());
        const auto answer = act("hideFormAccessoryBar", step.arguments);
        ASSERT_TRUE(answer.has_value());
        // For a hidden bar the answer must hold ,1,true, and otherwise ,1,false, with the commas
        // keeping the match to whole values.
        EXPECT_NE(answer->find(std::string(",1,") + (step.hidden ? "true" : "false") + ","),
                  std::string::npos)
            << *answer;
        EXPECT_EQ(backend->keyboardAccessoryBarHidden(), step.hidden);
        EXPECT_EQ(keyboard->isHideFormAccessoryBar(), step.hidden);
    }
}

TEST_F(Keyboard, HideEndsEditing) {
    start();
    EXPECT_EQ(act("hide"), std::nullopt) << "answers nothing";
    EXPECT_EQ(web->editingEnds, 1);
}

TEST_F(Keyboard, DisableScrollNeedsAValue) {
    start(preference("ScrollEnabled", "true"));
    // A missing or null value leaves the state alone here, unlike in setResizeMode. Both are tried
    // with scrolling on and again with it off, to tell keeping from setting. The argument turns
    // scrolling off, so true and 1 give false in the second column.
    const std::pair<Json, bool> steps[] = {
        {Json::array(), true},     {Json::array({nullptr}), true},  {Json::array({true}), false},
        {Json::array(), false},    {Json::array({nullptr}), false}, {Json::array({false}), true},
        {Json::array({1}), false}, {Json::array({0}), true},
    };
    for (const auto& [arguments, scrollEnabled] : steps) {
        EXPECT_EQ(act("disableScroll", arguments), std::nullopt) << "answers nothing";
        EXPECT_EQ(web->scrollEnabled(), scrollEnabled) << arguments.dump();
        EXPECT_EQ(keyboard->isDisableScroll(), !scrollEnabled) << arguments.dump();
    }
}
