// The change listener of a view tree: what a backend relies on to lay out again instead of polling.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "Platform/Ui/Controls.hpp"

using namespace orv;

namespace {

// root > panel > (label, image, button, toolbar, indicator, scroll > inner)
struct ViewTree {
    // Each view is held here as well as by the tree, so one taken out of its superview stays alive
    // and its address can still be compared.
    std::shared_ptr<View> root = std::make_shared<View>(Rect{0, 0, 320, 480});
    std::shared_ptr<View> panel = std::make_shared<View>(Rect{0, 0, 320, 200});
    std::shared_ptr<Label> label = std::make_shared<Label>(Rect{10, 10, 100, 20});
    std::shared_ptr<ImageView> image = std::make_shared<ImageView>(Rect{10, 40, 50, 50});
    std::shared_ptr<Button> button = std::make_shared<Button>(Rect{10, 100, 80, 30});
    std::shared_ptr<Toolbar> toolbar = std::make_shared<Toolbar>(Rect{0, 156, 320, 44});
    std::shared_ptr<ActivityIndicator> indicator = std::make_shared<ActivityIndicator>(Rect{150, 90, 20, 20});
    std::shared_ptr<ScrollView> scroll = std::make_shared<ScrollView>(Rect{200, 0, 120, 150});
    std::shared_ptr<View> inner = std::make_shared<View>(Rect{0, 0, 120, 600});
    // One entry for each call of the listener, in order. A test can therefore count the calls as
    // well as see which view was named.
    std::vector<const View*> changed;

    ViewTree() {
        root->addSubview(panel);
        for (const std::shared_ptr<View>& v :
             std::vector<std::shared_ptr<View>>{label, image, button, toolbar, indicator, scroll}) {
            panel->addSubview(v);
        }
        // The deepest view, three levels below the root by way of panel and scroll. A change to it
        // has to climb through each of them to be heard.
        scroll->addSubview(inner);
        // Content 600 high in a frame of 150 leaves 450 to scroll, so the offsets 40 and 100 used
        // below lie within the range.
        scroll->setContentSize(Size{120, 600});
        // The toolbar needs an item from the start: emptying the list is then a real change, and
        // index 0 exists for setItemEnabled.
        toolbar->setItems({BarButtonItem::button("Done", nullptr)});
        // Set last, so that building the tree leaves `changed` empty. The lambda keeps `this`, so
        // a ViewTree must stay where it was built: a copy's root would still report to the first
        // object.
        root->setChangeListener([this](View& view) { changed.push_back(&view); });
    }
};

}  // namespace

