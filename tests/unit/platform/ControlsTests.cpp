/*
 * Exercises the controls by calling their methods directly, with no window or main loop: sending a
 * button's action, pressing toolbar items by index, spinning an indicator and scrolling to a
 * point. Return values tell whether a request was accepted, and the tests compare them with the
 * counters and lists that the action callbacks fill. Actions may also change the very control that
 * is running them, which the button and toolbar tests cover.
 */
#include <gtest/gtest.h>

#include "Platform/Ui/Controls.hpp"

using namespace orv;

TEST(Controls, AButtonActsOnlyWhenEnabledShownAndGivenAnAction) {
    auto root = std::make_shared<View>(Rect{0, 0, 320, 480});
    auto panel = std::make_shared<View>(Rect{0, 0, 320, 100});
    auto button = std::make_shared<Button>(Rect{10, 10, 80, 30});
    root->addSubview(panel);
    panel->addSubview(button);
    EXPECT_FALSE(button->sendAction()) << "no action yet";

    int taps = 0;
    button->setAction([&] { ++taps; });
    struct Case {
        const char* what;
        bool enabled;
        bool buttonHidden;
        bool panelHidden;
        bool acts;
    };
    // The refused rows each differ from the first in one flag, so a failure points to its cause.
    const Case cases[] = {
        {"enabled and shown", true, false, false, true},
        {"disabled", false, false, false, false},
        {"hidden itself", true, true, false, false},
        {"inside a hidden view", true, false, true, false},
    };
    for (const Case& c : cases) {
        // All three states are set on each pass, so nothing carries over from the row before.
        button->setEnabled(c.enabled);
        button->setHidden(c.buttonHidden);
        panel->setHidden(c.panelHidden);
        const int before = taps;
        EXPECT_EQ(button->sendAction(), c.acts) << c.what;
        EXPECT_EQ(taps - before, c.acts ? 1 : 0) << c.what;
    }

    // An action may replace itself while it runs.
    button->setEnabled(true);
    button->setHidden(false);
    panel->setHidden(false);
    // The first send runs the outer action, which only installs the inner one; the second adds
    // 100. With the single tap from the table that makes 1 + 100 = 101. The running action must
    // stay alive while it is being replaced.
    button->setAction([&] { button->setAction([&] { taps += 100; }); });
    EXPECT_TRUE(button->sendAction());
    EXPECT_TRUE(button->sendAction());
    EXPECT_EQ(taps, 101);
}

TEST(Controls, ToolbarItemsPressOnlyTheirEnabledButtons) {
    auto toolbar = std::make_shared<Toolbar>(Rect{0, 436, 320, 44});
    std::vector<std::string> pressed;
    // Spaces count as items, so the indexes are 0 Done, 1 and 2 the spaces, 3 Back and 4 Forward.
    toolbar->setItems({BarButtonItem::button("Done", [&] { pressed.push_back("Done"); }),
                       BarButtonItem::flexibleSpace(), BarButtonItem::fixedSpace(20),
                       BarButtonItem::button("Back", [&] { pressed.push_back("Back"); }),
                       BarButtonItem::button("Forward", nullptr)});
    const unsigned generation = toolbar->itemsGeneration();

    EXPECT_TRUE(toolbar->pressItem(0));
    EXPECT_FALSE(toolbar->pressItem(1)) << "a flexible space";
    EXPECT_FALSE(toolbar->pressItem(2)) << "a fixed space";
    EXPECT_FALSE(toolbar->pressItem(4)) << "a button without an action";
    EXPECT_FALSE(toolbar->pressItem(5)) << "past the last item";

    toolbar->setItemEnabled(3, false);
    EXPECT_GT(toolbar->itemsGeneration(), generation) << "a backend must see the change";
    EXPECT_FALSE(toolbar->pressItem(3));
    toolbar->setItemEnabled(3, true);
    EXPECT_TRUE(toolbar->pressItem(3));

    toolbar->setHidden(true);
    EXPECT_FALSE(toolbar->pressItem(0));
    EXPECT_EQ(pressed, (std::vector<std::string>{"Done", "Back"}));

    // An item's action may replace the items it belongs to.
    toolbar->setHidden(false);
    // The action empties the list that holds its own item, so pressItem() must keep the action
    // alive until it returns and must not touch the item afterwards.
    toolbar->setItems({BarButtonItem::button("Reload", [&] { toolbar->setItems({}); })});
    EXPECT_TRUE(toolbar->pressItem(0));
    EXPECT_TRUE(toolbar->items().empty());
}

TEST(Controls, AnActivityIndicatorShowsWhileItSpinsUnlessToldOtherwise) {
    ActivityIndicator indicator(Rect{0, 0, 20, 20}, ActivityIndicatorStyle::Gray);
    EXPECT_TRUE(indicator.hidden()) << "stopped indicators are hidden by default";
    indicator.startAnimating();
    EXPECT_TRUE(indicator.isAnimating());
    EXPECT_FALSE(indicator.hidden());
    indicator.stopAnimating();
    EXPECT_TRUE(indicator.hidden());

    indicator.setHidesWhenStopped(false);
    // The stop above left the indicator hidden, so it is shown by hand before the new setting is
    // tried.
    indicator.setHidden(false);
    indicator.startAnimating();
    indicator.stopAnimating();
    EXPECT_FALSE(indicator.hidden()) << "stays in sight once told to";
    indicator.setHidesWhenStopped(true);
    EXPECT_TRUE(indicator.hidden()) << "a stopped indicator hides as soon as it is told to";
}

TEST(Controls, ScrollingStaysWithinTheContentAndItsInsets) {
    ScrollView scroll(Rect{0, 0, 100, 200});
    scroll.setContentSize(Size{300, 1000});
    // The first inset is the top and the third the bottom. Vertical offsets therefore run from -20
    // to 810, and horizontal ones from 0 to 300 - 100 = 200.
    scroll.setContentInset(EdgeInsets{20, 0, 10, 0});
    struct Case {
        Point asked;
        Point reached;
    };
    const Case cases[] = {
        {{50, 400}, {50, 400}},
        {{-5, -100}, {0, -20}},     // the top inset can be scrolled into, no further
        {{999, 5000}, {200, 810}},  // content 1000 + bottom inset 10 - height 200
    };
    for (const Case& c : cases) {
        // True means that the request was accepted, not that the exact point was reached: the
        // clamped rows return it too.
        EXPECT_TRUE(scroll.scrollTo(c.asked));
        EXPECT_EQ(scroll.contentOffset(), c.reached) << c.asked.x << "," << c.asked.y;
    }

    ScrollView small(Rect{0, 0, 100, 200});
    // Content minus frame is negative here, 50 - 100 and 50 - 200, so the upper limit must not
    // fall below the lower one of 0.
    small.setContentSize(Size{50, 50});
    EXPECT_TRUE(small.scrollTo(Point{30, 30}));
    EXPECT_EQ(small.contentOffset(), (Point{0, 0})) << "content smaller than the frame does not move";

    // The offset checked below is the one left by the table's last row, so it depends on the order
    // of the rows.
    scroll.setScrollEnabled(false);
    EXPECT_FALSE(scroll.scrollTo(Point{0, 0}));
    EXPECT_EQ(scroll.contentOffset(), (Point{200, 810}));
}
