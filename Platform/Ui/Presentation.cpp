/*
 * Works out where presented views go and takes each one through its appearance and disappearance.
 * present() places the view and lists its entry before the first event, then hands the entry to
 * the transition; dismiss() marks the entry and removes it only when its transition reports back.
 * The callbacks hold controllers weakly, so the entry list, not a pending transition, keeps them
 * alive.
 */
#include "Platform/Ui/Presentation.hpp"

#include <algorithm>

namespace orv {

namespace {

constexpr double kSheetMargin = 40;
constexpr double kPageSheetWidth = 768;
constexpr double kFormSheetWidth = 540;
constexpr double kFormSheetHeight = 620;
constexpr Color kBackdropColor{0, 0, 0, 0.4};

}  // namespace

// A form sheet in a 768 x 1024 window is 540 x 620 at (114, 202); a page sheet there is 688 x 944
// at (40, 40).
Rect presentedFrame(PresentationStyle style, const Rect& bounds) {
    if (style == PresentationStyle::FullScreen) {
        return bounds;
    }
    const double roomWidth = std::max(0.0, bounds.width - 2 * kSheetMargin);
    const double roomHeight = std::max(0.0, bounds.height - 2 * kSheetMargin);
    const bool page = style == PresentationStyle::PageSheet;
    const double width = std::min(roomWidth, page ? kPageSheetWidth : kFormSheetWidth);
    const double height = page ? roomHeight : std::min(roomHeight, kFormSheetHeight);
    // Both sheet styles fill the window once it is narrower than 350 or lower than 390: a 667 x
    // 375 window leaves 295 of height after the margins, less than the 310 needed.
    if (width < kFormSheetWidth / 2 || height < kFormSheetHeight / 2) {
        return bounds;  // too small a window for a sheet
    }
    return Rect{bounds.x + (bounds.width - width) / 2, bounds.y + (bounds.height - height) / 2, width,
                height};
}

void Presentations::present(const std::shared_ptr<ViewController>& controller,
                            const PresentationOptions& options, const Rect& windowBounds,
                            std::function<void()> completion) {
    // An entry being dismissed still counts as presented, so its controller cannot be presented
    // again until that transition is done.
    if (!controller || isPresented(*controller)) {
        return;
    }
    Entry entry{controller, options, nullptr, false};
    if (options.style != PresentationStyle::FullScreen) {
        entry.backdrop = std::make_shared<View>(windowBounds);
        entry.backdrop->setBackgroundColor(kBackdropColor);
    }
    controller->view()->setFrame(presentedFrame(options.style, windowBounds));
    // Listed before viewWillAppear(), so isPresented() is already true inside that event.
    entries_.push_back(entry);
    controller->viewWillAppear(options.animated);
    std::weak_ptr<ViewController> weak = controller;
    transition_(entries_.back(), true,
                [weak, animated = options.animated, completion = std::move(completion)] {
                    if (auto presented = weak.lock()) {
                        presented->viewDidAppear(animated);
                    }
                    if (completion) {
                        completion();
                    }
                });
}

bool Presentations::dismiss(const std::shared_ptr<ViewController>& controller, bool animated,
                            std::function<void()> completion) {
    auto it = std::find_if(entries_.begin(), entries_.end(),
                           [&](const Entry& e) { return e.controller == controller; });
    if (it == entries_.end() || it->dismissing) {
        return false;
    }
    // Set before viewWillDisappear(), so a second dismiss() made from that event returns false.
    it->dismissing = true;
    // The transition reads the animation choice from the entry, so the one given at presentation
    // is replaced.
    it->options.animated = animated;
    controller->viewWillDisappear(animated);
    std::weak_ptr<ViewController> weak = controller;
    transition_(*it, false, [this, weak, animated, completion = std::move(completion)] {
        auto gone = weak.lock();
        if (gone) {
            // Looked up again by controller, because the list may have changed while the
            // transition ran. The entry goes before viewDidDisappear(), so that event and the
            // completion find the controller no longer presented; `gone` keeps it alive meanwhile.
            std::erase_if(entries_, [&](const Entry& e) { return e.controller == gone; });
            gone->viewDidDisappear(animated);
        }
        if (completion) {
            completion();
        }
    });
    return true;
}

bool Presentations::isPresented(const ViewController& controller) const {
    return std::any_of(entries_.begin(), entries_.end(),
                       [&](const Entry& e) { return e.controller.get() == &controller; });
}

void Presentations::layout(const Rect& windowBounds) {
    // Entries being dismissed are still listed and are placed as well.
    for (const Entry& entry : entries_) {
        if (entry.backdrop) {
            entry.backdrop->setFrame(windowBounds);
        }
        entry.controller->view()->setFrame(presentedFrame(entry.options.style, windowBounds));
    }
}

}  // namespace orv
