// The in-app browser plugin on the headless platform: targets, the browser's life cycle and its
// events, beforeload, and what a browsed page may answer.

#include "Platform/Core/NotificationCenter.hpp"
#include "tests/unit/inappbrowser/BrowserFixture.hpp"

namespace orv::test {
namespace {

using Browser = BrowserFixture;

TEST_F(Browser, OpenWithoutUrlAnswersAnErrorAndKeepsTheCallback) {
    run("open", Json::array(), kOpen);
    auto result = delegate->waitForResult(kOpen);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, ORVCommandStatus_ERROR);
    EXPECT_EQ(result->message, Json("incorrect number of arguments"));
    EXPECT_TRUE(result->keepCallback);
    EXPECT_FALSE(browser->browser());
}

TEST_F(Browser, TargetsDecideWhereTheUrlOpens) {
    // No open-URL notification comes from a URL handed to the system: that is only for URLs the
    // application itself was opened with.
    int openUrlNotifications = 0;
    auto observer = std::make_shared<int>();
    NotificationCenter::defaultCenter().addObserver(observer, ORVPluginHandleOpenURLNotification,
                                                    [&](const Notification&) { ++openUrlNotifications; });
    struct Case {
        std::string url;
        std::string target;
        std::string engineLoad;  // what the application's web view was asked to load
        std::string system;      // what went to another application
        bool browserOpened;
        bool refused = false;  // answered with an error
    };
    const std::vector<Case> cases = {
        {"other.html?x=1", "_self", "app://localhost/other.html?x=1", "", false},
        {"https://example.org/a", "_system", "", "https://example.org/a", false},
        {"https://flathub.org/apps/org.example", "_blank", "", "https://flathub.org/apps/org.example", false},
        {"/docs/", "_blank", "", "", true},
        {"https://example.org/b", "anything", "", "", true},
        // A URL that carries its own content runs or shows it where the caller could not: refused.
        {"javascript:window.stolen=orvanta", "_self", "", "", false, true},
        {"data:text/html,<script>alert(1)</script>", "_self", "", "", false, true},
        {"blob:app://localhost/0f1e", "_system", "", "", false, true},
        {"javascript:alert(1)", "_system", "", "", false, true},
        // A NUL would cut the URL short.
        {std::string("https://example.org/a\0.evil.org", 31), "_blank", "", "", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url + " " + c.target);
        engine->headless()->loads.clear();
        backend->openedUrls.clear();
        run("open", Json::array({c.url, c.target}), kOpen);
        auto answer = delegate->waitForResult(kOpen);
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->status, c.refused ? ORVCommandStatus_ERROR : ORVCommandStatus_OK);
        EXPECT_TRUE(answer->keepCallback);
        std::string loaded = engine->headless()->loads.empty() || !engine->headless()->loads.back().url
                                 ? ""
                                 : engine->headless()->loads.back().url->absoluteString();
        EXPECT_EQ(loaded, c.engineLoad);
        EXPECT_EQ(backend->openedUrls.empty() ? "" : backend->openedUrls.back().absoluteString(), c.system);
        EXPECT_EQ(browser->browser() != nullptr, c.browserOpened);
        if (c.browserOpened) {
            // A relative URL is resolved against the application's page.
            ASSERT_FALSE(page()->loads.empty());
            EXPECT_EQ(page()->loads.back().url->absoluteString(),
                      c.url == "/docs/" ? "app://localhost/docs/" : c.url);
            run("close", Json::array(), std::nullopt);
        }
    }
    EXPECT_EQ(openUrlNotifications, 0);
}

