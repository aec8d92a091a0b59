#include "Platform/Ui/View.hpp"

#include <algorithm>

namespace orv {

void View::setFrame(const Rect& frame) {
    const Size old = frame_.size();
    frame_ = frame;
    if (old != frame_.size()) {
        layoutSubviewsForSizeChange(old);
    }
}

void View::layoutSubviewsForSizeChange(const Size& old) {
    for (const auto& sub : subviews_) {
        Rect f = sub->frame();
        if (sub->autoresizingMask() & AutoresizingFlexibleWidth) {
            f.width += frame_.width - old.width;
        }
        if (sub->autoresizingMask() & AutoresizingFlexibleHeight) {
            f.height += frame_.height - old.height;
        }
        sub->setFrame(f);
    }
}

void View::addSubview(const std::shared_ptr<View>& view) {
    if (!view || view.get() == this) {
        return;
    }
    view->removeFromSuperview();
    subviews_.push_back(view);
    view->superview_ = weak_from_this();
}

void View::insertSubviewAtBack(const std::shared_ptr<View>& view) {
    if (!view || view.get() == this) {
        return;
    }
    view->removeFromSuperview();
    subviews_.insert(subviews_.begin(), view);
    view->superview_ = weak_from_this();
}

void View::removeFromSuperview() {
    if (auto parent = superview_.lock()) {
        auto& siblings = parent->subviews_;
        siblings.erase(std::remove_if(siblings.begin(), siblings.end(),
                                      [this](const std::shared_ptr<View>& v) { return v.get() == this; }),
                       siblings.end());
    }
    superview_.reset();
}

}  // namespace orv
