/*
 * Runs the engine inside a real host on a headless web view and plays the platform's part by hand:
 * each test offers a navigation, reads the decision, then reports the start and the finish or
 * failure. Commands reach the native side by a navigation to the lumo scheme, which is refused as
 * a load but makes the engine evaluate a fetch script and run the batch it returns. Results are
 * read from the log, the posted notifications, the view's list of loads and a recording plugin.
 * The start helper must succeed before a test touches the engine or the view.
 */
#include <gtest/gtest.h>

#include "OrvantaLib/Classes/Public/ORVBridge.hpp"
#include "OrvantaLib/Classes/Public/ORVCommandDelegateImpl.hpp"
#include "OrvantaLib/Classes/Public/ORVCommandQueue.hpp"
#include "OrvantaLib/Classes/Public/ORVUserAgentUtil.hpp"
#include "Platform/Core/Log.hpp"
#include "Platform/Core/NotificationCenter.hpp"
#include "Platform/Headless/HeadlessWebView.hpp"
#include "Plugins/orvanta-plugin-uiwebview-engine/ORVUIWebViewEngine.hpp"
#include "tests/support/HostFixture.hpp"

using namespace orv;
using namespace orv::test;

namespace {

// The page's partner (service "Legacy"): records the numbers it was sent.
class LegacyRecorder : public ORVPlugin {
    ORV_PLUGIN_CLASS(LegacyRecorder)
  public:
    LegacyRecorder() { ORV_ACTION(record); }
    void record(const ORVInvokedUrlCommand& command) {
        // A command without an argument is recorded as 0, so it would show up in the list as an
        // unexpected number.
        received().push_back(command.argumentAtIndex(0, Json(0)).get<int>());
    }
    // One list shared by the whole process, because the host creates the plugin and the tests hold
    // no pointer to it. It outlives a test, so SetUp empties it.
    static std::vector<int>& received() {
        static std::vector<int> values;
        return values;
    }
};
// Makes the class available under the name that the config written by start() gives for the Legacy
// feature.
ORV_REGISTER_PLUGIN(LegacyRecorder)

const std::string kFetchScript = ORVBridge::kFetchScript;

class UIWebViewEngineTest : public HostFixture {
  protected:
    // The base set-up comes first, since the extra pages are written into the directory it
    // prepares. The observers are added before a host exists, so notifications posted while it
    // starts are recorded as well.
    void SetUp() override {
        HostFixture::SetUp();
        LegacyRecorder::received().clear();
        dir.write("App/www/other.html", "<html></html>");
        dir.write("App/www/error.html", "<html></html>");
        // This pointer only identifies the observer; the number behind it is never read.
        auto owner = observer;
        for (const char* name :
             {ORVPluginResetNotification, ORVPageDidLoadNotification, ORVPluginHandleOpenURLNotification}) {
            NotificationCenter::defaultCenter().addObserver(owner, name, [this, name](const Notification& n) {
                std::string entry = name;
                // A notification that carries a URL is recorded as its name, a space and the URL;
                // the others as the name alone.
                if (auto url = n.objectAs<Url>()) {
                    entry += " " + url->absoluteString();
                }
                posted.push_back(entry);
            });
        }
    }
    // The test's own references to the view, the engine and the host are dropped before the base
    // tear-down, so that it does not run while this class still holds them.
    void TearDown() override {
        web.reset();
        engine.reset();
        host.reset();
        HostFixture::TearDown();
    }

    // Extra config elements are placed after the fixed ones. The assertions in here only leave
    // this helper, so callers wrap it in ASSERT_NO_FATAL_FAILURE; without that a test would go on
    // with a null engine or view.
    void start(const std::string& elements = "") {
        writeConfig(R"(<preference name="OrvantaWebViewEngine" value="ORVUIWebViewEngine"/>
<feature name="ORVUIWebViewEngine"><param name="ios-package" value="ORVUIWebViewEngine"/></feature>
<feature name="Legacy"><param name="ios-package" value="LegacyRecorder"/></feature>
)" + elements);
        host = makeHost();
        // Work that the host has queued on the main loop is run before the engine is looked up, so
        // tests begin with a settled host.
        MainLoop::runUntilIdle();
        engine = std::dynamic_pointer_cast<ORVUIWebViewEngine>(host->webViewEngine());
        ASSERT_TRUE(engine);
        web = std::dynamic_pointer_cast<HeadlessWebView>(engine->uiWebView());
        ASSERT_TRUE(web);
    }

