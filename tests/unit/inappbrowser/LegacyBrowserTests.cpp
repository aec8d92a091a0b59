// The legacy browser: the browsed page answers and posts through "lumo-iab" frame loads, which are
// never loaded; closing ends the browser at once; the user agent goes back only under a held lock.

#include "Plugins/orvanta-plugin-inappbrowser/ORVInAppBrowser.hpp"
#include "tests/unit/inappbrowser/BrowserFixture.hpp"

namespace orv::test {
namespace {

// Drives the legacy browser from the page's side: a test opens a browser, offers navigations to
// its web view, and reads the decision together with the results the delegate recorded. Bridge
// URLs need the open browser's secret, so they are built after opening and are of no use to the
// next browser. Commands wait under their callback id until an answer for that id arrives, while
// messages and page events go to the callback of open. The remaining tests cover the scripts an
// injection evaluates, the order of events on closing, the user agent, cookies, and the way in
// through the service.
class LegacyBrowser : public LegacyBrowserFixture {
  protected:
    // `url` as the frame bridge's installer asks for it: with the open browser's secret.
    std::string bridged(const std::string& url) const { return url + "?" + browser->frameBridgeToken(); }
    // Offers a navigation of the browsed page (a frame's, unless `mainFrame`); answers its decision.
    bool offer(const std::string& url, bool mainFrame = false, const std::string& method = "GET") {
        auto parsed = Url::parse(url);
        EXPECT_TRUE(parsed) << url;
        NavigationAction action{UrlRequest(*parsed, 60, page()->url())};
        action.mainFrame = mainFrame;
        action.httpMethod = method;
        // The decision comes back from the call itself, while results may follow on the main loop;
        // running it until idle lets callers read them right after.
        const bool allowed = page()->offerNavigation(action);
        MainLoop::runUntilIdle();
        return allowed;
    }
};

TEST_F(LegacyBrowser, FrameBridgeLoadsAreTakenAndNeverLoaded) {
    // One navigation and its expected outcome. An absent answer means that nothing may be sent to
    // InAppBrowser.5, and an absent answerMessage that the message is not compared.
    struct Case {
        const char* name;
        std::string features;
        std::string url;
        bool mainFrame;
        bool allowed;
        std::vector<std::string> events;  // on the callback of open
        std::optional<int> answer;        // status sent to InAppBrowser.5
        std::optional<Json> answerMessage;
        bool withSecret = true;  // a "lumo-iab" URL carries the browser's secret
    };
    // The host of a bridge URL picks the receiver and the path holds percent-encoded JSON:
    // %5B2%2C%22a%26b%22%5D is [2,"a&b"]. A missing path counts as an empty array, and JSON other
    // than an array, such as %7B%7D for {}, is answered with an error status. Bridge URLs are
    // refused in every case, even when nothing is delivered, so the frame never navigates.
    const std::vector<Case> cases = {
        {"answer with data",
         "",
         "lumo-iab://InAppBrowser.5/%5B2%2C%22a%26b%22%5D",
         false,
         false,
         {},
         ORVCommandStatus_OK,
         Json::array({2, "a&b"})},
        {"answer without data",
         "",
         "lumo-iab://InAppBrowser.5",
         false,
         false,
         {},
         ORVCommandStatus_OK,
         Json::array()},
        {"answer that is not an array",
         "",
         "lumo-iab://InAppBrowser.5/%7B%7D",
         false,
         false,
         {},
         ORVCommandStatus_JSON_EXCEPTION,
         std::nullopt},
        {"answer for a command that waits for none",
         "",
         "lumo-iab://InAppBrowser.6/%5B1%5D",
         false,
         false,
         {},
         std::nullopt,
         std::nullopt},
        {"message",
         "",
         "lumo-iab://message/%7B%22a%22%3A1%7D",
         false,
         false,
         {"message"},
         std::nullopt,
         std::nullopt},
        {"message as the top-level document",
         "",
         "lumo-iab://message/%5B1%5D",
         true,
         false,
         {"message"},
         std::nullopt,
         std::nullopt},
        {"message with beforeload=post",
         "beforeload=post",
         "lumo-iab://message/%5B1%5D",
         false,
         false,
         {"message"},
         std::nullopt,
         std::nullopt},
        {"message with beforeload=yes",
         "beforeload=yes",
         "lumo-iab://message/%5B1%5D",
         true,
         false,
         {"message"},
         std::nullopt,
         std::nullopt},
        {"other host", "", "lumo-iab://elsewhere/%5B1%5D", true, false, {}, std::nullopt, std::nullopt},
        // A frame of another origin cannot know the secret.
        {"message without the secret",
         "",
         "lumo-iab://message/%5B1%5D",
         false,
         false,
         {},
         std::nullopt,
         std::nullopt,
         false},
        {"message with another secret",
         "",
         "lumo-iab://message/%5B1%5D?0123456789abcdef0123456789abcdef",
         true,
         false,
         {},
         std::nullopt,
         std::nullopt,
         false},
        {"answer without the secret",
         "",
         "lumo-iab://InAppBrowser.5/%5B1%5D",
         false,
         false,
         {},
         std::nullopt,
         std::nullopt,
         false},
        {"a frame's page", "", "https://example.org/frame.html", false, true, {}, std::nullopt, std::nullopt},
        {"a top-level page",
         "",
         "https://example.org/next.html",
         true,
         true,
         {"loadstart https://example.org/next.html"},
         std::nullopt,
         std::nullopt},
        {"a top-level page offered to beforeload",
         "beforeload=yes",
         "https://example.org/next.html",
         true,
         false,
         {"beforeload https://example.org/next.html"},
         std::nullopt,
         std::nullopt},
        {"a frame's page with beforeload=post",
         "beforeload=post",
         "https://example.org/frame.html",
         false,
         true,
         {"loaderror https://example.org/frame.html"},
         std::nullopt,
         std::nullopt},
        {"a frame's scheme nothing loads", "", "foo://bar", false, false, {}, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        open("https://example.org/", c.features);
        load("https://example.org/");
        // With beforeload=yes a top-level page is refused and reported first, so the page is
        // released by this command and loaded again. The other cases go through the same steps, to
        // keep one set-up for all.
        run("loadAfterBeforeload", Json::array({"https://example.org/"}), std::nullopt);
        load("https://example.org/");
        // Leaves InAppBrowser.5 waiting for an answer. InAppBrowser.6 is never used for a command,
        // which is why an answer addressed to it goes nowhere.
        run("injectScriptCode", Json::array({"1+1"}), "InAppBrowser.5");
        // Drops what opening and loading sent, so that only the effects of the offered navigation
        // are compared.
        delegate->clear();
        // Only bridge URLs get the secret: withSecret is also true for the https and foo cases,
        // whose URLs must stay as written. The case with another secret already carries its own
        // and turns the flag off.
        const std::string url = c.withSecret && c.url.starts_with("lumo-iab:") ? bridged(c.url) : c.url;
        EXPECT_EQ(offer(url, c.mainFrame), c.allowed);
        std::vector<std::string> sent = events();
        EXPECT_EQ(sent, c.events);
        const auto answers = delegate->results();
        const auto answer = std::find_if(answers.begin(), answers.end(), [](const SentResult& r) {
            return r.callbackId == "InAppBrowser.5";
        });
        // Has to stop the test on a mismatch, because the iterator is dereferenced below whenever
        // an answer is expected.
        ASSERT_EQ(answer != answers.end(), c.answer.has_value());
        if (c.answer) {
            EXPECT_EQ(answer->status, *c.answer);
            // An answer is the last result for its command, so the callback is not kept, unlike
            // the callback of open.
            EXPECT_FALSE(answer->keepCallback);
            if (c.answerMessage) {
                EXPECT_EQ(answer->message, c.answerMessage);
            }
            // Each answer is taken once.
            delegate->clear();
            // The same URL with the right secret is still refused, but no longer sends anything.
            // This holds for the error answer too: a malformed answer also uses up the waiting
            // command.
            EXPECT_FALSE(offer(url, c.mainFrame));
            EXPECT_TRUE(delegate->results().empty());
        }
        // Ends this browser so that the next case opens its own, with its own options and secret.
        run("close", Json::array(), std::nullopt);
    }
}

TEST_F(LegacyBrowser, MessagesCarryTheDecodedValue) {
    open("https://example.org/");
    delegate->clear();
    // The path decodes to {"text":"a+b=c"}. It must be decoded once only and not as form data, or
    // the plus sign from %2B would turn into a space.
    EXPECT_FALSE(offer(bridged("lumo-iab://message/%7B%22text%22%3A%22a%2Bb%3Dc%22%7D")));
    const auto results = delegate->results();
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].message, (Json{{"type", "message"}, {"data", {{"text", "a+b=c"}}}}));
    // The callback of open has to stay alive for later messages and events.
    EXPECT_TRUE(results[0].keepCallback);
}

TEST_F(LegacyBrowser, InjectionInstallsTheFrameBridgeAndFillsTheWrapper) {
    open("https://example.org/");
    load("https://example.org/");
    struct Case {
        std::string action;
        std::optional<std::string> callback;
        std::string expected;
    };
    // The source holds quotes and a "%@" of its own, to show that it reaches the wrapper as quoted
    // JSON text and that its "%@" is left alone.
    const std::string source = "f('%@')";
    const std::string quoted = Json(source).dump();
    // With a callback the wrapper ends by pointing the bridge frame at that callback's id, for
    // code with the result in an array and for a file once it has loaded. Without one, code is
    // evaluated exactly as given.
    const std::vector<Case> cases = {
        {"injectScriptCode", "InAppBrowser.5",
         "_orvIframeBridge.src='lumo-iab://InAppBrowser.5/'+encodeURIComponent(JSON.stringify([eval(" +
             quoted + ")]));"},
        {"injectScriptFile", "InAppBrowser6",
         "(function(d) { var c = d.createElement('script'); c.src = " + quoted +
             "; c.onload = function() { _orvIframeBridge.src='lumo-iab://InAppBrowser6'; }; "
             "d.body.appendChild(c); })(document)"},
        {"injectStyleFile", std::nullopt,
         "(function(d) { var c = d.createElement('link'); c.rel='stylesheet', c.type='text/css'; c.href = " +
             quoted + "; d.body.appendChild(c); })(document)"},
        {"injectScriptCode", std::nullopt, source},
    };
    // Reuses the hidden frame if the page already has it, so repeated injections do not pile up
    // frames. It also defines the postMessage entry that pages call, and sends its text through
    // the frame.
    const std::string bridge =
        "(function(d){var e = _orvIframeBridge=d.getElementById('_orvIframeBridge'); if(!_orvIframeBridge) "
        "{e = "
        "_orvIframeBridge = d.createElement('iframe'); e.id='_orvIframeBridge'; e.style.display='none'; "
        "d.body.appendChild(e);}window.webkit={messageHandlers:{orvanta_iab:{postMessage:function(message){_"
        "orvIframeBridge.src='lumo-iab://message/'+encodeURIComponent(message);}}}}})(document)";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.action + " " + c.callback.value_or("-"));
        // Cleared for each case, so that the three indexes below belong to this command alone.
        page()->evaluations.clear();
        run(c.action, Json::array({source}), c.callback);
        // The order matters: the first script creates the frame, the second makes its loads carry
        // the secret, and the command comes last because its wrapper sets the frame's address
        // without any secret.
        ASSERT_EQ(page()->evaluations.size(), 3u);
        EXPECT_EQ(page()->evaluations[0], bridge);
        EXPECT_EQ(page()->evaluations[1], ORVUIInAppBrowser::frameBridgeLoads(browser->frameBridgeToken()));
        EXPECT_EQ(page()->evaluations[2], c.expected);
    }
    // The legacy web view has no script message channel.
    EXPECT_TRUE(page()->configuration().scriptMessageHandlers.empty());

    // The loads of the bridge frame carry the browser's secret, 128 random bits, new for each browser.
    const std::string secret = browser->frameBridgeToken();
    // Each hexadecimal digit stands for 4 bits, so 32 of them make the 128.
    EXPECT_EQ(secret.size(), 32u);
    EXPECT_EQ(secret.find_first_not_of("0123456789abcdef"), std::string::npos);
    // The secret is appended to the address as its query, the form in which bridged() builds its
    // URLs.
    EXPECT_NE(ORVUIInAppBrowser::frameBridgeLoads(secret).find("f.src=u+'?" + secret + "'"),
              std::string::npos);
    run("close", Json::array(), std::nullopt);
    open("https://example.org/");
    EXPECT_NE(browser->frameBridgeToken(), secret);
}

