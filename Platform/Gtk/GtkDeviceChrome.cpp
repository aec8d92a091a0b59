/*
 * Builds the status bar and on-screen keyboard of the device the window plays, moves them and
 * answers its two shortcuts. A change of the device's state builds the widgets the profile asks
 * for, tells the pages of a turn and schedules a layout, in which placeDevice puts the widgets at
 * their places. The keyboard's animation moves no widget itself: it changes keyboardShown, which
 * placeDevice turns into a position. The timers, the button handlers and the animation all hold a
 * bare pointer to the Impl, so dropDevice must run before the Impl goes.
 */
#include <gtk/gtk.h>

#include <algorithm>

#include "Platform/Core/Log.hpp"
#include "Platform/Core/RunLoop.hpp"
#include "Platform/Gtk/GtkBackendImpl.hpp"

namespace orv {

namespace {

// The class names must match those set in keyLabel, buildDevice and placeDevice. The order of the
// rules matters: the dark rule for keys has the same specificity (three classes) as the light rule
// for function keys and wins by coming later, so the last rule is needed to give function keys
// their own dark colour.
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

// A key is a plain label, so a click on it does nothing. The widget is returned with a floating
// reference, which the box it is appended to takes over.
GtkWidget* keyLabel(const char* text, bool function = false) {
    GtkWidget* key = gtk_label_new(text);
    gtk_widget_add_css_class(key, "orv-key");
    if (function)
        gtk_widget_add_css_class(key, "orv-function");
    gtk_widget_set_hexpand(key, TRUE);
    gtk_widget_set_vexpand(key, TRUE);
    return key;
}

// Makes one key of each byte of the string, so the keys must be ASCII: a longer UTF-8 character
// would be cut into invalid pieces. The row is homogeneous and shares out its whole width, so the
// seven keys of "ZXCVBNM" come out wider than the ten of "QWERTYUIOP".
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

// May run at every change of the device's state: a part is built only while its pointer is null. A
// part the profile no longer has stays built, and placeDevice leaves it out of the layout.
void GtkBackend::Impl::buildDevice() {
    const DeviceProfile& profile = backend.deviceProfile();
    if (deviceStyle == nullptr && (profile.hasStatusBar() || profile.hasOnScreenKeyboard())) {
        deviceStyle = gtk_css_provider_new();
        gtk_css_provider_load_from_data(deviceStyle, kDeviceCss, -1);
        // The style applies to the whole display, not to one widget, so dropDevice has to take it
        // off again.
        gtk_style_context_add_provider_for_display(gdk_display_get_default(), GTK_STYLE_PROVIDER(deviceStyle),
                                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    }
    if (statusBar == nullptr && profile.hasStatusBar()) {
        statusBar = gtk_button_new();
        // Turns the floating reference into one of our own, so the widget outlives being taken out
        // of its parent; dropDevice releases it. The keyboard below is held the same way.
        g_object_ref_sink(statusBar);
        gtk_widget_add_css_class(statusBar, "orv-status-bar");
        // A click on the status bar must not take the focus from a page's field, as losing it
        // would hide the keyboard.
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
        // Fills in the time at once, since the timer first fires 15 seconds later. After that the
        // shown minute is late by about 15 seconds at most.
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

// Does nothing without a status bar, whose label statusTime is.
void GtkBackend::Impl::updateClock() {
    if (statusTime == nullptr)
        return;
    GDateTime* now = g_date_time_new_now_local();
    char* text = g_date_time_format(now, "%H:%M");
    gtk_label_set_text(GTK_LABEL(statusTime), text != nullptr ? text : "");
    g_free(text);
    g_date_time_unref(now);
}

// The status bar is added after the keyboard, and later placements lie on top. The keyboard's top
// edge is the screen's height less the part that has slid in: with a screen 800 high, a keyboard
// 300 high and keyboardShown at 0.5, y is 800 - 150 = 650. At 0 it lies just below the edge and is
// made invisible.
void GtkBackend::Impl::placeDevice(std::vector<Placement>& placements) {
    const DeviceProfile& profile = backend.deviceProfile();
    if (keyboard != nullptr && profile.hasOnScreenKeyboard()) {
        const Rect screen = backend.mainScreenBounds();
        // Once the backend no longer counts the keyboard as visible, the height kept by
        // moveKeyboard serves, so a keyboard sliding out keeps its size.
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
    // A move still running is replaced: its completion is not called.
    if (keyboardMove)
        keyboardMove->cancel();
    // A hide leaves the last shown frame in place, because placeDevice still needs its height on
    // the way out.
    if (showing)
        keyboardFrame = frame;
    const double from = keyboardShown;
    const double to = showing ? 1 : 0;
    keyboardMove = animate(
        frameClock, seconds,
        [this, from, to](double progress) {
            keyboardShown = from + (to - from) * progress;
            scheduleLayout();
        },
        std::move(done), Curve::EaseOut);
}

// Any news of the focus first cancels a pending hide. When one field loses the focus and another
// gains it 20 ms later, the 100 ms timer is removed before it fires and the keyboard stays up.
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
            // Cleared first, as this source ends with the callback: a later g_source_remove must
            // not be given its stale id.
            self->keyboardHideSoon = 0;
            self->backend.hideKeyboard();
            return G_SOURCE_REMOVE;
        },
        this);
}

// Hides the keyboard directly instead of waiting for the page's loss of focus, because a keyboard
// raised by the shortcut may have no field behind it.
void GtkBackend::Impl::endEditing() {
    if (auto view = editingView.lock())
        view->endEditing();
    backend.hideKeyboard();
}

// Control and Shift must both be down; further modifiers are ignored. Both cases of the letter are
// accepted, since Shift and Caps Lock together decide which one arrives.
bool GtkBackend::Impl::deviceShortcut(unsigned key, unsigned modifiers) {
    constexpr unsigned mods = GDK_CONTROL_MASK | GDK_SHIFT_MASK;
    if ((modifiers & mods) != mods)
        return false;
    const DeviceProfile& profile = backend.deviceProfile();
    if ((key == GDK_KEY_R || key == GDK_KEY_r) && profile.hasScreenSize()) {
        // A quarter turn clockwise, past the orientations the application does not take.
        int next = backend.interfaceOrientation();
        // Three turns try each of the other orientations; a fourth would come back to the present
        // one.
        for (int turns = 0; turns < 3; ++turns) {
            next = nextOrientationClockwise(next);
            if (backend.rotateTo(next))
                return true;
        }
        log("orvanta: the application does not turn now (its orientations, or a screen that keeps it still)");
        // The key counts as the device's even when no turn was possible, so it is not handled as
        // ordinary input.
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

// Portrait, and any value not listed, gives 0.
int GtkBackend::Impl::orientationDegrees(int orientation) {
    // window.orientation as a device's browser reports it for an interface orientation.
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

// Runs at every change of the device's state, but the comparison lets only a real turn through. As
// pagesOrientation starts as portrait, a device that starts upright sends nothing.
void GtkBackend::Impl::tellPagesOrientation() {
    const int orientation = backend.interfaceOrientation();
    if (!backend.deviceProfile().hasScreenSize() || orientation == pagesOrientation)
        return;
    pagesOrientation = orientation;
    for (const auto& weak : webViews) {
        // Entries whose view has gone, or is not a GtkWebView, give null and are skipped. The size
        // passed is the portrait one in every orientation; the angle alone carries the turn.
        if (auto view = std::dynamic_pointer_cast<GtkWebView>(weak.lock()))
            view->setDeviceScreen(backend.deviceProfile().portraitSize, orientationDegrees(orientation));
    }
}

// Stops the animation and both timers before releasing the widgets, since their callbacks use this
// object. Ids and pointers are reset, so nothing is removed or released twice.
void GtkBackend::Impl::dropDevice() {
    if (keyboardMove)
        keyboardMove->cancel();
    for (unsigned* source : {&clockTimer, &keyboardHideSoon}) {
        if (*source != 0)
            g_source_remove(*source);
        *source = 0;
    }
    for (GtkWidget** widget : {&statusBar, &keyboard}) {
        if (*widget != nullptr)
            g_object_unref(*widget);
        *widget = nullptr;
    }
    // These two are borrowed children of the widgets just released, so they are only cleared, not
    // unreferenced.
    statusTime = nullptr;
    accessoryBar = nullptr;
    if (deviceStyle != nullptr) {
        // The default display can already be closed at this point; the provider's own reference is
        // dropped either way.
        if (GdkDisplay* display = gdk_display_get_default(); display != nullptr)
            gtk_style_context_remove_provider_for_display(display, GTK_STYLE_PROVIDER(deviceStyle));
        g_object_unref(deviceStyle);
        deviceStyle = nullptr;
    }
}

void GtkBackend::runKeyboardTransition(bool showing, const Rect& frame, double seconds,
                                       std::function<void()> done) {
    impl_->moveKeyboard(showing, frame, seconds, std::move(done));
}

// Widgets are built only once there is a window; the turn is told and the layout scheduled
// regardless.
void GtkBackend::deviceStateChanged() {
    Impl& impl = *impl_;
    if (impl.window != nullptr)
        impl.buildDevice();
    // The pages hear of a turn.
    impl.tellPagesOrientation();
    impl.scheduleLayout();
}

}  // namespace orv
