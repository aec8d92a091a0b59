/*
 * Runs animation ticks from the widget's frame clock while the widget is mapped, and from the main
 * loop's timer otherwise. addTick picks the pace for a new tick; handOver moves the running ones
 * to the timer when the widget unmaps or is replaced. Ticks handed over stay there: nothing here
 * brings them back when a widget is mapped again.
 */
#include "Platform/Gtk/WidgetFrameClock.hpp"

#include <gtk/gtk.h>

namespace orv {

struct WidgetFrameClock::Ticking {
    WidgetFrameClock* owner = nullptr;
    Tick tick;
    unsigned callback = 0;  // the widget's tick callback, while on the widget
};

void WidgetFrameClock::setWidget(GtkWidget* widget) {
    if (widget == widget_)
        return;
    // Done while widget_ is still the old widget, since handOver removes the tick callbacks from
    // it.
    if (widget_ != nullptr) {
        handOver();
        g_signal_handler_disconnect(widget_, unmapHandler_);
        unmapHandler_ = 0;
    }
    widget_ = widget;
    if (widget_ != nullptr) {
        unmapHandler_ = g_signal_connect(widget_, "unmap", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                                             static_cast<WidgetFrameClock*>(data)->handOver();
                                         }),
                                         this);
    }
}

void WidgetFrameClock::addTick(Tick tick) {
    if (widget_ == nullptr || !gtk_widget_get_mapped(widget_)) {
        FrameClock::mainLoopTimer().addTick(std::move(tick));
        return;
    }
    auto ticking = std::make_shared<Ticking>();
    ticking->owner = this;
    ticking->tick = std::move(tick);
    ticking->callback = gtk_widget_add_tick_callback(
        widget_,
        +[](GtkWidget*, GdkFrameClock* clock, gpointer data) -> gboolean {
            // A copy: the tick may end in a change that hands the ticks over, which lets go of them.
            std::shared_ptr<Ticking> ticking = *static_cast<std::shared_ptr<Ticking>*>(data);
            if (ticking->callback == 0)
                return G_SOURCE_REMOVE;
            // The frame time is in microseconds, so 2500000 becomes 2.5 seconds.
            const double now = static_cast<double>(gdk_frame_clock_get_frame_time(clock)) / 1e6;
            if (ticking->tick(now))
                return G_SOURCE_CONTINUE;
            // Zero here means the tick itself led to handOver, which has already emptied the list
            // and removed this callback.
            if (ticking->callback != 0) {
                ticking->callback = 0;
                std::erase(ticking->owner->ticking_, ticking);
            }
            return G_SOURCE_REMOVE;
        },
        new std::shared_ptr<Ticking>(ticking),
        +[](gpointer data) { delete static_cast<std::shared_ptr<Ticking>*>(data); });
    ticking_.push_back(std::move(ticking));
}

void WidgetFrameClock::handOver() {
    auto ticking = std::move(ticking_);
    ticking_.clear();
    for (auto& t : ticking) {
        // Removing the callback deletes the shared_ptr it was given; the local list keeps the
        // Ticking alive until the timer's lambda holds it.
        gtk_widget_remove_tick_callback(widget_, t->callback);
        t->callback = 0;
        FrameClock::mainLoopTimer().addTick([t](double now) { return t->tick(now); });
    }
}

}  // namespace orv
