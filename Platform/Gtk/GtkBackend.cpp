#include "Platform/Gtk/GtkBackend.hpp"

#include <gtk/gtk.h>
#include <sys/utsname.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "Platform/Core/Bundle.hpp"
#include "Platform/Core/Log.hpp"
#include "Platform/Core/NotificationCenter.hpp"
#include "Platform/Core/Notifications.hpp"
#include "Platform/Core/RunLoop.hpp"
#include "Platform/Core/UrlOpener.hpp"
#include "Platform/Gtk/AppChooser.hpp"
#include "Platform/Gtk/ControlMirrors.hpp"
#include "Platform/Gtk/GtkTestProbe.hpp"
#include "Platform/Gtk/VirtualDisplay.hpp"
#include "Platform/Gtk/WebsiteData.hpp"
#include "Platform/Gtk/WidgetRendering.hpp"

// ---- The window's content: as large as the window, whatever it holds. ----

// The area of the window where the views are placed (a GtkFixed) asks for room for every widget in it. It
// sits in this frame, which asks for none and gives it the window's size (or more, as it needs), so a
// widget beyond the window's edges (a presented view sliding in, a view parked off screen) is cut off
// instead of growing the window.
G_DECLARE_FINAL_TYPE(OrvFrame, orv_frame, ORV, FRAME, GtkWidget)

struct _OrvFrame {
    GtkWidget parent_instance;
};

G_DEFINE_FINAL_TYPE(OrvFrame, orv_frame, GTK_TYPE_WIDGET)

static void orv_frame_measure(GtkWidget*, GtkOrientation, int, int* minimum, int* natural,
                              int* minimumBaseline, int* naturalBaseline) {
    *minimum = 0;
    *natural = 0;
    *minimumBaseline = -1;
    *naturalBaseline = -1;
}

static void orv_frame_size_allocate(GtkWidget* widget, int width, int height, int) {
    GtkWidget* child = gtk_widget_get_first_child(widget);
    if (child == nullptr)
        return;
    int minWidth = 0;
    int minHeight = 0;
    gtk_widget_measure(child, GTK_ORIENTATION_HORIZONTAL, -1, &minWidth, nullptr, nullptr, nullptr);
    gtk_widget_measure(child, GTK_ORIENTATION_VERTICAL, -1, &minHeight, nullptr, nullptr, nullptr);
    gtk_widget_allocate(child, std::max(width, minWidth), std::max(height, minHeight), -1, nullptr);
}

static void orv_frame_dispose(GObject* object) {
    while (GtkWidget* child = gtk_widget_get_first_child(GTK_WIDGET(object)))
        gtk_widget_unparent(child);
    G_OBJECT_CLASS(orv_frame_parent_class)->dispose(object);
}

static void orv_frame_class_init(OrvFrameClass* klass) {
    G_OBJECT_CLASS(klass)->dispose = orv_frame_dispose;
    GTK_WIDGET_CLASS(klass)->measure = orv_frame_measure;
    GTK_WIDGET_CLASS(klass)->size_allocate = orv_frame_size_allocate;
}

static void orv_frame_init(OrvFrame* self) {
    gtk_widget_set_overflow(GTK_WIDGET(self), GTK_OVERFLOW_HIDDEN);
}

namespace orv {

namespace {
constexpr double kTransitionSeconds = 0.25;

// window.orientation as a device's browser reports it for an interface orientation.
int orientationDegrees(int orientation) {
    switch (orientation) {
        case OrientationLandscapeRight:
            return 90;
        case OrientationLandscapeLeft:
            return -90;
        case OrientationPortraitUpsideDown:
            return 180;
        default:
            return 0;
    }
}
}  // namespace

struct GtkBackend::Impl {
    explicit Impl(GtkBackend& owner) : backend(owner) {}

    GtkBackend& backend;
    GtkWindow* window = nullptr;
    GtkWidget* content = nullptr;  // the window's child, of the window's size
    GtkWidget* fixed = nullptr;    // in it: the widgets at their places
    std::weak_ptr<View> root;
    ControlMirrors mirrors;
    guint layoutIdle = 0;
    GdkSurface* surface = nullptr;
    int surfaceWidth = 0;
    int surfaceHeight = 0;
    // The web views this backend created, whose evaluations the quit waits for.
    std::vector<std::weak_ptr<WebView>> webViews;
    // Expires with the backend: what waits for the pages (a picture) holds it weakly.
    std::shared_ptr<GtkBackend*> self;

    // The application's state as the notifications told it. The process entry announces the start as
    // "did become active", so the application starts active and in the foreground.
    bool active = true;
    bool background = false;
    bool everMapped = false;
    bool terminated = false;
    std::function<void()> quitHandler = [] { MainLoop::quit(); };
    guint quitTimer = 0;
    double quitDeadline = 0;
    int quietLooks = 0;

    struct DialogState {
        GtkWindow* window = nullptr;
        GtkWidget* entry = nullptr;
        std::vector<GtkWidget*> buttons;
        std::string title;
        std::string message;
        std::vector<std::string> buttonTitles;
        std::function<void(int)> completion;
        std::function<void(std::optional<std::string>)> promptCompletion;
    };
    std::vector<std::unique_ptr<DialogState>> dialogs;
    AppChoosers appChoosers;

    // A presented controller as the window draws it. `shown` runs from 0 (off screen) to 1 (in place):
    // a sliding view is moved down by the rest of the way to the bottom edge, a fading one (and every
    // backdrop) drawn with that opacity. The views' frames stay as Presentations placed them.
    struct Presented {
        Impl* impl = nullptr;
        const ViewController* controller = nullptr;
        std::shared_ptr<View> view;  // its change listener is ours while presented
        // Takes the clicks over the presented view (or over the whole window under a sheet's backdrop),
        // so nothing below it receives them; it draws nothing.
        GtkWidget* shield = nullptr;
        double shown = 0;
        bool slides = false;
        // The running transition: a GLib source (an animation's ticks, or the next turn when not
        // animated) and what it calls when it ends.
        guint source = 0;
        double startedAt = 0;
        double from = 0;
        double to = 1;
        std::function<void()> done;
        bool leaving = false;
        bool gone = false;  // its transition has taken it away
        // The keys go to the presented screen (its first web view) from its first layout on, and back to
        // the widget that had them once it has gone.
        bool takesFocus = false;
        GtkWidget* focusBefore = nullptr;  // a weak pointer
    };
    std::vector<std::unique_ptr<Presented>> presented;

    // ---- The device the window plays (a phone or a tablet): its status bar and keyboard ----
    // The status bar: the time in the middle, over everything; a click on it is a tap.
    GtkWidget* statusBar = nullptr;
    GtkWidget* statusTime = nullptr;
    guint clockTimer = 0;
    // The on-screen keyboard: an accessory bar (previous, next, done) over rows of keys. `keyboardShown`
    // runs from 0 (below the bottom edge) to 1 (in place).
    GtkWidget* keyboard = nullptr;
    GtkWidget* accessoryBar = nullptr;
    double keyboardShown = 0;
    double keyboardFrom = 0;
    double keyboardTo = 0;
    double keyboardStartedAt = 0;
    double keyboardSeconds = 0;
    Rect keyboardFrame;
    guint keyboardSource = 0;
    std::function<void()> keyboardDone;
    // The focus leaving an editable element hides the keyboard a moment later, unless another one takes
    // the focus first (moving from one field to the next keeps the keyboard up).
    guint keyboardHideSoon = 0;
    // The web view whose editable element has the focus.
    std::weak_ptr<WebView> editingView;
    GtkCssProvider* deviceStyle = nullptr;
    // The orientation the pages were last told of.
    int pagesOrientation = OrientationPortrait;

    void buildDevice();
    void updateClock();
    void moveKeyboard(bool showing, const Rect& frame, double seconds, std::function<void()> done);
    gboolean keyboardTick();
    void editingFocusChanged(const std::weak_ptr<WebView>& view, bool focused);
    void endEditing();
    bool deviceShortcut(guint key, GdkModifierType state);

    Presented* presentedOf(const ViewController* controller) const {
        for (auto& p : presented) {
            if (p->controller == controller)
                return p.get();
        }
        return nullptr;
    }

    static void stopSource(Presented& p) {
        if (p.source != 0) {
            g_source_remove(p.source);
            p.source = 0;
        }
    }

    void setFocusBefore(Presented& p, GtkWidget* widget) {
        if (p.focusBefore != nullptr)
            g_object_remove_weak_pointer(G_OBJECT(p.focusBefore),
                                         reinterpret_cast<gpointer*>(&p.focusBefore));
        p.focusBefore = widget;
        if (widget != nullptr)
            g_object_add_weak_pointer(G_OBJECT(widget), reinterpret_cast<gpointer*>(&p.focusBefore));
    }

