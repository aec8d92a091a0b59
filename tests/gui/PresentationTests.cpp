// Screens presented over the GTK window: a presented view is drawn over the application's tree at its
// frame, takes the clicks over its area (and a sheet's backdrop over the whole window), follows its own
// changes, comes and goes with its transition, and leaves nothing behind once dismissed.

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "Platform/Core/RunLoop.hpp"
#include "Platform/Ui/Animation.hpp"
#include "Platform/Ui/Controls.hpp"
#include "tests/gui/GuiTestSupport.hpp"

namespace orv {
namespace {

using namespace std::chrono_literals;
using test::kWait;
using test::shownAs;

// A screen with a label and a button, writing its appearance events to a journal.
class Screen : public ViewController {
  public:
    explicit Screen(std::vector<std::string>& journal) : journal_(journal) {
        auto view = std::make_shared<View>(Rect{0, 0, 320, 480});
        label = std::make_shared<Label>(Rect{20, 30, 200, 24});
        label->setText("Presented");
        view->addSubview(label);
        button = std::make_shared<Button>(Rect{20, 80, 120, 32});
        button->setTitle("Done");
        button->setAction([this] { journal_.push_back("tapped"); });
        view->addSubview(button);
        setView(view);
    }
    void viewWillAppear(bool) override { journal_.push_back("willAppear"); }
    void viewDidAppear(bool) override { journal_.push_back("didAppear"); }
    void viewWillDisappear(bool) override { journal_.push_back("willDisappear"); }
    void viewDidDisappear(bool) override { journal_.push_back("didDisappear"); }

    std::shared_ptr<Label> label;
    std::shared_ptr<Button> button;

  private:
    std::vector<std::string>& journal_;
};

class PresentationTest : public ::testing::Test {
  protected:
    void SetUp() override {
        root = std::make_shared<View>(Rect{0, 0, 800, 600});
        page = gtk().createPlainWebView(Rect{0, 0, 800, 600});
        root->addSubview(page);
        gtk().showWindow(root);
        // The window has its size (the root takes it on) and shows the page everywhere.
        ASSERT_TRUE(MainLoop::runUntil([&] { return root->bounds() == gtk().mainScreenBounds(); }, kWait));
        window = root->bounds();
        page->setFrame(window);
        ASSERT_TRUE(MainLoop::runUntil(
            [&] {
                return pickAt({window.width - 5, window.height - 5}).kind == "web-view";
            },
            kWait));
    }

    void TearDown() override {
        // A test may have hidden the window.
        probe().setWindowVisible(true);
        MainLoop::runUntil([&] { return !probe().isInBackground(); }, kWait);
        for (const auto& entry : std::vector(gtk().presentations().entries()))
            gtk().dismissViewController(entry.controller, false);
        MainLoop::runUntil([&] { return gtk().presentations().entries().empty(); }, kWait);
        gtk().showWindow(std::make_shared<View>(Rect{0, 0, 800, 600}));
    }

    static GtkBackend& gtk() { return test::gtkBackend(); }
    static GtkTestProbe probe() { return test::gtkProbe(); }
    static GtkTestProbe::Picked pickAt(Point point) { return probe().pickAt(point); }

