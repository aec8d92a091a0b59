// Screens presented over the window on the headless backend: the order of the appearance events and of
// the completions, the controllers a dismissal leaves alone, and where presented views are placed.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Platform/Core/RunLoop.hpp"
#include "Platform/Headless/HeadlessBackend.hpp"

using namespace orv;

namespace {

// Writes its appearance events to a shared journal, with the completions of the test.
class JournalController : public ViewController {
  public:
    JournalController(std::string name, std::vector<std::string>& journal)
        : name_(std::move(name)), journal_(journal) {
        setView(std::make_shared<View>(Rect{0, 0, 320, 480}));
    }
    void viewWillAppear(bool animated) override { note("willAppear", animated); }
    void viewDidAppear(bool animated) override { note("didAppear", animated); }
    void viewWillDisappear(bool animated) override { note("willDisappear", animated); }
    void viewDidDisappear(bool animated) override { note("didDisappear", animated); }

  private:
    // Gives one journal entry per event: for the name "browser", a call with "didAppear" and
    // animated false writes "browser:didAppear(still)", and with true the entry has no suffix.
    void note(const char* what, bool animated) {
        journal_.push_back(name_ + ":" + what + (animated ? "" : "(still)"));
    }
    std::string name_;
    // Held by reference, so that the events of several controllers and the completions land in one
    // sequence whose order can be compared. The vector has to outlive any event.
    std::vector<std::string>& journal_;
};

// The headless backend with the window-size hook a backend calls when its window changes size.
class ResizableBackend : public HeadlessBackend {
  public:
    using UiBackend::mutablePresentations;
};

class PresentationTest : public ::testing::Test {
  protected:
    std::shared_ptr<JournalController> controller(const std::string& name) {
        return std::make_shared<JournalController>(name, journal);
    }
    // The returned callback keeps its own copy of the name, since it runs later from the main loop
    // when the caller's string may be gone. It also holds the fixture pointer, so the loop must
    // run it before the test ends.
    std::function<void()> completion(const std::string& name) {
        return [this, name] { journal.push_back(name + ":completion"); };
    }

    ResizableBackend backend;
    std::vector<std::string> journal;
};

TEST_F(PresentationTest, EventsRunInOrderAndEachCompletionAfterItsDidEvent) {
    for (const bool animated : {true, false}) {
        SCOPED_TRACE(animated ? "animated" : "not animated");
        journal.clear();
        const std::string still = animated ? "" : "(still)";
        auto screen = controller("browser");
        backend.presentViewController(
            screen, {PresentationStyle::FullScreen, TransitionStyle::CoverVertical, animated},
            completion("present"));
        // The view is listed (and drawn) from the start; it has appeared only after the transition.
        EXPECT_EQ(journal, (std::vector<std::string>{"browser:willAppear" + still}));
        EXPECT_TRUE(backend.isPresented(*screen));
        // The did event and the completion wait for the main loop even without animation, which is
        // why the journal is compared once before and once after this call.
        MainLoop::runUntilIdle();
        EXPECT_EQ(journal, (std::vector<std::string>{"browser:willAppear" + still,
                                                     "browser:didAppear" + still, "present:completion"}));

        journal.clear();
        EXPECT_TRUE(backend.dismissViewController(screen, animated, completion("dismiss")));
        EXPECT_EQ(journal, (std::vector<std::string>{"browser:willDisappear" + still}));
        EXPECT_TRUE(backend.isPresented(*screen));  // until the transition has taken it away
        MainLoop::runUntilIdle();
        EXPECT_EQ(journal, (std::vector<std::string>{"browser:willDisappear" + still,
                                                     "browser:didDisappear" + still, "dismiss:completion"}));
        EXPECT_FALSE(backend.isPresented(*screen));
        EXPECT_TRUE(backend.presentations().entries().empty());
    }
    // Both passes share the backend, and with one presentation and one dismissal each they make
    // four records.
    ASSERT_EQ(backend.transitions.size(), 4u);
    // Entries 0 and 1 both come from the animated pass, so the flag tells presenting (true) from
    // dismissing (false) and not whether the change is animated.
    EXPECT_EQ(backend.transitions[0].second, true);
    EXPECT_EQ(backend.transitions[1].second, false);
}

TEST_F(PresentationTest, ControllersNotPresentedOrLeavingAreLeftAlone) {
    auto never = controller("never");
    EXPECT_FALSE(backend.dismissViewController(never, false, completion("never")));

    auto screen = controller("screen");
    // Empty options mean an animated presentation, as the journal entries without "(still)" at the
    // end show.
    backend.presentViewController(screen, {}, completion("present"));
    // Presenting it again while it is shown changes nothing and completes nothing.
    backend.presentViewController(screen, {}, completion("again"));
    MainLoop::runUntilIdle();
    EXPECT_EQ(backend.presentations().entries().size(), 1u);

    // The loop does not run between these two calls, so the second request meets a controller that
    // is already leaving: it returns false and its completion is dropped.
    EXPECT_TRUE(backend.dismissViewController(screen, true, completion("first")));
    EXPECT_FALSE(backend.dismissViewController(screen, true, completion("second")));
    MainLoop::runUntilIdle();
    EXPECT_FALSE(backend.dismissViewController(screen, true, completion("gone")));
    MainLoop::runUntilIdle();
    // One comparison at the end covers the refused calls: "never", "again", "second" and "gone"
    // must be missing even after the loop has gone idle.
    EXPECT_EQ(journal,
              (std::vector<std::string>{"screen:willAppear", "screen:didAppear", "present:completion",
                                        "screen:willDisappear", "screen:didDisappear", "first:completion"}));
}

TEST_F(PresentationTest, PresentedScreensStackAndEitherMayLeaveFirst) {
    auto lower = controller("lower");
    auto upper = controller("upper");
    backend.presentViewController(lower,
                                  {PresentationStyle::FullScreen, TransitionStyle::CoverVertical, false});
    backend.presentViewController(upper,
                                  {PresentationStyle::FormSheet, TransitionStyle::CrossDissolve, false});
    MainLoop::runUntilIdle();
    const auto& entries = backend.presentations().entries();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].controller, lower);
    EXPECT_EQ(entries[1].controller, upper);
    // Only a sheet dims the window under it, and its backdrop covers the whole window.
    EXPECT_EQ(entries[0].backdrop, nullptr);
    ASSERT_NE(entries[1].backdrop, nullptr);
    EXPECT_EQ(entries[1].backdrop->frame(), backend.screen);

    // The lower screen leaves while another lies over it, and the upper entry moves from index 1
    // to index 0.
    EXPECT_TRUE(backend.dismissViewController(lower, false));
    MainLoop::runUntilIdle();
    ASSERT_EQ(backend.presentations().entries().size(), 1u);
    EXPECT_EQ(backend.presentations().entries()[0].controller, upper);
    EXPECT_TRUE(backend.isPresented(*upper));
    EXPECT_FALSE(backend.isPresented(*lower));
}

