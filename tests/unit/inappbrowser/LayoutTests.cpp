// The browser's screen: where the web view, the address label and the toolbar go for the options, the
// toolbar's items, and colours.

#include "Plugins/orvanta-plugin-inappbrowser/ORVInAppBrowserNavigationController.hpp"
#include "tests/unit/inappbrowser/BrowserFixture.hpp"

namespace orv::test {
namespace {

// Checks the browser's screen at two levels. Some tests build a screen directly from a feature
// string, call the show methods and viewWillAppear themselves, and compare frames; others open a
// browser through the fixture, so that pressed buttons, navigation and presentation run as they do
// in use. The screen is 400 by 800 with a status bar 20 high, set before a test builds anything,
// and the expected frames are derived from those sizes. Where a test loops over cases with one
// open browser at a time, each round closes its browser so that the next starts clean.
class Layout : public BrowserFixture {
  protected:
    static constexpr double W = 400;
    static constexpr double H = 800;

    void SetUp() override {
        BrowserFixture::SetUp();
        backend->screen = Rect{0, 0, W, H};
        backend->statusBar = Rect{0, 0, W, 20};
    }

    // A screen holds its host's context weakly: the context lives here, as the plugin keeps its own.
    std::shared_ptr<ORVWKInAppBrowserViewController> screen(const std::string& features) {
        // Made at the first call and then kept, so that later screens of the same test share one
        // context.
        if (!screenContext)
            screenContext = context();
        return ORVWKInAppBrowserViewController::initWithUserAgent(
            screenContext, "UA", "prev", ORVInAppBrowserOptions::parseOptions(features));
    }
    std::shared_ptr<const ORVHostContext> screenContext;

