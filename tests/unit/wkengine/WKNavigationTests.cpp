/*
 * Checks how the WK engine answers loads and navigation offers: by loading a rewritten URL,
 * refusing, asking plugins or handing the URL to another application. Small plugins defined here
 * record the questions they are asked, and a test switches them on through feature lines in
 * config.xml before the host starts. offer() then plays the part of the web view asking for
 * permission. Outcomes are read from the view's loads, the recorded questions, the URLs and alerts
 * the backend received, and the log. The recorded questions outlive a host, so they are cleared
 * before each test and between two hosts in one test.
 */
#include <gtest/gtest.h>

#include "OrvantaLib/Classes/Private/Plugins/ORVHandleOpenURL/ORVHandleOpenURL.hpp"
#include "OrvantaLib/Classes/Private/Plugins/ORVIntentAndNavigationFilter/ORVIntentAndNavigationFilter.hpp"
#include "OrvantaLib/Classes/Public/ORVUserAgentUtil.hpp"
#include "Platform/Core/Log.hpp"
#include "Platform/Core/NotificationCenter.hpp"
#include "tests/unit/wkengine/WKEngineFixture.hpp"

using namespace orv;
using namespace orv::test;

namespace {

// Plugins that take part in navigation decisions, asked in the order of their class names.
struct NavigationQuestion {
    std::string plugin;
    // Held by value, so a test can read the request after the navigation it belonged to is over.
    UrlRequest request;
    NavigationType type;
};
std::vector<NavigationQuestion>& questions() {
    // Created at the first call and shared from then on by the plugins, which the host creates,
    // and the tests, which have no pointer to them.
    static std::vector<NavigationQuestion> asked;
    return asked;
}

class NavOrderA_Allows : public ORVPlugin {
    ORV_PLUGIN_CLASS(NavOrderA_Allows)
  public:
    std::optional<bool> shouldOverrideLoadWithRequest(const UrlRequest& request,
                                                      NavigationType type) override {
        // The question is recorded before the answer is given, so the list also shows who was
        // asked when a later plugin decides the outcome.
        questions().push_back({className(), request, type});
        return true;
    }
};
class NavOrderB_Refuses : public ORVPlugin {
    ORV_PLUGIN_CLASS(NavOrderB_Refuses)
  public:
    std::optional<bool> shouldOverrideLoadWithRequest(const UrlRequest& request,
                                                      NavigationType type) override {
        questions().push_back({className(), request, type});
        // A false answer is final: plugins whose names sort after this one are not asked.
        return false;
    }
};
// Inherits the recording and the answer. The inherited method calls className(), so the override
// makes the entries appear under this class's own name.
class NavOrderC_Allows : public NavOrderA_Allows {
  public:
    std::string className() const override { return "NavOrderC_Allows"; }
};
// Counts the resets of its web view.
class ResetCounter : public ORVPlugin {
    ORV_PLUGIN_CLASS(ResetCounter)
  public:
    // Runs when a new navigation starts, before any page has finished loading.
    void onReset() override { ++resets; }
    int resets = 0;
};

// A feature of config.xml started with the application.
std::string feature(const std::string& className, const std::string& serviceName = {}) {
    // Without a service name the class name is used for both. feature("ORVHandleOpenURL",
    // "HandleOpenUrl") gives a feature called HandleOpenUrl whose package is ORVHandleOpenURL. The
    // onload parameter has the plugin created with the host, so it can take part before the page
    // sends a command.
    return "<feature name=\"" + (serviceName.empty() ? className : serviceName) +
           "\"><param name=\"ios-package\" value=\"" + className +
           "\"/><param name=\"onload\" value=\"true\"/></feature>\n";
}

const std::string kFilter = feature("ORVIntentAndNavigationFilter");

class WKNavigationTest : public WKEngineFixture {
  protected:
    void SetUp() override {
        // The base class prepares the environment first; the list is emptied because it may still
        // hold entries from the test before.
        WKEngineFixture::SetUp();
        questions().clear();
    }
    // Asks the engine about one navigation and returns whether it may go ahead in the web view.
    // False therefore also covers a URL that was handed to another application. The defaults
    // describe a clicked link in the main frame for which no user gesture was reported.
    bool offer(const std::string& url, NavigationType type = NavigationType::LinkActivated,
               bool mainFrame = true, std::optional<std::string> mainDocument = std::nullopt,
               bool userGesture = false) {
        UrlRequest request(*Url::parse(url));
        // Left unset unless the caller gives one, so that tests can see whether the engine fills
        // it in.
        if (mainDocument)
            request.mainDocumentURL = Url::parse(*mainDocument);
        return web->offerNavigation(NavigationAction{request, type, mainFrame, userGesture});
    }
    std::vector<std::string> opened() const {
        std::vector<std::string> urls;
        for (const auto& url : backend->openedUrls)
            urls.push_back(url.absoluteString());
        return urls;
    }
};

}  // namespace