TEST_F(LegacyBrowser, ClosingEndsTheBrowserAtOnceShownOrHidden) {
    for (const bool hidden : {true, false}) {
        SCOPED_TRACE(hidden ? "hidden" : "shown");
        // Without this the second round would also count the exit of the first.
        delegate->clear();
        open("https://example.org/", hidden ? "hidden=yes" : "");
        auto controller = browser->browser();
        ASSERT_TRUE(controller);
        // The close button: the exit comes before anything runs on the main loop (the dismissal).
        controller->close();
        EXPECT_EQ(events().back(), "exit");
        // The browser is already gone here although the main loop has not run, so a new one need
        // not wait for the dismissal.
        EXPECT_FALSE(browser->browser());
        // A shown browser is still on screen then: its dismissal follows the exit.
        EXPECT_EQ(backend->presentations().entries().size(), hidden ? 0u : 1u);
        MainLoop::runUntilIdle();
        EXPECT_TRUE(backend->presentations().entries().empty());
        const auto sent = events();
        // The dismissal that ends later must not report a second exit.
        EXPECT_EQ(std::count(sent.begin(), sent.end(), "exit"), 1);
    }
}

TEST_F(LegacyBrowser, AnEmptyPageGetsThePreviousUserAgentBackOnlyUnderTheLock) {
    delegate->userAgentValue = "Application Agent";
    open("https://example.org/", "hidden=yes");
    auto web = page();
    // Answers only the script that asks whether the page has no body, which makes the page count
    // as empty; other scripts get no value.
    web->setResponder([](const std::string& script) -> std::optional<Json> {
        return script == "document.body==null" ? std::optional<Json>(Json(true)) : std::nullopt;
    });
    // Puts a different agent in place after opening, so that the value read below can only come
    // from the load that follows.
    defaults()->registerDefaults(Json{{"UserAgent", "Browser Agent"}});
    load("https://example.org/");
    EXPECT_EQ(defaults()->stringForKey("UserAgent"), "Application Agent");

    // A finish after close (the lock given back) changes nothing, and does not break the lock.
    defaults()->registerDefaults(Json{{"UserAgent", "Browser Agent"}});
    auto controller = browser->browser();
    run("close", Json::array(), std::nullopt);
    // The web view was taken before the close, so a late finish can still be raised on the closed
    // browser's own page.
    web->startProvisionalNavigation();
    web->finishNavigation();
    MainLoop::runUntilIdle();
    EXPECT_EQ(defaults()->stringForKey("UserAgent"), "Browser Agent");
}

