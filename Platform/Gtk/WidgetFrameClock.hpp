#pragma once
// The animations' clock of the GTK backend (Animation.hpp): the frame clock of the window, through a tick
// callback on one of its widgets (gtk_widget_add_tick_callback), so an animation steps once for each
// frame the window paints, just before that frame is laid out. A window that paints no frames (not shown
// yet, hidden, or gone) would hold its animations still and their completions back: while the widget is
// not mapped, and from the moment it stops being mapped, the main loop's timer paces them instead.
//
// Threads: main thread only. Ownership: the backend owns the clock; the widget is the backend's (not a
// reference), handed in by setWidget() and taken away (setWidget(nullptr)) before it goes.

#include <memory>
#include <vector>

#include "Platform/Ui/Animation.hpp"

typedef struct _GtkWidget GtkWidget;

namespace orv {

class WidgetFrameClock final : public FrameClock {
  public:
    WidgetFrameClock() = default;
    ~WidgetFrameClock() override { setWidget(nullptr); }
    WidgetFrameClock(const WidgetFrameClock&) = delete;
    WidgetFrameClock& operator=(const WidgetFrameClock&) = delete;

    // The widget whose window's frames pace the ticks; null to pace them by the timer from now on.
    void setWidget(GtkWidget* widget);
    void addTick(Tick tick) override;

  private:
    struct Ticking;
    // Running ticks go on with the main loop's timer.
    void handOver();

    GtkWidget* widget_ = nullptr;
    unsigned long unmapHandler_ = 0;
    std::vector<std::shared_ptr<Ticking>> ticking_;
};

}  // namespace orv