TEST_F(Browser, ShownBrowserReportsItsLoadsAndEndsWithOneExit) {
    open("https://example.org/");
    ASSERT_TRUE(page());
    ASSERT_EQ(backend->presentations().entries().size(), 1u);
    EXPECT_EQ(page()->customUserAgent(), ORVUserAgentUtil::originalUserAgent(*context()));
    load("https://example.org/");
    page()->setUrl(Url::parse("https://example.org/missing"));
    page()->startProvisionalNavigation();
    page()->failNavigation("Not found", true);
    MainLoop::runUntilIdle();
    EXPECT_EQ(events(),
              (std::vector<std::string>{"", "loadstart https://example.org/", "loadstop https://example.org/",
                                        "loadstart https://example.org/missing",
                                        "loaderror https://example.org/missing"}));
    const auto error = delegate->results().back();
    EXPECT_EQ(error.status, ORVCommandStatus_ERROR);
    EXPECT_EQ(error.message->at("message"), "Not found");
    EXPECT_TRUE(error.message->at("code").is_number_integer());

    delegate->clear();
    run("close", Json::array(), std::nullopt);
    EXPECT_TRUE(backend->presentations().entries().empty());
    EXPECT_EQ(events(), std::vector<std::string>{"exit"});
    EXPECT_FALSE(delegate->results().back().keepCallback);
    EXPECT_FALSE(browser->browser());
    run("close", Json::array(), std::nullopt);
    EXPECT_TRUE(log.contains("IAB.close() called but it was already closed."));
    EXPECT_EQ(events(), std::vector<std::string>{"exit"});
}

TEST_F(Browser, HideAndShowKeepThePageAndTheStatusBarStyle) {
    backend->setStatusBarStyle(StatusBarStyle::LightContent);
    open("https://example.org/");
    auto web = page();
    EXPECT_EQ(backend->statusBarStyle(), StatusBarStyle::Default);  // the browser's own
    run("hide", Json::array(), std::nullopt);
    EXPECT_TRUE(backend->presentations().entries().empty());
    EXPECT_EQ(backend->statusBarStyle(), StatusBarStyle::LightContent);
    run("hide", Json::array(), std::nullopt);
    EXPECT_TRUE(log.contains("Tried to hide IAB while already hidden"));
    run("show", Json::array(), std::nullopt);
    EXPECT_EQ(backend->presentations().entries().size(), 1u);
    EXPECT_EQ(page(), web);
    run("show", Json::array(), std::nullopt);
    EXPECT_TRUE(log.contains("Tried to show IAB while already shown"));
    EXPECT_EQ(events(), std::vector<std::string>{""});  // no exit
    run("close", Json::array(), std::nullopt);
    EXPECT_EQ(backend->statusBarStyle(), StatusBarStyle::LightContent);
}

TEST_F(Browser, ClosingABrowserThatIsNotOnScreenEndsItAtOnce) {
    for (const bool openedHidden : {true, false}) {
        SCOPED_TRACE(openedHidden ? "opened hidden" : "hidden after showing");
        delegate->clear();
        open("https://example.org/", openedHidden ? "hidden=yes" : "");
        if (!openedHidden)
            run("hide", Json::array(), std::nullopt);
        EXPECT_TRUE(backend->presentations().entries().empty());
        run("close", Json::array(), std::nullopt);
        EXPECT_EQ(events(), (std::vector<std::string>{"", "exit"}));
        EXPECT_FALSE(browser->browser());
    }
}

TEST_F(Browser, OpenWhileTheLastBrowserClosesEndsItFirst) {
    open("https://example.org/one", "", "InAppBrowser.1");
    ORVInvokedUrlCommand close(Json::array(), std::nullopt, "InAppBrowser", "close");
    browser->close(close);  // the dismissal is still to come
    open("https://example.org/two", "", "InAppBrowser.2");
    EXPECT_EQ(events("InAppBrowser.1"), (std::vector<std::string>{"", "exit"}));
    EXPECT_EQ(events("InAppBrowser.2"), std::vector<std::string>{""});
    ASSERT_TRUE(page());
    EXPECT_EQ(page()->loads.back().url->absoluteString(), "https://example.org/two");
    load("https://example.org/two");
    EXPECT_EQ(events("InAppBrowser.2"), (std::vector<std::string>{"", "loadstart https://example.org/two",
                                                                  "loadstop https://example.org/two"}));
    EXPECT_EQ(backend->presentations().entries().size(), 1u);
}

