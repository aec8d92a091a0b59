// Native controls in the GTK window: each control of the shown tree gets its widget at its frame, shows
// what the view holds, follows its changes, answers clicks through the view, and goes when the view
// leaves the tree.

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cmath>

#include "Platform/Core/RunLoop.hpp"
#include "Platform/Ui/Controls.hpp"
#include "tests/gui/GuiTestSupport.hpp"
#include "tests/support/TestSupport.hpp"

namespace orv {
namespace {

using namespace std::chrono_literals;
using test::kWait;
using test::shownAs;

// Colours as a display shows them: eight bits a channel.
bool closeTo(const std::optional<Color>& shown, const Color& expected) {
    // A channel passes when it is off by less than one step of 1/255. An 8-bit grey of 128 comes
    // back as 0.50196 for an expected 0.5, a difference of about 0.002 against the limit of about
    // 0.0039. A colour that is not shown at all, an empty optional, counts as not close.
    auto near = [](double a, double b) { return std::abs(a - b) < 1.0 / 255; };
    return shown && near(shown->red, expected.red) && near(shown->green, expected.green) &&
           near(shown->blue, expected.blue) && near(shown->alpha, expected.alpha);
}

class ControlsTest : public ::testing::Test {
  protected:
    // Runs once the test body has ended. Showing a fresh empty root takes this test's controls out
    // of the window, so the next test does not start on top of them.
    void TearDown() override { gtk().showWindow(std::make_shared<View>(Rect{0, 0, 800, 600})); }

    static GtkBackend& gtk() { return test::gtkBackend(); }
    static GtkTestProbe probe() { return test::gtkProbe(); }

