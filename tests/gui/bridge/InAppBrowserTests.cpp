// The in-app browser in a real web view: the application's page opens pages served on 127.0.0.1 through
// the page module, follows their loads, decides top-level navigations, injects scripts and styles,
// hears the browsed page's messages, and never lets a browsed page reach the application's bridge; the
// legacy browser (usewkwebview=no) does the same through its frame bridge.

#include <gtest/gtest.h>

#include "OrvantaLib/Classes/Public/ORVPluginRegistry.hpp"
#include "OrvantaLib/Classes/Public/ORVViewController.hpp"
#include "Platform/Core/Log.hpp"
#include "Platform/Core/RunLoop.hpp"
#include "Platform/Gtk/GtkBackend.hpp"
#include "Platform/Gtk/GtkTestProbe.hpp"
#include "Plugins/orvanta-plugin-inappbrowser/ORVUIInAppBrowser.hpp"
#include "Plugins/orvanta-plugin-inappbrowser/ORVUIInAppBrowserViewController.hpp"
#include "Plugins/orvanta-plugin-inappbrowser/ORVWKInAppBrowser.hpp"
#include "Plugins/orvanta-plugin-inappbrowser/ORVWKInAppBrowserViewController.hpp"
#include "tests/gui/bridge/BridgeFixture.hpp"
#include "tests/gui/bridge/LocalSite.hpp"

namespace orv {
namespace {

using namespace std::chrono_literals;

constexpr const char* kBrowserFeature =
    R"(<feature name="InAppBrowser"><param name="ios-package" value="ORVInAppBrowser"/></feature>
)";

// Gives the tests one way to open either browser, read its events and look inside its page. The
// two browsers are separate plugin objects, so the helpers look them up in the registry on each
// call instead of keeping pointers that a close would leave stale.
class InAppBrowserTest : public BridgeTest {
  protected:
    // Starts the application with the browser service and loads the page module.
    void launchWithBrowser(const std::string& extraConfig = "") {
        // The page must be up before the script below can run in it, so a fatal failure here
        // returns at once.
        ASSERT_NO_FATAL_FAILURE(
            launchWithPageModule("inappbrowser.js", std::string(kBrowserFeature) + extraConfig));
        // Each listener turns its event into one text: the type, then the url, the data as JSON
        // and the code, each only if defined. A failed load thus reads "loaderror <url> -1". The
        // list is emptied on every open, but listeners look up window.seen when they fire, so a
        // late event of an earlier browser lands in the new list. Tests that open twice therefore
        // wait for 'exit' in between.
        const Json loaded = runAsync(R"(
            window.iab = orvanta.require('orvanta/plugin/inappbrowser');
            window.opened = null;
            window.seen = [];
            window.openBrowser = (url, target, options) => {
              window.seen = [];
              const ref = window.iab.open(url, target, options);
              for (const type of ['loadstart', 'loadstop', 'loaderror', 'beforeload', 'message', 'exit'])
                ref.addEventListener(type, e => window.seen.push(
                  type + (e.url !== undefined ? ' ' + e.url : '') + (e.data !== undefined ? ' ' + JSON.stringify(e.data) : '')
                  + (e.code !== undefined ? ' ' + e.code : '')));
              window.opened = ref;
              return true;
            };
            return true;)");
        ASSERT_EQ(loaded, Json(true));
    }

    // Null when the registry has no such object or it is of another type.
    std::shared_ptr<ORVWKInAppBrowser> plugin() const {
        auto registry = delegate->viewController->pluginRegistry();
        return std::dynamic_pointer_cast<ORVWKInAppBrowser>(registry->pluginObject("ORVWKInAppBrowser"));
    }

    // Null means that no browser of this kind is open, which tests use as the check that a close
    // went through or that the legacy browser was chosen.
    std::shared_ptr<ORVWKInAppBrowserViewController> screen() const {
        auto browser = plugin();
        return browser ? browser->browser() : nullptr;
    }

    // Opens `url` in the browser from the application's page.
    void openBrowser(const std::string& url, const std::string& target = "_blank",
                     const std::string& options = "") {
        // Each argument goes through Json::dump, which yields a quoted and escaped literal, so
        // URLs and options with quotes cannot break the script text.
        ASSERT_EQ(page("openBrowser(" + Json(url).dump() + ", " + Json(target).dump() + ", " +
                       Json(options).dump() + ")"),
                  Json(true));
    }