    // Goes through the same URL builder as other file URLs, so any escaping in the temporary path
    // is included in expected strings.
    std::string file(const std::string& name) const {
        return Url::fileUrl(bundlePath / "www" / name).absoluteString();
    }

    // Offers a navigation of the page (not one the view was asked for) and answers the decision.
    bool offer(const std::string& url, bool newWindow = false,
               NavigationType type = NavigationType::LinkActivated) {
        // The view's present URL is given as the main document, with the main-frame mark cleared.
        // The navigation therefore counts as top-level only when its target equals that URL
        // exactly, fragment included. With the view at index.html, offering index.html is
        // top-level and offering index.html#part is not.
        NavigationAction action{UrlRequest(*Url::parse(url), 60, web->url())};
        action.type = type;
        action.mainFrame = false;
        action.newWindow = newWindow;
        action.userGesture = true;
        // Only the decision is made here. A test that wants the load to happen must report its
        // start and its end itself.
        return web->offerNavigation(action);
    }
    // The load the view was asked for: offered as the top-level document's, started and finished.
    void loadPage(const std::string& url) {
        // The view's URL is moved first, and the target is named as its own main document, which
        // marks the load as top-level. The full cycle posts notifications, so tests that check the
        // posted list clear it after this call.
        web->setUrl(Url::parse(url));
        NavigationAction action{UrlRequest(*Url::parse(url), 60, Url::parse(url))};
        action.type = NavigationType::Other;
        ASSERT_TRUE(web->offerNavigation(action));
        web->startProvisionalNavigation();
        web->finishNavigation();
    }
    // Counts exact matches over the whole life of the view, including scripts evaluated while the
    // host started.
    std::size_t evaluationsOf(const std::string& script) const {
        return static_cast<std::size_t>(std::count(web->evaluations.begin(), web->evaluations.end(), script));
    }