// Feature lines name a plugin by its class, so the four classes above have to be registered under
// their names before a host reads its config.xml.
ORV_REGISTER_PLUGIN(NavOrderA_Allows)
ORV_REGISTER_PLUGIN(NavOrderB_Refuses)
ORV_REGISTER_PLUGIN(NavOrderC_Allows)
ORV_REGISTER_PLUGIN(ResetCounter)

TEST_F(WKNavigationTest, FileUrlsAreLoadedFromTheLocalOrigin) {
    dir.write("App/www/sub/page.html", "page");
    dir.write("App/www/a b.html", "spaced");
    ASSERT_NO_FATAL_FAILURE(start());
    // Built through fileUrl so that special characters in the temporary path are encoded as they
    // are in the URLs the engine compares.
    const std::string www = Url::fileUrl(bundlePath / "www").absoluteString();
    const struct {
        std::string requested;
        std::string loaded;
        const char* servedBody;  // null: not looked up
    } cases[] = {
        {www + "/index.html?a=1#top", "tavik://localhost?a=1#top", "<html></html>"},
        {www + "/index.html", "tavik://localhost", "<html></html>"},
        {www + "/sub/page.html?x=1", "tavik://localhost/sub/page.html?x=1", "page"},
        {www + "/a%20b.html#s", "tavik://localhost/a%20b.html#s", "spaced"},
        // Outside the served folder: the origin followed by the file's full path.
        {"file:///opt/elsewhere/doc.html", "tavik://localhost/opt/elsewhere/doc.html", nullptr},
        {"https://example.org/x?y=1", "https://example.org/x?y=1", nullptr},
    };
    for (const auto& c : cases) {
        EXPECT_TRUE(engine->loadRequest(UrlRequest(*Url::parse(c.requested), 5)));
        EXPECT_EQ(lastLoad(), c.loaded) << c.requested;
        if (c.servedBody) {
            auto response = web->fetch(*Url::parse(c.loaded));
            ASSERT_TRUE(response);
            EXPECT_EQ(response->status, 200) << c.loaded;
            // The server answers a file with a range on an open descriptor instead of its bytes,
            // so the body is read through readRange().
            const auto* range = std::get_if<FileRange>(&response->body);
            ASSERT_TRUE(range) << c.loaded;
            EXPECT_EQ(readRange(*range), c.servedBody);
        }
    }
    // A file URL is loaded as a plain request: nothing of the incoming one is carried over.
    engine->loadRequest(UrlRequest(*Url::parse(www + "/sub/page.html"), 5));
    // The incoming request had a timeout of 5 seconds; the 60 here is the default of a newly made
    // request.
    EXPECT_EQ(web->loads.back().timeoutSeconds, 60);
}

