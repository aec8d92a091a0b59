/*
 * Runs the application's user interface in one GTK window. A change in the view tree queues a
 * layout pass, which flattens the tree into a bottom-to-top list of placements and then makes the
 * children of one GtkFixed match that list in membership, order, position, size and opacity.
 * Window signals for mapping, minimising and focus are turned into application lifecycle
 * notifications through three shared flags: active, background and terminated. Termination is a
 * staged process: the notifications go out first, then the backend waits a bounded time for
 * scripts in the web views to finish, then it calls the quit handler. Callbacks carry plain
 * pointers to the backend or its Impl, so the destructor disconnects signals and removes pending
 * sources before the window goes.
 */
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
#include "Platform/Gtk/GtkBackendImpl.hpp"
#include "Platform/Gtk/VirtualDisplay.hpp"
#include "Platform/Gtk/WebsiteData.hpp"

// ---- The window's content: as large as the window, whatever it holds. ----

// The area of the window where the views are placed (a GtkFixed) asks for room for every widget in it. It
// sits in this frame, which asks for none and gives it the window's size (or more, as it needs), so a
// widget beyond the window's edges (a presented view sliding in, a view parked off screen) is cut off
// instead of growing the window.
G_DECLARE_FINAL_TYPE(OrvFrame, orv_frame, ORV, FRAME, GtkWidget)

struct _OrvFrame {
    // GObject lays instances out by inheritance, so the parent's struct has to be the first
    // member.
    GtkWidget parent_instance;
};

// The macro generates orv_frame_get_type() and orv_frame_parent_class, and it expects the
// functions orv_frame_class_init and orv_frame_init below under exactly these names.
G_DEFINE_FINAL_TYPE(OrvFrame, orv_frame, GTK_TYPE_WIDGET)

static void orv_frame_measure(GtkWidget*, GtkOrientation, int, int* minimum, int* natural,
                              int* minimumBaseline, int* naturalBaseline) {
    *minimum = 0;
    *natural = 0;
    *minimumBaseline = -1;
    *naturalBaseline = -1;
}

// Gives the child the larger of the window's size and the child's own minimum, because GTK does
// not allow an allocation below the minimum. With a window 1280 wide and a view parked so that the
// GtkFixed needs 1600, the child gets 1600 and the 320 beyond the edge are clipped.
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

// A widget that adopts children with gtk_widget_set_parent must unparent them itself. The loop
// asks for the first child again each time, so it ends when none is left, and a repeated dispose
// finds nothing to do.
static void orv_frame_dispose(GObject* object) {
    while (GtkWidget* child = gtk_widget_get_first_child(GTK_WIDGET(object)))
        gtk_widget_unparent(child);
    // Chaining up comes last, after the children are gone, so that GtkWidget can finish its own
    // teardown.
    G_OBJECT_CLASS(orv_frame_parent_class)->dispose(object);
}

static void orv_frame_class_init(OrvFrameClass* klass) {
    G_OBJECT_CLASS(klass)->dispose = orv_frame_dispose;
    GTK_WIDGET_CLASS(klass)->measure = orv_frame_measure;
    GTK_WIDGET_CLASS(klass)->size_allocate = orv_frame_size_allocate;
}

static void orv_frame_init(OrvFrame* self) {
    // Without the clipping, a child allocated larger than the frame would paint beyond the frame's
    // bounds.
    gtk_widget_set_overflow(GTK_WIDGET(self), GTK_OVERFLOW_HIDDEN);
}