    std::shared_ptr<int> observer = std::make_shared<int>();
    std::vector<std::string> posted;
    std::shared_ptr<ORVViewController> host;
    std::shared_ptr<ORVUIWebViewEngine> engine;
    std::shared_ptr<HeadlessWebView> web;
};

TEST_F(UIWebViewEngineTest, IsChosenByNameAndMakesAViewWithoutChannels) {
    CapturedLog log;
    ASSERT_NO_FATAL_FAILURE(start());
    EXPECT_TRUE(log.contains("Using UIWebView"));
    // No message handlers, scheme handlers or user scripts are installed: this engine gets its
    // commands from refused navigations and needs none of these channels.
    EXPECT_TRUE(web->configuration().scriptMessageHandlers.empty());
    EXPECT_TRUE(web->configuration().schemeHandlers.empty());
    EXPECT_TRUE(web->configuration().userScripts.empty());
    ASSERT_FALSE(web->loads.empty());
    EXPECT_EQ(web->loads.back().url->absoluteString(), file("index.html")) << "the start page from its file";
    EXPECT_TRUE(engine->navWebViewDelegate);
    EXPECT_TRUE(engine->uiWebViewDelegate);
}

TEST_F(UIWebViewEngineTest, ALumoSignalOfTheApplicationsPageRunsTheQueuedCommandsAndLoadsNothing) {
    ASSERT_NO_FATAL_FAILURE(start());
    loadPage(file("index.html"));
    posted.clear();
    const std::string page = file("index.html");
    // The fetch script answers with a pair: the URL of the document it ran in and the batch as
    // JSON text. Each entry of the batch holds an id, the service, the action and the arguments,
    // so this one records 7 and then 8. Other scripts get no answer.
    web->setResponder([&](const std::string& script) -> std::optional<Json> {
        if (script == kFetchScript) {
            return Json::array(
                {page, R"([["Legacy1","Legacy","record",[7]],["Legacy2","Legacy","record",[8]]])"});
        }
        return std::nullopt;
    });
    const std::size_t loads = web->loads.size();
    EXPECT_FALSE(offer("lumo://ready"));
    // The offer returns only the decision, so the main loop is run until idle before the commands'
    // effects are checked.
    MainLoop::runUntilIdle();
    EXPECT_EQ(LegacyRecorder::received(), (std::vector<int>{7, 8}));
    // One signal needs one pull, however many commands are queued: two commands ran here after a
    // single evaluation.
    EXPECT_EQ(evaluationsOf(kFetchScript), 1U);

    // A new-window request to the scheme is the same signal, never a window.
    web->setResponder([&](const std::string& script) -> std::optional<Json> {
        // The responder is replaced because the old one would hand out the first batch again and
        // record 7 and 8 twice.
        return script == kFetchScript
                   ? std::optional<Json>(Json::array({page, R"([["Legacy3","Legacy","record",[9]]])"}))
                   : std::nullopt;
    });
    // No slashes and another word after the colon: the scheme alone makes it a signal.
    EXPECT_FALSE(offer("lumo:again", true));
    MainLoop::runUntilIdle();
    EXPECT_EQ(LegacyRecorder::received(), (std::vector<int>{7, 8, 9}));

    EXPECT_EQ(web->loads.size(), loads);
    EXPECT_TRUE(posted.empty()) << "no load events, no open-URL requests";
    EXPECT_EQ(engine->uiWebViewDelegate->state(), ORVUIWebViewDelegate::kIdle);
}

// The pull is answered by the document shown when it runs, whatever the web view's URL says: while a
// load is in progress that URL already names the page being loaded.
TEST_F(UIWebViewEngineTest, ALumoSignalIsAnsweredOnlyByTheApplicationsOwnDocument) {
    // The remote site is explicitly allowed for navigation, so the refusals below show that being
    // allowed to load a page does not give that page the right to run commands.
    ASSERT_NO_FATAL_FAILURE(start(R"(<allow-navigation href="https://example.org/*"/>)"));
    struct Case {
        const char* name;
        std::string viewUrl;  // what the web view names
        Json answer;          // what the pull evaluates to
        bool runs;
        std::string refused;  // the document named by the log line, when refused
    };
    const std::string batch = R"([["Legacy1","Legacy","record",[1]]])";
    const std::string remote = "https://example.org/page.html";
    // The batch is the same in the cases that have one, so only the document named in the answer
    // decides. In the fourth case the view already names index.html but the answer comes from the
    // remote page, and nothing runs. The last two answers are malformed, one naming no document
    // and one holding no batch: they run nothing and log no refusal.
    const std::vector<Case> cases = {
        {"the application's page", file("index.html"), Json::array({file("index.html"), batch}), true, ""},
        {"a page of a folder beneath", file("index.html"), Json::array({file("sub/deeper.html"), batch}),
         true, ""},
        {"a remote page", remote, Json::array({remote, batch}), false, remote},
        {"a remote page while the application's page loads", file("index.html"), Json::array({remote, batch}),
         false, remote},
        {"a file outside the application's folder", file("index.html"),
         Json::array({"file:///etc/hosts", batch}), false, "file:///etc/hosts"},
        {"a file of the bundle beside the web folder", file("index.html"),
         Json::array({Url::fileUrl(bundlePath / "Info.plist").absoluteString(), batch}), false,
         Url::fileUrl(bundlePath / "Info.plist").absoluteString()},
        {"a bare batch", file("index.html"), Json(batch), false, ""},
        {"no batch", file("index.html"), Json::array({file("index.html"), nullptr}), false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CapturedLog log;
        // The list and the log start afresh for each case, since a command left from an earlier
        // row would make a refused one look as if it had run.
        LegacyRecorder::received().clear();
        web->setUrl(Url::parse(c.viewUrl));
        web->setResponder([&](const std::string& script) -> std::optional<Json> {
            return script == kFetchScript ? std::optional<Json>(c.answer) : std::nullopt;
        });
        EXPECT_FALSE(offer("lumo://ready"));
        MainLoop::runUntilIdle();
        EXPECT_EQ(LegacyRecorder::received(), c.runs ? std::vector<int>{1} : std::vector<int>{});
        EXPECT_EQ(log.containsPart("ignored a command signal"), !c.refused.empty());
        if (!c.refused.empty()) {
            EXPECT_TRUE(log.contains("ORVUIWebViewEngine: ignored a command signal: the page " + c.refused +
                                     " is not the application's own content"));
        }
    }
}

TEST_F(UIWebViewEngineTest, WithoutDecidingPluginsOnlyFileUrlsLoad) {
    ASSERT_NO_FATAL_FAILURE(start());
    loadPage(file("index.html"));
    posted.clear();
    EXPECT_FALSE(offer("https://example.org/"));
    // The refused web address is handed on as an open-URL notification instead of being loaded.
    EXPECT_EQ(posted, std::vector<std::string>{std::string(ORVPluginHandleOpenURLNotification) +
                                               " https://example.org/"});
    EXPECT_TRUE(offer(file("other.html")));
    // Still one entry: the file URL is allowed without any notification.
    EXPECT_EQ(posted.size(), 1U);
}

TEST_F(UIWebViewEngineTest, APageWithFramesResetsThePluginsOnceAndFinishesOnce) {
    ASSERT_NO_FATAL_FAILURE(start());
    CapturedLog log;
    const std::string page = file("index.html");
    // Asked for by the host: the top-level document's own navigation.
    NavigationAction action{UrlRequest(*Url::parse(page), 60, Url::parse(page))};
    ASSERT_TRUE(web->offerNavigation(action));
    web->startProvisionalNavigation();
    // The page's frame: decided as a frame's, no load events of its own on this web view.
    EXPECT_TRUE(offer(file("other.html")));
    web->finishNavigation();
    // The log is captured after start(), so the counts cover this page only.
    EXPECT_EQ(log.count("Resetting plugins due to page load."), 1U);
    EXPECT_EQ(log.count("Finished load of: " + page), 1U);
    // The list was not cleared after start(), so this also shows that starting the host posted
    // none of the observed notifications.
    EXPECT_EQ(posted, (std::vector<std::string>{ORVPluginResetNotification, ORVPageDidLoadNotification}));
    EXPECT_EQ(host->userAgentLockToken(), 0) << "the finish released the user agent";
}

TEST_F(UIWebViewEngineTest, TopLevelNavigationsFragmentsAndReloads) {
    ASSERT_NO_FATAL_FAILURE(start());
    loadPage(file("index.html"));
    CapturedLog log;
    // A fragment link of the page: no load follows, nothing changes.
    EXPECT_TRUE(offer(file("index.html") + "#part"));
    EXPECT_EQ(engine->uiWebViewDelegate->state(), ORVUIWebViewDelegate::kIdle);
    // Stands in for the view having followed the fragment link; without it the next offer would
    // target the URL already shown and count as a reload.
    web->setUrl(Url::parse(file("index.html") + "#part"));
    // Back to the page without the fragment: a fragment change too.
    EXPECT_TRUE(offer(file("index.html"), false, NavigationType::BackForward));
    EXPECT_EQ(engine->uiWebViewDelegate->state(), ORVUIWebViewDelegate::kIdle);
    EXPECT_EQ(log.count("Resetting plugins due to page load."), 0U);

    // Reloading the URL shown: a new navigation, taken for the top-level document's before it starts.
    EXPECT_TRUE(offer(file("index.html") + "#part", false, NavigationType::Reload));
    // Target and view URL are both index.html#part here, fragment included, which is what sets
    // this apart from the two fragment changes above.
    EXPECT_EQ(engine->uiWebViewDelegate->state(), ORVUIWebViewDelegate::kWaitingForLoadStart);
    web->startProvisionalNavigation();
    web->finishNavigation();
    EXPECT_EQ(log.count("Resetting plugins due to page load."), 1U);

    // A link to another page cannot be told from a frame's when decided; its start tells.
    EXPECT_TRUE(offer(file("other.html")));
    EXPECT_EQ(engine->uiWebViewDelegate->state(), ORVUIWebViewDelegate::kIdle);
    // The view takes on the new URL before the start is reported. The decision left the tracker
    // idle, where a start is normally dropped, so the second reset below shows that the engine
    // recognised this start as the page's own.
    web->setUrl(Url::parse(file("other.html")));
    web->startProvisionalNavigation();
    web->finishNavigation();
    // One reset from the reload and one from the link; the fragment changes added none.
    EXPECT_EQ(log.count("Resetting plugins due to page load."), 2U);
    EXPECT_EQ(log.count("Finished load of: " + file("other.html")), 1U);
}

TEST_F(UIWebViewEngineTest, TheTopLevelDocumentIsTheRequestedLoadOrTheMainDocumentsOwnUrl) {
    const Url page = *Url::parse("file:///app/www/index.html");
    const Url other = *Url::parse("file:///app/www/other.html");
    struct Case {
        const char* name;
        NavigationAction action;
        bool topLevel;
    };
    // The main document is optional, so a case can describe a view that has no document yet.
    auto action = [](const Url& url, std::optional<Url> main, bool mainFrame, bool newWindow) {
        NavigationAction a{UrlRequest(url, 60, std::move(main))};
        a.mainFrame = mainFrame;
        a.newWindow = newWindow;
        return a;
    };
    // Top-level means that the request's URL equals the main document's URL and no new window is
    // asked for. The two true rows differ in the main-frame mark, so a reload is recognised
    // without it. The comparison keeps the fragment: index.html#a against index.html is not
    // top-level.
    const std::vector<Case> cases = {
        {"the load the view was asked for", action(other, other, true, false), true},
        {"a reload of the page", action(page, page, false, false), true},
        {"a frame or a link to another URL", action(other, page, false, false), false},
        {"a fragment of the page", action(*Url::parse("file:///app/www/index.html#a"), page, false, false),
         false},
        {"a new window", action(page, page, false, true), false},
        {"a view without a document", action(other, std::nullopt, false, false), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ORVUIWebViewDelegate::isTopLevel(c.action), c.topLevel);
    }
}

TEST_F(UIWebViewEngineTest, AFailureLoadsTheErrorPageWithTheMessageAsOneQueryValue) {
    ASSERT_NO_FATAL_FAILURE(start(R"(<preference name="ErrorUrl" value="error.html"/>)"));
    loadPage(file("index.html"));
    CapturedLog log;
    // The page's next load fails.
    web->setUrl(Url::parse(file("index.html")));
    ASSERT_TRUE(offer(file("index.html"), false, NavigationType::Reload));
    web->startProvisionalNavigation();
    web->failNavigation("a&b=c+d", true);
    // The message contains characters that have a meaning in a query. Each is escaped, "&" as %26,
    // "=" as %3D and "+" as %2B, so the error page reads one value; a bare "&" would cut it off
    // after "a".
    const std::string expected =
        file("error.html") + "?error=Failed%20to%20load%20webpage%20with%20error%3A%20a%26b%3Dc%2Bd";
    EXPECT_TRUE(log.contains("Failed to load webpage with error: a&b=c+d"));
    EXPECT_TRUE(log.contains(expected));
    // Checked before the dereference, as a recorded load need not carry a URL.
    ASSERT_TRUE(web->loads.back().url);
    EXPECT_EQ(web->loads.back().url->absoluteString(), expected);
    // A failed load has to give the user agent lock back just as a finished one does; 0 means that
    // no lock is held.
    EXPECT_EQ(host->userAgentLockToken(), 0);
}

TEST_F(UIWebViewEngineTest, ACancelledLoadOrANavigationThatNeverStartedLoadsNoErrorPage) {
    ASSERT_NO_FATAL_FAILURE(start(R"(<preference name="ErrorUrl" value="error.html"/>)"));
    loadPage(file("index.html"));
    // Taken after the first page has loaded, so any later increase would be an error page.
    const std::size_t loads = web->loads.size();

    ASSERT_TRUE(offer(file("index.html"), false, NavigationType::Reload));
    web->startProvisionalNavigation();
    // The last argument marks the failure as a cancellation, unlike the plain failure that loads
    // the error page in the test before.
    web->failNavigation("cancelled", true, true);
    EXPECT_EQ(engine->uiWebViewDelegate->state(), ORVUIWebViewDelegate::kCancelled);

    // Two top-level navigations, the second allowed before the first started.
    CapturedLog log;
    // A cancelled state does not block a new navigation: this one is allowed and awaited, which is
    // why the next decision finds state 1.
    ASSERT_TRUE(offer(file("index.html"), false, NavigationType::Reload));
    NavigationAction second{UrlRequest(*Url::parse(file("other.html")), 60, Url::parse(file("other.html")))};
    // Its URL is its own main document, so it is a second page navigation and not a frame of the
    // first.
    ASSERT_TRUE(web->offerNavigation(second));
    EXPECT_TRUE(log.contains("ORVWebViewDelegate: Navigation started when state=1"));
    // The engine logs the tracker's error like any other failure, but for a navigation that never
    // started it goes no further and keeps the error page out of the way of the one now loading.
    EXPECT_TRUE(log.contains(
        "Failed to load webpage with error: ORVWebViewDelegate: Navigation started when state=1"));
    EXPECT_EQ(web->loads.size(), loads) << "no error page";
    web->startProvisionalNavigation();
    web->finishNavigation();
    // Only the second navigation started, so the plugins are reset once.
    EXPECT_EQ(log.count("Resetting plugins due to page load."), 1U);
}

TEST_F(UIWebViewEngineTest, ThePlatformsCancellationIsTheCancelledCode) {
    // Cancellation is carried by the code alone; the text given with it is kept as the description
    // and plays no part in the choice.
    EXPECT_EQ(ORVUIWebViewDelegate::loadError("stopped", true).code, kORVLoadCancelledErrorCode);
    EXPECT_TRUE(ORVUIWebViewDelegate::loadError("stopped", true).cancelled());
    EXPECT_FALSE(ORVUIWebViewDelegate::loadError("not found", false).cancelled());
    EXPECT_EQ(ORVUIWebViewDelegate::loadError("not found", false).localizedDescription, "not found");
}

TEST_F(UIWebViewEngineTest, PreferencesAreReadAndTheMediaOnesConfigureTheView) {
    struct Case {
        const char* name;
        Json settings;
        int breakingMode;
        int mode;
        bool normalDeceleration;
    };
    // Setting names are in lower case, while values match in any case: "TopToBottom" gives mode 2
    // and "righttoleft" gives 4. An unknown word or a value that is no string falls back to 0, so
    // the number 3 is not taken as a mode. Only "fast" turns normal deceleration off.
    const std::vector<Case> cases = {
        {"nothing set", Json::object(), 0, 0, true},
        {"top to bottom, any case", {{"paginationmode", "TopToBottom"}}, 0, 2, true},
        {"right to left", {{"paginationmode", "righttoleft"}}, 0, 4, true},
        {"an unknown mode", {{"paginationmode", "sideways"}}, 0, 0, true},
        {"a mode that is not a string", {{"paginationmode", 3}}, 0, 0, true},
        {"column breaks", {{"paginationbreakingmode", "Column"}}, 1, 0, true},
        {"fast deceleration", {{"uiwebviewdecelerationspeed", "fast"}}, 0, 0, false},
        {"another deceleration", {{"uiwebviewdecelerationspeed", "slow"}}, 0, 0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Reading the settings needs no engine object, so the table runs before a host is started.
        const ORVUIWebViewSettings read = ORVUIWebViewEngine::readSettings(c.settings);
        EXPECT_EQ(read.paginationBreakingMode, c.breakingMode);
        EXPECT_EQ(read.paginationMode, c.mode);
        EXPECT_EQ(read.normalDeceleration, c.normalDeceleration);
    }
    const ORVUIWebViewSettings defaults = ORVUIWebViewEngine::readSettings(Json::object());
    EXPECT_FALSE(defaults.allowInlineMediaPlayback);
    EXPECT_TRUE(defaults.mediaPlaybackRequiresUserAction);

    // Both media preferences are set against their defaults, so the checks cannot pass on defaults
    // alone. The config spells the names in mixed case, and they still reach the settings.
    ASSERT_NO_FATAL_FAILURE(start(R"(<preference name="AllowInlineMediaPlayback" value="true"/>
<preference name="MediaPlaybackRequiresUserAction" value="false"/>
<preference name="GapBetweenPages" value="12"/>)"));
    EXPECT_TRUE(web->configuration().allowsInlineMediaPlayback);
    EXPECT_FALSE(web->configuration().mediaPlaybackRequiresUserAction);
    EXPECT_EQ(engine->appliedSettings().gapBetweenPages, 12);
    // Settings can also change after the start: the update takes them in a nested object under
    // this key, with the same lower-case names as above.
    engine->updateWithInfo({{"kORVWebViewEngineWebViewPreferences", {{"pagelength", 40}}}});
    EXPECT_EQ(engine->appliedSettings().pageLength, 40);
}

}  // namespace