    // Takes a presented view's shield and listener away once it has left.
    void forget(Presented* gone) {
        stopSource(*gone);
        setFocusBefore(*gone, nullptr);
        if (gone->view)
            gone->view->setChangeListener(nullptr);
        if (GtkWidget* parent = gtk_widget_get_parent(gone->shield); parent != nullptr)
            gtk_fixed_remove(GTK_FIXED(parent), gone->shield);
        g_object_unref(gone->shield);
        std::erase_if(presented, [gone](const std::unique_ptr<Presented>& p) { return p.get() == gone; });
        scheduleLayout();
    }

    void startTransition(const Presentations::Entry& entry, bool appearing, std::function<void()> done) {
        Presented* p = presentedOf(entry.controller.get());
        if (p == nullptr) {
            auto created = std::make_unique<Presented>();
            created->impl = this;
            created->controller = entry.controller.get();
            created->view = entry.controller->view();
            created->shield = gtk_drawing_area_new();
            g_object_ref_sink(created->shield);
            created->view->setChangeListener([this](View&) { scheduleLayout(); });
            p = created.get();
            presented.push_back(std::move(created));
        }
        if (p->source != 0) {
            // A transition still running (dismissed while appearing) ends where it is; its completion
            // runs on the next turn, before the new one's.
            stopSource(*p);
            if (p->done)
                MainLoop::post(std::move(p->done));
            p->done = nullptr;
        }
        // GTK 4 cannot turn a widget tree over in 3D (a widget's transform does not reach a web view's
        // content): a flip is drawn as the cross dissolve.
        p->slides = entry.options.transition == TransitionStyle::CoverVertical;
        p->leaving = !appearing;
        p->takesFocus = appearing;
        p->from = p->shown;
        p->to = appearing ? 1 : 0;
        p->done = std::move(done);
        if (!entry.options.animated) {
            p->shown = p->to;
            scheduleLayout();
            // On the next turn, after the layout scheduled above (both are idle sources, run in order).
            p->source = g_idle_add(
                +[](gpointer data) -> gboolean {
                    auto* moving = static_cast<Presented*>(data);
                    moving->impl->finishTransition(moving);
                    return G_SOURCE_REMOVE;
                },
                p);
            return;
        }
        p->shown = p->from;
        p->startedAt = monotonicSeconds();
        scheduleLayout();
        p->source = g_timeout_add(
            16,
            +[](gpointer data) -> gboolean {
                auto* moving = static_cast<Presented*>(data);
                return moving->impl->tick(moving);
            },
            p);
    }

    gboolean tick(Presented* p) {
        const double t = std::clamp((monotonicSeconds() - p->startedAt) / kTransitionSeconds, 0.0, 1.0);
        const double eased = 1 - (1 - t) * (1 - t) * (1 - t);
        p->shown = p->from + (p->to - p->from) * eased;
        scheduleLayout();
        if (t < 1)
            return G_SOURCE_CONTINUE;
        finishTransition(p);
        return G_SOURCE_REMOVE;
    }

    void finishTransition(Presented* p) {
        p->source = 0;
        p->shown = p->to;
        auto done = std::move(p->done);
        p->done = nullptr;
        if (p->leaving) {
            // Off the window before its controller hears that it has disappeared; the entry leaves
            // the list in `done`.
            p->gone = true;
            layout();
            GtkWidget* focus = window != nullptr ? gtk_window_get_focus(window) : nullptr;
            if ((focus == nullptr || !gtk_widget_is_ancestor(focus, fixed)) && p->focusBefore != nullptr &&
                gtk_widget_get_parent(p->focusBefore) == fixed) {
                gtk_widget_grab_focus(p->focusBefore);
            }
            forget(p);
        } else {
            scheduleLayout();
        }
        if (done)
            done();
    }

    void post(const char* name) { NotificationCenter::defaultCenter().post(name); }

    void enterBackground() {
        if (background || terminated)
            return;
        if (active) {
            active = false;
            post(kApplicationWillResignActiveNotification);
        }
        background = true;
        post(kApplicationDidEnterBackgroundNotification);
    }

    void enterForeground() {
        if (!background || terminated)
            return;
        background = false;
        post(kApplicationWillEnterForegroundNotification);
        if (!active) {
            active = true;
            post(kApplicationDidBecomeActiveNotification);
        }
    }

    void focusChanged(bool focused) {
        if (background || terminated)
            return;
        if (focused && !active) {
            active = true;
            post(kApplicationDidBecomeActiveNotification);
        } else if (!focused && active) {
            active = false;
            post(kApplicationWillResignActiveNotification);
        }
    }

    void visibilityChanged() {
        if (window == nullptr)
            return;
        const bool mapped = gtk_widget_get_mapped(GTK_WIDGET(window));
        everMapped = everMapped || mapped;
        if (!everMapped)
            return;
        bool minimised = false;
        if (surface != nullptr && GDK_IS_TOPLEVEL(surface)) {
            minimised = (gdk_toplevel_get_state(GDK_TOPLEVEL(surface)) & GDK_TOPLEVEL_STATE_MINIMIZED) != 0;
        }
        if (!mapped || minimised) {
            enterBackground();
        } else {
            enterForeground();
        }
    }

    // Places every web view, control and coloured view of the tree in the window at its frame, in tree
    // order (later ones on top).
    struct Placement {
        GtkWidget* widget;
        double x;
        double y;
        bool visible;
        double opacity;
        std::optional<Size> size;  // web views size themselves
        bool webView = false;
        bool interactive = true;
        // Turned by this angle (radians) about the frame's centre: the widget is laid out at the size that,
        // turned, covers the frame (an image view's rotation).
        double rotation = 0;
    };
    void placeDevice(std::vector<Placement>& placements);
    void collect(const std::shared_ptr<View>& view, double x, double y, bool visible, double opacity,
                 std::vector<Placement>& out, bool interactive = true) {
        const Rect& frame = view->frame();
        const double ox = x + frame.x;
        const double oy = y + frame.y;
        const bool shown = visible && !view->hidden();
        const double alpha = opacity * view->alpha();
        interactive = interactive && view->userInteractionEnabled();
        if (auto* webView = dynamic_cast<GtkWebView*>(view.get())) {
            out.push_back(Placement{static_cast<GtkWidget*>(webView->widget()), ox, oy, shown, alpha,
                                    std::nullopt, true, interactive});
        } else {
            const auto* image = dynamic_cast<const ImageView*>(view.get());
            for (GtkWidget* widget : mirrors.visit(view)) {
                out.push_back(Placement{widget, ox, oy, shown, alpha, frame.size(), false, interactive,
                                        image != nullptr ? image->rotation() : 0.0});
            }
        }
        double contentX = ox;
        double contentY = oy;
        if (const auto* scroll = dynamic_cast<const ScrollView*>(view.get())) {
            contentX -= scroll->contentOffset().x;
            contentY -= scroll->contentOffset().y;
        }
        for (const auto& child : view->subviews()) {
            collect(child, contentX, contentY, shown, alpha, out, interactive);
        }
    }

