#pragma once
// Screens presented over the application's window: a controller's view shown modally on top of
// everything else, full size or as a smaller sheet centred over a dimmed window, until it is dismissed.
// Presentations keeps the presented controllers in order (the last one on top), places their views and
// runs their appearance events; a backend only draws what it lists and runs the transitions.
//
// The life cycle of one presentation: present() calls viewWillAppear at once and, once the backend's
// transition has shown the view, viewDidAppear and then the completion. dismiss() calls
// viewWillDisappear at once and, once the transition has taken the view away, viewDidDisappear and then
// the completion; the controller leaves the list at that moment.
//
// Threads: main thread only. Ownership: the backend owns its Presentations, which holds the presented
// controllers strongly until they are dismissed.

#include <functional>
#include <memory>
#include <vector>

#include "Platform/Ui/Geometry.hpp"
#include "Platform/Ui/View.hpp"
#include "Platform/Ui/ViewController.hpp"

namespace orv {

enum class PresentationStyle { FullScreen, PageSheet, FormSheet };
// How a presented view comes and goes: it slides up from the bottom edge, turns over, or fades in.
enum class TransitionStyle { CoverVertical, FlipHorizontal, CrossDissolve };

struct PresentationOptions {
    PresentationStyle style = PresentationStyle::FullScreen;
    TransitionStyle transition = TransitionStyle::CoverVertical;
    bool animated = true;
};

// The frame of a presented view in a window of `bounds`: the whole window for full screen; a sheet
// keeps a margin and a readable width on a large window and fills a small one.
Rect presentedFrame(PresentationStyle style, const Rect& bounds);

class Presentations {
  public:
    struct Entry {
        std::shared_ptr<ViewController> controller;
        PresentationOptions options;
        // Covers the window under a sheet (dimmed, and it takes the input meant for what lies below);
        // null for full screen.
        std::shared_ptr<View> backdrop;
        bool dismissing = false;
    };

    // Runs the transition of `entry` (showing it when `appearing`) and calls `done` when it has run:
    // at once, on a later turn, or after an animation.
    using Transition = std::function<void(const Entry& entry, bool appearing, std::function<void()> done)>;

    explicit Presentations(Transition transition) : transition_(std::move(transition)) {}

    // Presents `controller` over a window of `windowBounds`. A controller already presented is left as
    // it is and the completion is not called.
    void present(const std::shared_ptr<ViewController>& controller, const PresentationOptions& options,
                 const Rect& windowBounds, std::function<void()> completion);
    // Dismisses `controller` (animated or not). A controller that is not presented, or already being
    // dismissed, is left alone and the completion is not called. Answers whether it starts a dismissal.
    bool dismiss(const std::shared_ptr<ViewController>& controller, bool animated,
                 std::function<void()> completion);

    bool isPresented(const ViewController& controller) const;
    // The presented controllers, the bottom one first.
    const std::vector<Entry>& entries() const { return entries_; }
    // Places every presented view (and backdrop) for a window of `windowBounds`, after its size changed.
    void layout(const Rect& windowBounds);

  private:
    Transition transition_;
    std::vector<Entry> entries_;
};

}  // namespace orv