TEST_F(Browser, ABurstOfOpensInOneTurnBuildsOneBrowser) {
    // Opens and closes as one script turn sends them: the last open is the browser; every open closed
    // before it ends with its exit, and no web view is built for them.
    for (int i = 0; i < 100; ++i) {
        const std::string callback = "InAppBrowser." + std::to_string(i + 1);
        ORVInvokedUrlCommand open(Json::array({"https://example.org/" + std::to_string(i), "_blank", ""}),
                                  callback, "InAppBrowser", "open");
        browser->open(open);
        if (i < 99) {
            browser->close(ORVInvokedUrlCommand(Json::array(), std::nullopt, "InAppBrowser", "close"));
        }
    }
    MainLoop::runUntilIdle();
    EXPECT_EQ(backend->webViews.size(), 1u);
    EXPECT_EQ(events("InAppBrowser.1"), (std::vector<std::string>{"", "exit"}));
    EXPECT_EQ(events("InAppBrowser.99"), (std::vector<std::string>{"", "exit"}));
    EXPECT_EQ(events("InAppBrowser.100"), std::vector<std::string>{""});
    ASSERT_TRUE(page());
    EXPECT_EQ(page()->loads.back().url->absoluteString(), "https://example.org/99");

    // Opens without closes: the last one takes the browser over, and what the page asks of the browser
    // in the same turn finds it.
    run("close", Json::array(), std::nullopt);
    ASSERT_FALSE(browser->browser());
    for (const char* url : {"https://example.org/x", "https://example.org/y"}) {
        browser->open(ORVInvokedUrlCommand(Json::array({url, "_blank", "hidden=yes"}), "InAppBrowser.200",
                                           "InAppBrowser", "open"));
    }
    browser->show(ORVInvokedUrlCommand(Json::array(), std::nullopt, "InAppBrowser", "show"));
    MainLoop::runUntilIdle();
    EXPECT_EQ(backend->webViews.size(), 2u);
    ASSERT_TRUE(page());
    EXPECT_EQ(page()->loads.back().url->absoluteString(), "https://example.org/y");
    EXPECT_EQ(backend->presentations().entries().size(), 1u);
}

TEST_F(Browser, AClosedBrowserGivesTheUserAgentLockBackAndLoadsNothing) {
    // Someone else holds the lock: the browser waits for it.
    std::int64_t held = 0;
    ORVUserAgentUtil::acquireLock([&](std::int64_t token) { held = token; });
    ASSERT_NE(held, 0);
    open("https://example.org/");
    EXPECT_TRUE(page()->loads.empty());
    auto web = page();
    run("close", Json::array(), std::nullopt);
    ORVUserAgentUtil::releaseLock(&held);
    EXPECT_TRUE(web->loads.empty());
    // The lock is free again.
    std::int64_t next = 0;
    ORVUserAgentUtil::acquireLock([&](std::int64_t token) { next = token; });
    EXPECT_NE(next, 0);
    ORVUserAgentUtil::releaseLock(&next);
}