    void layout() {
        if (fixed == nullptr)
            return;
        auto rootView = root.lock();
        std::vector<Placement> placements;
        mirrors.beginPass();
        if (rootView) {
            // The window's size is the root's size (the desktop may resize the window).
            const int width = gtk_widget_get_width(content);
            const int height = gtk_widget_get_height(content);
            const Rect& frame = rootView->frame();
            if (width > 0 && height > 0 &&
                (width != static_cast<int>(frame.width) || height != static_cast<int>(frame.height))) {
                rootView->setFrame(
                    Rect{frame.x, frame.y, static_cast<double>(width), static_cast<double>(height)});
                // The presented views and backdrops follow the window's new size.
                backend.mutablePresentations().layout(rootView->bounds());
            }
            collect(rootView, -rootView->frame().x, -rootView->frame().y, true, 1.0, placements);
        }
        // The presented screens over it, the last one on top: each one's shield, backdrop and view.
        const Rect bounds = backend.presentationBounds();
        Presented* focusing = nullptr;
        GtkWidget* focusTarget = nullptr;
        for (const Presentations::Entry& entry : backend.presentations().entries()) {
            Presented* p = presentedOf(entry.controller.get());
            if (p != nullptr && p->gone)
                continue;
            const double shown = p != nullptr ? p->shown : 1.0;
            const auto& view = entry.controller->view();
            const Rect& frame = view->frame();
            const double offset = p != nullptr && p->slides ? (1 - shown) * (bounds.height - frame.y) : 0;
            if (p != nullptr) {
                const Rect cover = entry.backdrop ? entry.backdrop->frame() : frame;
                placements.push_back(Placement{p->shield, cover.x, cover.y + (entry.backdrop ? 0 : offset),
                                               true, 1.0, cover.size()});
            }
            if (entry.backdrop)
                collect(entry.backdrop, 0, 0, true, shown, placements);
            const std::size_t first = placements.size();
            collect(view, 0, offset, true, p != nullptr && p->slides ? 1.0 : shown, placements);
            if (p != nullptr && p->takesFocus) {
                focusing = p;
                auto webView = std::find_if(placements.begin() + static_cast<std::ptrdiff_t>(first),
                                            placements.end(), [](const Placement& q) { return q.webView; });
                focusTarget = webView != placements.end() ? webView->widget : nullptr;
            }
        }
        // The device's keyboard and status bar over everything.
        placeDevice(placements);
        // Drop what left the tree.
        for (GtkWidget* child = gtk_widget_get_first_child(fixed); child != nullptr;) {
            GtkWidget* next = gtk_widget_get_next_sibling(child);
            const bool inTree = std::any_of(placements.begin(), placements.end(),
                                            [child](const Placement& p) { return p.widget == child; });
            if (!inTree)
                gtk_fixed_remove(GTK_FIXED(fixed), child);
            child = next;
        }
        GtkWidget* previous = nullptr;
        for (const Placement& p : placements) {
            GtkWidget* parent = gtk_widget_get_parent(p.widget);
            if (parent != fixed) {
                if (parent != nullptr) {
                    if (GTK_IS_FIXED(parent)) {
                        gtk_fixed_remove(GTK_FIXED(parent), p.widget);
                    } else {
                        gtk_widget_unparent(p.widget);
                    }
                }
                gtk_fixed_put(GTK_FIXED(fixed), p.widget, p.x, p.y);
            } else {
                double cx = 0;
                double cy = 0;
                // A turned widget's place is a transform that has no plain position.
                GskTransform* place = gtk_fixed_get_child_transform(GTK_FIXED(fixed), p.widget);
                const bool plain = gsk_transform_get_category(place) >= GSK_TRANSFORM_CATEGORY_2D_TRANSLATE;
                if (plain)
                    gtk_fixed_get_child_position(GTK_FIXED(fixed), p.widget, &cx, &cy);
                if (!plain || cx != p.x || cy != p.y)
                    gtk_fixed_move(GTK_FIXED(fixed), p.widget, p.x, p.y);
            }
            if (gtk_widget_get_prev_sibling(p.widget) != previous) {
                gtk_widget_insert_after(p.widget, fixed, previous);
            }
            if (p.size && p.rotation != 0) {
                // A quarter turn swaps the sides the widget needs to cover its frame.
                const bool quarter = std::fmod(std::abs(p.rotation), M_PI) > M_PI / 4 &&
                                     std::fmod(std::abs(p.rotation), M_PI) < 3 * M_PI / 4;
                const double w = quarter ? p.size->height : p.size->width;
                const double h = quarter ? p.size->width : p.size->height;
                gtk_widget_set_size_request(p.widget, std::max(0, static_cast<int>(w)),
                                            std::max(0, static_cast<int>(h)));
                const graphene_point_t centre =
                    GRAPHENE_POINT_INIT(static_cast<float>(p.x + p.size->width / 2),
                                        static_cast<float>(p.y + p.size->height / 2));
                const graphene_point_t corner =
                    GRAPHENE_POINT_INIT(static_cast<float>(-w / 2), static_cast<float>(-h / 2));
                GskTransform* turn = gsk_transform_translate(nullptr, &centre);
                turn = gsk_transform_rotate(turn, static_cast<float>(p.rotation * 180 / M_PI));
                turn = gsk_transform_translate(turn, &corner);
                gtk_fixed_set_child_transform(GTK_FIXED(fixed), p.widget, turn);
                gsk_transform_unref(turn);
            } else if (p.size) {
                gtk_widget_set_size_request(p.widget, std::max(0, static_cast<int>(p.size->width)),
                                            std::max(0, static_cast<int>(p.size->height)));
            }
            gtk_widget_set_visible(p.widget, p.visible);
            // A widget that never takes clicks (a coloured view lets them through) keeps to that; the others
            // take them while their views allow it. What the widget was made with is kept on it.
            if (g_object_get_data(G_OBJECT(p.widget), "orv-targetable") == nullptr) {
                g_object_set_data(G_OBJECT(p.widget), "orv-targetable",
                                  GINT_TO_POINTER(gtk_widget_get_can_target(p.widget) ? 2 : 1));
            }
            const bool targetable =
                GPOINTER_TO_INT(g_object_get_data(G_OBJECT(p.widget), "orv-targetable")) == 2;
            gtk_widget_set_can_target(p.widget, targetable && p.interactive);
            gtk_widget_set_opacity(p.widget, std::clamp(p.opacity, 0.0, 1.0));
            previous = p.widget;
        }
        mirrors.endPass();
        if (focusing == nullptr && window != nullptr && gtk_window_get_focus(window) == nullptr) {
            // Nothing has the keys (a new window, or the widget that had them left it): the first page
            // takes them, as it would in a window of its own.
            auto first = std::find_if(placements.begin(), placements.end(),
                                      [](const Placement& q) { return q.webView && q.visible; });
            if (first != placements.end())
                gtk_widget_grab_focus(first->widget);
        }
        if (focusing != nullptr && window != nullptr) {
            // Keys meant for the presented screen must not reach the page below it.
            focusing->takesFocus = false;
            GtkWidget* focus = gtk_window_get_focus(window);
            if (focusing->focusBefore == nullptr && focus != focusTarget)
                setFocusBefore(*focusing, focus);
            if (focusTarget != nullptr)
                gtk_widget_grab_focus(focusTarget);
            else
                gtk_window_set_focus(window, nullptr);
        }
    }

    // Changes of the tree and of the window's size come here; one layout runs for all of a turn's.
    void scheduleLayout() {
        if (layoutIdle != 0 || fixed == nullptr)
            return;
        // Before the next frame is painted (GTK paints at a lower priority), so that a busy window that
        // paints frame after frame still shows the tree's changes.
        layoutIdle = g_idle_add_full(
            G_PRIORITY_HIGH_IDLE + 10,
            [](gpointer data) -> gboolean {
                auto* self = static_cast<Impl*>(data);
                self->layoutIdle = 0;
                self->layout();
                return G_SOURCE_REMOVE;
            },
            this, nullptr);
    }

    void track(const std::shared_ptr<WebView>& webView) {
        std::erase_if(webViews, [](const std::weak_ptr<WebView>& w) { return w.expired(); });
        webViews.push_back(webView);
    }

    std::size_t evaluationsInFlight() const {
        std::size_t count = 0;
        for (const auto& weak : webViews) {
            if (auto webView = weak.lock())
                count += webView->evaluationsInFlight();
        }
        return count;
    }

    void closeDialog(DialogState* dialog) {
        auto it = std::find_if(dialogs.begin(), dialogs.end(),
                               [dialog](const std::unique_ptr<DialogState>& d) { return d.get() == dialog; });
        if (it == dialogs.end())
            return;
        std::unique_ptr<DialogState> owned = std::move(*it);
        dialogs.erase(it);
        gtk_window_destroy(owned->window);
        g_object_unref(owned->window);
    }

    void answerDialog(DialogState* dialog, std::size_t index) {
        // The completion may show another dialog: take what it needs first.
        auto completion = std::move(dialog->completion);
        auto promptCompletion = std::move(dialog->promptCompletion);
        std::optional<std::string> text;
        if (dialog->entry != nullptr)
            text = gtk_editable_get_text(GTK_EDITABLE(dialog->entry));
        closeDialog(dialog);
        if (promptCompletion) {
            promptCompletion(index == 0 ? text : std::nullopt);
        } else if (completion) {
            completion(static_cast<int>(index));
        }
    }