    // The events the page's listeners received, as "type url ..." texts.
    std::vector<std::string> seen() {
        // If the page gives no value or something other than an array, the result is empty, so a
        // comparison with expected events fails instead of throwing.
        std::vector<std::string> out;
        if (auto value = page("window.seen"); value && value->is_array()) {
            for (const auto& item : *value)
                out.push_back(item.get<std::string>());
        }
        return out;
    }
    // Waits for at least this many events, not exactly this many. Callers compare the full list
    // afterwards to catch extra ones.
    bool waitForEvents(std::size_t count) {
        return waitFor("window.seen.length >= " + std::to_string(count));
    }

    std::shared_ptr<ORVUIInAppBrowser> legacyPlugin() const {
        auto registry = delegate->viewController->pluginRegistry();
        return std::dynamic_pointer_cast<ORVUIInAppBrowser>(registry->pluginObject("ORVUIInAppBrowser"));
    }

    // The value of `expression` in the browsed page (of either browser).
    std::optional<Json> browsed(const std::string& expression) {
        // The legacy browser is consulted only when the other one has no screen, so one helper
        // serves both. With no open browser or no web view the result is nullopt, which equals no
        // Json value. A bare ASSERT_TRUE(browsed(...)) checks only that some value came back, even
        // false; that is why action scripts end in ", true", while real conditions are compared
        // with Json(true) or go through waitForBrowsed.
        std::shared_ptr<ORVInAppBrowserScreen> controller = screen();
        if (auto legacy = legacyPlugin(); !controller && legacy)
            controller = legacy->browser();
        if (!controller || !controller->webView)
            return std::nullopt;
        return evaluateIn(*controller->webView, expression);
    }
    // Polls for up to 30 seconds. The "!!" turns any truthy result into true, and a missing value
    // counts as "not yet", so it can be called before the page exists or while it is being
    // replaced.
    bool waitForBrowsed(const std::string& expression) {
        const double deadline = monotonicSeconds() + 30;
        while (monotonicSeconds() < deadline) {
            if (browsed("!!(" + expression + ")") == Json(true))
                return true;
            // Running the loop here, rather than sleeping, lets the loads being waited for go on.
            MainLoop::runFor(50ms);
        }
        return false;
    }
};

TEST_F(InAppBrowserTest, OpensFollowsAndClosesWithOneExit) {
    LocalSite site(LocalSite::Pages{{"/a.html", "<!doctype html><title>A</title><p id=t>page a</p>"}});
    ASSERT_NO_FATAL_FAILURE(launchWithBrowser());
    CapturedLog log(true);
    const std::string url = site.origin() + "/a.html";
    openBrowser(url);
    ASSERT_TRUE(waitForEvents(2)) << testing::PrintToString(seen());
    EXPECT_EQ(seen(), (std::vector<std::string>{"loadstart " + url, "loadstop " + url}));
    EXPECT_EQ(browsed("document.getElementById('t').textContent"), Json("page a"));
    // The application's page is still there, under the browser.
    EXPECT_EQ(page("document.title"), Json("Bridge"));

    ASSERT_EQ(page("window.opened.close(), true"), Json(true));
    ASSERT_TRUE(waitForEvents(3));
    // Three events have already arrived; the extra half second gives a second exit the chance to
    // show up in the exact comparison that follows.
    MainLoop::runFor(500ms);
    EXPECT_EQ(seen(), (std::vector<std::string>{"loadstart " + url, "loadstop " + url, "exit"}));
    EXPECT_FALSE(screen());
    // Goes straight to the plugin command, past the page's closed reference, to reach the plugin's
    // own handling of a close with no browser open.
    ASSERT_EQ(page("orvanta.exec(null, null, 'InAppBrowser', 'close', []), true"), Json(true));
    EXPECT_TRUE(MainLoop::runUntil(
        [&] { return log.contains("IAB.close() called but it was already closed."); }, 20s));
}

TEST_F(InAppBrowserTest, SelfFollowsTheAllowListAndSystemLeavesTheApplication) {
    LocalSite site(LocalSite::Pages{{"/self.html", "<!doctype html><title>Self</title>"}});
    ASSERT_NO_FATAL_FAILURE(launchWithBrowser());
    // Not on the allow-list: the application's page stays.
    openBrowser("https://example.com/elsewhere", "_self");
    // A refused navigation gives no event to wait for here, so the test lets time pass and then
    // checks that neither web view took the URL.
    MainLoop::runFor(500ms);
    EXPECT_EQ(page("document.title"), Json("Bridge"));
    EXPECT_FALSE(screen());

    opener->setHandledSchemes({"tel", "https"});
    openBrowser("https://example.com/shop", "_system");
    ASSERT_TRUE(MainLoop::runUntil([&] { return !opener->openedUrls().empty(); }, 10s));
    EXPECT_EQ(opener->openedUrls().back(), "https://example.com/shop");

    // On the allow-list: the application's own web view goes there.
    openBrowser(site.origin() + "/self.html", "_self");
    // Has to stay the last step: this load replaces the application's document, and with it
    // window.openBrowser and window.seen, so no later openBrowser or seen call would work.
    ASSERT_TRUE(MainLoop::runUntil([&] { return page("document.title") == Json("Self"); }, 20s));
}

TEST_F(InAppBrowserTest, BeforeloadHandsTopLevelNavigationsToThePageBeforeTheyLeave) {
    LocalSite site(LocalSite::Pages{
        {"/start.html",
         "<!doctype html><title>Start</title><a id=next href='/next.html'>next</a>"
         "<form id=find action='/find.html'><input name=q value=x><button id=go>go</button></form>"
         "<iframe src='/frame.html'></iframe>"},
        {"/next.html", "<!doctype html><title>Next</title>"},
        {"/find.html", "<!doctype html><title>Find</title>"},
        {"/frame.html", "<!doctype html><title>Frame</title>"}});
    ASSERT_NO_FATAL_FAILURE(launchWithBrowser());
    const std::string start = site.origin() + "/start.html";
    const std::string next = site.origin() + "/next.html";
    // The form submits by GET, so its field q with value x becomes the query. The button has no
    // name and adds nothing.
    const std::string find = site.origin() + "/find.html?q=x";
    for (const char* browser : {"usewkwebview=yes", "usewkwebview=no"}) {
        SCOPED_TRACE(browser);
        // Both rounds share one site and its request record. Counting from this mark keeps the
        // first round's requests out of the second: /start.html was fetched once in round one, so
        // a count from the beginning would give 1 where 0 is expected.
        const std::size_t before = site.requested().size();
        // How often `path` was asked for by this browser.
        auto asked = [&](const std::string& path) {
            // A local copy, so that both iterators belong to the same vector.
            const auto paths = site.requested();
            return std::count(paths.begin() + static_cast<std::ptrdiff_t>(before), paths.end(), path);
        };
        openBrowser(start, "_blank", std::string("beforeload=yes,") + browser);
        ASSERT_TRUE(waitForEvents(1));
        // Time for a request that should have been held back to reach the site, so that the zero
        // count below means something.
        MainLoop::runFor(300ms);
        EXPECT_EQ(seen(), std::vector<std::string>{"beforeload " + start});
        EXPECT_EQ(asked("/start.html"), 0);  // the page has not let it go yet
        // Releases the held navigation. It then adds loadstart and loadstop, which makes three
        // events with the first beforeload, and no second beforeload for the same URL.
        ASSERT_EQ(page("window.opened.loadAfterBeforeload(" + Json(start).dump() + "), true"), Json(true));
        ASSERT_TRUE(waitForEvents(3));
        // Waiting for the frame to finish matters: only then does the absence of a beforeload for
        // /frame.html show that frame loads are not offered. The frame shares the page's origin,
        // so its document can be read from here.
        ASSERT_TRUE(
            waitForBrowsed("document.title === 'Start' && frames.length === 1 && "
                           "frames[0].document.readyState === 'complete'"));
        // The next top-level navigations (a link, a form) are offered again before their requests
        // leave; the frame's load was not offered.
        ASSERT_TRUE(browsed("document.getElementById('next').click(), true"));
        ASSERT_TRUE(waitForEvents(4));
        // The link's navigation was offered but never released, so the start page is still shown
        // and its form can still be used.
        ASSERT_TRUE(browsed("document.getElementById('go').click(), true"));
        ASSERT_TRUE(waitForEvents(5));
        MainLoop::runFor(300ms);
        EXPECT_EQ(seen(),
                  (std::vector<std::string>{"beforeload " + start, "loadstart " + start, "loadstop " + start,
                                            "beforeload " + next, "beforeload " + find}));
        EXPECT_EQ(browsed("document.title"), Json("Start"));
        EXPECT_EQ(asked("/next.html"), 0);
        EXPECT_EQ(asked("/find.html"), 0);
        ASSERT_EQ(page("window.opened.close(), true"), Json(true));
        // The next round empties the list on opening; without this wait the exit of this browser
        // could turn up among the next one's events.
        ASSERT_TRUE(waitFor("window.seen.includes('exit')"));
    }
}

TEST_F(InAppBrowserTest, BeforeloadModesForGetAndPost) {
    LocalSite site(
        LocalSite::Pages{{"/form.html",
                          "<!doctype html><title>Form</title>"
                          "<form id=f method=post action='/posted.html'><input name=a value=1></form>"},
                         {"/posted.html", "<!doctype html><title>Posted</title>"}});
    ASSERT_NO_FATAL_FAILURE(launchWithBrowser());
    const std::string form = site.origin() + "/form.html";
    const std::string posted = site.origin() + "/posted.html";
    // "get": the GET of the form page is offered, the form's POST is not.
    openBrowser(form, "_blank", "beforeload=get");
    ASSERT_TRUE(waitForEvents(1));
    ASSERT_EQ(page("window.opened.loadAfterBeforeload(" + Json(form).dump() + "), true"), Json(true));
    ASSERT_TRUE(waitForBrowsed("document.title === 'Form'"));
    ASSERT_TRUE(browsed("document.getElementById('f').submit(), true"));
    ASSERT_TRUE(waitForBrowsed("document.title === 'Posted'"));
    // Five events: beforeload, loadstart and loadstop for the form page, then only loadstart and
    // loadstop for the posted one. A beforeload for the POST would stand between them and fail the
    // comparison.
    ASSERT_TRUE(waitForEvents(5));
    EXPECT_EQ(seen(), (std::vector<std::string>{"beforeload " + form, "loadstart " + form, "loadstop " + form,
                                                "loadstart " + posted, "loadstop " + posted}));
    const auto requests = site.requests();
    // Checks the method as well as the path, so a form resent as a GET after interception would
    // not count.
    EXPECT_EQ(std::count(requests.begin(), requests.end(), "POST /posted.html"), 1);
    ASSERT_EQ(page("window.opened.close(), true"), Json(true));
    ASSERT_TRUE(waitFor("window.seen.includes('exit')"));

    // "post" is not supported: every navigation says so with code "-1", and loads.
    openBrowser(form, "_blank", "beforeload=post");
    ASSERT_TRUE(waitForBrowsed("document.title === 'Form'"));
    // The error must not stop the load, so the test waits for loadstop before it looks at the
    // first entry; by then the list cannot be empty.
    ASSERT_TRUE(waitFor("window.seen.includes('loadstop " + form + "')"));
    EXPECT_EQ(seen().at(0), "loaderror " + form + " -1");
}

TEST_F(InAppBrowserTest, ScriptsStylesAndMessagesOfTheBrowsedPage) {
    LocalSite site(LocalSite::Pages{{"/page.html", "<!doctype html><title>Page</title><p id=p>text</p>"}});
    ASSERT_NO_FATAL_FAILURE(launchWithBrowser());
    openBrowser(site.origin() + "/page.html");
    ASSERT_TRUE(waitForEvents(2));
    // The result comes back wrapped in an array: the script's value 2 arrives as [2].
    EXPECT_EQ(runAsync("return await window.opened.executeScript({code: '1+1'});"), Json::array({2}));
    EXPECT_EQ(runAsync("await window.opened.insertCSS({code: '#p { color: rgb(1, 2, 3); }'}); return true;"),
              Json(true));
    EXPECT_TRUE(waitForBrowsed("getComputedStyle(document.getElementById('p')).color === 'rgb(1, 2, 3)'"));

    // The browsed page's messages: an object arrives, a bare string and a text that is not JSON do not,
    // and an answer for a command nobody sent is ignored.
    const std::string post = "window.webkit.messageHandlers.orvanta_iab.postMessage";
    ASSERT_TRUE(browsed(post + "('{\"done\":true}'), true"));
    ASSERT_TRUE(browsed(post + "('\"bare\"'), " + post + "('not json'), true"));
    ASSERT_TRUE(browsed(post + "({id: 'InAppBrowser.1', d: '[1]'}), " + post +
                        "({id: 'InAppBrowser.999', d: '[1]'}), true"));
    // Posted after all the messages that must be dropped, as a marker. Two load events plus "done"
    // and "last" make four, so any dropped message that got through would appear in the
    // comparison.
    ASSERT_TRUE(browsed(post + "('[\"last\"]'), true"));
    ASSERT_TRUE(waitFor("window.seen.length >= 4"));
    MainLoop::runFor(300ms);
    EXPECT_EQ(seen(), (std::vector<std::string>{"loadstart " + site.origin() + "/page.html",
                                                "loadstop " + site.origin() + "/page.html",
                                                "message {\"done\":true}", "message [\"last\"]"}));
}

TEST_F(InAppBrowserTest, NewWindowsOfTheBrowsedPageLoadInTheSameView) {
    LocalSite site(LocalSite::Pages{{"/links.html",
                                     "<!doctype html><title>Links</title>"
                                     "<a id=blank target=_blank href='/target.html'>blank</a>"},
                                    {"/target.html", "<!doctype html><title>Target</title>"},
                                    {"/opened.html", "<!doctype html><title>Opened</title>"}});
    ASSERT_NO_FATAL_FAILURE(launchWithBrowser());
    openBrowser(site.origin() + "/links.html");
    ASSERT_TRUE(waitForBrowsed("document.title === 'Links'"));
    ASSERT_TRUE(browsed("document.getElementById('blank').click(), true"));
    ASSERT_TRUE(waitForBrowsed("document.title === 'Target'"));
    // The relative address resolves against the page now shown, so the previous step must have
    // reached the target page first. The title checks look in the browser's one web view, which
    // shows that both kinds of new window ended up there.
    ASSERT_TRUE(browsed("window.open('/opened.html'), true"));
    ASSERT_TRUE(waitForBrowsed("document.title === 'Opened'"));
}

TEST_F(InAppBrowserTest, HideAndShowKeepThePage) {
    LocalSite site(LocalSite::Pages{{"/keep.html", "<!doctype html><title>Keep</title>"}});
    ASSERT_NO_FATAL_FAILURE(launchWithBrowser());
    openBrowser(site.origin() + "/keep.html");
    ASSERT_TRUE(waitForEvents(2));
    ASSERT_EQ(page("window.opened.hide(), true"), Json(true));
    auto& backend = static_cast<GtkBackend&>(UiBackend::current());
    // The presentation list shows whether the browser is on screen: empty once hidden, one entry
    // once shown again. The title and the unchanged event count then tell a hide from a close
    // followed by a reload.
    EXPECT_TRUE(MainLoop::runUntil([&] { return backend.presentations().entries().empty(); }, 20s));
    ASSERT_EQ(page("window.opened.show(), true"), Json(true));
    EXPECT_TRUE(MainLoop::runUntil([&] { return backend.presentations().entries().size() == 1; }, 20s));
    EXPECT_EQ(browsed("document.title"), Json("Keep"));
    EXPECT_EQ(seen().size(), 2u);  // no exit
}

TEST_F(InAppBrowserTest, PanelsOfTheBrowsedPageAreTitledWithTheApplication) {
    LocalSite site(LocalSite::Pages{{"/ask.html", "<!doctype html><title>Ask</title>"}});
    ASSERT_NO_FATAL_FAILURE(launchWithBrowser());
    openBrowser(site.origin() + "/ask.html");
    ASSERT_TRUE(waitForEvents(2));
    GtkTestProbe probe(static_cast<GtkBackend&>(UiBackend::current()));
    // confirm blocks its script until it is answered. The timer lets this evaluation return first;
    // called directly, it would keep the test from ever reaching the button press.
    ASSERT_TRUE(browsed("setTimeout(() => { window.answer = confirm('Sure?'); }, 0), true"));
    ASSERT_TRUE(MainLoop::runUntil([&] { return !probe.dialogs().empty(); }, 20s));
    EXPECT_EQ(probe.dialogs().back().title, "Gui Test");
    EXPECT_EQ(probe.dialogs().back().message, "Sure?");
    ASSERT_TRUE(probe.pressDialogButton(1));  // Cancel
    // Waits until the page has its answer, so the first panel is finished before the prompt is
    // raised. The same variable then goes from false to null, which shows that the second answer
    // is a new one.
    ASSERT_TRUE(waitForBrowsed("window.answer === false"));
    ASSERT_TRUE(browsed("setTimeout(() => { window.answer = prompt('Name?', 'Jo'); }, 0), true"));
    ASSERT_TRUE(MainLoop::runUntil([&] { return !probe.dialogs().empty(); }, 20s));
    // The prompt's default text must already be in the panel's input.
    EXPECT_EQ(probe.dialogs().back().text, "Jo");
    ASSERT_TRUE(probe.pressDialogButton(1));
    ASSERT_TRUE(waitForBrowsed("window.answer === null"));
}

TEST_F(InAppBrowserTest, ABrowsedPageCannotReachTheApplication) {
    LocalSite site(LocalSite::Pages{{"/hostile.html", "<!doctype html><title>Hostile</title>"}});
    ASSERT_NO_FATAL_FAILURE(launchWithBrowser());
    openBrowser(site.origin() + "/hostile.html");
    ASSERT_TRUE(waitForEvents(2));
    // No channel to the application's bridge exists in the browser.
    EXPECT_EQ(browsed("typeof (window.webkit.messageHandlers.orvanta)"), Json("undefined"));
    // A bridge call posted on the browser's channel is no call.
    ASSERT_TRUE(
        browsed("window.webkit.messageHandlers.orvanta_iab.postMessage("
                "[['Echo.1', 'Echo', 'echo', [7]]]), true"));
    MainLoop::runFor(300ms);
    // Had the array been taken for a list of bridge commands, the echo plugin would have recorded
    // the call.
    EXPECT_TRUE(GuiEcho::received.empty());
    // The application's files are not served to the browser.
    ASSERT_TRUE(browsed("location.href = 'tavik://localhost/index.html', true"));
    MainLoop::runFor(1s);
    // "Bridge" is the title of the application's own page, so seeing it here would mean that its
    // file was served. The next check also needs the browsed page to answer, since a missing value
    // does not equal "undefined".
    EXPECT_NE(browsed("document.title"), Json("Bridge"));
    EXPECT_EQ(browsed("typeof window.orvanta"), Json("undefined"));
}

TEST_F(InAppBrowserTest, TheToolbarShowsTheOptionsAndItsCloseButtonCloses) {
    LocalSite site(LocalSite::Pages{{"/bar.html", "<!doctype html><title>Bar</title>"}});
    ASSERT_NO_FATAL_FAILURE(launchWithBrowser());
    GtkTestProbe probe(static_cast<GtkBackend&>(UiBackend::current()));
    struct Case {
        std::string options;
        std::vector<std::string> items;  // as the toolbar shows them, left to right ("" for a space)
        bool toolbarAtTop;
        bool labelShown;
    };
    // The first case has the defaults: close button first, bar at the bottom, address shown. The
    // second turns each of these round. Both arrows are disabled because only one page has been
    // loaded, so there is no history either way.
    const std::vector<Case> cases = {
        {"", {"Done", "", "\u25C4 (disabled)", "", "\u25BA (disabled)"}, false, true},
        {"location=no,toolbarposition=top,closebuttoncaption=Close,lefttoright=yes",
         {"\u25C4 (disabled)", "", "\u25BA (disabled)", "", "Close"},
         true,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.options);
        const std::string url = site.origin() + "/bar.html";
        openBrowser(url, "_blank", c.options);
        ASSERT_TRUE(waitFor("window.seen.includes('loadstop " + url + "')"));
        auto controller = screen();
        ASSERT_TRUE(controller);
        const Rect window = controller->view()->frame();
        // Once the presentation's animation has ended, the toolbar sits at its edge and the label
        // shows the page's address.
        auto settled = [&] {
            auto bar = probe.shownControl(*controller->toolbar);
            auto label = probe.shownControl(*controller->addressLabel);
            if (!bar || !label)
                return false;
            const bool placed = c.toolbarAtTop ? bar->frame.y == window.y
                                               : bar->frame.y + bar->frame.height == window.y + window.height;
            return placed && (!c.labelShown || label->text == url);
        };
        // A timeout here does not end the test, so the separate checks below can still tell which
        // of position, items or label is wrong.
        EXPECT_TRUE(MainLoop::runUntil(settled, 20s));
        auto bar = probe.shownControl(*controller->toolbar);
        ASSERT_TRUE(bar);
        EXPECT_TRUE(bar->visible);
        EXPECT_EQ(bar->items, c.items);
        if (c.toolbarAtTop) {
            EXPECT_EQ(bar->frame.y, window.y);
        } else {
            EXPECT_EQ(bar->frame.y + bar->frame.height, window.y + window.height);
        }
        auto label = probe.shownControl(*controller->addressLabel);
        ASSERT_TRUE(label);
        EXPECT_EQ(label->visible, c.labelShown);
        if (c.labelShown) {
            EXPECT_EQ(label->text, url);
        }
        // A click in the middle reaches the browsed page, not the application's page under it.
        const auto picked = probe.pickAt(Point{window.x + window.width / 2, window.y + window.height / 2});
        EXPECT_EQ(picked.kind, "web-view");
        EXPECT_EQ(picked.view, controller->webView.get());
        // The user closes the browser with its close button: one exit.
        ASSERT_TRUE(probe.clickControl(*controller->toolbar, controller->closeButtonIndex));
        ASSERT_TRUE(waitFor("window.seen.includes('exit')"));
        EXPECT_TRUE(MainLoop::runUntil([&] { return !probe.shownControl(*controller->toolbar); }, 20s));
        EXPECT_EQ(page("window.seen.filter(e => e === 'exit').length"), Json(1));
        EXPECT_FALSE(screen());
        EXPECT_FALSE(probe.shownControl(*controller->toolbar));
    }
}

TEST_F(InAppBrowserTest, TheLegacyBrowserAnswersInjectionsAndMessagesThroughItsFrameBridge) {
    LocalSite site(LocalSite::Pages{{"/page.html", "<!doctype html><title>Page</title><p id=p>text</p>"}});
    ASSERT_NO_FATAL_FAILURE(launchWithBrowser());
    const std::string url = site.origin() + "/page.html";
    openBrowser(url, "_blank", "usewkwebview=no");
    ASSERT_TRUE(waitForEvents(2)) << testing::PrintToString(seen());
    ASSERT_TRUE(legacyPlugin() && legacyPlugin()->browser());
    // Confirms that the option picked the legacy browser. It also means that browsed() falls
    // through to the legacy web view in the rest of the test.
    EXPECT_FALSE(screen());
    EXPECT_EQ(runAsync("return await window.opened.executeScript({code: '1+1'});"), Json::array({2}));
    EXPECT_EQ(runAsync("await window.opened.insertCSS({code: '#p { color: rgb(1, 2, 3); }'}); return true;"),
              Json(true));
    EXPECT_TRUE(waitForBrowsed("getComputedStyle(document.getElementById('p')).color === 'rgb(1, 2, 3)'"));

    // Two posts in one turn of the browsed page's script are two messages; the frame's loads are not
    // loads of the browser.
    const std::string post = "window.webkit.messageHandlers.orvanta_iab.postMessage";
    ASSERT_TRUE(browsed(post + "('{\"n\":1}'), " + post + "('[2]'), true"));
    ASSERT_TRUE(waitFor("window.seen.length >= 4")) << testing::PrintToString(seen());
    // Leaves time for stray load events from the bridge's frame, which would lengthen the exact
    // list below.
    MainLoop::runFor(300ms);
    EXPECT_EQ(seen(), (std::vector<std::string>{"loadstart " + url, "loadstop " + url, "message {\"n\":1}",
                                                "message [2]"}));
    EXPECT_EQ(browsed("document.title"), Json("Page"));
}

// A frame of another origin inside the browsed page points itself, or a frame of its own, at a
// "lumo-iab" message URL: only the browsed page's top document speaks for the page.
TEST_F(InAppBrowserTest, AForeignFrameCannotPostForTheLegacyBrowsersPage) {
    LocalSite site(LocalSite::Pages{{"/outer.html", R"(<!doctype html><title>Outer</title><body><script>
  var f = document.createElement('iframe');
  f.id = 'f';
  f.onload = function () { window.frameLoaded = true; };
  f.src = location.protocol + '//localhost:' + location.port + '/foreign.html';
  document.body.appendChild(f);
</script></body>)"},
                                    {"/foreign.html", R"(<!doctype html><title>Foreign</title><body><script>
  window.addEventListener('message', function (e) {
    var forged = 'lumo-iab://message/' + encodeURIComponent(JSON.stringify({forged: e.data}));
    if (e.data === 'itself') {
      location.href = forged;
    } else {
      var f = document.createElement('iframe');
      f.src = forged;
      document.body.appendChild(f);
    }
  });
</script></body>)"}});
    ASSERT_NO_FATAL_FAILURE(launchWithBrowser());
    const std::string url = site.origin() + "/outer.html";
    openBrowser(url, "_blank", "usewkwebview=no");
    ASSERT_TRUE(waitForEvents(2)) << testing::PrintToString(seen());
    // An injection installs the frame bridge in the top document.
    EXPECT_EQ(runAsync("return await window.opened.executeScript({code: '1+1'});"), Json::array({2}));
    // The frame's listener exists only once its document has run; a message posted earlier would
    // be lost and the round would end in a timeout.
    ASSERT_TRUE(waitForBrowsed("window.frameLoaded === true"));

    for (const std::string how : {"itself", "child"}) {
        SCOPED_TRACE(how);
        // A new capture for each round, so the wait cannot be satisfied by a line logged in the
        // round before.
        CapturedLog log;
        ASSERT_TRUE(browsed("document.getElementById('f').contentWindow.postMessage(" + Json(how).dump() +
                            ", '*'), true"));
        // Either the forged message arrives or the browser turns the frame's load down.
        const std::string ignored =
            "Ignored a frame load of the browsed page: lumo-iab://message/%7B%22forged%22%3A%22" + how;
        const double deadline = monotonicSeconds() + std::chrono::duration<double>(kWait).count();
        bool settled = false;
        while (!settled && monotonicSeconds() < deadline) {
            // Either outcome ends the wait, and the event list decides the test. Waiting for one
            // of them proves that the frame really tried, so an attempt that never ran cannot pass
            // as a refusal.
            settled = log.containsPart(ignored) ||
                      page("window.seen.some(e => e.includes(" + Json("\"forged\":\"" + how + "\"").dump() +
                           "))") == Json(true);
            if (!settled)
                MainLoop::runFor(50ms);
        }
        ASSERT_TRUE(settled);
        EXPECT_EQ(seen(), (std::vector<std::string>{"loadstart " + url, "loadstop " + url}));
    }

    // The top document's own messages still arrive.
    ASSERT_TRUE(browsed("window.webkit.messageHandlers.orvanta_iab.postMessage('{\"top\":1}'), true"));
    // The third event after the two load events; it shows that turning frames down did not silence
    // the page itself.
    ASSERT_TRUE(waitFor("window.seen.length >= 3")) << testing::PrintToString(seen());
    EXPECT_EQ(seen().back(), "message {\"top\":1}");
}

TEST_F(InAppBrowserTest, ClosingAHiddenLegacyBrowserExitsAtOnce) {
    LocalSite site(LocalSite::Pages{{"/hidden.html", "<!doctype html><title>Hidden</title>"}});
    ASSERT_NO_FATAL_FAILURE(launchWithBrowser());
    const std::string url = site.origin() + "/hidden.html";
    openBrowser(url, "_blank", "usewkwebview=no,hidden=yes");
    ASSERT_TRUE(waitForEvents(2)) << testing::PrintToString(seen());
    auto& backend = static_cast<GtkBackend&>(UiBackend::current());
    // The page has loaded and reported both events although nothing was presented, so closing has
    // no presentation to dismiss and must still produce the exit.
    EXPECT_TRUE(backend.presentations().entries().empty());
    ASSERT_EQ(page("window.opened.close(), true"), Json(true));
    ASSERT_TRUE(waitFor("window.seen.includes('exit')"));
    MainLoop::runFor(300ms);
    EXPECT_EQ(seen(), (std::vector<std::string>{"loadstart " + url, "loadstop " + url, "exit"}));
    EXPECT_FALSE(legacyPlugin()->browser());
}

TEST_F(InAppBrowserTest, AUrlCarryingItsOwnScriptDoesNotRunInTheApplication) {
    ASSERT_NO_FATAL_FAILURE(launchWithBrowser());
    for (const char* target : {"_self", "_system"}) {
        SCOPED_TRACE(target);
        openBrowser("javascript:window.ran = typeof orvanta", target);
        ASSERT_TRUE(waitFor("window.seen.some(e => e.startsWith('loaderror'))"));
        // Had the script run in this page, window.ran would hold a string whatever typeof
        // returned, even the string "undefined", which is not the value undefined. The empty
        // opener list rules out the URL being handed to the system instead.
        EXPECT_EQ(page("window.ran === undefined"), Json(true));
        EXPECT_TRUE(opener->openedUrls().empty());
    }
}

}  // namespace
}  // namespace orv