TEST(ViewChanges, EveryChangeOfWhatANestedViewShowsReachesTheRootsListener) {
    struct Case {
        const char* what;
        std::function<const View*(ViewTree&)> change;  // answers the view the listener should be told of
    };
    // Each change has to differ from the state the constructor leaves, since setting a value
    // already shown reports nothing.
    const Case cases[] = {
        {"frame",
         [](ViewTree& t) {
             t.label->setFrame(Rect{12, 10, 100, 20});
             return t.label.get();
         }},
        {"hidden",
         [](ViewTree& t) {
             t.image->setHidden(true);
             return t.image.get();
         }},
        {"alpha",
         [](ViewTree& t) {
             t.button->setAlpha(0.5);
             return t.button.get();
         }},
        {"background colour",
         [](ViewTree& t) {
             t.inner->setBackgroundColor(Color{1, 0, 0, 1});
             return t.inner.get();
         }},
        {"subview added",
         [](ViewTree& t) {
             // The parent is the view reported, not the newcomer: what changed is the parent's
             // list of subviews.
             t.inner->addSubview(std::make_shared<View>());
             return t.inner.get();
         }},
        {"subview added at the back",
         [](ViewTree& t) {
             t.inner->insertSubviewAtBack(std::make_shared<View>());
             return t.inner.get();
         }},
        {"subview removed",
         [](ViewTree& t) {
             // By the time of the report the image has no superview, so the change belongs to the
             // panel it left.
             t.image->removeFromSuperview();
             return t.panel.get();
         }},
        {"label text",
         [](ViewTree& t) {
             t.label->setText("Done");
             return t.label.get();
         }},
        {"label colour",
         [](ViewTree& t) {
             t.label->setTextColor(Color{0, 0, 1, 1});
             return t.label.get();
         }},
        {"label lines",
         [](ViewTree& t) {
             t.label->setNumberOfLines(0);
             return t.label.get();
         }},
        {"image file",
         [](ViewTree& t) {
             t.image->setImageFile("logo.png");
             return t.image.get();
         }},
        {"image mode",
         [](ViewTree& t) {
             t.image->setContentMode(ContentMode::Center);
             return t.image.get();
         }},
        {"button title",
         [](ViewTree& t) {
             t.button->setTitle("Close");
             return t.button.get();
         }},
        {"button enabled",
         [](ViewTree& t) {
             t.button->setEnabled(false);
             return t.button.get();
         }},
        {"toolbar items",
         [](ViewTree& t) {
             t.toolbar->setItems({});
             return t.toolbar.get();
         }},
        {"toolbar item enabled",
         [](ViewTree& t) {
             t.toolbar->setItemEnabled(0, false);
             return t.toolbar.get();
         }},
        {"toolbar tint",
         [](ViewTree& t) {
             t.toolbar->setBarTintColor(Color{0, 0, 0, 1});
             return t.toolbar.get();
         }},
        {"indicator spins",
         [](ViewTree& t) {
             t.indicator->startAnimating();
             return t.indicator.get();
         }},
        {"indicator colour",
         [](ViewTree& t) {
             t.indicator->setColor(Color{1, 1, 0, 1});
             return t.indicator.get();
         }},
        {"scroll offset",
         [](ViewTree& t) {
             t.scroll->setContentOffset(Point{0, 40});
             return t.scroll.get();
         }},
        {"scrolled by a user",
         [](ViewTree& t) {
             // A user's scrolling goes through scrollTo rather than setContentOffset, and has to
             // be reported in the same way.
             t.scroll->scrollTo(Point{0, 100});
             return t.scroll.get();
         }},
    };
    for (const Case& c : cases) {
        // A new tree for each case keeps one change, such as the removed image, from affecting the
        // next.
        ViewTree tree;
        const View* expected = c.change(tree);
        // Stops the test before back() is called on an empty vector, which is undefined.
        ASSERT_FALSE(tree.changed.empty()) << c.what;
        // Only the last report is compared, so a setter may report more than once as long as it
        // ends with the expected view.
        EXPECT_EQ(tree.changed.back(), expected) << c.what;
    }
}

TEST(ViewChanges, SettingWhatAViewAlreadyShowsTellsNoOne) {
    ViewTree tree;
    // Makes the text a known value first; clearing the list then drops the report of this first,
    // real change.
    tree.label->setText("same");
    tree.changed.clear();
    tree.label->setText("same");
    tree.label->setFrame(tree.label->frame());
    // The panel was never hidden, so false is what it already has.
    tree.panel->setHidden(false);
    tree.scroll->setContentOffset(tree.scroll->contentOffset());
    tree.button->setAction([] {});  // what a tap does is not shown
    EXPECT_TRUE(tree.changed.empty());
}

TEST(ViewChanges, AViewTakenOutOfTheTreeNoLongerReachesTheListener) {
    ViewTree tree;
    tree.panel->removeFromSuperview();
    ASSERT_EQ(tree.changed.size(), 1u) << "the removal itself is a change of the tree";
    EXPECT_EQ(tree.changed.back(), tree.root.get());

    // From here the panel and all below it form a tree of their own, while the listener stays on
    // the root. The three changes cover direct children of the panel and one view deeper down.
    tree.changed.clear();
    tree.label->setText("out of sight");
    tree.inner->setFrame(Rect{0, 0, 120, 800});
    tree.indicator->startAnimating();
    EXPECT_TRUE(tree.changed.empty());

    // Back in the tree, its changes count again; moving a view to another parent is a change too.
    tree.root->addSubview(tree.panel);
    tree.changed.clear();
    tree.label->setText("back");
    // Comparing the whole vector also proves that the label was reported exactly once.
    EXPECT_EQ(tree.changed, std::vector<const View*>{tree.label.get()});

    tree.changed.clear();
    auto other = std::make_shared<View>();
    other->addSubview(tree.label);  // leaves the panel for a tree without a listener
    // Adding the label elsewhere takes it out of the panel first. That removal is the one change
    // the root's tree sees; the arrival in `other` is not reported to it.
    EXPECT_EQ(tree.changed, std::vector<const View*>{tree.panel.get()});
    tree.changed.clear();
    tree.label->setText("elsewhere");
    EXPECT_TRUE(tree.changed.empty());

    // A removed listener is not called.
    tree.root->setChangeListener(nullptr);
    // The panel is still attached to the root, so only the missing listener can explain the
    // silence.
    tree.panel->setHidden(true);
    EXPECT_TRUE(tree.changed.empty());
}
