/*
 * Feeds hand-made navigation decisions and load events to a tracker and checks what reaches the
 * delegate behind it. A page and its frames report their starts and finishes on the same channel,
 * so the tracker counts loads and passes on one start and one finish per page. A decision must
 * come first: it arms the tracker, and a start while idle is otherwise dropped. Most tests play
 * named events through one helper and then compare the recorded events with the tracker's state
 * and load count.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Platform/Core/Log.hpp"
#include "Plugins/orvanta-plugin-uiwebview-engine/ORVUIWebViewDelegate.hpp"

using namespace orv;

namespace {

// The inner delegate: records what the tracker passes on ("start", "finish", "fail:<domain>:<code>").
class RecordingLoadDelegate : public ORVUIWebViewLoadDelegate {
  public:
    // The URL is recorded before answering, so a refused navigation shows up in the list as well.
    bool shouldStartLoadWithRequest(const NavigationAction& action) override {
        decisions.push_back(action.request.url.absoluteString());
        return answer;
    }
    void webViewDidStartLoad() override { events.push_back("start"); }
    void webViewDidFinishLoad() override { events.push_back("finish"); }
    void didFailLoadWithError(const ORVLoadError& error) override {
        events.push_back("fail:" + error.domain + ":" + std::to_string(error.code));
    }
    // What the recorder replies to each decision. It starts as true because play() expects its
    // navigations to be allowed.
    bool answer = true;
    std::vector<std::string> decisions;
    std::vector<std::string> events;
};

// The text must be a valid URL, as the parse result is dereferenced without a check.
Url url(const std::string& text) {
    return *Url::parse(text);
}

const std::string kPage = "file:///app/www/index.html";
const std::string kOther = "file:///app/www/other.html";

// A decision of the top-level document for `target`, on a view that shows `current` (its location is
// `location`, the current URL when empty).
ORVLoadDecision topLevel(const std::string& target, const std::string& current = "",
                         const std::string& location = "") {
    ORVLoadDecision decision{NavigationAction{UrlRequest(url(target))}, true, std::nullopt, std::nullopt};
    // With no current URL both optionals stay empty, which is how a blank view is described. The
    // location is given separately so that a case can have a page whose address has gained a
    // fragment while its current URL has not.
    if (!current.empty()) {
        decision.currentURL = url(current);
        decision.location = url(location.empty() ? current : location);
    }
    return decision;
}

ORVLoadDecision frame(const std::string& target) {
    // The page is named as the main document of the request, and both current URL and location are
    // that page. Only the target differs, so the decision is recognisable as a frame's.
    ORVLoadDecision decision{NavigationAction{UrlRequest(url(target), 60, url(kPage))}, false, url(kPage),
                             url(kPage)};
    decision.action.mainFrame = false;
    return decision;
}

// One event the web view reports. "decide" is a top-level navigation to kPage from a blank view,
// "navigate" one to kOther from kPage, "start", "finish", "fail" (a failure that is not a
// cancellation) and "cancel" (code -999).
void play(ORVUIWebViewDelegate& tracker, const std::string& event) {
    if (event == "decide") {
        EXPECT_TRUE(tracker.shouldStartLoad(topLevel(kPage)));
    } else if (event == "navigate") {
        EXPECT_TRUE(tracker.shouldStartLoad(topLevel(kOther, kPage)));
    } else if (event == "start") {
        tracker.webViewDidStartLoad();
    } else if (event == "finish") {
        tracker.webViewDidFinishLoad();
    } else if (event == "fail") {
        tracker.didFailLoadWithError(ORVLoadError{kORVWebKitErrorDomain, -1100, "not found"});
    } else if (event == "cancel") {
        tracker.didFailLoadWithError(
            ORVLoadError{kORVWebKitErrorDomain, kORVLoadCancelledErrorCode, "cancelled"});
    } else {
        // FAIL() returns from this function only, and needs it to return void. The calling test
        // carries on with its next event and is still marked as failed.
        FAIL() << "unknown event " << event;
    }
}

struct LoadCase {
    const char* name;
    std::vector<std::string> played;
    std::vector<std::string> forwarded;
    // Compared as plain numbers: 0 is idle, 1 waits for the page's start, 2 waits for the loads to
    // finish, and 5 is what a cancellation leaves behind.
    std::int64_t state;
    // It is -1 until a page navigation is allowed and 0 from then on. Starts raise it, finishes
    // and failures lower it, and it is back at 0 when the page is done.
    std::int64_t loadCount;
};

// Spelled as the recording delegate writes a failure, domain and code included, so that the
// expected lists can be compared with its events directly.
const std::string kFail = std::string("fail:") + kORVWebKitErrorDomain + ":-1100";
const std::string kCancel = std::string("fail:") + kORVWebKitErrorDomain + ":-999";

}  // namespace

TEST(LoadTracker, PassesOnOneStartAndOneFinishPerPage) {
    // With one failing frame the count goes 0 on the decision, 1 and 2 on the starts, 1 on the
    // failure and 0 on the finish. Only the change from 0 to 1 passes on a start and only the
    // return to 0 passes on the end, so the frame's failure stays hidden. If the last load fails
    // instead, the failure is passed on in place of the finish. After a cancellation, finishes and
    // failures are dropped until a new start or navigation.
    const std::vector<LoadCase> cases = {
        {"a page without frames", {"decide", "start", "finish"}, {"start", "finish"}, 0, 0},
        {"a page with one frame",
         {"decide", "start", "start", "finish", "finish"},
         {"start", "finish"},
         0,
         0},
        {"frames that end after the page's own load",
         {"decide", "start", "start", "start", "finish", "finish", "finish"},
         {"start", "finish"},
         0,
         0},
        {"a second page after the first has finished: its own start and finish",
         {"decide", "start", "finish", "navigate", "start", "start", "finish", "finish"},
         {"start", "finish", "start", "finish"},
         0,
         0},
        {"a failing frame is one load less: the page still finishes",
         {"decide", "start", "start", "fail", "finish"},
         {"start", "finish"},
         0,
         0},
        {"a failing frame among several",
         {"decide", "start", "start", "start", "fail", "finish", "finish"},
         {"start", "finish"},
         0,
         0},
        {"the page's only load fails", {"decide", "start", "fail"}, {"start", kFail}, 0, 0},
        {"a failure before the start", {"decide", "fail"}, {kFail}, 0, 0},
        {"a load cancelled before its start", {"decide", "cancel"}, {kCancel}, 5, 0},
        {"a load cancelled while the page loads; the next start is passed on",
         {"decide", "start", "cancel", "start"},
         {"start", kCancel, "start"},
         2,
         1},
        {"events of nothing the tracker waits for", {"start", "finish", "fail", "cancel"}, {}, 0, -1},
        {"a finish before the start", {"decide", "finish"}, {}, 1, 0},
        {"events after a cancellation, until the next start",
         {"decide", "cancel", "finish", "fail"},
         {kCancel},
         5,
         0},
        {"a new navigation after a cancellation",
         {"decide", "start", "cancel", "navigate", "start", "finish"},
         {"start", kCancel, "start", "finish"},
         0,
         0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CapturedLog log;
        auto inner = std::make_shared<RecordingLoadDelegate>();
        ORVUIWebViewDelegate tracker(inner);
        for (const auto& event : c.played) {
            play(tracker, event);
        }
        EXPECT_EQ(inner->events, c.forwarded);
        EXPECT_EQ(tracker.state(), c.state);
        EXPECT_EQ(tracker.loadCount(), c.loadCount);
    }
}

TEST(LoadTracker, DecisionsOfFramesAndOfThePageItself) {
    struct DecisionCase {
        const char* name;
        ORVLoadDecision decision;
        bool innerAnswer;
        bool allowed;
        std::int64_t state;
    };
    // State 1 means the decision was taken for a new page whose start is awaited. The location
    // settles the cases with equal pages: going to the page while the location is the page with
    // "#part" only changes the fragment and leaves 0, while going to the page with "#a" when that
    // is already the location is a reload and gives 1. Frame decisions leave the state at 0,
    // allowed or not.
    const std::vector<DecisionCase> cases = {
        {"a new page", topLevel(kOther, kPage), true, true, 1},
        {"the first page of a blank view", topLevel(kPage), true, true, 1},
        {"a page the inner delegate refuses", topLevel(kOther, kPage), false, false, 0},
        {"a fragment link of the page", topLevel(kPage + "#part", kPage), true, true, 0},
        {"back from a fragment to the page", topLevel(kPage, kPage, kPage + "#part"), true, true, 0},
        {"another fragment", topLevel(kPage + "#b", kPage, kPage + "#a"), true, true, 0},
        {"a reload of the same page", topLevel(kPage, kPage), true, true, 1},
        {"a reload of the page with its fragment", topLevel(kPage + "#a", kPage, kPage + "#a"), true, true,
         1},
        {"a frame's page", frame("https://example.org/frame.html"), true, true, 0},
        {"a frame's file", frame(kOther), true, true, 0},
        {"a frame's telephone number", frame("tel:+15551234"), true, true, 0},
        {"a frame's data", frame("data:text/plain,hi"), true, true, 0},
        {"a frame without a source", frame("about:blank"), true, true, 0},
        {"a frame's scheme that nothing loads", frame("unknown-scheme:thing"), true, false, 0},
        {"a frame the inner delegate refuses", frame(kOther), false, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto inner = std::make_shared<RecordingLoadDelegate>();
        inner->answer = c.innerAnswer;
        ORVUIWebViewDelegate tracker(inner);
        EXPECT_EQ(tracker.shouldStartLoad(c.decision), c.allowed);
        EXPECT_EQ(tracker.state(), c.state);
        // The inner delegate is asked exactly once per decision, even for the unknown scheme,
        // where its yes is overruled by the tracker.
        EXPECT_EQ(inner->decisions, std::vector<std::string>{c.decision.action.request.url.absoluteString()});
        EXPECT_TRUE(inner->events.empty());
    }
}

TEST(LoadTracker, WithoutAnInnerDelegateEverythingLoadableIsAllowed) {
    ORVUIWebViewDelegate tracker{std::weak_ptr<ORVUIWebViewLoadDelegate>()};
    EXPECT_TRUE(tracker.shouldStartLoad(topLevel(kPage)));
    EXPECT_EQ(tracker.state(), ORVUIWebViewDelegate::kWaitingForLoadStart);
    // A frame refused for its scheme must not disturb the page navigation already waiting: the
    // start and finish that follow still bring the tracker back to idle.
    EXPECT_FALSE(tracker.shouldStartLoad(frame("unknown-scheme:thing")));
    tracker.webViewDidStartLoad();
    tracker.webViewDidFinishLoad();
    EXPECT_EQ(tracker.state(), ORVUIWebViewDelegate::kIdle);
}

TEST(LoadTracker, ASecondNavigationBeforeTheFirstStartedFailsTheFirstAndWaitsForTheSecond) {
    CapturedLog log;
    auto inner = std::make_shared<RecordingLoadDelegate>();
    ORVUIWebViewDelegate tracker(inner);
    play(tracker, "decide");
    play(tracker, "navigate");
    EXPECT_TRUE(log.contains("ORVWebViewDelegate: Navigation started when state=1"));
    // The abandoned navigation is reported as a failure in the tracker's own error domain, not the
    // web view's, so a receiver can tell it from a load that really failed. The code is 1.
    EXPECT_EQ(inner->events,
              std::vector<std::string>{std::string("fail:") + kORVUIWebViewDelegateErrorDomain + ":1"});
    EXPECT_EQ(tracker.state(), ORVUIWebViewDelegate::kWaitingForLoadStart);
    EXPECT_EQ(tracker.loadCount(), 0);

    // The navigation allowed last is the page that loads: its start and its finish are passed on.
    play(tracker, "start");
    play(tracker, "finish");
    EXPECT_EQ(inner->events.size(), 3U);
    EXPECT_EQ(inner->events[1], "start");
    EXPECT_EQ(inner->events[2], "finish");
}

TEST(LoadTracker, LogsRedirectsUnexpectedEventsAndKeepsCounting) {
    CapturedLog log;
    auto inner = std::make_shared<RecordingLoadDelegate>();
    ORVUIWebViewDelegate tracker(inner);
    play(tracker, "decide");
    play(tracker, "finish");
    // A finish that comes too early is logged and otherwise ignored. The tracker keeps waiting, so
    // the start played next is still passed on.
    EXPECT_TRUE(log.contains("ORVWebViewDelegate: Unexpected didFinish while waiting for load start."));

    play(tracker, "start");
    play(tracker, "navigate");  // a redirect of the page's own load: nothing to say
    EXPECT_FALSE(log.containsPart("Detected redirect"));
    play(tracker, "start");
    play(tracker, "navigate");  // a redirect while a frame loads too
    // The count is what separates the two redirects: at 1 only the page itself is loading, at 2 a
    // frame is loading too, and only then is a line logged. Neither redirect changes the state or
    // the count, nor is a second start passed on.
    EXPECT_TRUE(log.contains("ORVWebViewDelegate: Detected redirect when loadCount=2"));
    EXPECT_EQ(tracker.state(), ORVUIWebViewDelegate::kWaitingForLoadFinish);
    EXPECT_EQ(tracker.loadCount(), 2);
    EXPECT_EQ(inner->events, std::vector<std::string>{"start"});
}

// While idle, a start is normally dropped because no page was announced. The announcement must
// therefore come before the start; made during a load it has no effect, and the single finish
// still ends the page.
TEST(LoadTracker, ALoadKnownToBeTheTopLevelDocumentsStartsAPageWhileIdle) {
    auto inner = std::make_shared<RecordingLoadDelegate>();
    ORVUIWebViewDelegate tracker(inner);
    // A frame's decision that was the page's own navigation after all: its start makes a new page.
    EXPECT_TRUE(tracker.shouldStartLoad(frame(kOther)));
    tracker.expectTopLevelLoad();
    play(tracker, "start");
    // While the page loads it changes nothing.
    tracker.expectTopLevelLoad();
    play(tracker, "finish");
    EXPECT_EQ(inner->events, (std::vector<std::string>{"start", "finish"}));
    EXPECT_EQ(tracker.state(), ORVUIWebViewDelegate::kIdle);
}

TEST(LoadTracker, FragmentsAreStrippedOnlyWhenBothUrlsArePresent) {
    EXPECT_TRUE(ORVUIWebViewDelegate::isEqualAfterStrippingFragments(url(kPage + "#a"), url(kPage + "#b")));
    // An empty fragment counts as none. The query is not stripped, so "?a" makes a different URL,
    // and a missing URL equals nothing, not even another missing one.
    EXPECT_TRUE(ORVUIWebViewDelegate::isEqualAfterStrippingFragments(url(kPage), url(kPage + "#")));
    EXPECT_FALSE(ORVUIWebViewDelegate::isEqualAfterStrippingFragments(url(kPage), url(kOther)));
    EXPECT_FALSE(ORVUIWebViewDelegate::isEqualAfterStrippingFragments(url(kPage + "?a"), url(kPage)));
    EXPECT_FALSE(ORVUIWebViewDelegate::isEqualAfterStrippingFragments(url(kPage), std::nullopt));
    EXPECT_FALSE(ORVUIWebViewDelegate::isEqualAfterStrippingFragments(std::nullopt, std::nullopt));
}
