/*
 * Carries out taps, item changes, spinner visibility and scrolling for the controls. Taps reach a
 * button or toolbar item only if isShownInTree() finds no hidden view from the control up to its
 * root; the stored action then runs from a local copy. Toolbar changes raise a generation count
 * before listeners are told, so a listener reading it sees the new number.
 */
#include "Platform/Ui/Controls.hpp"

#include <algorithm>

namespace orv {

// A view with no superview counts as shown when it is not hidden itself; being attached to a
// window is not checked.
bool isShownInTree(const View& view) {
    if (view.hidden()) {
        return false;
    }
    for (auto parent = view.superview(); parent; parent = parent->superview()) {
        if (parent->hidden()) {
            return false;
        }
    }
    return true;
}

bool Button::sendAction() {
    if (!enabled_ || !action_ || !isShownInTree(*this)) {
        return false;
    }
    auto action = action_;  // the action may replace itself
    action();
    return true;
}

BarButtonItem BarButtonItem::button(std::string title, std::function<void()> action) {
    BarButtonItem item;
    item.kind = Kind::Button;
    item.title = std::move(title);
    item.action = std::move(action);
    return item;
}

BarButtonItem BarButtonItem::flexibleSpace() {
    BarButtonItem item;
    item.kind = Kind::FlexibleSpace;
    return item;
}

BarButtonItem BarButtonItem::fixedSpace(double width) {
    BarButtonItem item;
    item.kind = Kind::FixedSpace;
    // A negative width becomes 0, so a space cannot pull its neighbours together.
    item.width = std::max(0.0, width);
    return item;
}

void Toolbar::setItems(std::vector<BarButtonItem> items) {
    items_ = std::move(items);
    ++itemsGeneration_;
    notifyChanged();
}

void Toolbar::setItemEnabled(std::size_t index, bool enabled) {
    // An index past the end is ignored, and an unchanged state leaves the generation alone, which
    // spares a rebuild.
    if (index < items_.size() && items_[index].enabled != enabled) {
        items_[index].enabled = enabled;
        ++itemsGeneration_;
        notifyChanged();
    }
}

bool Toolbar::pressItem(std::size_t index) {
    if (index >= items_.size() || !isShownInTree(*this)) {
        return false;
    }
    const BarButtonItem& item = items_[index];
    if (item.kind != BarButtonItem::Kind::Button || !item.enabled || !item.action) {
        return false;
    }
    auto action = item.action;  // the action may change the items
    action();
    return true;
}

ActivityIndicator::ActivityIndicator(Rect frame, ActivityIndicatorStyle style) : View(frame), style_(style) {
    // The default of hidesWhenStopped_ is set before this body runs, so a new indicator, being
    // stopped, starts hidden.
    setHidden(hidesWhenStopped_);
}

void ActivityIndicator::startAnimating() {
    update(animating_, true);
    if (hidesWhenStopped_) {
        setHidden(false);
    }
}

void ActivityIndicator::stopAnimating() {
    update(animating_, false);
    if (hidesWhenStopped_) {
        setHidden(true);
    }
}

void ActivityIndicator::setHidesWhenStopped(bool hides) {
    hidesWhenStopped_ = hides;
    // A running indicator stays visible here and is hidden by the next stopAnimating().
    if (hides && !animating_) {
        setHidden(true);
    }
}

bool ScrollView::scrollTo(Point offset) {
    if (!scrollEnabled_) {
        return false;
    }
    const double minX = -contentInset_.left;
    const double minY = -contentInset_.top;
    // Content 500 wide in a 375 frame without insets allows x from 0 to 125, so a request for 200
    // gives 125. Content smaller than the frame would put the maximum below the minimum, which
    // std::clamp does not allow; std::max then pins it to the minimum.
    const double maxX = std::max(minX, contentSize_.width + contentInset_.right - frame().width);
    const double maxY = std::max(minY, contentSize_.height + contentInset_.bottom - frame().height);
    update(contentOffset_, Point{std::clamp(offset.x, minX, maxX), std::clamp(offset.y, minY, maxY)});
    return true;
}

}  // namespace orv