TEST_F(LegacyBrowser, CookieRemovalsAndTheSystemHandOff) {
    open("https://example.org/", "clearcache=yes,clearsessioncache=yes");
    // Both options act while the browser opens, in this order and once each.
    EXPECT_EQ(backend->cookieRemovals, (std::vector<bool>{false, true}));
    ASSERT_TRUE(browser->browser());
    delegate->clear();
    // A store link the user follows goes to the system, never to the application page's open-URL handler.
    int handled = 0;
    auto owner = std::make_shared<int>(0);
    NotificationCenter::defaultCenter().addObserver(owner, ORVPluginHandleOpenURLNotification,
                                                    [&](const Notification&) { ++handled; });
    // Refused for the web view and handed to the system with its address unchanged. The counter
    // shows that the open-URL notification was not posted on the way.
    EXPECT_FALSE(offer("itms-apps://apps.example/app", true));
    ASSERT_EQ(backend->openedUrls.size(), 1u);
    EXPECT_EQ(backend->openedUrls[0].absoluteString(), "itms-apps://apps.example/app");
    EXPECT_EQ(handled, 0);
}

TEST_F(LegacyBrowser, TheServiceOpensTheLegacyBrowserWhenAskedWithoutWebKit) {
    // The service finds the legacy plugin under this lower-case name, so the fixture's own
    // instance is the one that opens and can be examined.
    delegate->instances["orvuiinappbrowser"] = browser;
    // The cast is unchecked and relies on the name asking for exactly this class.
    auto service = std::static_pointer_cast<ORVInAppBrowser>(plugin("ORVInAppBrowser"));
    ASSERT_TRUE(runAction(*service, "open",
                          Json::array({"https://example.org/", "_blank", "usewkwebview=no"}),
                          std::string(kOpen)));
    MainLoop::runUntilIdle();
    // The choice made at open stays with the service, and the close below goes to the legacy
    // browser because of it.
    EXPECT_FALSE(service->usewkwebview);
    EXPECT_TRUE(browser->browser());
    ASSERT_TRUE(runAction(*service, "close", Json::array(), "InAppBrowser.2"));
    // Checked without running the main loop, since a legacy browser ends within the close call,
    // through the service as well.
    EXPECT_FALSE(browser->browser());
    delegate->instances.clear();
}

}  // namespace
}  // namespace orv::test