TEST_F(Browser, NavigationsOfTheBrowsedPage) {
    open("https://example.org/");
    load("https://example.org/");
    auto web = page();
    struct Case {
        std::string url;
        bool newWindow;
        bool userGesture;
        bool mainFrame;
        bool allowed;
        std::string system;      // handed to the system
        std::string loadedHere;  // loaded in the same view instead
    };
    const std::vector<Case> cases = {
        {"https://example.org/next", false, true, false, true, "", ""},
        {"itms-apps://apps.example/app", false, true, false, false, "itms-apps://apps.example/app", ""},
        // A frame's navigation to the store that nobody started launches nothing.
        {"itms-apps://apps.example/frame", false, false, false, false, "", ""},
        {"https://example.org/popup", true, true, false, false, "", "https://example.org/popup"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        backend->openedUrls.clear();
        const std::size_t loadsBefore = web->loads.size();
        NavigationAction action{UrlRequest(*Url::parse(c.url)), NavigationType::LinkActivated, c.mainFrame,
                                c.userGesture, c.newWindow};
        EXPECT_EQ(web->offerNavigation(action), c.allowed);
        EXPECT_EQ(backend->openedUrls.empty() ? "" : backend->openedUrls.back().absoluteString(), c.system);
        EXPECT_EQ(web->loads.size() > loadsBefore ? web->loads.back().url->absoluteString() : "",
                  c.loadedHere);
    }
    EXPECT_FALSE(log.containsPart("beforeload"));
}

TEST_F(Browser, BeforeloadOffersEachTopLevelLoadToThePage) {
    open("https://example.org/start", "beforeload=yes");
    auto web = page();
    // The first load is offered, and stopped as it starts; the stop is not a failure to report.
    load("https://example.org/start");
    EXPECT_EQ(web->stops, 1);
    EXPECT_EQ(events(), (std::vector<std::string>{"", "beforeload https://example.org/start"}));
    // The page lets it load: loadstart, and the next top-level navigation is offered again.
    run("loadAfterBeforeload", Json::array({"https://example.org/start"}), std::nullopt);
    EXPECT_EQ(web->loads.back().url->absoluteString(), "https://example.org/start");
    load("https://example.org/start");
    load("https://example.org/second");
    EXPECT_EQ(events(), (std::vector<std::string>{
                            "", "beforeload https://example.org/start", "loadstart https://example.org/start",
                            "loadstop https://example.org/start", "beforeload https://example.org/second"}));
    run("loadAfterBeforeload", Json::array({"not a url"}), std::nullopt);
    EXPECT_TRUE(log.contains("loadAfterBeforeload called with nil argument, ignoring."));
}

TEST_F(Browser, BeforeloadModes) {
    struct Case {
        std::string features;
        std::string method;
        std::vector<std::string> events;
    };
    const std::vector<Case> cases = {
        // "get" leaves a form's POST alone.
        {"beforeload=get",
         "POST",
         {"", "loadstart https://example.org/form", "loadstop https://example.org/form"}},
        {"beforeload=get", "GET", {"", "beforeload https://example.org/form"}},
        // "no" reads as a boolean, which turns beforeload on like "yes".
        {"beforeload=no", "GET", {"", "beforeload https://example.org/form"}},
        // "GET" is not one of the modes: nothing is offered.
        {"beforeload=GET",
         "GET",
         {"", "loadstart https://example.org/form", "loadstop https://example.org/form"}},
        // "post" is not supported: every navigation says so, and loads.
        {"beforeload=post",
         "POST",
         {"", "loaderror https://example.org/form", "loadstart https://example.org/form",
          "loadstop https://example.org/form"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.features + " " + c.method);
        delegate->clear();
        open("https://example.org/form", c.features);
        auto web = page();
        NavigationAction action{UrlRequest(*Url::parse("https://example.org/form")),
                                NavigationType::FormSubmitted, true, true};
        action.httpMethod = c.method;
        // An offered navigation is stopped by its decision, before its request leaves.
        const bool offered = c.events.size() > 1 && c.events[1].starts_with("beforeload");
        EXPECT_EQ(web->offerNavigation(action), !offered);
        if (!offered)
            load("https://example.org/form");
        EXPECT_EQ(events(), c.events);
        if (c.features == "beforeload=post") {
            const auto error = delegate->results()[1].message.value();
            EXPECT_EQ(error.at("code"), "-1");
            EXPECT_EQ(error.at("message"), "beforeload doesn't yet support POST requests");
        }
        run("close", Json::array(), std::nullopt);
    }
}

TEST_F(Browser, ServerRedirectsStartTheirOwnLoad) {
    open("https://example.org/login");
    auto web = page();
    web->setUrl(Url::parse("https://example.org/login"));
    web->startProvisionalNavigation();
    web->redirectProvisionalNavigation(*Url::parse("https://app.example/callback?code=1"));
    web->finishNavigation();
    MainLoop::runUntilIdle();
    EXPECT_EQ(events(), (std::vector<std::string>{"", "loadstart https://example.org/login",
                                                  "loadstart https://app.example/callback?code=1",
                                                  "loadstop https://app.example/callback?code=1"}));
}

TEST_F(Browser, WebsiteDataIsRemovedBeforeThePageLoads) {
    backend->removalsComplete = false;
    open("https://example.org/", "cleardata=yes,clearsessioncache=yes");
    ASSERT_EQ(backend->websiteDataRemovals.size(), 1u);
    EXPECT_EQ(backend->websiteDataRemovals[0], std::vector<std::string>{"app://localhost"});
    EXPECT_EQ(backend->cookieRemovals, std::vector<bool>{true});
    EXPECT_TRUE(page()->loads.empty());  // waits for the removals

    backend->removalsComplete = true;
    backend->removalError = Error{EIO, "store is gone"};
    delegate->clear();
    run("close", Json::array(), std::nullopt);
    open("https://example.org/again", "clearcache=yes");
    EXPECT_EQ(backend->cookieRemovals, (std::vector<bool>{true, false}));
    // A removal that fails is logged, and the page loads all the same.
    EXPECT_TRUE(log.containsPart("Could not remove cookies: store is gone"));
    ASSERT_FALSE(page()->loads.empty());
    EXPECT_EQ(page()->loads.back().url->absoluteString(), "https://example.org/again");
}

}  // namespace
}  // namespace orv::test