TEST(PresentedFrame, FullScreenCoversSheetsCentreAndATooSmallWindowIsFilled) {
    const Rect large{0, 0, 1024, 768};
    const Rect small{0, 0, 400, 300};
    const Rect narrow{0, 0, 560, 900};
    struct Case {
        PresentationStyle style;
        Rect bounds;
        Rect expected;
    };
    // Sheets are centred. A page sheet in 1024 by 768 is 768 wide at x (1024 - 768) / 2 = 128,
    // with 40 left above and below: 768 - 80 = 688. A form sheet is 540 by 620, at (1024 - 540) /
    // 2 = 242 and (768 - 620) / 2 = 74. In the 560 wide window its width shrinks to 560 - 80 =
    // 480, while y is (900 - 620) / 2 = 140.
    const Case cases[] = {
        {PresentationStyle::FullScreen, large, large},
        {PresentationStyle::PageSheet, large, Rect{128, 40, 768, 688}},
        {PresentationStyle::FormSheet, large, Rect{242, 74, 540, 620}},
        // A window with room for a sheet's height but not its width: the sheet keeps its margins.
        {PresentationStyle::FormSheet, narrow, Rect{40, 140, 480, 620}},
        {PresentationStyle::FullScreen, small, small},
        {PresentationStyle::PageSheet, small, small},
        {PresentationStyle::FormSheet, small, small},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "style " << static_cast<int>(c.style) << " in " << c.bounds.width
                                          << "x" << c.bounds.height);
        EXPECT_EQ(presentedFrame(c.style, c.bounds), c.expected);
    }
}

TEST_F(PresentationTest, ANewWindowSizePlacesPresentedViewsAndBackdropsAgain) {
    // Set before presenting, because the frame is worked out from the window size at that moment
    // and not when the transition ends.
    backend.screen = Rect{0, 0, 400, 300};
    auto sheet = controller("sheet");
    backend.presentViewController(sheet,
                                  {PresentationStyle::FormSheet, TransitionStyle::CoverVertical, false});
    EXPECT_EQ(sheet->view()->frame(), backend.screen);  // too small a window for a sheet

    const Rect larger{0, 0, 1024, 768};
    // The new bounds come in as the argument while backend.screen keeps its 400 by 300, so the
    // frames below can only follow from this call.
    backend.mutablePresentations().layout(larger);
    EXPECT_EQ(sheet->view()->frame(), (Rect{242, 74, 540, 620}));
    EXPECT_EQ(backend.presentations().entries()[0].backdrop->frame(), larger);
}

}  // namespace