    test::TempDir temp;
};

TEST_F(ControlsTest, ControlsShowAtTheirFramesWithWhatTheirViewsHold) {
    auto root = std::make_shared<View>(Rect{0, 0, 800, 600});
    root->setBackgroundColor(Color{1, 1, 1, 1});
    auto bar = std::make_shared<View>(Rect{0, 500, 800, 100});
    root->addSubview(bar);
    auto label = std::make_shared<Label>(Rect{20, 10, 300, 30});
    label->setText("Loading the page");
    label->setTextColor(Color{0.2, 0.2, 0.2, 1});
    bar->addSubview(label);
    auto image = std::make_shared<ImageView>(Rect{400, 40, 64, 48});
    ASSERT_TRUE(test::writePng(temp / "logo.png", 32, 24));
    image->setImageFile(temp / "logo.png");
    image->setContentMode(ContentMode::ScaleAspectFit);
    root->addSubview(image);
    auto spinner = std::make_shared<ActivityIndicator>(Rect{390, 290, 20, 20}, ActivityIndicatorStyle::Gray);
    spinner->startAnimating();
    root->addSubview(spinner);
    gtk().showWindow(root);

    // Frames are absolute in the window: the label sits inside the bar.
    EXPECT_TRUE(shownAs(*label, [](const auto& s) {
        // The bar is at (0, 500) and the label at (20, 10) inside it, which adds up to (20, 510).
        return s.kind == "label" && s.text == "Loading the page" && s.frame == Rect{20, 510, 300, 30} &&
               s.visible;
    }));
    EXPECT_TRUE(shownAs(*image, [](const auto& s) {
        // The text of an image is the pixel size of its file, 32x24, while the frame stays the
        // view's own 64x48 whatever the content mode does with the picture.
        return s.kind == "image" && s.text == "32x24" && s.frame == Rect{400, 40, 64, 48};
    }));
    EXPECT_TRUE(shownAs(*spinner, [](const auto& s) {
        return s.kind == "activity-indicator" && s.spinning && closeTo(s.colour, Color{0.5, 0.5, 0.5, 1});
    })) << "a gray indicator draws in grey";
    spinner->setColor(Color{1, 0, 0, 1});
    EXPECT_TRUE(shownAs(*spinner, [](const auto& s) { return closeTo(s.colour, Color{1, 0, 0, 1}); }));

    // Changes of the views reach the widgets.
    label->setText("Done");
    spinner->stopAnimating();
    // Only the parent moves. The label keeps its own y of 10, so its widget has to follow to 400 +
    // 10 = 410.
    bar->setFrame(Rect{0, 400, 800, 100});
    EXPECT_TRUE(shownAs(*label, [](const auto& s) { return s.text == "Done" && s.frame.y == 410; }));
    // Nobody hid the indicator: stopping the animation is what makes it invisible.
    EXPECT_TRUE(shownAs(*spinner, [](const auto& s) { return !s.spinning && !s.visible; }));
    bar->setHidden(true);
    EXPECT_TRUE(shownAs(*label, [](const auto& s) { return !s.visible; })) << "hidden with its parent";

    // A view that leaves the tree takes its widget with it.
    image->removeFromSuperview();
    // The widget may go in a later turn of the main loop, so its absence is waited for and not
    // checked at once.
    EXPECT_TRUE(MainLoop::runUntil([&] { return !probe().shownControl(*image); }, kWait));
}

TEST_F(ControlsTest, ClicksOnButtonsAndToolbarItemsReachTheirViews) {
    auto root = std::make_shared<View>(Rect{0, 0, 800, 600});
    auto button = std::make_shared<Button>(Rect{10, 10, 120, 40});
    button->setTitle("Close");
    int closes = 0;
    button->setAction([&] { ++closes; });
    root->addSubview(button);
    auto toolbar = std::make_shared<Toolbar>(Rect{0, 556, 800, 44});
    toolbar->setBarTintColor(Color{0.1, 0.1, 0.1, 1});
    toolbar->setTintColor(Color{1, 1, 1, 1});
    std::vector<std::string> pressed;
    // Spaces take an index like buttons do: Done is 0, the flexible space 1, Back 2, the fixed
    // space 3 and Forward 4. The clicks and setItemEnabled below count this way.
    toolbar->setItems(
        {BarButtonItem::button("Done", [&] { pressed.push_back("Done"); }), BarButtonItem::flexibleSpace(),
         BarButtonItem::button("Back", [&] { pressed.push_back("Back"); }), BarButtonItem::fixedSpace(10),
         BarButtonItem::button("Forward", [&] { pressed.push_back("Forward"); })});
    root->addSubview(toolbar);
    gtk().showWindow(root);

    ASSERT_TRUE(shownAs(*button, [](const auto& s) { return s.kind == "button" && s.text == "Close"; }));
    ASSERT_TRUE(shownAs(*toolbar, [](const auto& s) {
        return s.kind == "toolbar" &&
               s.items == std::vector<std::string>{"Done", "", "Back", "", "Forward"} &&
               s.frame == Rect{0, 556, 800, 44};
    }));

    EXPECT_TRUE(probe().clickControl(*button));
    // No loop is run between the click and this check, so the action must have run before
    // clickControl returned.
    EXPECT_EQ(closes, 1);
    // Clicked in the reverse of the toolbar's order, so the recorded list shows that an index
    // reaches its own item's action.
    EXPECT_TRUE(probe().clickControl(*toolbar, 4));
    EXPECT_TRUE(probe().clickControl(*toolbar, 0));
    EXPECT_FALSE(probe().clickControl(*toolbar, 1)) << "a space is no button";
    EXPECT_EQ(pressed, (std::vector<std::string>{"Forward", "Done"}));

    // A disabled item and a disabled button cannot be clicked.
    toolbar->setItemEnabled(2, false);
    button->setEnabled(false);
    // The disabled state has to reach the widgets before the clicks below, or a click could still
    // land on an enabled one.
    ASSERT_TRUE(shownAs(*toolbar, [](const auto& s) { return s.items[2] == "Back (disabled)"; }));
    ASSERT_TRUE(shownAs(*button, [](const auto& s) { return !s.enabled; }));
    EXPECT_FALSE(probe().clickControl(*toolbar, 2));
    EXPECT_FALSE(probe().clickControl(*button));
    EXPECT_EQ(closes, 1);
}

TEST_F(ControlsTest, AScrollViewMovesItsContentUnderItsFrame) {
    auto root = std::make_shared<View>(Rect{0, 0, 800, 600});
    auto scroll = std::make_shared<ScrollView>(Rect{100, 100, 200, 200});
    scroll->setContentSize(Size{200, 1000});
    root->addSubview(scroll);
    auto label = std::make_shared<Label>(Rect{0, 500, 200, 20});
    label->setText("further down");
    scroll->addSubview(label);
    gtk().showWindow(root);

    // 100 of the scroll view plus 500 inside the content gives 600. That is below the scroll
    // view's bottom edge at 300, and the frame is reported all the same.
    EXPECT_TRUE(shownAs(*label, [](const auto& s) { return s.frame.y == 600; }));
    // With 1000 of content in a frame 200 high the offset can go up to 800, so 450 is reached in
    // full and the label lands at 100 + 500 - 450 = 150.
    ASSERT_TRUE(scroll->scrollTo(Point{0, 450}));
    EXPECT_TRUE(shownAs(*label, [](const auto& s) { return s.frame.y == 150; }));
}

}  // namespace
}  // namespace orv
