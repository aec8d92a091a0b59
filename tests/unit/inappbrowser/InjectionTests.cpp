// Scripts and styles injected into the browsed page, and what the browsed page may post back.

#include "tests/unit/inappbrowser/BrowserFixture.hpp"

namespace orv::test {
namespace {

// Every test here starts with a shown browser whose page has finished loading, reached through the
// base fixture's open and load, and with an empty list of results.
class Injection : public BrowserFixture {
  protected:
    void SetUp() override {
        BrowserFixture::SetUp();
        open("https://example.org/");
        load("https://example.org/");
        // Drops the answer to open and the loadstart and loadstop events, so that a test counts
        // only the results it causes itself.
        delegate->clear();
    }

    // Plays the browsed page sending `body` to the browser's message handler, then drains the main
    // loop so that results can be checked on return. It needs an open browser, since page() is
    // null without one; a failed ASSERT leaves only this helper, not the calling test.
    void post(const Json& body) {
        ASSERT_TRUE(page()->postScriptMessage("orvanta_iab", body));
        MainLoop::runUntilIdle();
    }
};

TEST_F(Injection, WrappersCarryTheCallbackAndTheSourceLiterally) {
    struct Case {
        std::string action;
        std::optional<std::string> callback;
        std::string expected;  // the script evaluated after the bridge installer
    };
    // Both kinds of quotes, a newline and format-like marks: a wrapper that pasted the source in
    // raw, or used it as a template, would change it.
    const std::string source = "a('%@', \"%ID\")\n";
    // The JSON text doubles as a script string literal: the quotes around %ID become \" and the
    // newline becomes \n, so the source cannot end the literal early.
    const std::string quoted = Json(source).dump();
    const std::vector<Case> cases = {
        {"injectScriptCode", "InAppBrowser.7",
         "_orvMessageHandler('InAppBrowser.7',JSON.stringify([eval(" + quoted + ")]));"},
        {"injectScriptCode", std::nullopt, source},
        // An id that does not have the form of the page's callbacks never goes into a script.
        {"injectScriptCode", "x');alert(1);('", source},
        {"injectStyleCode", std::nullopt,
         "(function(d) { var c = d.createElement('style'); c.innerHTML = " + quoted +
             "; d.body.appendChild(c); })(document)"},
        {"injectScriptFile", "InAppBrowser8",
         "(function(d) { var c = d.createElement('script'); c.src = " + quoted +
             "; c.onload = function() { _orvMessageHandler('InAppBrowser8'); }; d.body.appendChild(c); "
             "})(document)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.action + " " + c.callback.value_or("-"));
        // Each injection evaluates two scripts, the bridge installer and then the wrapper, so
        // clearing here makes indexes 0 and 1 belong to this case.
        page()->evaluations.clear();
        run(c.action, Json::array({source}), c.callback);
        ASSERT_EQ(page()->evaluations.size(), 2u);
        EXPECT_NE(page()->evaluations[0].find("_orvMessageHandler = function(id,d)"), std::string::npos);
        EXPECT_EQ(page()->evaluations[1], c.expected);
    }
}

TEST_F(Injection, OnlyPendingInjectionsAreAnsweredAndEachOnce) {
    run("injectScriptCode", Json::array({"1+1"}), "InAppBrowser.5");
    // A forged id, and the id of open (whose end would close the page's event stream), are ignored.
    post(Json{{"id", "InAppBrowser.6"}, {"d", "[3]"}});
    // kOpen is a live callback, but no injection is waiting on it.
    post(Json{{"id", kOpen}, {"d", "[3]"}});
    EXPECT_TRUE(delegate->results().empty());
    post(Json{{"id", "InAppBrowser.5"}, {"d", "[2]"}});
    // The first answer used up the id, so [4] goes nowhere and the single result stays [2].
    post(Json{{"id", "InAppBrowser.5"}, {"d", "[4]"}});
    const auto results = delegate->results();
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].callbackId, "InAppBrowser.5");
    EXPECT_EQ(results[0].status, ORVCommandStatus_OK);
    EXPECT_EQ(results[0].message, Json::array({2}));
    EXPECT_FALSE(results[0].keepCallback);
}

TEST_F(Injection, AnswersAndMessagesOfTheBrowsedPage) {
    // With `status` set, the injection is answered; with `message` alone, an event goes to the
    // callback of open; with neither, nothing is sent.
    struct Case {
        const char* name;
        Json body;
        std::optional<int> status;  // of the inject answer
        std::optional<Json> message;
    };
    const std::vector<Case> cases = {
        {"answer without data", Json{{"id", "InAppBrowser.9"}}, ORVCommandStatus_OK, Json::array()},
        {"answer that is not an array", Json{{"id", "InAppBrowser.9"}, {"d", "{\"a\":1}"}},
         ORVCommandStatus_JSON_EXCEPTION, std::nullopt},
        {"answer that is not JSON", Json{{"id", "InAppBrowser.9"}, {"d", "[1,"}},
         ORVCommandStatus_JSON_EXCEPTION, std::nullopt},
        {"message object", Json("{\"kind\":\"done\"}"), std::nullopt,
         Json{{"type", "message"}, {"data", {{"kind", "done"}}}}},
        {"message array", Json("[1,2]"), std::nullopt, Json{{"type", "message"}, {"data", {1, 2}}}},
        {"bare JSON string", Json("\"hello\""), std::nullopt, std::nullopt},
        {"not JSON", Json("hello"), std::nullopt, std::nullopt},
        {"a number", Json(5), std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        delegate->clear();
        // An injection is pending in the message cases too, which shows that a message does not
        // answer it.
        run("injectScriptFile", Json::array({"https://example.org/a.js"}), "InAppBrowser.9");
        post(c.body);
        const auto results = delegate->results();
        if (c.status) {
            ASSERT_EQ(results.size(), 1u);
            EXPECT_EQ(results[0].callbackId, "InAppBrowser.9");
            EXPECT_EQ(results[0].status, *c.status);
            if (c.message) {
                EXPECT_EQ(results[0].message, c.message);
            }
        } else if (c.message) {
            ASSERT_EQ(results.size(), 1u);
            EXPECT_EQ(results[0].callbackId, kOpen);
            EXPECT_EQ(results[0].message, c.message);
            EXPECT_TRUE(results[0].keepCallback);
        } else {
            EXPECT_TRUE(results.empty());
        }
        // Leave nothing pending for the next case.
        post(Json{{"id", "InAppBrowser.9"}});
    }
}

TEST_F(Injection, NothingIsInjectedIntoAClosedBrowserAndExitForgetsPendingAnswers) {
    run("injectScriptCode", Json::array({"1"}), "InAppBrowser.3");
    // Kept because page() returns null once the browser is closed; for the same reason the late
    // answer below is posted on `web` directly.
    auto web = page();
    run("close", Json::array(), std::nullopt);
    delegate->clear();
    web->postScriptMessage("orvanta_iab", Json{{"id", "InAppBrowser.3"}, {"d", "[1]"}});
    MainLoop::runUntilIdle();
    EXPECT_TRUE(delegate->results().empty());
    // With no browser open, the injection is dropped without even an error, although it has a
    // callback.
    run("injectScriptCode", Json::array({"1"}), "InAppBrowser.4");
    EXPECT_TRUE(delegate->results().empty());
    // A source that is not text is answered when there is a callback.
    open("https://example.org/");
    delegate->clear();
    run("injectStyleCode", Json::array({5}), "InAppBrowser.5");
    auto answer = delegate->waitForResult("InAppBrowser.5");
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, ORVCommandStatus_ERROR);
}

}  // namespace
}  // namespace orv::test