    DialogState* openDialog(const std::string& title, const std::string& message,
                            const std::vector<std::string>& buttons,
                            const std::optional<std::string>& defaultText) {
        auto state = std::make_unique<DialogState>();
        state->title = title;
        state->message = message;
        state->buttonTitles = buttons;
        state->window = GTK_WINDOW(gtk_window_new());
        g_object_ref(state->window);
        gtk_window_set_title(state->window, title.c_str());
        gtk_window_set_modal(state->window, TRUE);
        gtk_window_set_resizable(state->window, FALSE);
        // Every alert ends through one of its buttons, so the completion is called exactly once.
        gtk_window_set_deletable(state->window, FALSE);
        g_signal_connect(state->window, "close-request",
                         G_CALLBACK(+[](GtkWindow*, gpointer) -> gboolean { return TRUE; }), nullptr);
        if (window != nullptr)
            gtk_window_set_transient_for(state->window, window);

        GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 12);
        gtk_widget_set_margin_top(box, 18);
        gtk_widget_set_margin_bottom(box, 18);
        gtk_widget_set_margin_start(box, 18);
        gtk_widget_set_margin_end(box, 18);
        if (!title.empty()) {
            GtkWidget* heading = gtk_label_new(nullptr);
            char* markup = g_markup_printf_escaped("<b>%s</b>", title.c_str());
            gtk_label_set_markup(GTK_LABEL(heading), markup);
            g_free(markup);
            gtk_box_append(GTK_BOX(box), heading);
        }
        GtkWidget* text = gtk_label_new(message.c_str());
        gtk_label_set_wrap(GTK_LABEL(text), TRUE);
        gtk_label_set_max_width_chars(GTK_LABEL(text), 60);
        gtk_box_append(GTK_BOX(box), text);
        if (defaultText) {
            state->entry = gtk_entry_new();
            gtk_editable_set_text(GTK_EDITABLE(state->entry), defaultText->c_str());
            gtk_box_append(GTK_BOX(box), state->entry);
        }
        GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 8);
        gtk_widget_set_halign(row, GTK_ALIGN_END);
        DialogState* raw = state.get();
        for (std::size_t i = 0; i < buttons.size(); ++i) {
            // A button without a title still needs a face.
            const std::string label = !buttons[i].empty() ? buttons[i] : (i == 0 ? "OK" : "Cancel");
            GtkWidget* button = gtk_button_new_with_label(label.c_str());
            g_object_set_data(G_OBJECT(button), "orv-index", GSIZE_TO_POINTER(i));
            g_object_set_data(G_OBJECT(button), "orv-dialog", raw);
            g_signal_connect(
                button, "clicked", G_CALLBACK(+[](GtkButton* b, gpointer data) {
                    auto* self = static_cast<Impl*>(data);
                    auto* dialog = static_cast<DialogState*>(g_object_get_data(G_OBJECT(b), "orv-dialog"));
                    const auto index = GPOINTER_TO_SIZE(g_object_get_data(G_OBJECT(b), "orv-index"));
                    self->answerDialog(dialog, index);
                }),
                this);
            gtk_box_append(GTK_BOX(row), button);
            state->buttons.push_back(button);
        }
        gtk_box_append(GTK_BOX(box), row);
        gtk_window_set_child(state->window, box);
        gtk_window_present(state->window);
        dialogs.push_back(std::move(state));
        return raw;
    }
};

// ---- The device's status bar and keyboard ----

namespace {

constexpr const char* kDeviceCss =
    ".orv-status-bar { background: none; border: none; box-shadow: none; border-radius: 0; padding: 0;"
    " margin: 0; min-height: 0; outline: none; }"
    ".orv-status-bar > * { margin: 0 8px; }"
    ".orv-status-bar label { font-size: 12px; font-weight: bold; color: black; }"
    ".orv-status-bar.light-content label { color: white; }"
    ".orv-keyboard { background-color: #d1d4d9; }"
    ".orv-keyboard .orv-accessory { background-color: #f4f5f6; border-bottom: 1px solid #b8bbc0; padding: 0 "
    "8px; }"
    ".orv-keyboard .orv-accessory button { background: none; border: none; box-shadow: none; color: #0a60ff;"
    " min-height: 0; padding: 2px 8px; }"
    ".orv-keyboard .orv-key { background-color: white; color: black; border-radius: 5px;"
    " box-shadow: 0 1px 0 #898a8d; font-size: 18px; }"
    ".orv-keyboard .orv-key.orv-function { background-color: #abb0ba; font-size: 13px; }"
    ".orv-keyboard.dark { background-color: #2b2b2d; }"
    ".orv-keyboard.dark .orv-accessory { background-color: #3a3a3c; border-bottom-color: #1c1c1e; }"
    ".orv-keyboard.dark .orv-accessory button { color: #5fa8ff; }"
    ".orv-keyboard.dark .orv-key { background-color: #6b6b6e; color: white; box-shadow: 0 1px 0 #1c1c1e; }"
    ".orv-keyboard.dark .orv-key.orv-function { background-color: #464649; }";

GtkWidget* keyLabel(const char* text, bool function = false) {
    GtkWidget* key = gtk_label_new(text);
    gtk_widget_add_css_class(key, "orv-key");
    if (function)
        gtk_widget_add_css_class(key, "orv-function");
    gtk_widget_set_hexpand(key, TRUE);
    gtk_widget_set_vexpand(key, TRUE);
    return key;
}

GtkWidget* keyRow(const char* keys) {
    GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
    gtk_box_set_homogeneous(GTK_BOX(row), TRUE);
    gtk_widget_set_vexpand(row, TRUE);
    for (const char* k = keys; *k != '\0'; ++k) {
        const char text[2] = {*k, '\0'};
        gtk_box_append(GTK_BOX(row), keyLabel(text));
    }
    return row;
}

}  // namespace

void GtkBackend::Impl::buildDevice() {
    const DeviceProfile& profile = backend.deviceProfile();
    if (deviceStyle == nullptr && (profile.hasStatusBar() || profile.hasOnScreenKeyboard())) {
        deviceStyle = gtk_css_provider_new();
        gtk_css_provider_load_from_data(deviceStyle, kDeviceCss, -1);
        gtk_style_context_add_provider_for_display(gdk_display_get_default(), GTK_STYLE_PROVIDER(deviceStyle),
                                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    }
    if (statusBar == nullptr && profile.hasStatusBar()) {
        statusBar = gtk_button_new();
        g_object_ref_sink(statusBar);
        gtk_widget_add_css_class(statusBar, "orv-status-bar");
        gtk_widget_set_focusable(statusBar, FALSE);
        GtkWidget* box = gtk_center_box_new();
        statusTime = gtk_label_new("");
        gtk_center_box_set_center_widget(GTK_CENTER_BOX(box), statusTime);
        gtk_center_box_set_end_widget(GTK_CENTER_BOX(box), gtk_label_new("100 %"));
        gtk_button_set_child(GTK_BUTTON(statusBar), box);
        g_signal_connect(statusBar, "clicked", G_CALLBACK(+[](GtkButton*, gpointer data) {
                             static_cast<Impl*>(data)->backend.statusBarTapped();
                         }),
                         this);
        updateClock();
        clockTimer = g_timeout_add_seconds(
            15,
            +[](gpointer data) -> gboolean {
                static_cast<Impl*>(data)->updateClock();
                return G_SOURCE_CONTINUE;
            },
            this);
    }
    if (keyboard == nullptr && profile.hasOnScreenKeyboard()) {
        keyboard = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
        g_object_ref_sink(keyboard);
        gtk_widget_add_css_class(keyboard, "orv-keyboard");
        accessoryBar = gtk_center_box_new();
        gtk_widget_add_css_class(accessoryBar, "orv-accessory");
        gtk_widget_set_size_request(accessoryBar, -1, static_cast<int>(profile.accessoryBarHeight));
        GtkWidget* arrows = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
        gtk_box_append(GTK_BOX(arrows), gtk_button_new_with_label("\u2039"));
        gtk_box_append(GTK_BOX(arrows), gtk_button_new_with_label("\u203A"));
        gtk_center_box_set_start_widget(GTK_CENTER_BOX(accessoryBar), arrows);
        GtkWidget* done = gtk_button_new_with_label("Done");
        g_signal_connect(
            done, "clicked",
            G_CALLBACK(+[](GtkButton*, gpointer data) { static_cast<Impl*>(data)->endEditing(); }), this);
        gtk_center_box_set_end_widget(GTK_CENTER_BOX(accessoryBar), done);
        gtk_box_append(GTK_BOX(keyboard), accessoryBar);
        GtkWidget* keys = gtk_box_new(GTK_ORIENTATION_VERTICAL, 10);
        gtk_widget_set_vexpand(keys, TRUE);
        gtk_widget_set_margin_top(keys, 8);
        gtk_widget_set_margin_bottom(keys, 6);
        gtk_widget_set_margin_start(keys, 3);
        gtk_widget_set_margin_end(keys, 3);
        gtk_box_append(GTK_BOX(keys), keyRow("QWERTYUIOP"));
        gtk_box_append(GTK_BOX(keys), keyRow("ASDFGHJKL"));
        gtk_box_append(GTK_BOX(keys), keyRow("ZXCVBNM"));
        GtkWidget* last = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6);
        gtk_widget_set_vexpand(last, TRUE);
        gtk_box_append(GTK_BOX(last), keyLabel("123", true));
        GtkWidget* space = keyLabel("space", true);
        gtk_widget_remove_css_class(space, "orv-function");
        gtk_widget_set_size_request(space, 160, -1);
        gtk_box_append(GTK_BOX(last), space);
        gtk_box_append(GTK_BOX(last), keyLabel("return", true));
        gtk_box_append(GTK_BOX(keys), last);
        gtk_box_append(GTK_BOX(keyboard), keys);
    }
}

void GtkBackend::Impl::updateClock() {
    if (statusTime == nullptr)
        return;
    GDateTime* now = g_date_time_new_now_local();
    char* text = g_date_time_format(now, "%H:%M");
    gtk_label_set_text(GTK_LABEL(statusTime), text != nullptr ? text : "");
    g_free(text);
    g_date_time_unref(now);
}

