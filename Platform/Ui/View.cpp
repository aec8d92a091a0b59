#include "Platform/Ui/View.hpp"

#include <algorithm>

namespace orv {

void View::notifyChanged() {
    // Listeners may be reached through several roots (a shown tree inside another one): tell each.
    // The chain is walked with strong references, so a listener that drops views does not cut it.
    std::shared_ptr<View> keep;
    for (View* view = this; view != nullptr;) {
        if (view->changeListener_) {
            auto listener = view->changeListener_;  // may replace itself
            listener(*this);
        }
        keep = view->superview_.lock();
        view = keep.get();
    }
}

void View::setFrame(const Rect& frame) {
    if (frame == frame_) {
        return;
    }
    const Size old = frame_.size();
    frame_ = frame;
    if (old != frame_.size()) {
        layoutSubviewsForSizeChange(old);
    }
    notifyChanged();
}

void View::setHidden(bool hidden) {
    if (hidden != hidden_) {
        hidden_ = hidden;
        notifyChanged();
    }
}

void View::setUserInteractionEnabled(bool enabled) {
    update(userInteractionEnabled_, enabled);
}

void View::setAlpha(double alpha) {
    if (alpha != alpha_) {
        alpha_ = alpha;
        notifyChanged();
    }
}

void View::setBackgroundColor(std::optional<Color> color) {
    if (color != backgroundColor_) {
        backgroundColor_ = color;
        notifyChanged();
    }
}

namespace {

// Shares `delta` among the flexible parts of one direction: the leading margin (moves the origin), the
// size, and the trailing margin (moves nothing).
void shareChange(double delta, bool leading, bool size, bool trailing, double& origin, double& length) {
    const int parts = int(leading) + int(size) + int(trailing);
    if (parts == 0 || delta == 0) {
        return;
    }
    const double share = delta / parts;
    if (leading) {
        origin += share;
    }
    if (size) {
        length = std::max(0.0, length + share);
    }
}

}  // namespace

void View::layoutSubviewsForSizeChange(const Size& old) {
    for (const auto& sub : subviews_) {
        Rect f = sub->frame();
        const unsigned mask = sub->autoresizingMask();
        shareChange(frame_.width - old.width, mask & AutoresizingFlexibleLeftMargin,
                    mask & AutoresizingFlexibleWidth, mask & AutoresizingFlexibleRightMargin, f.x, f.width);
        shareChange(frame_.height - old.height, mask & AutoresizingFlexibleTopMargin,
                    mask & AutoresizingFlexibleHeight, mask & AutoresizingFlexibleBottomMargin, f.y,
                    f.height);
        sub->setFrame(f);
    }
}

void View::attach(const std::shared_ptr<View>& view, bool atBack) {
    if (!view || view.get() == this) {
        return;
    }
    view->removeFromSuperview();
    subviews_.insert(atBack ? subviews_.begin() : subviews_.end(), view);
    view->superview_ = weak_from_this();
    notifyChanged();
}

void View::addSubview(const std::shared_ptr<View>& view) {
    attach(view, false);
}

void View::insertSubviewAtBack(const std::shared_ptr<View>& view) {
    attach(view, true);
}

void View::removeFromSuperview() {
    auto parent = superview_.lock();
    superview_.reset();
    if (!parent) {
        return;
    }
    auto& siblings = parent->subviews_;
    // The parent may hold the last reference to this view: keep it until the erase is done.
    std::shared_ptr<View> self;
    siblings.erase(std::remove_if(siblings.begin(), siblings.end(),
                                  [this, &self](const std::shared_ptr<View>& v) {
                                      if (v.get() != this) {
                                          return false;
                                      }
                                      self = v;
                                      return true;
                                  }),
                   siblings.end());
    // The tree that lost this view has changed; this view is no longer part of it.
    parent->notifyChanged();
}

}  // namespace orv
