/*
 * Checks how ORVIntentAndNavigationFilter decides whether a URL loads in the web view, is handed
 * to another application or is refused. Most tests write allow-navigation and allow-intent
 * elements into config.xml, start a host and question the filter it loaded, then compare the URLs
 * the backend was given and the captured log. The decision comes from the two lists, navigation
 * first; whether an allowed intent is really opened also depends on the navigation type, the frame
 * and the user gesture.
 */
#include <gtest/gtest.h>

#include "OrvantaLib/Classes/Private/Plugins/ORVIntentAndNavigationFilter/ORVIntentAndNavigationFilter.hpp"
#include "Platform/Core/Errors.hpp"
#include "Platform/Core/Log.hpp"
#include "tests/support/HostFixture.hpp"

using namespace orv;
using namespace orv::test;

namespace {

// The registry is asked for the plugin by the ios-package value, not by the feature name, so the
// two may differ as they do here.
const char* const kFilterFeature = R"(<feature name="IntentAndNavigationFilter">
  <param name="ios-package" value="ORVIntentAndNavigationFilter"/><param name="onload" value="true"/>
</feature>)";

class NavigationFilterTest : public HostFixture {
  protected:
    void TearDown() override {
        host.reset();
        HostFixture::TearDown();
    }

    // A host whose config.xml holds `elements` and starts the filter; answers the filter.
    std::shared_ptr<ORVIntentAndNavigationFilter> startFilter(const std::string& elements) {
        writeConfig(std::string(kFilterFeature) + elements);
        host = makeHost();
        // A plugin that is absent or of another type gives null, which is why the callers assert
        // the result before using it.
        return std::dynamic_pointer_cast<ORVIntentAndNavigationFilter>(
            host->pluginRegistry()->pluginObject("ORVIntentAndNavigationFilter"));
    }

    std::shared_ptr<ORVViewController> host;
};

Url url(const std::string& text) {
    auto parsed = Url::parse(text);
    EXPECT_TRUE(parsed) << text;
    return parsed.value_or(*Url::parse("about:blank"));
}

}  // namespace

TEST_F(NavigationFilterTest, ReadsBothAllowListsAfterTheBuiltInFileEntry) {
    auto filter = startFilter(R"(
      <allow-navigation href="https://a.example/*"/>
      <allow-intent href="tel:*"/>
      <allow-navigation/>
      <platform name="ios"><allow-intent href="mailto:*"/></platform>)");
    ASSERT_TRUE(filter);
    EXPECT_EQ(filter->allowNavigations, (std::vector<std::string>{"file://", "https://a.example/*"}));
    EXPECT_EQ(filter->allowIntents, (std::vector<std::string>{"tel:*", "mailto:*"}));
    ASSERT_TRUE(filter->allowNavigationsWhitelist);
    ASSERT_TRUE(filter->allowIntentsWhitelist);
    EXPECT_EQ(filter->filterUrl(Url::fileUrl(bundlePath / "www/index.html")), ORVFilterDecisionNavigation);
    EXPECT_EQ(filter->filterUrl(url("mailto:me@example.org")), ORVFilterDecisionIntent);
}