void GtkBackend::Impl::placeDevice(std::vector<Placement>& placements) {
    const DeviceProfile& profile = backend.deviceProfile();
    if (keyboard != nullptr && profile.hasOnScreenKeyboard()) {
        const Rect screen = backend.mainScreenBounds();
        const double height =
            backend.keyboardVisible() ? backend.keyboardFrame().height : keyboardFrame.height;
        if (backend.keyboardAppearance() == KeyboardAppearance::Dark)
            gtk_widget_add_css_class(keyboard, "dark");
        else
            gtk_widget_remove_css_class(keyboard, "dark");
        gtk_widget_set_visible(accessoryBar, !backend.keyboardAccessoryBarHidden());
        placements.push_back(Placement{keyboard, 0, screen.height - height * keyboardShown, keyboardShown > 0,
                                       1.0, Size{screen.width, height}});
    }
    if (statusBar != nullptr && profile.hasStatusBar()) {
        const Rect frame = backend.statusBarFrame();
        if (backend.statusBarStyle() == StatusBarStyle::LightContent)
            gtk_widget_add_css_class(statusBar, "light-content");
        else
            gtk_widget_remove_css_class(statusBar, "light-content");
        placements.push_back(Placement{statusBar, frame.x, frame.y, frame.height > 0, 1.0, frame.size()});
    }
}

void GtkBackend::Impl::moveKeyboard(bool showing, const Rect& frame, double seconds,
                                    std::function<void()> done) {
    if (keyboardSource != 0) {
        // A move still running is replaced: its completion is not called.
        g_source_remove(keyboardSource);
        keyboardSource = 0;
    }
    if (showing)
        keyboardFrame = frame;
    keyboardFrom = keyboardShown;
    keyboardTo = showing ? 1 : 0;
    keyboardStartedAt = monotonicSeconds();
    keyboardSeconds = seconds;
    keyboardDone = std::move(done);
    keyboardSource = g_timeout_add(
        16, +[](gpointer data) -> gboolean { return static_cast<Impl*>(data)->keyboardTick(); }, this);
}

gboolean GtkBackend::Impl::keyboardTick() {
    const double t = keyboardSeconds > 0
                         ? std::clamp((monotonicSeconds() - keyboardStartedAt) / keyboardSeconds, 0.0, 1.0)
                         : 1.0;
    const double eased = 1 - (1 - t) * (1 - t) * (1 - t);
    keyboardShown = keyboardFrom + (keyboardTo - keyboardFrom) * eased;
    scheduleLayout();
    if (t < 1)
        return G_SOURCE_CONTINUE;
    keyboardSource = 0;
    auto done = std::move(keyboardDone);
    keyboardDone = nullptr;
    if (done)
        done();
    return G_SOURCE_REMOVE;
}

void GtkBackend::Impl::editingFocusChanged(const std::weak_ptr<WebView>& view, bool focused) {
    if (keyboardHideSoon != 0) {
        g_source_remove(keyboardHideSoon);
        keyboardHideSoon = 0;
    }
    if (focused) {
        editingView = view;
        backend.showKeyboard();
        return;
    }
    keyboardHideSoon = g_timeout_add(
        100,
        +[](gpointer data) -> gboolean {
            auto* self = static_cast<Impl*>(data);
            self->keyboardHideSoon = 0;
            self->backend.hideKeyboard();
            return G_SOURCE_REMOVE;
        },
        this);
}

void GtkBackend::Impl::endEditing() {
    if (auto view = editingView.lock())
        view->endEditing();
    backend.hideKeyboard();
}

bool GtkBackend::Impl::deviceShortcut(guint key, GdkModifierType state) {
    constexpr auto mods = static_cast<GdkModifierType>(GDK_CONTROL_MASK | GDK_SHIFT_MASK);
    if ((state & mods) != mods)
        return false;
    const DeviceProfile& profile = backend.deviceProfile();
    if ((key == GDK_KEY_R || key == GDK_KEY_r) && profile.hasScreenSize()) {
        // A quarter turn clockwise, past the orientations the application does not take.
        int next = backend.interfaceOrientation();
        for (int turns = 0; turns < 3; ++turns) {
            next = nextOrientationClockwise(next);
            if (backend.rotateTo(next))
                return true;
        }
        log("orvanta: the application does not turn now (its orientations, or a screen that keeps it still)");
        return true;
    }
    if ((key == GDK_KEY_K || key == GDK_KEY_k) && profile.hasOnScreenKeyboard()) {
        if (backend.keyboardVisible()) {
            endEditing();
        } else {
            backend.showKeyboard();
        }
        return true;
    }
    return false;
}

namespace {

void onActiveChanged(GObject* window, GParamSpec*, gpointer data) {
    static_cast<GtkBackend::Impl*>(data)->focusChanged(gtk_window_is_active(GTK_WINDOW(window)));
}

void onMapChanged(GtkWidget*, gpointer data) {
    static_cast<GtkBackend::Impl*>(data)->visibilityChanged();
}

void onSurfaceState(GObject*, GParamSpec*, gpointer data) {
    static_cast<GtkBackend::Impl*>(data)->visibilityChanged();
}

void onSurfaceLayout(GdkSurface*, int width, int height, gpointer data) {
    // Every frame lays the surface out; only a new size (the first one, or the desktop resizing the
    // window) is news for the root, which takes the window's size on.
    auto* impl = static_cast<GtkBackend::Impl*>(data);
    if (width != impl->surfaceWidth || height != impl->surfaceHeight) {
        impl->surfaceWidth = width;
        impl->surfaceHeight = height;
        impl->scheduleLayout();
    }
}

void onRealize(GtkWidget* widget, gpointer data) {
    auto* impl = static_cast<GtkBackend::Impl*>(data);
    GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(widget));
    if (surface != nullptr && surface != impl->surface) {
        impl->surface = surface;
        g_signal_connect(surface, "notify::state", G_CALLBACK(onSurfaceState), impl);
        g_signal_connect(surface, "layout", G_CALLBACK(onSurfaceLayout), impl);
    }
}

void onUnrealize(GtkWidget*, gpointer data) {
    auto* impl = static_cast<GtkBackend::Impl*>(data);
    if (impl->surface != nullptr) {
        g_signal_handlers_disconnect_by_data(impl->surface, impl);
    }
    impl->surface = nullptr;
    impl->surfaceWidth = 0;
    impl->surfaceHeight = 0;
}

gboolean onCloseRequest(GtkWindow*, gpointer data) {
    // Closing the window ends the application the clean way; the window goes with the process.
    auto* backend = static_cast<GtkBackend*>(data);
    backend->terminate();
    return TRUE;
}

}  // namespace

GtkBackend::GtkBackend() : impl_(std::make_unique<Impl>(*this)) {}

Result<std::shared_ptr<GtkBackend>> GtkBackend::create() {
    prepareGtkEnvironment();
    if (!gtk_init_check()) {
        const char* display = std::getenv("DISPLAY");
        return Error{ENXIO, std::string("cannot open a display (DISPLAY=") + (display ? display : "") + ")"};
    }
    return std::make_shared<GtkBackend>();
}

GtkBackend::~GtkBackend() {
    Impl& impl = *impl_;
    while (!impl.dialogs.empty())
        impl.closeDialog(impl.dialogs.back().get());
    impl.appChoosers.closeAll();
    if (auto root = impl.root.lock())
        root->setChangeListener(nullptr);
    // Transitions still running stop here: their completions are not called.
    for (auto& p : impl.presented) {
        Impl::stopSource(*p);
        impl.setFocusBefore(*p, nullptr);
        p->view->setChangeListener(nullptr);
    }
    for (guint* source : {&impl.layoutIdle, &impl.clockTimer, &impl.keyboardSource, &impl.keyboardHideSoon}) {
        if (*source != 0)
            g_source_remove(*source);
    }
    if (impl.quitTimer != 0)
        g_source_remove(impl.quitTimer);
    if (impl.window != nullptr) {
        g_signal_handlers_disconnect_by_data(impl.window, &impl);
        g_signal_handlers_disconnect_by_data(impl.window, this);
        if (impl.surface != nullptr) {
            g_signal_handlers_disconnect_by_data(impl.surface, &impl);
        }
        // The web views belong to their owners: take them out before the window goes.
        for (GtkWidget* child = gtk_widget_get_first_child(impl.fixed); child != nullptr;) {
            GtkWidget* next = gtk_widget_get_next_sibling(child);
            gtk_fixed_remove(GTK_FIXED(impl.fixed), child);
            child = next;
        }
        gtk_window_destroy(impl.window);
        g_object_unref(impl.window);
    }
    for (auto& p : impl.presented)
        g_object_unref(p->shield);
    for (GtkWidget* widget : {impl.statusBar, impl.keyboard}) {
        if (widget != nullptr)
            g_object_unref(widget);
    }
    if (impl.deviceStyle != nullptr) {
        if (GdkDisplay* display = gdk_display_get_default(); display != nullptr)
            gtk_style_context_remove_provider_for_display(display, GTK_STYLE_PROVIDER(impl.deviceStyle));
        g_object_unref(impl.deviceStyle);
    }
}