    std::shared_ptr<View> root;
    std::shared_ptr<WebView> page;
    Rect window;
    std::vector<std::string> journal;
};

TEST_F(PresentationTest, AFullScreenViewCoversThePageTakesItsClicksAndGoesWhenDismissed) {
    for (const bool animated : {false, true}) {
        SCOPED_TRACE(animated ? "animated" : "not animated");
        journal.clear();
        auto screen = std::make_shared<Screen>(journal);
        gtk().presentViewController(screen,
                                    {PresentationStyle::FullScreen, TransitionStyle::CoverVertical, animated},
                                    [&] { journal.push_back("presented"); });
        // Never completed inside the call, even without an animation.
        EXPECT_EQ(journal, (std::vector<std::string>{"willAppear"}));
        EXPECT_EQ(screen->view()->frame(), window);
        if (animated) {
            // On its way up from the bottom edge, with its frame unchanged.
            EXPECT_TRUE(shownAs(*screen->label, [](const auto& s) { return s.frame.y > 30; }));
            EXPECT_EQ(screen->label->frame(), (Rect{20, 30, 200, 24}));
        }
        ASSERT_TRUE(MainLoop::runUntil([&] { return journal.size() == 3; }, kWait));
        EXPECT_EQ(journal, (std::vector<std::string>{"willAppear", "didAppear", "presented"}));
        EXPECT_EQ(root->bounds(), window) << "a view sliding in beyond the bottom edge grew the window";
        EXPECT_TRUE(shownAs(*screen->label, [](const auto& s) {
            return s.kind == "label" && s.text == "Presented" && s.frame == Rect{20, 30, 200, 24} &&
                   s.visible && s.opacity == 1;
        }));

        // Clicks over the presented view reach it, never the page below; its controls answer.
        EXPECT_EQ(pickAt({400, 300}).kind, "presented");
        EXPECT_EQ(pickAt({400, 300}).view, screen->view().get());
        EXPECT_EQ(pickAt({30, 40}).view, screen->label.get());
        EXPECT_EQ(pickAt({window.width - 5, window.height - 5}).kind, "presented");
        EXPECT_TRUE(probe().clickControl(*screen->button));
        EXPECT_EQ(journal.back(), "tapped");

        // The presented tree's changes show without any other call.
        screen->label->setText("Changed");
        screen->label->setFrame(Rect{20, 60, 200, 24});
        EXPECT_TRUE(shownAs(*screen->label, [](const auto& s) {
            return s.text == "Changed" && s.frame == Rect{20, 60, 200, 24};
        }));

        journal.clear();
        EXPECT_TRUE(gtk().dismissViewController(screen, animated, [&] { journal.push_back("dismissed"); }));
        EXPECT_EQ(journal, (std::vector<std::string>{"willDisappear"}));
        ASSERT_TRUE(MainLoop::runUntil([&] { return journal.size() == 3; }, kWait));
        EXPECT_EQ(journal, (std::vector<std::string>{"willDisappear", "didDisappear", "dismissed"}));
        // Gone from the window by the time it has disappeared.
        EXPECT_FALSE(probe().shownControl(*screen->label));
        EXPECT_FALSE(probe().shownControl(*screen->button));
        EXPECT_EQ(pickAt({400, 300}).kind, "web-view");
        EXPECT_EQ(pickAt({400, 300}).view, page.get());

        // A dismissed screen's tree no longer lays the window out, and another presentation is not
        // disturbed by it.
        screen->label->setText("Gone");
        MainLoop::runFor(50ms);
        EXPECT_FALSE(probe().shownControl(*screen->label));
    }
}

TEST_F(PresentationTest, AFormSheetIsCentredOverABackdropThatTakesTheClicksAroundIt) {
    auto screen = std::make_shared<Screen>(journal);
    gtk().presentViewController(screen, {PresentationStyle::FormSheet, TransitionStyle::CrossDissolve, true},
                                [&] { journal.push_back("presented"); });
    const Rect sheet = presentedFrame(PresentationStyle::FormSheet, window);
    ASSERT_NE(sheet, window) << "the virtual display is too small for a sheet";
    EXPECT_EQ(screen->view()->frame(), sheet);
    // It fades in where it stands.
    EXPECT_TRUE(shownAs(*screen->label, [&](const auto& s) {
        return s.opacity > 0 && s.opacity < 1 && s.frame == Rect{sheet.x + 20, sheet.y + 30, 200, 24};
    }));
    ASSERT_TRUE(MainLoop::runUntil([&] { return journal.size() == 3; }, kWait));
    EXPECT_TRUE(shownAs(*screen->label, [](const auto& s) { return s.opacity == 1; }));

    const auto& backdrop = gtk().presentations().entries().at(0).backdrop;
    ASSERT_NE(backdrop, nullptr);
    struct Case {
        Point point;
        std::string kind;
        const View* view;
    };
    const Case cases[] = {
        {{5, 5}, "backdrop", backdrop.get()},
        {{window.width - 5, window.height - 5}, "backdrop", backdrop.get()},
        {{sheet.x - 2, sheet.y + 100}, "backdrop", backdrop.get()},
        {{sheet.x + 2, sheet.y + 100}, "presented", screen->view().get()},
        {{sheet.x + 30, sheet.y + 40}, "control", screen->label.get()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "at " << c.point.x << "," << c.point.y);
        const auto picked = pickAt(c.point);
        EXPECT_EQ(picked.kind, c.kind);
        EXPECT_EQ(picked.view, c.view);
    }

    journal.clear();
    ASSERT_TRUE(gtk().dismissViewController(screen, false, [&] { journal.push_back("dismissed"); }));
    ASSERT_TRUE(MainLoop::runUntil([&] { return journal.size() == 3; }, kWait));
    EXPECT_EQ(pickAt({5, 5}).kind, "web-view");
    EXPECT_FALSE(probe().shownControl(*screen->label));
}

TEST_F(PresentationTest, TheLastPresentedScreenIsOnTop) {
    std::vector<std::string> upperJournal;
    auto lower = std::make_shared<Screen>(journal);
    auto upper = std::make_shared<Screen>(upperJournal);
    upper->label->setFrame(Rect{0, 0, 100, 24});  // somewhere else than the lower one's label
    gtk().presentViewController(lower,
                                {PresentationStyle::FullScreen, TransitionStyle::CoverVertical, false});
    gtk().presentViewController(upper,
                                {PresentationStyle::PageSheet, TransitionStyle::FlipHorizontal, false});
    ASSERT_TRUE(MainLoop::runUntil([&] { return upperJournal.size() == 2 && journal.size() == 2; }, kWait));
    // Over the lower screen's label lies the upper sheet's backdrop.
    EXPECT_TRUE(MainLoop::runUntil([&] { return pickAt({30, 40}).kind == "backdrop"; }, kWait));

    ASSERT_TRUE(gtk().dismissViewController(upper, false));
    EXPECT_TRUE(MainLoop::runUntil([&] { return pickAt({30, 40}).view == lower->label.get(); }, kWait));
}

TEST_F(PresentationTest, TheKeysGoToThePresentedScreenAndBackToThePageOnceItHasGone) {
    gtk_widget_grab_focus(static_cast<GtkWidget*>(dynamic_cast<GtkWebView&>(*page).widget()));
    ASSERT_EQ(probe().focused().view, page.get());

    // A screen with a web view (an in-app browser) takes the keys; one without leaves none to the page.
    auto browser = std::make_shared<Screen>(journal);
    auto browserPage = gtk().createPlainWebView(Rect{0, 50, 320, 430});
    browser->view()->addSubview(browserPage);
    std::vector<std::string> plainJournal;
    auto plain = std::make_shared<Screen>(plainJournal);
    struct Case {
        std::shared_ptr<Screen> screen;
        std::vector<std::string>* journal;
        const View* focused;
    };
    const Case cases[] = {{browser, &journal, browserPage.get()}, {plain, &plainJournal, nullptr}};
    for (const Case& c : cases) {
        c.journal->clear();
        gtk().presentViewController(c.screen,
                                    {PresentationStyle::FullScreen, TransitionStyle::CrossDissolve, false});
        ASSERT_TRUE(MainLoop::runUntil([&] { return c.journal->size() == 2; }, kWait));
        EXPECT_EQ(probe().focused().view, c.focused);
        ASSERT_TRUE(gtk().dismissViewController(c.screen, false));
        ASSERT_TRUE(MainLoop::runUntil([&] { return c.journal->size() == 4; }, kWait));
        EXPECT_EQ(probe().focused().view, page.get());
    }
}

// Dismissed while it is still coming in: it turns back from where it is, and every event and completion
// still runs once, the appearance's first.
TEST_F(PresentationTest, AScreenDismissedWhileAppearingStillCompletesBoth) {
    auto screen = std::make_shared<Screen>(journal);
    gtk().presentViewController(screen, {PresentationStyle::FullScreen, TransitionStyle::CoverVertical, true},
                                [&] { journal.push_back("presented"); });
    ASSERT_TRUE(shownAs(*screen->label, [](const auto& s) { return s.frame.y > 30; }));
    ASSERT_TRUE(gtk().dismissViewController(screen, true, [&] { journal.push_back("dismissed"); }));
    ASSERT_TRUE(MainLoop::runUntil([&] { return journal.size() == 6; }, kWait));
    EXPECT_EQ(journal, (std::vector<std::string>{"willAppear", "willDisappear", "didAppear", "presented",
                                                 "didDisappear", "dismissed"}));
    EXPECT_FALSE(probe().shownControl(*screen->label));
    EXPECT_EQ(pickAt({400, 300}).kind, "web-view");
    MainLoop::runFor(100ms);
    EXPECT_EQ(journal.size(), 6u);
}

// The backend's animations (its transitions, and those of the layers above) step with the frames the window
// paints, one step in each, to their end; a window that stops painting frames (hidden) does not hold them
// back.
TEST_F(PresentationTest, AnimationsStepWithThePaintedFramesAndEndWhileTheWindowIsHidden) {
    GdkFrameClock* frames =
        gtk_widget_get_frame_clock(GTK_WIDGET(std::dynamic_pointer_cast<GtkWebView>(page)->widget()));
    ASSERT_NE(frames, nullptr);
    std::vector<gint64> stepFrames;
    std::vector<double> steps;
    bool done = false;
    animate(
        gtk().frameClock(), 0.3,
        [&](double progress) {
            stepFrames.push_back(gdk_frame_clock_get_frame_counter(frames));
            steps.push_back(progress);
        },
        [&] { done = true; }, Curve::EaseOut);
    ASSERT_TRUE(MainLoop::runUntil([&] { return done; }, kWait));
    ASSERT_FALSE(steps.empty());
    EXPECT_EQ(steps.back(), 1.0);
    EXPECT_TRUE(std::is_sorted(steps.begin(), steps.end()));
    EXPECT_EQ(std::adjacent_find(stepFrames.begin(), stepFrames.end(), std::greater_equal<>()),
              stepFrames.end())
        << "two steps in one frame";

    // Hidden while it comes in, the screen still arrives; dismissed while hidden, it still goes.
    auto screen = std::make_shared<Screen>(journal);
    gtk().presentViewController(screen, {PresentationStyle::FullScreen, TransitionStyle::CoverVertical, true},
                                [&] { journal.push_back("presented"); });
    probe().setWindowVisible(false);
    ASSERT_TRUE(MainLoop::runUntil([&] { return probe().isInBackground(); }, kWait));
    ASSERT_TRUE(MainLoop::runUntil([&] { return journal.size() == 3; }, kWait));
    EXPECT_EQ(journal, (std::vector<std::string>{"willAppear", "didAppear", "presented"}));
    journal.clear();
    EXPECT_TRUE(gtk().dismissViewController(screen, true, [&] { journal.push_back("dismissed"); }));
    ASSERT_TRUE(MainLoop::runUntil([&] { return journal.size() == 3; }, kWait));
    EXPECT_EQ(journal, (std::vector<std::string>{"willDisappear", "didDisappear", "dismissed"}));
}

// A backend that goes with a transition under way stops it: its completion never runs, and nothing
// calls into the backend that is gone.
TEST(GtkBackendPresentationTest, ABackendDestroyedDuringATransitionStopsIt) {
    auto created = GtkBackend::create();
    ASSERT_TRUE(created);
    std::shared_ptr<GtkBackend> backend = std::move(*created);
    std::vector<std::string> journal;
    auto screen = std::make_shared<Screen>(journal);
    backend->presentViewController(screen,
                                   {PresentationStyle::FullScreen, TransitionStyle::CoverVertical, true},
                                   [&] { journal.push_back("presented"); });
    MainLoop::runFor(50ms);
    backend.reset();
    MainLoop::runFor(400ms);
    EXPECT_EQ(journal, (std::vector<std::string>{"willAppear"}));
    // The screen's tree is no longer followed by the backend that is gone.
    screen->label->setText("after");
}

}  // namespace
}  // namespace orv