TEST_F(WKNavigationTest, WithoutDecidingPluginsOnlyFileUrlsLoad) {
    ASSERT_NO_FATAL_FAILURE(start());
    std::vector<std::string> announced;
    // The callback writes to announced by reference. This owner is declared after it and is
    // therefore destroyed first.
    auto owner = std::make_shared<int>();
    NotificationCenter::defaultCenter().addObserver(
        owner, ORVPluginHandleOpenURLNotification,
        [&](const Notification& n) { announced.push_back(n.objectAs<Url>()->absoluteString()); });
    // With no plugin to decide, the engine refuses a URL that is not a file and announces it to
    // whoever handles open URLs.
    EXPECT_FALSE(offer("tavik://localhost/"));
    EXPECT_EQ(announced, std::vector<std::string>{"tavik://localhost/"});
    EXPECT_TRUE(offer(Url::fileUrl(bundlePath / "www/index.html").absoluteString()));
    // Still one: a file URL that may load is not announced.
    EXPECT_EQ(announced.size(), 1u);
    EXPECT_TRUE(opened().empty());
}

TEST_F(WKNavigationTest, PluginsAreAskedInOrderUntilOneRefuses) {
    ASSERT_NO_FATAL_FAILURE(
        start(feature("NavOrderA_Allows") + feature("NavOrderB_Refuses") + feature("NavOrderC_Allows")));
    EXPECT_FALSE(offer("tavik://localhost/page", NavigationType::Other));
    // Two entries and not three, since NavOrderB_Refuses ended the round before NavOrderC_Allows
    // had its turn.
    ASSERT_EQ(questions().size(), 2u);
    EXPECT_EQ(questions()[0].plugin, "NavOrderA_Allows");
    EXPECT_EQ(questions()[1].plugin, "NavOrderB_Refuses");
    EXPECT_EQ(static_cast<int>(questions()[0].type), 5) << "WebKit's 'other' reaches plugins as 5";
    // offer() gave no main document. For the main frame the engine fills in the requested URL
    // itself before it asks the plugins.
    ASSERT_TRUE(questions()[0].request.mainDocumentURL);
    EXPECT_EQ(questions()[0].request.mainDocumentURL->absoluteString(), "tavik://localhost/page");

    stop();
    // The entries of the first host are still in the list and would spoil the count below.
    questions().clear();
    ASSERT_NO_FATAL_FAILURE(start(feature("NavOrderA_Allows") + feature("NavOrderC_Allows")));
    EXPECT_TRUE(offer("tavik://localhost/page", NavigationType::FormSubmitted, false));
    // If no plugin refuses, the whole row is asked and the navigation is allowed.
    ASSERT_EQ(questions().size(), 2u);
    EXPECT_EQ(questions()[1].plugin, "NavOrderC_Allows");
    EXPECT_EQ(questions()[1].type, NavigationType::FormSubmitted);
    EXPECT_FALSE(questions()[1].request.mainDocumentURL) << "a frame's main document is not its own URL";
}