Rect GtkBackend::mainScreenBounds() const {
    if (deviceProfile().hasScreenSize()) {
        const Size size = deviceProfile().screenSize(interfaceOrientation());
        return Rect{0, 0, size.width, size.height};
    }
    GdkDisplay* display = gdk_display_get_default();
    if (display != nullptr) {
        GListModel* monitors = gdk_display_get_monitors(display);
        if (g_list_model_get_n_items(monitors) > 0) {
            auto* monitor = GDK_MONITOR(g_list_model_get_item(monitors, 0));
            GdkRectangle area;
            gdk_monitor_get_geometry(monitor, &area);
            g_object_unref(monitor);
            if (area.width > 0 && area.height > 0) {
                return Rect{0, 0, static_cast<double>(area.width), static_cast<double>(area.height)};
            }
        }
    }
    return Rect{0, 0, 1280, 800};
}

double GtkBackend::mainScreenScale() const {
    if (deviceProfile().hasScreenSize())
        return UiBackend::mainScreenScale();
    GdkDisplay* display = gdk_display_get_default();
    if (display != nullptr) {
        GListModel* monitors = gdk_display_get_monitors(display);
        if (g_list_model_get_n_items(monitors) > 0) {
            auto* monitor = GDK_MONITOR(g_list_model_get_item(monitors, 0));
            const int scale = gdk_monitor_get_scale_factor(monitor);
            g_object_unref(monitor);
            return scale > 0 ? scale : 1;
        }
    }
    return 1;
}

std::string GtkBackend::defaultWebViewUserAgent() {
    return gtkDefaultUserAgent();
}

std::shared_ptr<WebView> GtkBackend::createPlainWebView(const Rect& frame) {
    // Without schemes and channels there is nothing that can fail.
    auto created = GtkWebView::create(frame, {});
    if (!created)
        return nullptr;
    impl_->track(*created);
    return std::move(*created);
}

Result<std::shared_ptr<WebView>> GtkBackend::createWebView(const Rect& frame,
                                                           const WebViewConfiguration& configuration) {
    auto created = GtkWebView::create(frame, configuration);
    if (!created)
        return created.error();
    impl_->track(*created);
    (*created)->setDeveloperOptions(webViewDeveloperOptions());
    if (deviceProfile().hasScreenSize())
        (*created)->setDeviceScreen(deviceProfile().portraitSize, orientationDegrees(interfaceOrientation()));
    if (deviceProfile().hasOnScreenKeyboard()) {
        (*created)->setEditingFocusHandler([impl = impl_.get(), view = std::weak_ptr<WebView>(*created)](
                                               bool focused) { impl->editingFocusChanged(view, focused); });
    }
    return std::shared_ptr<WebView>(std::move(*created));
}

bool GtkBackend::openURLInOtherApplication(const Url& url) {
    return UrlOpener::shared()->openUrl(url);
}

bool GtkBackend::showAlert(const std::string& title, const std::string& message,
                           const std::vector<std::string>& buttons, std::function<void(int)> completion) {
    if (buttons.empty()) {
        return false;  // an alert without buttons could never be answered
    }
    Impl::DialogState* dialog = impl_->openDialog(title, message, buttons, std::nullopt);
    dialog->completion = std::move(completion);
    return true;
}

bool GtkBackend::showPrompt(const std::string& title, const std::string& message,
                            const std::string& defaultText,
                            std::function<void(std::optional<std::string>)> completion) {
    Impl::DialogState* dialog = impl_->openDialog(title, message, {"OK", "Cancel"}, defaultText);
    dialog->promptCompletion = std::move(completion);
    return true;
}

bool GtkBackend::showOpenWithChooser(const std::filesystem::path& file, const std::string& mimeType,
                                     std::function<void(bool opened)> completion) {
    return impl_->appChoosers.show(impl_->window, file, mimeType, std::move(completion));
}

void GtkBackend::showWindow(const std::shared_ptr<View>& root) {
    Impl& impl = *impl_;
    if (auto previous = impl.root.lock(); previous && previous != root)
        previous->setChangeListener(nullptr);
    impl.root = root;
    if (root) {
        Impl* self = &impl;
        root->setChangeListener([self](View&) { self->scheduleLayout(); });
    }
    if (impl.window == nullptr) {
        impl.window = GTK_WINDOW(gtk_window_new());
        g_object_ref(impl.window);
        std::string title = "Orvanta";
        if (auto bundle = Bundle::main()) {
            title = bundle->stringForInfoDictionaryKey("CFBundleDisplayName")
                        .value_or(bundle->stringForInfoDictionaryKey("CFBundleName").value_or(title));
        }
        gtk_window_set_title(impl.window, title.c_str());
        impl.content = GTK_WIDGET(g_object_new(orv_frame_get_type(), nullptr));
        impl.fixed = gtk_fixed_new();
        gtk_widget_set_parent(impl.fixed, impl.content);
        gtk_window_set_child(impl.window, impl.content);
        g_signal_connect(impl.window, "notify::is-active", G_CALLBACK(onActiveChanged), &impl);
        g_signal_connect(impl.window, "map", G_CALLBACK(onMapChanged), &impl);
        g_signal_connect(impl.window, "unmap", G_CALLBACK(onMapChanged), &impl);
        g_signal_connect(impl.window, "realize", G_CALLBACK(onRealize), &impl);
        g_signal_connect(impl.window, "unrealize", G_CALLBACK(onUnrealize), &impl);
        g_signal_connect(impl.window, "close-request", G_CALLBACK(onCloseRequest), this);
        // The device's keys (turn, keyboard) come before the page's.
        GtkEventController* keys = gtk_event_controller_key_new();
        gtk_event_controller_set_propagation_phase(keys, GTK_PHASE_CAPTURE);
        g_signal_connect(keys, "key-pressed",
                         G_CALLBACK(+[](GtkEventControllerKey*, guint key, guint, GdkModifierType state,
                                        gpointer data) -> gboolean {
                             return static_cast<Impl*>(data)->deviceShortcut(key, state) ? TRUE : FALSE;
                         }),
                         &impl);
        gtk_widget_add_controller(GTK_WIDGET(impl.window), keys);
    }
    // There may be no window manager (a virtual display): size the window to the monitor itself, or to
    // the device's screen.
    const Rect screen = mainScreenBounds();
    gtk_window_set_default_size(impl.window, static_cast<int>(screen.width), static_cast<int>(screen.height));
    if (deviceProfile().hasScreenSize()) {
        gtk_window_set_resizable(impl.window, FALSE);
        gtk_widget_set_size_request(impl.content, static_cast<int>(screen.width),
                                    static_cast<int>(screen.height));
    }
    impl.buildDevice();
    impl.layout();
    gtk_window_present(impl.window);
}

void GtkBackend::removeWebsiteData(const std::vector<std::string>& keptOrigins,
                                   std::function<void(Result<void>)> completion) {
    removeWebsiteDataExcept(keptOrigins, std::move(completion));
}

void GtkBackend::removeCookies(bool sessionOnly, std::function<void(Result<void>)> completion) {
    removeCookiesOfSession(sessionOnly, std::move(completion));
}

void GtkBackend::runKeyboardTransition(bool showing, const Rect& frame, double seconds,
                                       std::function<void()> done) {
    impl_->moveKeyboard(showing, frame, seconds, std::move(done));
}

void GtkBackend::deviceStateChanged() {
    Impl& impl = *impl_;
    if (impl.window != nullptr)
        impl.buildDevice();
    // The pages hear of a turn.
    if (deviceProfile().hasScreenSize() && interfaceOrientation() != impl.pagesOrientation) {
        impl.pagesOrientation = interfaceOrientation();
        for (const auto& weak : impl.webViews) {
            if (auto view = std::dynamic_pointer_cast<GtkWebView>(weak.lock()))
                view->setDeviceScreen(deviceProfile().portraitSize,
                                      orientationDegrees(interfaceOrientation()));
        }
    }
    impl.scheduleLayout();
}

void GtkBackend::applyScreenSize(const Size& size) {
    Impl& impl = *impl_;
    if (impl.window == nullptr)
        return;  // the window takes it when it is shown
    const bool device = size.width > 0 && size.height > 0;
    const Rect screen = device ? Rect{0, 0, size.width, size.height} : mainScreenBounds();
    gtk_window_set_resizable(impl.window, device ? FALSE : TRUE);
    gtk_window_set_default_size(impl.window, static_cast<int>(screen.width), static_cast<int>(screen.height));
    gtk_widget_set_size_request(impl.content, device ? static_cast<int>(screen.width) : -1,
                                device ? static_cast<int>(screen.height) : -1);
    impl.scheduleLayout();
}

