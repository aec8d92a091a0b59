#pragma once
// Tells when a web view has presented a frame of the page it loaded last. Once the load has finished and
// someone waits for it (nothing is checked while nobody waits), the page runs two animation frames (so the
// web process has rendered it); then, frame by frame, what the view's widget draws in its window is held
// against WebKit's own picture of the page until the two are the same (a page that keeps changing, an
// animation, counts as painted once the widget has drawn content for some frames). Pictures of a page or of
// the window wait for it, so that none of them shows a page the engine has not presented yet, however slow
// the machine.
//
// The animation frames run in a script world of their own: the page cannot see, answer or delay them
// (beyond being slow to render). A hidden page renders no frames: a wait for it ends with its bound.
//
// Threads: main thread only. Ownership: owned by the web view (GtkWebView), which keeps the WebKitWebView
// alive for as long as this object lives; the page's answer and the frame may come after it has gone, and
// then do nothing. Waits still open when it goes are answered with an error.

#include <functional>
#include <memory>

#include "Platform/Core/Result.hpp"
#include "Platform/Core/RunLoop.hpp"

namespace orv {

class PagePaint {
  public:
    // `webKitWebView` is the WebKitWebView whose pages are followed.
    explicit PagePaint(void* webKitWebView);
    ~PagePaint();
    PagePaint(const PagePaint&) = delete;
    PagePaint& operator=(const PagePaint&) = delete;

    // The view's load events: a load started (the page shown so far no longer counts) and finished.
    void loadStarted();
    void loadFinished();

    // Whether any load has started in the view: a view that never loaded shows nothing to wait for.
    bool hasPage() const;
    // Whether the page loaded last has been painted.
    bool painted() const;

    // Calls `done` once the page loaded last (or the one loading now) has been painted: at once when it
    // has, else later on the main thread; with an error when that has not happened within `bound`.
    void whenPainted(Milliseconds bound, std::function<void(Result<void>)> done);

    struct State;

  private:
    std::shared_ptr<State> state_;
};

}  // namespace orv
