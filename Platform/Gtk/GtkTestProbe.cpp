// Built into the end-to-end tests only (tests/gui), never into the backend's library.
#include "Platform/Gtk/GtkTestProbe.hpp"

#include <gtk/gtk.h>

#include <cmath>

#include "Platform/Gtk/GtkBackendImpl.hpp"

namespace orv {

// Copies everything out, so the result stays usable after the dialogs close. `text` remains absent
// for a dialog without an entry field.
std::vector<GtkTestProbe::Dialog> GtkTestProbe::dialogs() const {
    std::vector<Dialog> out;
    for (const auto& d : backend_.impl_->dialogs.shown()) {
        Dialog info{d->title, d->message, d->buttonTitles, std::nullopt};
        if (d->entry != nullptr)
            info.text = gtk_editable_get_text(GTK_EDITABLE(d->entry));
        out.push_back(std::move(info));
    }
    return out;
}

bool GtkTestProbe::pressDialogButton(std::size_t index, const std::optional<std::string>& text) {
    const auto& dialogs = backend_.impl_->dialogs.shown();
    if (dialogs.empty())
        return false;
    const ModalDialogs::Dialog* dialog = dialogs.back().get();
    // Checked before any typing, so a wrong index leaves the dialog's text as it was.
    if (index >= dialog->buttons.size())
        return false;
    if (text && dialog->entry != nullptr)
        gtk_editable_set_text(GTK_EDITABLE(dialog->entry), text->c_str());
    // The handlers run inside this call and may close the dialog, so `dialog` is not touched
    // afterwards.
    g_signal_emit_by_name(dialog->buttons[index], "clicked");
    return true;
}

namespace {

// Where `widget` is in the window's area: its place and size, or for a turned one the box it covers.
Rect placeOf(const GtkBackend::Impl& impl, GtkWidget* widget) {
    GskTransform* place = gtk_fixed_get_child_transform(GTK_FIXED(impl.fixed), widget);
    // GSK orders its categories from general to simple, so anything below a plain translation is
    // turned, scaled or the like. For these the covering box is computed: a 300 x 100 widget
    // turned a quarter gives 100 x 300.
    if (gsk_transform_get_category(place) < GSK_TRANSFORM_CATEGORY_2D_TRANSLATE) {
        graphene_rect_t bounds;
        if (!gtk_widget_compute_bounds(widget, impl.fixed, &bounds))
            return {};
        return Rect{bounds.origin.x, bounds.origin.y, bounds.size.width, bounds.size.height};
    }
    double x = 0;
    double y = 0;
    // A plain translation keeps the widget's own size, so its position and allocated size are
    // enough. Both dimensions are 0 until GTK has allocated the widget.
    gtk_fixed_get_child_position(GTK_FIXED(impl.fixed), widget, &x, &y);
    return Rect{x, y, static_cast<double>(gtk_widget_get_width(widget)),
                static_cast<double>(gtk_widget_get_height(widget))};
}

}  // namespace

std::optional<GtkTestProbe::ShownControl> GtkTestProbe::shownControl(const View& view) const {
    const GtkBackend::Impl& impl = *backend_.impl_;
    GtkWidget* widget = impl.mirrors.controlOf(view);
    // A widget may exist without being placed; only a direct child of the window's area counts as
    // shown, which placeOf also relies on.
    if (widget == nullptr || impl.fixed == nullptr || gtk_widget_get_parent(widget) != impl.fixed) {
        return std::nullopt;
    }
    ShownControl shown;
    shown.frame = placeOf(impl, widget);
    shown.visible = gtk_widget_get_visible(widget);
    // The widget's own flag, whatever its parents' state; clickControl asks for the effective one.
    shown.enabled = gtk_widget_get_sensitive(widget);
    shown.opacity = gtk_widget_get_opacity(widget);
    if (GTK_IS_LABEL(widget)) {
        shown.kind = "label";
        shown.text = gtk_label_get_text(GTK_LABEL(widget));
    } else if (GTK_IS_PICTURE(widget)) {
        shown.kind = "image";
        GdkPaintable* paintable = gtk_picture_get_paintable(GTK_PICTURE(widget));
        // An image has no text, so its natural pixel size stands in, such as "64x48"; it is empty
        // when no picture is set.
        shown.text = paintable != nullptr
                         ? std::to_string(gdk_paintable_get_intrinsic_width(paintable)) + "x" +
                               std::to_string(gdk_paintable_get_intrinsic_height(paintable))
                         : "";
    } else if (GTK_IS_BUTTON(widget)) {
        shown.kind = "button";
        const char* label = gtk_button_get_label(GTK_BUTTON(widget));
        // GTK returns null for a button that has no label, which a std::string cannot be built
        // from.
        shown.text = label != nullptr ? label : "";
    } else if (GTK_IS_SPINNER(widget)) {
        shown.kind = "activity-indicator";
        shown.spinning = gtk_spinner_get_spinning(GTK_SPINNER(widget));
        GdkRGBA rgba;
        gtk_style_context_get_color(gtk_widget_get_style_context(widget), &rgba);
        // GTK keeps colours as floats, so they are snapped to steps of 1/255 to compare equal with
        // a Color: 0.2f is slightly more than 0.2, times 255 rounds to 51, and 51 / 255 is 0.2
        // again.
        auto round = [](float v) { return std::round(v * 255.0) / 255.0; };
        shown.colour = Color{round(rgba.red), round(rgba.green), round(rgba.blue), round(rgba.alpha)};
    } else if (GTK_IS_BOX(widget)) {
        shown.kind = "toolbar";
        for (GtkWidget* child = gtk_widget_get_first_child(widget); child != nullptr;
             child = gtk_widget_get_next_sibling(child)) {
            // Every child adds an entry, with an empty title for one that is not a button, so a
            // position in `items` is the `item` that clickControl takes.
            std::string title;
            if (GTK_IS_BUTTON(child)) {
                GtkWidget* label = gtk_button_get_child(GTK_BUTTON(child));
                title = label != nullptr && GTK_IS_LABEL(label) ? gtk_label_get_text(GTK_LABEL(label)) : "";
                // The state is part of the text: a disabled "Save" is listed as "Save (disabled)".
                if (!gtk_widget_get_sensitive(child))
                    title += " (disabled)";
            }
            shown.items.push_back(title);
        }
    }
    return shown;
}

// `item` counts the toolbar's children from 0, spaces included, and is ignored for a plain button.
bool GtkTestProbe::clickControl(const View& view, std::size_t item) {
    GtkWidget* widget = backend_.impl_->mirrors.controlOf(view);
    if (widget == nullptr) {
        return false;
    }
    if (GTK_IS_BOX(widget)) {
        widget = gtk_widget_get_first_child(widget);
        // Walking past the last child leaves `widget` null, which the check below turns into
        // false.
        for (std::size_t i = 0; widget != nullptr && i < item; ++i) {
            widget = gtk_widget_get_next_sibling(widget);
        }
    }
    // Emitting the signal by hand skips GTK's own input checks, so a disabled button, or one
    // inside a disabled parent, has to be refused here.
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
    // Reached for null, for a widget outside the window's area and for the area itself, since none
    // of them has an ancestor directly inside it.
    if (widget == nullptr)
        return {"none", nullptr};
    for (const auto& weak : impl.webViews) {
        // The list holds weak references: an expired one locks to null, the cast of null is null,
        // and the loop moves on.
        auto webView = weak.lock();
        if (auto* gtkView = dynamic_cast<GtkWebView*>(webView.get());
            gtkView != nullptr && gtkView->widget() == widget) {
            return {"web-view", webView.get()};
        }
    }
    if (const View* view = impl.mirrors.viewOf(widget))
        return {"control", view};
    // Neither a web view nor a control, so the widget can only be the shield of a presentation.
    // Entries without a record have none and are passed over.
    for (const Presentations::Entry& entry : backend.presentations().entries()) {
        const auto* presented = impl.presentedOf(entry.controller.get());
        if (presented == nullptr || presented->shield != widget)
            continue;
        const Rect frame = entry.controller->view()->frame();
        // The right and bottom edges are outside: a frame at x 10 with width 100 takes 10 up to,
        // but not including, 110.
        const bool inView = point.x >= frame.x && point.x < frame.x + frame.width && point.y >= frame.y &&
                            point.y < frame.y + frame.height;
        // One shield spans both backdrop and view, so the point decides which of the two was hit.
        // Without a backdrop the shield stands for the view alone.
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
    // The default pick passes over insensitive widgets, so a point on a disabled control reports
    // what lies behind it.
    return identify(backend_, impl, gtk_widget_pick(impl.fixed, point.x, point.y, GTK_PICK_DEFAULT), point);
}

GtkTestProbe::Picked GtkTestProbe::focused() const {
    const GtkBackend::Impl& impl = *backend_.impl_;
    if (impl.window == nullptr)
        return {"none", nullptr};
    // Focus has no position; the point is read only if a shield holds the focus.
    return identify(backend_, impl, gtk_window_get_focus(impl.window), Point{-1, -1});
}

// Does nothing before a window exists, as does resizeWindow.
void GtkTestProbe::setWindowVisible(bool visible) {
    if (backend_.impl_->window != nullptr)
        gtk_widget_set_visible(GTK_WIDGET(backend_.impl_->window), visible);
}

void GtkTestProbe::resizeWindow(int width, int height) {
    if (backend_.impl_->window != nullptr)
        gtk_window_set_default_size(backend_.impl_->window, width, height);
}

namespace {

// Tells whether a part of the device is on screen now. The click methods use it too, so a hidden
// status bar or keyboard cannot be pressed.
bool placed(const GtkBackend::Impl& impl, GtkWidget* widget) {
    return widget != nullptr && impl.fixed != nullptr && gtk_widget_get_parent(widget) == impl.fixed &&
           gtk_widget_get_visible(widget);
}

}  // namespace

// Parts that are not placed keep their defaults: false, an empty rectangle and an empty time.
GtkTestProbe::DeviceShown GtkTestProbe::device() const {
    const GtkBackend::Impl& impl = *backend_.impl_;
    DeviceShown shown;
    if (placed(impl, impl.statusBar)) {
        shown.statusBarVisible = true;
        shown.statusBar = placeOf(impl, impl.statusBar);
        shown.time = gtk_label_get_text(GTK_LABEL(impl.statusTime));
        // The style class is what the widget is drawn by, so the look is read from it and not from
        // the backend's settings.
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
    // The signal's handlers have run by the time this returns, so their direct effects can be
    // checked right after.
    g_signal_emit_by_name(impl.statusBar, "clicked");
    return true;
}

bool GtkTestProbe::clickKeyboardDone() {
    const GtkBackend::Impl& impl = *backend_.impl_;
    if (!placed(impl, impl.keyboard))
        return false;
    // The Done button is found by its place, as the end widget of the accessory bar; moving it
    // within the bar breaks this lookup.
    g_signal_emit_by_name(gtk_center_box_get_end_widget(GTK_CENTER_BOX(impl.accessoryBar)), "clicked");
    return true;
}

// Calls the shortcut handler directly, without a GTK key event. For ASCII, GDK's key values equal
// the character codes ('R' is 82), so the cast is enough; letters go in upper case, as Shift is
// held.
bool GtkTestProbe::pressDeviceKey(char key) {
    return backend_.impl_->deviceShortcut(static_cast<unsigned>(key), GDK_CONTROL_MASK | GDK_SHIFT_MASK);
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