void GtkBackend::runPresentationTransition(const Presentations::Entry& entry, bool appearing,
                                           std::function<void()> done) {
    impl_->startTransition(entry, appearing, std::move(done));
}

Rect GtkBackend::presentationBounds() const {
    if (auto root = impl_->root.lock())
        return root->bounds();
    return mainScreenBounds();
}

std::string GtkBackend::systemVersion() const {
    char* version = g_get_os_info(G_OS_INFO_KEY_VERSION_ID);
    std::string text = version != nullptr ? version : "";
    g_free(version);
    if (text.empty()) {
        utsname name{};
        if (uname(&name) == 0)
            text = name.release;
    }
    return text;
}

std::string GtkBackend::deviceModel() const {
    utsname name{};
    return uname(&name) == 0 ? std::string(name.machine) : std::string("desktop");
}

void GtkBackend::terminate() {
    Impl& impl = *impl_;
    if (impl.terminated)
        return;
    if (!impl.background) {
        if (impl.active) {
            impl.active = false;
            impl.post(kApplicationWillResignActiveNotification);
        }
        impl.background = true;
        impl.post(kApplicationDidEnterBackgroundNotification);
    }
    impl.terminated = true;
    impl.post(kApplicationWillTerminateNotification);
    // The pages heard of it through scripts (the document's pause): let those run before the quit, for
    // a second at most. Scripts are handed over on this turn or a later one, so the wait ends only after
    // two looks in a row have found none in flight.
    impl.quitDeadline = monotonicSeconds() + 1.0;
    impl.quietLooks = 0;
    impl.quitTimer = g_timeout_add(
        10,
        [](gpointer data) -> gboolean {
            auto* self = static_cast<Impl*>(data);
            self->quietLooks = self->evaluationsInFlight() == 0 ? self->quietLooks + 1 : 0;
            if (self->quietLooks < 2 && monotonicSeconds() < self->quitDeadline)
                return G_SOURCE_CONTINUE;
            self->quitTimer = 0;
            if (self->quitHandler)
                self->quitHandler();
            return G_SOURCE_REMOVE;
        },
        &impl);
}

namespace {

// A picture of the window asked for: taken after the next frame is painted (the widgets' drawing is
// complete then), a few frames later when that one drew nothing yet. Owns itself until it answers.
struct WindowPicture {
    GtkWidget* content = nullptr;  // a strong reference
    GdkFrameClock* clock = nullptr;
    gulong paintHandler = 0;
    guint idle = 0;
    guint timeout = 0;
    int framesLeft = 10;
    std::filesystem::path file;
    std::function<void(Result<void>)> completion;

    ~WindowPicture() {
        if (paintHandler != 0)
            g_signal_handler_disconnect(clock, paintHandler);
        for (guint source : {idle, timeout}) {
            if (source != 0)
                g_source_remove(source);
        }
        g_object_unref(clock);
        g_object_unref(content);
    }

    // Waits for the next painted frame.
    void arm() {
        paintHandler =
            g_signal_connect_after(clock, "after-paint", G_CALLBACK(+[](GdkFrameClock*, gpointer data) {
                                       auto* self = static_cast<WindowPicture*>(data);
                                       g_signal_handler_disconnect(self->clock, self->paintHandler);
                                       self->paintHandler = 0;
                                       // Out of the paint itself: the picture renders the
                                       // widgets again.
                                       self->idle = g_idle_add_full(
                                           G_PRIORITY_HIGH_IDLE,
                                           +[](gpointer p) -> gboolean {
                                               static_cast<WindowPicture*>(p)->idle = 0;
                                               attempt(static_cast<WindowPicture*>(p), false);
                                               return G_SOURCE_REMOVE;
                                           },
                                           self, nullptr);
                                   }),
                                   this);
        gtk_widget_queue_draw(content);
    }

    // The picture, or absent while the widgets have drawn nothing.
    std::optional<Result<void>> take() const {
        std::optional<void*> rendered = renderWidget(content);
        if (!rendered)
            return std::nullopt;
        auto* texture = static_cast<GdkTexture*>(*rendered);
        const bool saved = texture != nullptr && gdk_texture_save_to_png(texture, file.c_str());
        if (texture != nullptr)
            g_object_unref(texture);
        if (!saved)
            return Result<void>(
                Error{EIO, "write the picture " + file.string() + ": the PNG file cannot be written"});
        return Result<void>{};
    }

    // After a frame (or when no frame came in time): answers with the picture when there is one, else
    // waits for the next frame while any are left.
    static void attempt(WindowPicture* picture, bool last) {
        std::optional<Result<void>> taken = picture->take();
        if (!taken && !last && --picture->framesLeft > 0) {
            picture->arm();
            return;
        }
        auto completion = std::move(picture->completion);
        delete picture;
        completion(taken ? std::move(*taken)
                         : Result<void>(Error{EAGAIN, "take a picture of the window: it draws nothing yet"}));
    }
};

}  // namespace

void GtkBackend::takeWindowSnapshot(const std::filesystem::path& pngFile,
                                    std::function<void(Result<void>)> completion) {
    // Every page the window shows is painted first: a picture taken before would show it blank.
    std::vector<std::shared_ptr<GtkWebView>> shown;
    for (const auto& weak : impl_->webViews) {
        auto view = std::dynamic_pointer_cast<GtkWebView>(weak.lock());
        if (view && view->hasPage() && gtk_widget_get_mapped(GTK_WIDGET(view->widget())))
            shown.push_back(std::move(view));
    }
    struct Waiting {
        std::size_t left;
        bool answered = false;
        std::function<void(Result<void>)> completion;
    };
    auto waiting = std::make_shared<Waiting>(Waiting{shown.size() + 1, false, std::move(completion)});
    if (!impl_->self)
        impl_->self = std::make_shared<GtkBackend*>(this);
    auto onePainted = [weakSelf = std::weak_ptr<GtkBackend*>(impl_->self), waiting,
                       file = pngFile](Result<void> painted) {
        if (waiting->answered)
            return;
        auto self = weakSelf.lock();
        if (!painted || !self) {
            waiting->answered = true;
            waiting->completion(
                painted ? Result<void>(Error{ECANCELED, "take a picture of the window: it has gone"})
                        : Result<void>(Error{painted.error().code,
                                             "take a picture of the window: " + painted.error().message}));
            return;
        }
        if (--waiting->left == 0) {
            waiting->answered = true;
            (*self)->pictureOfPaintedWindow(file, std::move(waiting->completion));
        }
    };
    for (const auto& view : shown)
        view->whenPainted(GtkWebView::kPaintBound, onePainted);
    onePainted(Result<void>{});
}

void GtkBackend::pictureOfPaintedWindow(const std::filesystem::path& pngFile,
                                        std::function<void(Result<void>)> completion) {
    Impl& impl = *impl_;
    GdkFrameClock* clock = impl.content != nullptr ? gtk_widget_get_frame_clock(impl.content) : nullptr;
    if (clock == nullptr) {
        completion(Error{EAGAIN, "take a picture of the window: it is not shown yet"});
        return;
    }
    auto* picture = new WindowPicture{};
    picture->content = GTK_WIDGET(g_object_ref(impl.content));
    picture->clock = GDK_FRAME_CLOCK(g_object_ref(clock));
    picture->file = pngFile;
    picture->completion = std::move(completion);
    // A window that paints no frame (hidden, or on a display that is gone) still answers.
    picture->timeout = g_timeout_add(
        3000,
        +[](gpointer data) -> gboolean {
            auto* p = static_cast<WindowPicture*>(data);
            p->timeout = 0;
            WindowPicture::attempt(p, true);
            return G_SOURCE_REMOVE;
        },
        picture);
    picture->arm();
}

void GtkBackend::setQuitHandler(std::function<void()> handler) {
    impl_->quitHandler = std::move(handler);
}

// ---- The test probe (GtkTestProbe.hpp): what a user sees and does in the window. ----

std::vector<GtkTestProbe::Dialog> GtkTestProbe::dialogs() const {
    std::vector<Dialog> out;
    for (const auto& d : backend_.impl_->dialogs) {
        Dialog info{d->title, d->message, d->buttonTitles, std::nullopt};
        if (d->entry != nullptr)
            info.text = gtk_editable_get_text(GTK_EDITABLE(d->entry));
        out.push_back(std::move(info));
    }
    return out;
}

bool GtkTestProbe::pressDialogButton(std::size_t index, const std::optional<std::string>& text) {
    auto& dialogs = backend_.impl_->dialogs;
    if (dialogs.empty())
        return false;
    GtkBackend::Impl::DialogState* dialog = dialogs.back().get();
    if (index >= dialog->buttons.size())
        return false;
    if (text && dialog->entry != nullptr)
        gtk_editable_set_text(GTK_EDITABLE(dialog->entry), text->c_str());
    g_signal_emit_by_name(dialog->buttons[index], "clicked");
    return true;
}