    // Reduces a toolbar to one string for each item, in order: a button gives its title and any
    // other kind gives "_", so a whole layout compares as a plain list.
    static std::vector<std::string> titles(const Toolbar& toolbar) {
        std::vector<std::string> out;
        for (const auto& item : toolbar.items())
            out.push_back(item.kind == BarButtonItem::Kind::Button ? item.title : "_");
        return out;
    }
};

TEST_F(Layout, FramesFollowTheLocationAndToolbarOptions) {
    struct Case {
        std::string features;
        Rect webView;   // before the first appearance
        Rect appeared;  // after it
        double labelY;
        double toolbarY;
        bool labelHidden;
        bool toolbarHidden;
    };
    // The label takes 21 and the toolbar 44, so with both shown the page gets 800 - 65 = 735.
    // Appearing moves the top to 20 and takes 20 off the height: 20 + 715 still ends at 735, where
    // the label starts. Hidden bars keep their frames, which is why labelY and toolbarY stay the
    // same when the options turn them off.
    const std::vector<Case> cases = {
        {"", {0, 0, W, H - 65}, {0, 20, W, H - 85}, H - 65, H - 44, false, false},
        {"location=no", {0, 0, W, H - 44}, {0, 20, W, H - 64}, H - 65, H - 44, true, false},
        {"location=no,toolbar=no", {0, 0, W, H}, {0, 20, W, H - 20}, H - 65, H - 44, true, true},
        // A top toolbar sits at the status bar's offset and pushes the page down.
        {"toolbarposition=top", {0, 0, W, H - 65}, {0, 44, W, H - 85}, H - 21, 20, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.features);
        auto browser = screen(c.features);
        // The screen was built without being opened, so the test applies the two bar options
        // itself; the first web view frame is read only after both calls.
        browser->showLocationBar(browser->_browserOptions.location);
        browser->showToolBar(browser->_browserOptions.toolbar, browser->_browserOptions.toolbarposition);
        EXPECT_EQ(browser->webView->frame(), c.webView);
        browser->viewWillAppear(false);
        EXPECT_EQ(browser->webView->frame(), c.appeared);
        EXPECT_EQ(browser->addressLabel->frame().y, c.labelY);
        EXPECT_EQ(browser->toolbar->frame().y, c.toolbarY);
        EXPECT_EQ(browser->addressLabel->hidden(), c.labelHidden);
        EXPECT_EQ(browser->toolbar->hidden(), c.toolbarHidden);
        EXPECT_EQ(browser->addressLabel->text(), "Loading...");
    }
}

TEST_F(Layout, AToolbarShownAgainTakesItsRoomBack) {
    for (const std::string position : {"bottom", "top"}) {
        SCOPED_TRACE(position);
        auto browser = screen("toolbar=no,toolbarposition=" + position);
        browser->showToolBar(false, position);
        // Showing has to undo what hiding did to the web view and the label. At the top the page
        // starts at 44 and is 735 high, ending at 779, where the label is expected. The toolbar is
        // at 0 and not at 20, because viewWillAppear, which brings in the status bar's offset, is
        // not called here.
        browser->showToolBar(true, position);
        EXPECT_FALSE(browser->toolbar->hidden());
        EXPECT_EQ(browser->toolbar->frame().y, position == "top" ? 0 : H - 44);
        EXPECT_EQ(browser->webView->frame(), (Rect{0, position == "top" ? 44.0 : 0.0, W, H - 65}));
        EXPECT_EQ(browser->addressLabel->frame().y, position == "top" ? H - 21 : H - 65);
    }
}

TEST_F(Layout, ToolbarItemsAndTheCloseButton) {
    struct Case {
        std::string features;
        std::vector<std::string> items;
        bool bordered;
        Color closeTint;
    };
    const Color standard{60.0 / 255, 136.0 / 255, 230.0 / 255, 1};
    // By default the close button comes first, and lefttoright=yes puts it last. A caption also
    // makes it bordered, while a colour alone does not. Hiding the navigation buttons leaves the
    // close button and one spacer.
    const std::vector<Case> cases = {
        {"", {"Done", "_", "\u25C4", "_", "\u25BA"}, false, standard},
        {"closebuttoncaption=Close,lefttoright=yes", {"\u25C4", "_", "\u25BA", "_", "Close"}, true, standard},
        {"closebuttoncolor=#FF0000", {"Done", "_", "\u25C4", "_", "\u25BA"}, false, Color{1, 0, 0, 1}},
        {"hidenavigationbuttons=yes,lefttoright=yes,closebuttoncaption=Shut", {"_", "Shut"}, true, standard},
        {"hidenavigationbuttons=yes", {"Done", "_"}, false, standard},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.features);
        open("https://example.org/", c.features);
        // The local name hides the fixture's member of the same name, hence "this->".
        auto browser = this->browser->browser();
        ASSERT_TRUE(browser);
        EXPECT_EQ(titles(*browser->toolbar), c.items);
        // The index moves with the layout: 0 by default, 4 with lefttoright=yes, and 1 when the
        // navigation buttons are hidden as well.
        const auto& close = browser->toolbar->items().at(browser->closeButtonIndex);
        EXPECT_EQ(close.bordered, c.bordered);
        EXPECT_EQ(close.tintColor, c.closeTint);
        // The close button closes.
        delegate->clear();
        EXPECT_TRUE(browser->toolbar->pressItem(browser->closeButtonIndex));
        // The exit is read after the main loop has run. The press also ends this case's browser
        // before the next one is opened.
        MainLoop::runUntilIdle();
        EXPECT_EQ(events(), std::vector<std::string>{"exit"});
    }
}

TEST_F(Layout, BackAndForwardFollowTheHistory) {
    open("https://example.org/");
    auto browser = this->browser->browser();
    auto web = page();
    // Set before the load, since the buttons are compared after that navigation has brought them
    // up to date. Nothing is said about going forward, and that button is expected to stay
    // disabled.
    web->canGoBackValue = true;
    load("https://example.org/2");
    const auto& items = browser->toolbar->items();
    EXPECT_TRUE(items.at(*browser->backButtonIndex).enabled);
    EXPECT_FALSE(items.at(*browser->forwardButtonIndex).enabled);
    EXPECT_EQ(browser->addressLabel->text(), "https://example.org/2");
    browser->toolbar->pressItem(*browser->backButtonIndex);
    EXPECT_EQ(web->backs, 1);
}

TEST_F(Layout, ColoursReadAfterTheirFirstCharacter) {
    struct Case {
        std::string text;
        Color colour;
    };
    // The first character is dropped whatever it is and the rest is read as one hexadecimal
    // number: "#00ff80" leaves 00ff80, whose last byte 0x80 is 128. Text without digits, and empty
    // text, give opaque black instead of failing.
    const std::vector<Case> cases = {
        {"#FF0000", {1, 0, 0, 1}},
        {"#00ff80", {0, 1, 128.0 / 255, 1}},
        // Without "#" the first digit is lost: FF0000 reads as F0000, a dark red.
        {"FF0000", {15.0 / 255, 0, 0, 1}},
        {"#zz", {0, 0, 0, 1}},
        {"", {0, 0, 0, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(ORVWKInAppBrowserViewController::colorFromHexString(c.text), c.colour);
    }
}

TEST_F(Layout, SheetsArePresentedSmallerAndCentred) {
    // Replaces the narrow screen of the set-up before anything is opened, because the expected
    // frame is computed from this one.
    backend->screen = Rect{0, 0, 1280, 1024};
    struct Case {
        std::string features;
        PresentationStyle style;
        TransitionStyle transition;
    };
    // The style names are matched in any letter case: "PageSheet" and "formsheet" both count, as
    // do "crossdissolve" and "FlipHorizontal". Without options the browser covers the screen and
    // has no backdrop.
    const std::vector<Case> cases = {
        {"", PresentationStyle::FullScreen, TransitionStyle::CoverVertical},
        {"presentationstyle=PageSheet,transitionstyle=crossdissolve", PresentationStyle::PageSheet,
         TransitionStyle::CrossDissolve},
        {"presentationstyle=formsheet,transitionstyle=FlipHorizontal", PresentationStyle::FormSheet,
         TransitionStyle::FlipHorizontal},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.features);
        open("https://example.org/", c.features);
        const auto& entries = backend->presentations().entries();
        ASSERT_EQ(entries.size(), 1u);
        EXPECT_EQ(entries[0].options.style, c.style);
        EXPECT_EQ(entries[0].options.transition, c.transition);
        const Rect frame = entries[0].controller->view()->frame();
        EXPECT_EQ(frame, presentedFrame(c.style, backend->screen));
        EXPECT_EQ(entries[0].backdrop != nullptr, c.style != PresentationStyle::FullScreen);
        // The browser fills its container.
        EXPECT_EQ(this->browser->browser()->view()->frame().size(), frame.size());
        // Without this close the next case would find more than the single presentation it
        // asserts.
        run("close", Json::array(), std::nullopt);
    }
}

}  // namespace
}  // namespace orv::test