TEST_F(WKNavigationTest, SystemSchemesAndIntentsAreHandedToOtherApplications) {
    ASSERT_NO_FATAL_FAILURE(start(kFilter + R"(<allow-navigation href="tavik://localhost/*"/>
        <allow-navigation href="mailto:*"/><allow-navigation href="maps:*"/><allow-intent href="tel:*"/>)"));
    // The filter has to be present. Without a deciding plugin the engine would refuse these URLs
    // as well, and the checks on false would pass for another reason.
    ASSERT_TRUE(std::dynamic_pointer_cast<ORVIntentAndNavigationFilter>(
        host->pluginRegistry()->pluginObject("ORVIntentAndNavigationFilter")));
    CapturedLog log;
    EXPECT_TRUE(offer("tavik://localhost/next.html"));
    // False although the navigation is permitted: the web view cannot show such a URL, so it goes
    // to the system and the view stays where it is.
    EXPECT_FALSE(offer("mailto:me@example.org"));
    EXPECT_FALSE(offer("maps:?q=here", NavigationType::Other));
    EXPECT_EQ(opened(), (std::vector<std::string>{"mailto:me@example.org", "maps:?q=here"}));

    // Intents: a clicked link is handed over by the filter; a frame's load of the same URL is not, and
    // the refusal is logged.
    backend->openedUrls.clear();
    EXPECT_FALSE(offer("tel:123"));
    // The frame's attempt adds nothing to the opened URLs, so the single entry below comes from
    // the click before it.
    EXPECT_FALSE(offer("tel:123", NavigationType::Other, false, "tavik://localhost/"));
    EXPECT_EQ(opened(), std::vector<std::string>{"tel:123"});
    EXPECT_EQ(
        log.lines(),
        std::vector<std::string>{
            "ERROR External navigation rejected - a frame may open url='tel:123' only when the user asks"});

    EXPECT_FALSE(offer("https://elsewhere.example/"));
    // The one entry is still tel:123; the refused address was not handed on.
    EXPECT_TRUE(opened().size() == 1);
    EXPECT_TRUE(log.contains(
        "ERROR External navigation rejected - <allow-intent> not set for url='https://elsewhere.example/'"));

    log.clear();
    // System schemes that the page may navigate to: from a frame only when the user asks.
    backend->openedUrls.clear();
    EXPECT_FALSE(offer("mailto:frame@example.org", NavigationType::Other, false, "tavik://localhost/"));
    // The type says that a link was followed, but no user gesture is reported. In a frame it is
    // the gesture that counts, so this is refused too.
    EXPECT_FALSE(offer("maps:?q=frame", NavigationType::LinkActivated, false));
    EXPECT_TRUE(opened().empty());
    EXPECT_EQ(log.lines(), (std::vector<std::string>{
                               "ERROR External navigation rejected - a frame may open "
                               "url='mailto:frame@example.org' only when the user asks",
                               "ERROR External navigation rejected - a frame may open url='maps:?q=frame' "
                               "only when the user asks"}));
    log.clear();
    EXPECT_FALSE(
        offer("mailto:clicked@example.org", NavigationType::LinkActivated, false, std::nullopt, true));
    // The reverse case: the type is Other, yet the gesture is enough to let the frame open the
    // number.
    EXPECT_FALSE(offer("tel:456", NavigationType::Other, false, "tavik://localhost/", true));
    EXPECT_EQ(opened(), (std::vector<std::string>{"mailto:clicked@example.org", "tel:456"}));
    EXPECT_TRUE(log.lines().empty());
}

// Follows one page load from start to finish. The start resets the plugins; the end releases the
// user-agent lock, posts the page notification and lets the waiting open URL through, in that no
// sooner than the page is there.
TEST_F(WKNavigationTest, LoadEventsReachPluginsAndReleaseTheUserAgentLock) {
    ASSERT_NO_FATAL_FAILURE(start(feature("ResetCounter") + feature("ORVHandleOpenURL", "HandleOpenUrl")));
    auto counter =
        std::dynamic_pointer_cast<ResetCounter>(host->pluginRegistry()->pluginObject("ResetCounter"));
    ASSERT_TRUE(counter);
    ASSERT_TRUE(std::dynamic_pointer_cast<ORVHandleOpenURL>(
        host->pluginRegistry()->pluginObject("ORVHandleOpenURL")));
    // A token other than 0 means that the host holds the lock, which it keeps until its page has
    // loaded or failed.
    EXPECT_NE(host->userAgentLockToken(), 0);

    std::vector<const void*> loaded;
    auto owner = std::make_shared<int>();
    NotificationCenter::defaultCenter().addObserver(
        owner, ORVPageDidLoadNotification, [&](const Notification& n) {
            // The notification carries a shared pointer to the view. If it carried another type,
            // null would be recorded and the comparison with the web view below would fail.
            const auto* view = n.objectAs<std::shared_ptr<View>>();
            loaded.push_back(view ? view->get() : nullptr);
            EXPECT_EQ(n.sender, view ? view->get() : nullptr);
        });
    NotificationCenter::defaultCenter().post(ORVPluginHandleOpenURLNotification,
                                             *Url::parse("myapp://waiting"));

    web->startProvisionalNavigation();
    // The reset belongs to the start of the navigation, when the old page's state is given up;
    // nothing is reported as loaded yet.
    EXPECT_EQ(counter->resets, 1);
    EXPECT_TRUE(loaded.empty());
    web->finishNavigation();
    EXPECT_EQ(host->userAgentLockToken(), 0);
    EXPECT_EQ(loaded, std::vector<const void*>{web.get()});
    // The open URL that waited for the page is delivered now, through the engine.
    EXPECT_EQ(evaluationsWith("handleOpenURL(\"myapp://waiting\")").size(), 1u);

    // The lock is free again: another host gets it at once.
    bool granted = false;
    // The result is checked without running the main loop, so the callback must come within this
    // call, as it does when the lock is free. It releases the token at once so that later hosts
    // are not kept waiting.
    ORVUserAgentUtil::acquireLock([&](std::int64_t token) {
        granted = true;
        ORVUserAgentUtil::releaseLock(&token);
    });
    EXPECT_TRUE(granted);
}

TEST_F(WKNavigationTest, AFailedLoadShowsTheAlertAndTheErrorPageWhenThereIsOne) {
    ASSERT_NO_FATAL_FAILURE(start());
    const std::string message = "Failed to load webpage with error: The network connection was lost.";
    {
        CapturedLog log;
        const std::size_t loads = web->loads.size();
        web->failNavigation("The network connection was lost.", true);
        // A failed load has to give up the lock as well, or other hosts would go on waiting for a
        // page that never comes.
        EXPECT_EQ(host->userAgentLockToken(), 0);
        EXPECT_TRUE(log.contains(message));
        EXPECT_EQ(web->loads.size(), loads) << "no error page without ErrorUrl";
        ASSERT_EQ(backend->alerts.size(), 1u);
        EXPECT_EQ(backend->alerts[0].title, "Demo");
        EXPECT_EQ(backend->alerts[0].message, message);
        EXPECT_EQ(backend->alerts[0].buttons, std::vector<std::string>{"OK"});
        // Answers the alert, so that its completion has run before the host is stopped.
        backend->alerts[0].completion(0);
    }
    stop();
    // Emptied so that the counts of 1 further down refer to the second host alone.
    backend->alerts.clear();
    dir.write("App/www/error.html", "<html>error</html>");
    ASSERT_NO_FATAL_FAILURE(start(R"(<preference name="ErrorUrl" value="error.html"/>)"));
    {
        CapturedLog log;
        web->failNavigation("The network connection was lost.", false);
        ASSERT_TRUE(web->loads.back().url);
        const Url& errorPage = *web->loads.back().url;
        // The path and the query are compared apart, because the error page's address carries the
        // message in its query.
        EXPECT_EQ(errorPage.path(), Url::fileUrl(bundlePath / "www/error.html").path());
        ASSERT_TRUE(errorPage.query());
        // The message contains spaces, which are escaped in the URL, so the query is decoded
        // before it is compared with the plain text.
        EXPECT_EQ(percentDecode(*errorPage.query()), "error=" + message);
        EXPECT_TRUE(log.contains(errorPage.absoluteString()));
        EXPECT_EQ(backend->alerts.size(), 1u);
    }
    {
        // A load given up for another is no failure: no alert, no error page.
        CapturedLog log;
        const std::size_t loads = web->loads.size();
        web->failNavigation("cancelled", true, true);
        EXPECT_EQ(web->loads.size(), loads);
        // Still the alert from the failure before; the cancelled load added none.
        EXPECT_EQ(backend->alerts.size(), 1u);
        EXPECT_TRUE(log.lines().empty());
    }
}