TEST_F(NavigationFilterTest, TheDevelopmentServerOfTheRunIsAllowedForNavigation) {
    writeConfig(std::string(kFilterFeature) + R"(<allow-navigation href="https://a.example/*"/>)");
    host = makeHost(false);
    // The server is set before the view is asked for and the filter is fetched only afterwards, so
    // the lists compared below already contain the server's entry.
    host->useDevelopmentServer(url("http://127.0.0.1:5173/src/index.html?debug=1"));
    host->view();
    auto filter = std::dynamic_pointer_cast<ORVIntentAndNavigationFilter>(
        host->pluginRegistry()->pluginObject("ORVIntentAndNavigationFilter"));
    ASSERT_TRUE(filter);
    EXPECT_EQ(host->startPage(), "http://127.0.0.1:5173/src/index.html?debug=1");
    EXPECT_EQ(filter->allowNavigations,
              (std::vector<std::string>{"file://", "https://a.example/*", "http://127.0.0.1:5173/*"}));
    const struct {
        const char* url;
        ORVFilterDecision decision;
    } cases[] = {
        {"http://127.0.0.1:5173/src/index.html", ORVFilterDecisionNavigation},
        {"http://127.0.0.1:5173/", ORVFilterDecisionNavigation},
        {"http://127.0.0.1:5174/", ORVFilterDecisionNone},
        {"https://127.0.0.1:5173/", ORVFilterDecisionNone},
        {"https://a.example/page", ORVFilterDecisionNavigation},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_EQ(filter->filterUrl(url(c.url)), c.decision);
    }
}

TEST(NavigationFilterDecision, NavigationListFirstThenIntentsThenNone) {
    const struct {
        std::vector<std::string> navigations;
        std::vector<std::string> intents;
        const char* url;
        ORVFilterDecision decision;
    } cases[] = {
        // Only the built-in entry: every file URL loads, nothing else does.
        {{"file://"}, {}, "file:///opt/app/www/index.html", ORVFilterDecisionNavigation},
        {{"file://"}, {}, "https://example.org/", ORVFilterDecisionNone},
        // "*" lets everything load; intents never take effect.
        {{"file://", "*"}, {"tel:*"}, "tel:123", ORVFilterDecisionNavigation},
        {{"file://", "*"}, {"tel:*"}, "https://example.org/x", ORVFilterDecisionNavigation},
        // Allowed by both lists: loads.
        {{"file://", "https://a.example/*"},
         {"https://*/*"},
         "https://a.example/page",
         ORVFilterDecisionNavigation},
        {{"file://", "https://a.example/*"},
         {"https://*/*"},
         "https://b.example/page",
         ORVFilterDecisionIntent},
        {{"file://"}, {"tel:*"}, "tel:123", ORVFilterDecisionIntent},
        {{"file://"}, {"tel:*"}, "sms:123", ORVFilterDecisionNone},
    };
    for (const auto& c : cases) {
        const ORVWhitelist navigations(c.navigations);
        const ORVWhitelist intents(c.intents);
        // The intents are passed before the navigations, the reverse of the order in which they
        // are consulted. Both parameters have the same type, so the compiler would not notice a
        // swap.
        EXPECT_EQ(ORVIntentAndNavigationFilter::filterUrl(url(c.url), &intents, &navigations), c.decision)
            << c.url;
    }
    // Lists that were never built allow nothing.
    EXPECT_EQ(ORVIntentAndNavigationFilter::filterUrl(url("file:///x"), nullptr, nullptr),
              ORVFilterDecisionNone);
}

TEST_F(NavigationFilterTest, AnswersHandsOverAndLogsPerNavigationType) {
    auto filter =
        startFilter(R"(<allow-navigation href="https://a.example/*"/><allow-intent href="tel:*"/>)");
    ASSERT_TRUE(filter);
    // In the table below only the clicked link logs both messages. The form submission and the
    // top-level script navigation log just the internal one, even though the latter type can hand
    // over a URL that is on the intent list.
    const std::string rejectedInternal =
        "ERROR Internal navigation rejected - <allow-navigation> not set for url='https://evil.example/x'";
    const std::string rejectedExternal =
        "ERROR External navigation rejected - <allow-intent> not set for url='https://evil.example/x'";
    const struct {
        const char* url;
        NavigationType type;
        const char* mainDocument;  // null: not known
        bool answer;
        bool handedOver;
        std::vector<std::string> log;
    } cases[] = {
        {"https://a.example/page", NavigationType::LinkActivated, nullptr, true, false, {}},
        {"tel:123", NavigationType::LinkActivated, nullptr, false, true, {}},
        // A script setting the window's location is a top-level navigation of type "other".
        {"tel:123", NavigationType::Other, "tel:123", false, true, {}},
        // The same URL loaded by a frame: neither loaded nor handed over, and nothing said.
        {"tel:123", NavigationType::Other, "https://a.example/page", false, false, {}},
        {"tel:123", NavigationType::Other, nullptr, false, false, {}},
        {"tel:123", NavigationType::FormSubmitted, nullptr, false, false, {}},
        {"tel:123", NavigationType::BackForward, nullptr, false, false, {}},
        {"tel:123", NavigationType::Reload, nullptr, false, false, {}},
        {"https://evil.example/x",
         NavigationType::LinkActivated,
         nullptr,
         false,
         false,
         {rejectedInternal, rejectedExternal}},
        {"https://evil.example/x", NavigationType::FormSubmitted, nullptr, false, false, {rejectedInternal}},
        {"https://evil.example/x",
         NavigationType::Other,
         "https://evil.example/x",
         false,
         false,
         {rejectedInternal}},
    };
    for (const auto& c : cases) {
        // All rows share one backend; without this, a URL handed over by an earlier row would be
        // counted again.
        backend->openedUrls.clear();
        CapturedLog log;
        UrlRequest request(url(c.url));
        // For the type Other the main document decides: equal to the URL, it marks a top-level
        // navigation and tel:123 is handed over; different or unset, nothing is opened. The field
        // is set only when the row names a document, so that the unset case is really tested.
        if (c.mainDocument) {
            request.mainDocumentURL = url(c.mainDocument);
        }
        // Comparing with a filled optional also fails when the filter gives no answer, so it has
        // to decide each of these requests itself. A URL that is handed over is answered with
        // false, because the web view must not load it as well.
        EXPECT_EQ(filter->shouldOverrideLoadWithRequest(request, c.type), std::optional<bool>(c.answer))
            << c.url;
        if (c.handedOver) {
            // Fatal, because the next line reads the first element.
            ASSERT_EQ(backend->openedUrls.size(), 1u) << c.url;
            EXPECT_EQ(backend->openedUrls[0].absoluteString(), c.url);
        } else {
            EXPECT_TRUE(backend->openedUrls.empty()) << c.url << " " << static_cast<int>(c.type);
        }
        EXPECT_EQ(log.lines(), c.log) << c.url << " " << static_cast<int>(c.type);
    }
}

TEST_F(NavigationFilterTest, OnlyTheUserOrTheTopLevelDocumentOpensOtherApplications) {
    auto filter = startFilter(R"(<allow-navigation href="https://a.example/*"/><allow-intent href="tel:*"/>
      <allow-intent href="https://*/*"/>)");
    ASSERT_TRUE(filter);
    const std::string frameRefused =
        "ERROR External navigation rejected - a frame may open url='tel:123' only when the user asks";
    const struct {
        const char* url;
        NavigationType type;
        bool mainFrame;
        bool userGesture;
        const char* mainDocument;  // null: not known
        bool answer;
        bool handedOver;
        std::vector<std::string> log;
    } cases[] = {
        // Not known to be the top-level document's, nobody clicked: a frame's src, a script's own navigation.
        {"tel:123",
         NavigationType::Other,
         false,
         false,
         "https://a.example/page",
         false,
         false,
         {frameRefused}},
        {"tel:123", NavigationType::Other, false, false, nullptr, false, false, {frameRefused}},
        {"tel:123", NavigationType::LinkActivated, false, false, nullptr, false, false, {frameRefused}},
        {"https://b.example/",
         NavigationType::LinkActivated,
         false,
         false,
         nullptr,
         false,
         false,
         {"ERROR External navigation rejected - a frame may open url='https://b.example/' only when the user "
          "asks"}},
        // Started by the user, in whichever frame.
        {"tel:123", NavigationType::LinkActivated, false, true, nullptr, false, true, {}},
        {"tel:123", NavigationType::Other, false, true, "https://a.example/page", false, true, {}},
        {"https://b.example/", NavigationType::LinkActivated, false, true, nullptr, false, true, {}},
        // The top-level document's own navigations follow the navigation type.
        {"tel:123", NavigationType::Other, true, false, nullptr, false, true, {}},
        {"tel:123", NavigationType::LinkActivated, true, false, nullptr, false, true, {}},
        // A user gesture does not make a form submission or a reload an intent.
        {"tel:123", NavigationType::FormSubmitted, false, true, nullptr, false, false, {}},
        {"tel:123", NavigationType::Reload, true, true, nullptr, false, false, {}},
        // Loads in the web view are not affected by where they come from.
        {"https://a.example/x", NavigationType::Other, false, false, nullptr, true, false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.url) + " type " + std::to_string(static_cast<int>(c.type)) + " main " +
                     std::to_string(c.mainFrame) + " gesture " + std::to_string(c.userGesture));
        backend->openedUrls.clear();
        CapturedLog log;
        // The two neighbouring flags are set by position, main frame first. Swapping them in a row
        // still compiles but tests something else.
        NavigationAction action{UrlRequest(url(c.url)), c.type, c.mainFrame, c.userGesture};
        // Leaves the field unset when the row names no document and the action is not the main
        // frame's; this is the unknown case the rows mark with null.
        if (c.mainDocument) {
            action.request.mainDocumentURL = url(c.mainDocument);
        } else if (c.mainFrame) {
            action.request.mainDocumentURL = action.request.url;  // as the engine hands it over
        }
        EXPECT_EQ(filter->shouldOverrideLoadWithNavigationAction(action), std::optional<bool>(c.answer));
        // Collects the opened URLs as text so that one comparison covers both the right URL and
        // the absence of a second one, and a failure prints them.
        std::vector<std::string> opened;
        for (const auto& u : backend->openedUrls) {
            opened.push_back(u.absoluteString());
        }
        EXPECT_EQ(opened, c.handedOver ? std::vector<std::string>{c.url} : std::vector<std::string>{});
        EXPECT_EQ(log.lines(), c.log);
    }
}

TEST_F(NavigationFilterTest, WithoutItsHostItDecidesNothingButRefusal) {
    auto filter = std::make_shared<ORVIntentAndNavigationFilter>();
    filter->pluginInitialize();  // no view controller: no configuration to read
    EXPECT_FALSE(filter->allowNavigationsWhitelist);
    CapturedLog log;
    EXPECT_EQ(filter->filterUrl(Url::fileUrl("/opt/app/www/index.html")), ORVFilterDecisionNone);
    // A form submission is a type the tables above do not hand over, so the refusal to expect is
    // the internal one.
    EXPECT_EQ(filter->shouldOverrideLoadWithRequest(UrlRequest(url("tel:1")), NavigationType::FormSubmitted),
              std::optional<bool>(false));
    EXPECT_TRUE(
        log.contains("ERROR Internal navigation rejected - <allow-navigation> not set for url='tel:1'"));
}

TEST(NavigationFilterParse, AMalformedDocumentStopsStartUp) {
    ORVIntentAndNavigationFilter filter;
    CapturedLog log;
    try {
        filter.parseErrorOccurred(XmlError{12, 5, "mismatched tag"});
        // Reached only when the call returns normally. An exception of another type passes the
        // handler below and fails the test as well.
        FAIL() << "no error";
    } catch (const StartupError& error) {
        // The text holds the position only; the parser's own message, "mismatched tag", is not
        // part of it.
        EXPECT_STREQ(error.what(), "config.xml parse error line 12 col 5");
    }
    // Compares only a part of the line, leaving open what follows the last colon.
    EXPECT_TRUE(log.containsPart(
        "-[ORVIntentAndNavigationFilter parser:parseErrorOccurred:], "
        "OrvantaLib/Classes/Private/Plugins/ORVIntentAndNavigationFilter/ORVIntentAndNavigationFilter:"));
    EXPECT_TRUE(log.contains("config.xml parse error line 12 col 5"));
}