namespace orv {

void GtkBackend::Impl::post(const char* name) {
    NotificationCenter::defaultCenter().post(name);
}

// An active application resigns first and enters the background second, so observers see both
// steps in that order. Calls made while already in the background, or after termination, post
// nothing.
void GtkBackend::Impl::enterBackground() {
    if (background || terminated)
        return;
    if (active) {
        active = false;
        post(kApplicationWillResignActiveNotification);
    }
    background = true;
    post(kApplicationDidEnterBackgroundNotification);
}

// Reverses enterBackground() and makes the application active at once. It does not wait for a
// focus signal, since focusChanged() ignores those that arrive while the application is still in
// the background.
void GtkBackend::Impl::enterForeground() {
    if (!background || terminated)
        return;
    background = false;
    post(kApplicationWillEnterForegroundNotification);
    if (!active) {
        active = true;
        post(kApplicationDidBecomeActiveNotification);
    }
}

// Focus moves the application between active and inactive only while it is in the foreground. In
// the background the resign notification has already been posted, and the comparison with the
// active flag keeps repeated signals from posting twice.
void GtkBackend::Impl::focusChanged(bool focused) {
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

// Derives foreground or background from the window's present state instead of from the signal that
// fired, so map, unmap and surface state changes can all call it, in whatever order they arrive.
void GtkBackend::Impl::visibilityChanged() {
    if (window == nullptr)
        return;
    const bool mapped = gtk_widget_get_mapped(GTK_WIDGET(window));
    // Until the window has been mapped once, being unmapped only means that it has not been shown
    // yet. Without this flag an early signal would send a starting application into the
    // background.
    everMapped = everMapped || mapped;
    if (!everMapped)
        return;
    bool minimised = false;
    // The minimised state lives on the GdkSurface, which exists only while the window is realized;
    // without one, only the mapping decides.
    if (surface != nullptr && GDK_IS_TOPLEVEL(surface)) {
        minimised = (gdk_toplevel_get_state(GDK_TOPLEVEL(surface)) & GDK_TOPLEVEL_STATE_MINIMIZED) != 0;
    }
    if (!mapped || minimised) {
        enterBackground();
    } else {
        enterForeground();
    }
}

// Walks the tree depth first and appends a view before its subviews, so the list runs from bottom
// to top. Position, visibility, opacity and interactivity are inherited on the way down: a view
// with alpha 0.5 in a parent with alpha 0.5 is placed at 0.25, and a hidden parent hides its whole
// subtree. Hidden views are still listed, so their widgets stay in the window and are merely made
// invisible.
void GtkBackend::Impl::collect(const std::shared_ptr<View>& view, double x, double y, bool visible,
                               double opacity, std::vector<Placement>& out, bool interactive) {
    const Rect& frame = view->frame();
    const double ox = x + frame.x;
    const double oy = y + frame.y;
    const bool shown = visible && !view->hidden();
    const double alpha = opacity * view->alpha();
    interactive = interactive && view->userInteractionEnabled();
    if (auto* webView = dynamic_cast<GtkWebView*>(view.get())) {
        // A web view's placement has no size, so layout() leaves its size request alone; it only
        // positions and orders the widget.
        out.push_back(Placement{static_cast<GtkWidget*>(webView->widget()), ox, oy, shown, alpha,
                                std::nullopt, true, interactive});
    } else {
        const auto* image = dynamic_cast<const ImageView*>(view.get());
        for (GtkWidget* widget : mirrors.visit(view)) {
            out.push_back(Placement{widget, ox, oy, shown, alpha, frame.size(), false, interactive,
                                    image != nullptr ? image->rotation() : 0.0});
        }
    }
    // Scrolling moves the subviews, not the scroll view itself. With a scroll view at y 20, a
    // content offset of 100 and a child at y 150, the child lands at 20 - 100 + 150 = 70.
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

// Collects the wanted placements first and touches the GtkFixed afterwards: leftover children are
// removed, then each placement is inserted or moved, ordered, sized and given its state, and focus
// is settled last. Widgets already in place are kept instead of being put in anew.
void GtkBackend::Impl::layout() {
    if (fixed == nullptr)
        return;
    // The root is held weakly, so it may be gone by now. The pass still runs then, with no views
    // from the tree, and their widgets leave the window.
    auto rootView = root.lock();
    std::vector<Placement> placements;
    mirrors.beginPass();
    if (rootView) {
        // The window's size is the root's size (the desktop may resize the window).
        const int width = gtk_widget_get_width(content);
        const int height = gtk_widget_get_height(content);
        const Rect& frame = rootView->frame();
        // A width or height of 0 means the content has not been allocated yet, as in the first
        // layout from showWindow(); the root then keeps its frame. The frame is compared in whole
        // pixels, because GTK allocates in integers and a fractional frame would otherwise differ
        // on every pass.
        if (width > 0 && height > 0 &&
            (width != static_cast<int>(frame.width) || height != static_cast<int>(frame.height))) {
            // A desktop window's size is the screen's; a device's screen turns through rotateTo.
            if (!backend.deviceProfile().hasScreenSize())
                backend.screenWillChangeSize(Size{static_cast<double>(width), static_cast<double>(height)});
            rootView->setFrame(
                Rect{frame.x, frame.y, static_cast<double>(width), static_cast<double>(height)});
            // The presented views and backdrops follow the window's new size.
            backend.mutablePresentations().layout(rootView->bounds());
        }
        // Starting from the negated origin cancels the root's own offset in collect(), so the root
        // lands at 0, 0 of the window wherever its frame says it is.
        collect(rootView, -rootView->frame().x, -rootView->frame().y, true, 1.0, placements);
    }
    // The presented screens over it.
    GtkWidget* focusTarget = nullptr;
    // Runs after the root's tree has been collected, since a later placement is stacked above an
    // earlier one.
    Presented* focusing = placePresented(placements, focusTarget);
    // The device's keyboard and status bar over everything.
    placeDevice(placements);
    // Drop what left the tree.
    for (GtkWidget* child = gtk_widget_get_first_child(fixed); child != nullptr;) {
        // Taken before the removal, which unlinks the child and with it the way to its next
        // sibling.
        GtkWidget* next = gtk_widget_get_next_sibling(child);
        const bool inTree = std::any_of(placements.begin(), placements.end(),
                                        [child](const Placement& p) { return p.widget == child; });
        if (!inTree)
            gtk_fixed_remove(GTK_FIXED(fixed), child);
        child = next;
    }
    // The widget placed just before the current one. GTK draws later siblings over earlier ones,
    // so putting each widget right after its predecessor makes the stacking order equal the order
    // of the placements.
    GtkWidget* previous = nullptr;
    for (const Placement& p : placements) {
        GtkWidget* parent = gtk_widget_get_parent(p.widget);
        if (parent != fixed) {
            // A widget can have only one parent, so it has to leave the old one before
            // gtk_fixed_put(). A GtkFixed is asked to remove the child itself, while elsewhere the
            // widget is simply unparented.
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
            // GSK orders its categories from the most general to the simplest, so this holds for a
            // pure translation or the identity. A widget that was turned in an earlier pass fails
            // the test, and the move below replaces its old transform even if its coordinates are
            // unchanged.
            const bool plain = gsk_transform_get_category(place) >= GSK_TRANSFORM_CATEGORY_2D_TRANSLATE;
            if (plain)
                gtk_fixed_get_child_position(GTK_FIXED(fixed), p.widget, &cx, &cy);
            if (!plain || cx != p.x || cy != p.y)
                gtk_fixed_move(GTK_FIXED(fixed), p.widget, p.x, p.y);
        }
        // Reordering is skipped when the sibling order is already right, so an unchanged tree
        // causes no restacking.
        if (gtk_widget_get_prev_sibling(p.widget) != previous) {
            gtk_widget_insert_after(p.widget, fixed, previous);
        }
        if (p.size && p.rotation != 0) {
            // A quarter turn swaps the sides the widget needs to cover its frame.
            const bool quarter = std::fmod(std::abs(p.rotation), M_PI) > M_PI / 4 &&
                                 std::fmod(std::abs(p.rotation), M_PI) < 3 * M_PI / 4;
            // The size before turning. For a frame of 300 by 200 turned by 90 degrees the widget
            // is asked to be 200 by 300, and turning it makes it cover 300 by 200 again. Rotation
            // is in radians: a half turn leaves a remainder near 0 and keeps the sides, while
            // three quarters leave half of pi and swap them.
            const double w = quarter ? p.size->height : p.size->width;
            const double h = quarter ? p.size->width : p.size->height;
            gtk_widget_set_size_request(p.widget, std::max(0, static_cast<int>(w)),
                                        std::max(0, static_cast<int>(h)));
            const graphene_point_t centre = GRAPHENE_POINT_INIT(static_cast<float>(p.x + p.size->width / 2),
                                                                static_cast<float>(p.y + p.size->height / 2));
            const graphene_point_t corner =
                GRAPHENE_POINT_INIT(static_cast<float>(-w / 2), static_cast<float>(-h / 2));
            // The transforms act on the widget from the last one to the first: its centre is moved
            // to the origin, it is turned there, and then it is moved to the centre of the frame.
            // In the 300 by 200 example the corner offset is -100, -150 and the centre lies 150,
            // 100 from the frame's origin. GSK takes degrees, hence the conversion.
            GskTransform* turn = gsk_transform_translate(nullptr, &centre);
            turn = gsk_transform_rotate(turn, static_cast<float>(p.rotation * 180 / M_PI));
            turn = gsk_transform_translate(turn, &corner);
            gtk_fixed_set_child_transform(GTK_FIXED(fixed), p.widget, turn);
            // Each step above consumed the transform passed to it, so only the final one is left
            // to release; the GtkFixed keeps its own reference.
            gsk_transform_unref(turn);
        } else if (p.size) {
            // Fractions are cut off and negative sizes become 0, because GTK reads -1 as no
            // request and rejects anything lower.
            gtk_widget_set_size_request(p.widget, std::max(0, static_cast<int>(p.size->width)),
                                        std::max(0, static_cast<int>(p.size->height)));
        }
        gtk_widget_set_visible(p.widget, p.visible);
        // A widget that never takes clicks (a coloured view lets them through) keeps to that; the others
        // take them while their views allow it. What the widget was made with is kept on it.
        if (g_object_get_data(G_OBJECT(p.widget), "orv-targetable") == nullptr) {
            // Stored as 1 or 2, never 0, because a missing entry reads as null. It has to be
            // recorded before the first gtk_widget_set_can_target() below; otherwise a widget
            // inside a non-interactive view would be remembered as one that never takes clicks.
            g_object_set_data(G_OBJECT(p.widget), "orv-targetable",
                              GINT_TO_POINTER(gtk_widget_get_can_target(p.widget) ? 2 : 1));
        }
        const bool targetable = GPOINTER_TO_INT(g_object_get_data(G_OBJECT(p.widget), "orv-targetable")) == 2;
        gtk_widget_set_can_target(p.widget, targetable && p.interactive);
        gtk_widget_set_opacity(p.widget, std::clamp(p.opacity, 0.0, 1.0));
        previous = p.widget;
    }
    // Mirrors of views not visited in this pass are dropped only now, after their widgets have
    // been taken out of the GtkFixed above.
    mirrors.endPass();
    if (focusing == nullptr && window != nullptr && gtk_window_get_focus(window) == nullptr) {
        // Nothing has the keys (a new window, or the widget that had them left it): the first page
        // takes them, as it would in a window of its own.
        auto first = std::find_if(placements.begin(), placements.end(),
                                  [](const Placement& q) { return q.webView && q.visible; });
        if (first != placements.end())
            gtk_widget_grab_focus(first->widget);
    }
    // The request for focus is cleared as it is served, so later passes do not pull the keys back.
    // The widget that had them is noted once, and not when it is the target itself. With no target
    // the window's focus is cleared.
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
void GtkBackend::Impl::scheduleLayout() {
    if (layoutIdle != 0 || fixed == nullptr)
        return;
    // Before the next frame is painted (GTK paints at a lower priority), so that a busy window that
    // paints frame after frame still shows the tree's changes.
    layoutIdle = g_idle_add_full(
        G_PRIORITY_HIGH_IDLE + 10,
        [](gpointer data) -> gboolean {
            // The id is cleared before layout() runs, so a change made during the pass can queue
            // another one instead of being taken for already scheduled.
            auto* self = static_cast<Impl*>(data);
            self->layoutIdle = 0;
            self->layout();
            return G_SOURCE_REMOVE;
        },
        this, nullptr);
}

// Keeps only weak references, so tracking does not prolong a web view's life; expired ones are
// cleared out whenever a new one arrives. A web view created while the backend is waiting to quit
// is listened to like the earlier ones.
void GtkBackend::Impl::track(const std::shared_ptr<GtkWebView>& webView) {
    std::erase_if(webViews, [](const std::weak_ptr<WebView>& w) { return w.expired(); });
    webViews.push_back(webView);
    if (quitWaiter)
        listenForEndedEvaluations(*webView);
}

std::size_t GtkBackend::Impl::evaluationsInFlight() const {
    std::size_t count = 0;
    for (const auto& weak : webViews) {
        if (auto webView = weak.lock())
            count += webView->evaluationsInFlight();
    }
    return count;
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

// The surface exists only once the window is realized, so its signals cannot be connected in
// showWindow() along with the window's own. The comparison avoids connecting twice to the same
// surface.
void onRealize(GtkWidget* widget, gpointer data) {
    auto* impl = static_cast<GtkBackend::Impl*>(data);
    GdkSurface* surface = gtk_native_get_surface(GTK_NATIVE(widget));
    if (surface != nullptr && surface != impl->surface) {
        impl->surface = surface;
        g_signal_connect(surface, "notify::state", G_CALLBACK(onSurfaceState), impl);
        g_signal_connect(surface, "layout", G_CALLBACK(onSurfaceLayout), impl);
    }
}

// Resetting the size to 0 makes the first layout of the next surface count as a new size, even if
// it is as large as the old one.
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
    // This only starts the quit. Returning TRUE below keeps GTK from destroying the window, which
    // is still needed while the pages finish their scripts.
    backend->terminate();
    return TRUE;
}

}  // namespace

GtkBackend::GtkBackend() : impl_(std::make_unique<Impl>(*this)) {
    // The default way out, used by quitNow() unless setQuitHandler() replaces it.
    impl_->quitHandler = [] { MainLoop::quit(); };
    impl_->memory = std::make_unique<MemoryMonitor>([this] {
        log("The system is short of memory: the application is told");
        receiveMemoryWarning();
    });
    NotificationCenter::defaultCenter().addObserver(
        impl_->observations, kUrlCacheDidRemoveAllResponsesNotification, [](const Notification&) {
            removeCachedResponses([](Result<void> done) {
                if (!done)
                    log("The web engine's caches could not be emptied: {}", done.error().message);
            });
        });
}

// The environment has to be prepared before GTK is initialised. The non-aborting gtk_init_check()
// lets a missing display come back as an ENXIO error that names DISPLAY, with an empty text when
// the variable is not set.
Result<std::shared_ptr<GtkBackend>> GtkBackend::create() {
    prepareGtkEnvironment();
    if (!gtk_init_check()) {
        const char* display = std::getenv("DISPLAY");
        return Error{ENXIO, std::string("cannot open a display (DISPLAY=") + (display ? display : "") + ")"};
    }
    return std::make_shared<GtkBackend>();
}

// Whatever could still call into this object is stopped first: dialogs, the root's change
// listener, transitions, the quit wait, the pending layout and the frame clock. Only then are the
// signals disconnected and the window destroyed, so that its unmap and unrealize signals do not
// reach a half-destroyed Impl.
GtkBackend::~GtkBackend() {
    Impl& impl = *impl_;
    impl.dialogs.closeAll();
    impl.appChoosers.closeAll();
    if (auto root = impl.root.lock())
        root->setChangeListener(nullptr);
    // Transitions still running stop here: their completions are not called.
    impl.stopPresenting();
    impl.stopQuitWait();
    if (impl.layoutIdle != 0)
        g_source_remove(impl.layoutIdle);
    impl.frameClock.setWidget(nullptr);
    if (impl.window != nullptr) {
        // Two calls are needed because the handlers were connected with different data: most of
        // them with the Impl, the close request with the backend itself.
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
        // Releases the reference taken in showWindow(), which kept the pointer valid while the
        // window was being destroyed.
        g_object_unref(impl.window);
    }
    for (auto& p : impl.presented)
        g_object_unref(p->shield);
    impl.dropDevice();
}

// The device profile's screen comes first, in the current orientation, then the first monitor's
// geometry, then 1280 by 800 when no usable monitor is reported. The origin is 0, 0 in each case,
// even if the monitor sits elsewhere on the desktop.
Rect GtkBackend::mainScreenBounds() const {
    if (deviceProfile().hasScreenSize()) {
        const Size size = deviceProfile().screenSize(interfaceOrientation());
        return Rect{0, 0, size.width, size.height};
    }
    GdkDisplay* display = gdk_display_get_default();
    if (display != nullptr) {
        GListModel* monitors = gdk_display_get_monitors(display);
        if (g_list_model_get_n_items(monitors) > 0) {
            // The list model hands out a new reference, which is released as soon as the geometry
            // has been read.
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
            // Never less than 1, so callers may divide by the scale.
            return scale > 0 ? scale : 1;
        }
    }
    return 1;
}

std::string GtkBackend::defaultWebViewUserAgent() {
    return gtkDefaultUserAgent();
}

// Returns null instead of an error. Unlike createWebView(), it sets neither developer options nor
// the device's screen and keyboard handling, but the view is tracked in the same way.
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
    // Tracking includes the view in snapshots and in the wait for running scripts before the quit.
    impl_->track(*created);
    (*created)->setDeveloperOptions(webViewDeveloperOptions());
    if (deviceProfile().hasScreenSize())
        (*created)->setDeviceScreen(deviceProfile().portraitSize,
                                    Impl::orientationDegrees(interfaceOrientation()));
    // The handler is kept by the web view itself, so it holds that view weakly; a strong pointer
    // would make the view keep itself alive.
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
    impl_->dialogs.showAlert(impl_->window, title, message, buttons, std::move(completion));
    return true;
}

bool GtkBackend::showPrompt(const std::string& title, const std::string& message,
                            const std::string& defaultText,
                            std::function<void(std::optional<std::string>)> completion) {
    impl_->dialogs.showPrompt(impl_->window, title, message, defaultText, std::move(completion));
    return true;
}

bool GtkBackend::showOpenWithChooser(const std::filesystem::path& file, const std::string& mimeType,
                                     std::function<void(bool opened)> completion) {
    return impl_->appChoosers.show(impl_->window, file, mimeType, std::move(completion));
}

void GtkBackend::presentWindow() {
    if (impl_->window != nullptr)
        gtk_window_present(impl_->window);
}

// May be called again with another root: the window and its widgets are built on the first call
// and reused later, while the root, the size and the layout are renewed each time.
void GtkBackend::showWindow(const std::shared_ptr<View>& root) {
    Impl& impl = *impl_;
    // The previous root may live on with its owner; without its listener, its changes no longer
    // cause layouts here.
    if (auto previous = impl.root.lock(); previous && previous != root)
        previous->setChangeListener(nullptr);
    impl.root = root;
    if (root) {
        Impl* self = &impl;
        root->setChangeListener([self](View&) { self->scheduleLayout(); });
    }
    if (impl.window == nullptr) {
        impl.window = GTK_WINDOW(gtk_window_new());
        // GTK drops its own reference when a window is destroyed; this one keeps the pointer valid
        // until the destructor releases it.
        g_object_ref(impl.window);
        std::string title = "Orvanta";
        if (auto bundle = Bundle::main()) {
            // The display name wins over the bundle name, and the built-in title stays when the
            // bundle has neither.
            title = bundle->stringForInfoDictionaryKey("CFBundleDisplayName")
                        .value_or(bundle->stringForInfoDictionaryKey("CFBundleName").value_or(title));
        }
        gtk_window_set_title(impl.window, title.c_str());
        impl.content = GTK_WIDGET(g_object_new(orv_frame_get_type(), nullptr));
        impl.fixed = gtk_fixed_new();
        // The nesting is window, frame, GtkFixed. The frame is a plain widget without an add
        // function, so the GtkFixed is parented to it directly and taken off again in
        // orv_frame_dispose().
        gtk_widget_set_parent(impl.fixed, impl.content);
        gtk_window_set_child(impl.window, impl.content);
        impl.frameClock.setWidget(impl.content);
        g_signal_connect(impl.window, "notify::is-active", G_CALLBACK(onActiveChanged), &impl);
        g_signal_connect(impl.window, "map", G_CALLBACK(onMapChanged), &impl);
        g_signal_connect(impl.window, "unmap", G_CALLBACK(onMapChanged), &impl);
        g_signal_connect(impl.window, "realize", G_CALLBACK(onRealize), &impl);
        g_signal_connect(impl.window, "unrealize", G_CALLBACK(onUnrealize), &impl);
        g_signal_connect(impl.window, "close-request", G_CALLBACK(onCloseRequest), this);
        // The device's keys (turn, keyboard) come before the page's.
        GtkEventController* keys = gtk_event_controller_key_new();
        // In the capture phase a key travels from the window down to the focused widget, so the
        // window sees it first. A shortcut that is handled returns TRUE and goes no further.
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
    // Runs at once instead of through scheduleLayout(), so the widgets are in place before the
    // window is presented.
    impl.layout();
    gtk_window_present(impl.window);
}

FrameClock& GtkBackend::frameClock() {
    return impl_->frameClock;
}

void GtkBackend::removeWebsiteData(const std::vector<std::string>& keptOrigins,
                                   std::function<void(Result<void>)> completion) {
    removeWebsiteDataExcept(keptOrigins, std::move(completion));
}

void GtkBackend::removeCookies(bool sessionOnly, std::function<void(Result<void>)> completion) {
    removeCookiesOfSession(sessionOnly, std::move(completion));
}

// Fits an existing window to a device's screen, or with a size of zero returns it to a desktop
// window. A size of 390 by 844 fixes the window and requests exactly that for the content; zero
// makes it resizable again, and -1 withdraws the request.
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

// Some distributions have no version id, in which case GLib returns null and the kernel's release
// is used instead. The text from GLib is copied before it is freed, and g_free() accepts null.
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

// Runs once. enterBackground() has to come before the terminated flag is set, since it does
// nothing afterwards. An active application therefore posts resign active, entered background and
// will terminate, in that order, while one already in the background posts only the last.
void GtkBackend::terminate() {
    Impl& impl = *impl_;
    if (impl.terminated)
        return;
    impl.enterBackground();
    impl.terminated = true;
    impl.post(kApplicationWillTerminateNotification);
    // The pages heard of it through scripts (the document's pause): let those run before the quit.
    impl.waitForPagesThenQuit();
}

void GtkBackend::Impl::waitForPagesThenQuit() {
    // A token that marks the wait as running. Handlers on the web views hold it weakly, so once
    // stopQuitWait() resets it they no longer reach this object.
    quitWaiter = std::make_shared<Impl*>(this);
    for (const auto& weak : webViews) {
        if (auto view = std::dynamic_pointer_cast<GtkWebView>(weak.lock()))
            listenForEndedEvaluations(*view);
    }
    // Upper bound of one second for the wait, so a script that never ends cannot keep the
    // application from quitting.
    quitBound = g_timeout_add(
        1000,
        [](gpointer data) -> gboolean {
            auto* self = static_cast<Impl*>(data);
            // GLib removes this source when the callback returns; clearing the id first keeps
            // stopQuitWait(), called from quitNow(), from removing it as well.
            self->quitBound = 0;
            self->quitNow();
            return G_SOURCE_REMOVE;
        },
        this);
    quietLooks = 0;
    lookForEvaluationsSoon();
}

// Each ended evaluation starts the count of quiet looks afresh, because the end of one script may
// lead to another being handed over.
void GtkBackend::Impl::listenForEndedEvaluations(GtkWebView& webView) {
    webView.setEvaluationEndedHandler([waiter = std::weak_ptr<Impl*>(quitWaiter)] {
        if (auto self = waiter.lock()) {
            (*self)->quietLooks = 0;
            (*self)->lookForEvaluationsSoon();
        }
    });
}

// At most one look is pending at a time. With nothing in flight, the first look raises quietLooks
// to 1 and queues another, and the second raises it to 2 and quits. If something is in flight no
// look is queued; the ended handler or the one-second bound continues from there.
void GtkBackend::Impl::lookForEvaluationsSoon() {
    if (quitLook != 0)
        return;
    // Scripts are handed to the pages on this turn or a later one: a look runs on the next turn, and a
    // look that finds none in flight is followed by one more.
    quitLook = g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            auto* self = static_cast<Impl*>(data);
            self->quitLook = 0;
            if (self->evaluationsInFlight() != 0) {
                self->quietLooks = 0;  // the end of one of them looks again
            } else if (++self->quietLooks >= 2) {
                self->quitNow();
            } else {
                self->lookForEvaluationsSoon();
            }
            return G_SOURCE_REMOVE;
        },
        this, nullptr);
}

// The wait is taken down before the handler runs, so neither the time bound nor a late script can
// call the handler a second time.
void GtkBackend::Impl::quitNow() {
    stopQuitWait();
    if (quitHandler)
        quitHandler();
}

// Also called by the destructor, possibly without a wait ever having begun; the ids are then 0 and
// there is nothing to remove.
void GtkBackend::Impl::stopQuitWait() {
    quitWaiter.reset();
    for (unsigned* source : {&quitLook, &quitBound}) {
        if (*source != 0)
            g_source_remove(*source);
        *source = 0;
    }
    // The handlers are taken off the views too, since the views may outlive this backend.
    for (const auto& weak : webViews) {
        if (auto view = std::dynamic_pointer_cast<GtkWebView>(weak.lock()))
            view->setEvaluationEndedHandler(nullptr);
    }
}

void GtkBackend::takeWindowSnapshot(const std::filesystem::path& pngFile,
                                    std::function<void(Result<void>)> completion) {
    impl_->snapshots.take(impl_->webViews, pngFile, std::move(completion));
}

// Replaces the default that quits the main loop. With an empty function, quitNow() ends the wait
// and calls nothing.
void GtkBackend::setQuitHandler(std::function<void()> handler) {
    impl_->quitHandler = std::move(handler);
}

}  // namespace orv