namespace {

// Where `widget` is in the window's area: its place and size, or for a turned one the box it covers.
Rect placeOf(const GtkBackend::Impl& impl, GtkWidget* widget) {
    GskTransform* place = gtk_fixed_get_child_transform(GTK_FIXED(impl.fixed), widget);
    if (gsk_transform_get_category(place) < GSK_TRANSFORM_CATEGORY_2D_TRANSLATE) {
        graphene_rect_t bounds;
        if (!gtk_widget_compute_bounds(widget, impl.fixed, &bounds))
            return {};
        return Rect{bounds.origin.x, bounds.origin.y, bounds.size.width, bounds.size.height};
    }
    double x = 0;
    double y = 0;
    gtk_fixed_get_child_position(GTK_FIXED(impl.fixed), widget, &x, &y);
    return Rect{x, y, static_cast<double>(gtk_widget_get_width(widget)),
                static_cast<double>(gtk_widget_get_height(widget))};
}

}  // namespace

std::optional<GtkTestProbe::ShownControl> GtkTestProbe::shownControl(const View& view) const {
    const GtkBackend::Impl& impl = *backend_.impl_;
    GtkWidget* widget = impl.mirrors.controlOf(view);
    if (widget == nullptr || impl.fixed == nullptr || gtk_widget_get_parent(widget) != impl.fixed) {
        return std::nullopt;
    }
    ShownControl shown;
    shown.frame = placeOf(impl, widget);
    shown.visible = gtk_widget_get_visible(widget);
    shown.enabled = gtk_widget_get_sensitive(widget);
    shown.opacity = gtk_widget_get_opacity(widget);
    if (GTK_IS_LABEL(widget)) {
        shown.kind = "label";
        shown.text = gtk_label_get_text(GTK_LABEL(widget));
    } else if (GTK_IS_PICTURE(widget)) {
        shown.kind = "image";
        GdkPaintable* paintable = gtk_picture_get_paintable(GTK_PICTURE(widget));
        shown.text = paintable != nullptr
                         ? std::to_string(gdk_paintable_get_intrinsic_width(paintable)) + "x" +
                               std::to_string(gdk_paintable_get_intrinsic_height(paintable))
                         : "";
    } else if (GTK_IS_BUTTON(widget)) {
        shown.kind = "button";
        const char* label = gtk_button_get_label(GTK_BUTTON(widget));
        shown.text = label != nullptr ? label : "";
    } else if (GTK_IS_SPINNER(widget)) {
        shown.kind = "activity-indicator";
        shown.spinning = gtk_spinner_get_spinning(GTK_SPINNER(widget));
        GdkRGBA rgba;
        gtk_style_context_get_color(gtk_widget_get_style_context(widget), &rgba);
        auto round = [](float v) { return std::round(v * 255.0) / 255.0; };
        shown.colour = Color{round(rgba.red), round(rgba.green), round(rgba.blue), round(rgba.alpha)};
    } else if (GTK_IS_BOX(widget)) {
        shown.kind = "toolbar";
        for (GtkWidget* child = gtk_widget_get_first_child(widget); child != nullptr;
             child = gtk_widget_get_next_sibling(child)) {
            std::string title;
            if (GTK_IS_BUTTON(child)) {
                GtkWidget* label = gtk_button_get_child(GTK_BUTTON(child));
                title = label != nullptr && GTK_IS_LABEL(label) ? gtk_label_get_text(GTK_LABEL(label)) : "";
                if (!gtk_widget_get_sensitive(child))
                    title += " (disabled)";
            }
            shown.items.push_back(title);
        }
    }
    return shown;
}

bool GtkTestProbe::clickControl(const View& view, std::size_t item) {
    GtkWidget* widget = backend_.impl_->mirrors.controlOf(view);
    if (widget == nullptr) {
        return false;
    }
    if (GTK_IS_BOX(widget)) {
        widget = gtk_widget_get_first_child(widget);
        for (std::size_t i = 0; widget != nullptr && i < item; ++i) {
            widget = gtk_widget_get_next_sibling(widget);
        }
    }
    if (widget == nullptr || !GTK_IS_BUTTON(widget) || !gtk_widget_is_sensitive(widget)) {
        return false;
    }
    g_signal_emit_by_name(widget, "clicked");
    return true;
}

namespace {

// What `widget` (in the window's area) shows: a web view, a control, or a presented screen's shield
// (over its view at `point`, or over the backdrop around it).
GtkTestProbe::Picked identify(const GtkBackend& backend, const GtkBackend::Impl& impl, GtkWidget* widget,
                              Point point) {
    // The child of the window's area that holds the widget (a web view has widgets inside).
    while (widget != nullptr && gtk_widget_get_parent(widget) != impl.fixed)
        widget = gtk_widget_get_parent(widget);
    if (widget == nullptr)
        return {"none", nullptr};
    for (const auto& weak : impl.webViews) {
        auto webView = weak.lock();
        if (auto* gtkView = dynamic_cast<GtkWebView*>(webView.get());
            gtkView != nullptr && gtkView->widget() == widget) {
            return {"web-view", webView.get()};
        }
    }
    if (const View* view = impl.mirrors.viewOf(widget))
        return {"control", view};
    for (const Presentations::Entry& entry : backend.presentations().entries()) {
        const auto* presented = impl.presentedOf(entry.controller.get());
        if (presented == nullptr || presented->shield != widget)
            continue;
        const Rect frame = entry.controller->view()->frame();
        const bool inView = point.x >= frame.x && point.x < frame.x + frame.width && point.y >= frame.y &&
                            point.y < frame.y + frame.height;
        if (entry.backdrop && !inView)
            return {"backdrop", entry.backdrop.get()};
        return {"presented", entry.controller->view().get()};
    }
    return {"none", nullptr};
}

}  // namespace

GtkTestProbe::Picked GtkTestProbe::pickAt(Point point) const {
    const GtkBackend::Impl& impl = *backend_.impl_;
    if (impl.fixed == nullptr)
        return {"none", nullptr};
    return identify(backend_, impl, gtk_widget_pick(impl.fixed, point.x, point.y, GTK_PICK_DEFAULT), point);
}

GtkTestProbe::Picked GtkTestProbe::focused() const {
    const GtkBackend::Impl& impl = *backend_.impl_;
    if (impl.window == nullptr)
        return {"none", nullptr};
    return identify(backend_, impl, gtk_window_get_focus(impl.window), Point{-1, -1});
}

void GtkTestProbe::setWindowVisible(bool visible) {
    if (backend_.impl_->window != nullptr)
        gtk_widget_set_visible(GTK_WIDGET(backend_.impl_->window), visible);
}

namespace {

bool placed(const GtkBackend::Impl& impl, GtkWidget* widget) {
    return widget != nullptr && impl.fixed != nullptr && gtk_widget_get_parent(widget) == impl.fixed &&
           gtk_widget_get_visible(widget);
}

}  // namespace

GtkTestProbe::DeviceShown GtkTestProbe::device() const {
    const GtkBackend::Impl& impl = *backend_.impl_;
    DeviceShown shown;
    if (placed(impl, impl.statusBar)) {
        shown.statusBarVisible = true;
        shown.statusBar = placeOf(impl, impl.statusBar);
        shown.time = gtk_label_get_text(GTK_LABEL(impl.statusTime));
        shown.lightContent = gtk_widget_has_css_class(impl.statusBar, "light-content");
    }
    if (placed(impl, impl.keyboard)) {
        shown.keyboardVisible = true;
        shown.keyboard = placeOf(impl, impl.keyboard);
        shown.darkKeyboard = gtk_widget_has_css_class(impl.keyboard, "dark");
        shown.accessoryBarVisible = gtk_widget_get_visible(impl.accessoryBar);
    }
    return shown;
}

bool GtkTestProbe::clickStatusBar() {
    const GtkBackend::Impl& impl = *backend_.impl_;
    if (!placed(impl, impl.statusBar))
        return false;
    g_signal_emit_by_name(impl.statusBar, "clicked");
    return true;
}

bool GtkTestProbe::clickKeyboardDone() {
    const GtkBackend::Impl& impl = *backend_.impl_;
    if (!placed(impl, impl.keyboard))
        return false;
    g_signal_emit_by_name(gtk_center_box_get_end_widget(GTK_CENTER_BOX(impl.accessoryBar)), "clicked");
    return true;
}

bool GtkTestProbe::pressDeviceKey(char key) {
    return backend_.impl_->deviceShortcut(static_cast<guint>(key),
                                          static_cast<GdkModifierType>(GDK_CONTROL_MASK | GDK_SHIFT_MASK));
}

bool GtkTestProbe::isActive() const {
    return backend_.impl_->active;
}

bool GtkTestProbe::isInBackground() const {
    return backend_.impl_->background;
}

bool GtkTestProbe::terminated() const {
    return backend_.impl_->terminated;
}

}  // namespace orv
