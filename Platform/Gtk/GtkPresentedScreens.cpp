/*
 * Moves presented screens on and off the window. Each presentation gets a Presented record, found
 * by its controller, whose `shown` fraction says how far the screen has come in, from 0 to 1.
 * startTransition sets the goal, then jumps there or animates towards it, asking for a layout at
 * each step, and placePresented turns the fraction into a slide offset or an opacity.
 * finishTransition settles the fraction and drops the record of a screen that has left. Idle and
 * animation callbacks hold raw pointers to the record, so they must be stopped before it is freed.
 */
#include <gtk/gtk.h>

#include <algorithm>

#include "Platform/Core/RunLoop.hpp"
#include "Platform/Gtk/GtkBackendImpl.hpp"

namespace orv {

namespace {
constexpr double kTransitionSeconds = 0.25;
}  // namespace

// Ends both forms of a pending turn without calling `done`: whoever calls this decides what
// becomes of the completion.
void GtkBackend::Impl::stopTransition(Presented& p) {
    if (p.nextTurn != 0) {
        g_source_remove(p.nextTurn);
        p.nextTurn = 0;
    }
    if (p.animation) {
        p.animation->cancel();
        p.animation.reset();
    }
}

GtkBackend::Impl::Presented* GtkBackend::Impl::presentedOf(const ViewController* controller) const {
    for (auto& p : presented) {
        if (p->controller == controller)
            return p.get();
    }
    return nullptr;
}

// GLib sets the field to null when the widget dies. The old registration has to go first, or the
// death of the earlier widget would wipe the pointer to the new one.
void GtkBackend::Impl::setFocusBefore(Presented& p, GtkWidget* widget) {
    if (p.focusBefore != nullptr)
        g_object_remove_weak_pointer(G_OBJECT(p.focusBefore), reinterpret_cast<gpointer*>(&p.focusBefore));
    p.focusBefore = widget;
    if (widget != nullptr)
        g_object_add_weak_pointer(G_OBJECT(widget), reinterpret_cast<gpointer*>(&p.focusBefore));
}

// Frees the record, so `gone` dangles after the erase. The callbacks and the weak pointer, which
// refer to memory inside the record, are taken away before that.
void GtkBackend::Impl::forget(Presented* gone) {
    stopTransition(*gone);
    setFocusBefore(*gone, nullptr);
    if (gone->view)
        gone->view->setChangeListener(nullptr);
    // The fixed container drops its own reference here; the one taken in startTransition keeps the
    // shield valid until the unref below.
    if (GtkWidget* parent = gtk_widget_get_parent(gone->shield); parent != nullptr)
        gtk_fixed_remove(GTK_FIXED(parent), gone->shield);
    g_object_unref(gone->shield);
    std::erase_if(presented, [gone](const std::unique_ptr<Presented>& p) { return p.get() == gone; });
    scheduleLayout();
}

void GtkBackend::Impl::startTransition(const Presentations::Entry& entry, bool appearing,
                                       std::function<void()> done) {
    Presented* p = presentedOf(entry.controller.get());
    if (p == nullptr) {
        auto created = std::make_unique<Presented>();
        created->impl = this;
        created->controller = entry.controller.get();
        created->view = entry.controller->view();
        created->shield = gtk_drawing_area_new();
        // Takes over the floating reference, so the shield outlives any removal from the window
        // until forget() releases it.
        g_object_ref_sink(created->shield);
        created->view->setChangeListener([this](View&) { scheduleLayout(); });
        p = created.get();
        // The record lives on the heap, so `p` stays valid when the vector grows or other records
        // are erased.
        presented.push_back(std::move(created));
    }
    if (p->nextTurn != 0 || (p->animation && p->animation->isRunning())) {
        // A transition still running (dismissed while appearing) ends where it is; its completion
        // runs on the next turn, before the new one's.
        stopTransition(*p);
        if (p->done)
            MainLoop::post(std::move(p->done));
        // A moved-from std::function is in an unspecified state, so it is emptied explicitly.
        p->done = nullptr;
    }
    // GTK 4 cannot turn a widget tree over in 3D (a widget's transform does not reach a web view's
    // content): a flip is drawn as the cross dissolve.
    p->slides = entry.options.transition == TransitionStyle::CoverVertical;
    p->leaving = !appearing;
    p->takesFocus = appearing;
    // Starting from the current fraction avoids a jump when a transition is reversed: dismissed at
    // 0.6, halfway through the curve gives 0.6 + (0 - 0.6) * 0.5 = 0.3.
    p->from = p->shown;
    p->to = appearing ? 1 : 0;
    p->done = std::move(done);
    if (!entry.options.animated) {
        p->shown = p->to;
        scheduleLayout();
        // On the next turn, after the layout scheduled above (both are idle sources, run in order).
        p->nextTurn = g_idle_add(
            +[](gpointer data) -> gboolean {
                auto* moving = static_cast<Presented*>(data);
                // The source ends by returning G_SOURCE_REMOVE. Its id is cleared first, as
                // finishTransition may reach stopTransition, which would otherwise remove it a
                // second time, and may free the record.
                moving->nextTurn = 0;
                moving->impl->finishTransition(moving);
                return G_SOURCE_REMOVE;
            },
            p);
        return;
    }
    p->shown = p->from;
    scheduleLayout();
    p->animation = animate(
        frameClock, kTransitionSeconds,
        [this, p](double progress) {
            p->shown = p->from + (p->to - p->from) * progress;
            scheduleLayout();
        },
        [this, p] { finishTransition(p); }, Curve::EaseOut);
}

void GtkBackend::Impl::finishTransition(Presented* p) {
    p->animation.reset();
    p->shown = p->to;
    // Taken out of the record because forget() destroys it before the completion is called.
    auto done = std::move(p->done);
    p->done = nullptr;
    if (p->leaving) {
        // Off the window before its controller hears that it has disappeared; the entry leaves
        // the list in `done`.
        p->gone = true;
        // Laid out at once, not scheduled: with `gone` set, placePresented passes over this
        // screen, and the focus is read below as it stands after that.
        layout();
        GtkWidget* focus = window != nullptr ? gtk_window_get_focus(window) : nullptr;
        // Focus goes back only if nothing inside the window's area has it and the earlier widget
        // is still a direct child there.
        if ((focus == nullptr || !gtk_widget_is_ancestor(focus, fixed)) && p->focusBefore != nullptr &&
            gtk_widget_get_parent(p->focusBefore) == fixed) {
            gtk_widget_grab_focus(p->focusBefore);
        }
        forget(p);
    } else {
        scheduleLayout();
    }
    // Called in the same turn, ahead of the layout forget() scheduled: an entry still listed
    // without a record would be placed as fully shown.
    if (done)
        done();
}

// Appends each entry's shield, backdrop and view in that order. The last entry that takes focus
// wins, and `focusTarget` stays null if its view holds no web view.
GtkBackend::Impl::Presented* GtkBackend::Impl::placePresented(std::vector<Placement>& placements,
                                                              GtkWidget*& focusTarget) {
    const Rect bounds = backend.presentationBounds();
    Presented* focusing = nullptr;
    focusTarget = nullptr;
    for (const Presentations::Entry& entry : backend.presentations().entries()) {
        Presented* p = presentedOf(entry.controller.get());
        if (p != nullptr && p->gone)
            continue;
        const double shown = p != nullptr ? p->shown : 1.0;
        const auto& view = entry.controller->view();
        const Rect& frame = view->frame();
        // With bounds 800 high, a frame at y 100 and `shown` 0.25, the view sits 0.75 * 700 = 525
        // lower; at 0 its top edge is on the bottom edge.
        const double offset = p != nullptr && p->slides ? (1 - shown) * (bounds.height - frame.y) : 0;
        if (p != nullptr) {
            // The shield covers the whole backdrop and stays still, or without a backdrop follows
            // the sliding view.
            const Rect cover = entry.backdrop ? entry.backdrop->frame() : frame;
            placements.push_back(Placement{p->shield, cover.x, cover.y + (entry.backdrop ? 0 : offset), true,
                                           1.0, cover.size()});
        }
        if (entry.backdrop)
            collect(entry.backdrop, 0, 0, true, shown, placements);
        const std::size_t first = placements.size();
        // A sliding view keeps full opacity, while its backdrop above still fades with `shown`.
        collect(view, 0, offset, true, p != nullptr && p->slides ? 1.0 : shown, placements);
        if (p != nullptr && p->takesFocus) {
            focusing = p;
            auto webView = std::find_if(placements.begin() + static_cast<std::ptrdiff_t>(first),
                                        placements.end(), [](const Placement& q) { return q.webView; });
            focusTarget = webView != placements.end() ? webView->widget : nullptr;
        }
    }
    return focusing;
}

// Detaches every callback but keeps the records and their shields; pending completions are not
// called.
void GtkBackend::Impl::stopPresenting() {
    for (auto& p : presented) {
        stopTransition(*p);
        setFocusBefore(*p, nullptr);
        p->view->setChangeListener(nullptr);
    }
}

void GtkBackend::runPresentationTransition(const Presentations::Entry& entry, bool appearing,
                                           std::function<void()> done) {
    impl_->startTransition(entry, appearing, std::move(done));
}

// Falls back to the main screen's size when no root view is alive.
Rect GtkBackend::presentationBounds() const {
    if (auto root = impl_->root.lock())
        return root->bounds();
    return mainScreenBounds();
}

}  // namespace orv
