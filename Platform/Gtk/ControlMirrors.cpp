/*
 * Keeps a GTK widget or two for each view and brings them up to date from the view's current
 * state. A pass runs beginPass(), then visit() for each view still shown, then endPass(), which
 * drops the mirrors that were not visited. visit() finds or creates the view's Mirror, updates its
 * background and the control matching the view's type, and returns the widgets to place. Clicks
 * travel the other way, through weak references from the widgets to their views. Each mirror
 * remembers what it last showed, so costly GTK updates happen only on a change.
 */
#include "Platform/Gtk/ControlMirrors.hpp"

#include <gtk/gtk.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <set>
#include <string>
#include <utility>

namespace orv {

namespace {

// A solid colour (the Color that `data` points to) painted over the whole widget.
void paintFill(GtkDrawingArea*, cairo_t* cr, int width, int height, gpointer data) {
    // Read again at each draw, so changing the colour behind the pointer and queueing a draw is
    // enough to repaint.
    const Color& c = *static_cast<Color*>(data);
    cairo_set_source_rgba(cr, c.red, c.green, c.blue, c.alpha);
    cairo_rectangle(cr, 0, 0, width, height);
    cairo_fill(cr);
}

guint16 channel(double value) {
    // Maps 0..1 to 16 bits, rounding to nearest: 0.5 gives 32768 and 1.0 gives 65535. Clamping
    // first keeps values outside the range from wrapping around in the cast.
    return static_cast<guint16>(std::clamp(value, 0.0, 1.0) * 65535.0 + 0.5);
}

// Text attributes: a colour (when given) and a size in pixels.
PangoAttrList* textAttributes(const std::optional<Color>& color, double size) {
    PangoAttrList* attributes = pango_attr_list_new();
    if (color) {
        pango_attr_list_insert(
            attributes,
            pango_attr_foreground_new(channel(color->red), channel(color->green), channel(color->blue)));
        // Pango carries opacity as an attribute of its own; the foreground colour has none.
        pango_attr_list_insert(attributes, pango_attr_foreground_alpha_new(channel(color->alpha)));
    }
    // A size of 0 leaves the widget's own font size. Otherwise pixels become Pango units, 1024 to
    // the pixel: 14 gives 14336.
    if (size > 0) {
        pango_attr_list_insert(attributes,
                               pango_attr_size_new_absolute(static_cast<int>(size * PANGO_SCALE)));
    }
    // The caller owns the list and must unref it; the list owns the attributes put into it.
    return attributes;
}

// The view a signal of its widget acts on; weak, so a tap after the view has gone does nothing.
struct ViewRef {
    std::weak_ptr<View> view;
    // Position in the toolbar's item list; unused for a plain button.
    std::size_t item = 0;
};

// Runs when the signal's closure goes away, by disconnection or with its widget, so each ViewRef
// lives exactly as long as its handler.
void freeViewRef(gpointer data, GClosure*) {
    delete static_cast<ViewRef*>(data);
}

void onButtonClicked(GtkButton*, gpointer data) {
    // The locked pointer keeps the view alive during the action, even if the action drops the last
    // other reference to it.
    if (auto view = static_cast<ViewRef*>(data)->view.lock()) {
        if (auto* button = dynamic_cast<Button*>(view.get())) {
            button->sendAction();
        }
    }
}

void onToolbarItemClicked(GtkButton*, gpointer data) {
    auto* ref = static_cast<ViewRef*>(data);
    if (auto view = ref->view.lock()) {
        if (auto* toolbar = dynamic_cast<Toolbar*>(view.get())) {
            toolbar->pressItem(ref->item);
        }
    }
}

GtkContentFit contentFit(ContentMode mode) {
    switch (mode) {
        case ContentMode::ScaleAspectFit:
            return GTK_CONTENT_FIT_CONTAIN;
        case ContentMode::ScaleAspectFill:
            return GTK_CONTENT_FIT_COVER;
        case ContentMode::Center:
            // Shows the picture at its natural size and shrinks it only when it does not fit.
            return GTK_CONTENT_FIT_SCALE_DOWN;
        case ContentMode::ScaleToFill:
            break;
    }
    return GTK_CONTENT_FIT_FILL;
}

float xAlign(TextAlignment alignment) {
    switch (alignment) {
        case TextAlignment::Center:
            return 0.5f;
        case TextAlignment::Right:
            return 1.0f;
        case TextAlignment::Left:
            break;
    }
    return 0.0f;
}

// Spinners draw in their CSS colour: one style class per colour in use, from one provider of the display.
std::string colourClass(const Color& c) {
    static std::set<std::string> known;
    static GtkCssProvider* provider = nullptr;
    char name[32];
    // Keeps the top 8 bits of each channel, so 0.5 becomes 32768 and then 80 in hexadecimal;
    // opaque mid-grey is "orv-c-808080ff". Colours that agree in those bits share a class.
    std::snprintf(name, sizeof name, "orv-c-%02x%02x%02x%02x", channel(c.red) >> 8, channel(c.green) >> 8,
                  channel(c.blue) >> 8, channel(c.alpha) >> 8);
    if (known.insert(name).second) {
        GdkDisplay* display = gdk_display_get_default();
        if (provider == nullptr && display != nullptr) {
            provider = gtk_css_provider_new();
            gtk_style_context_add_provider_for_display(display, GTK_STYLE_PROVIDER(provider),
                                                       GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
        }
        std::string css;
        for (const std::string& cls : known) {
            // Skips the 6 characters of "orv-c-", leaving the eight hexadecimal digits as the CSS
            // colour. Rules are written for all known classes because loading replaces the
            // provider's previous contents.
            css += "." + cls + " { color: #" + cls.substr(6) + "; }\n";
        }
        if (provider != nullptr)
            gtk_css_provider_load_from_data(provider, css.c_str(), static_cast<gssize>(css.size()));
    }
    return name;
}

GtkWidget* keep(GtkWidget* widget) {
    // A new widget has only a floating reference. Sinking it makes the mirror an owner, so the
    // widget survives being taken out of a container.
    g_object_ref_sink(widget);
    return widget;
}

}  // namespace

// The widgets of one view and a record of what they show. The view is held weakly, so a mirror
// never keeps it alive, and a control is created on the first update that needs it.
struct ControlMirrors::Mirror {
    std::weak_ptr<View> view;
    bool visited = false;
    GtkWidget* background = nullptr;
    Color* fill = nullptr;  // owned by the background's draw function
    bool showsBackground = false;
    GtkWidget* control = nullptr;
    // What the control shows, to touch GTK only on a change.
    std::string shownImage;
    // Starts at the largest unsigned value, so a first generation of 0 still counts as a change
    // and the items get built.
    unsigned shownItems = ~0u;
    // The outer optional is empty until a style has been applied; the inner one is empty when the
    // label has no colour of its own.
    std::optional<std::pair<std::optional<Color>, double>> shownTextStyle;
    std::string shownColourClass;

    ~Mirror() {
        for (GtkWidget* widget : {background, control}) {
            if (widget == nullptr)
                continue;
            // Detached while the mirror's reference still holds the widget, and only then
            // released. Without this the container would go on showing it.
            if (GtkWidget* parent = gtk_widget_get_parent(widget);
                parent != nullptr && GTK_IS_FIXED(parent)) {
                gtk_fixed_remove(GTK_FIXED(parent), widget);
            }
            g_object_unref(widget);
        }
    }

    void updateBackground(const View& v) {
        // A toolbar's bar tint is its background.
        std::optional<Color> color = v.backgroundColor();
        if (const auto* toolbar = dynamic_cast<const Toolbar*>(&v); toolbar && toolbar->barTintColor()) {
            color = toolbar->barTintColor();
        }
        // Without a colour the widget is only left out of what visit() returns; it is kept for
        // when a colour comes back.
        showsBackground = color.has_value();
        if (!color) {
            return;
        }
        if (background == nullptr) {
            background = keep(gtk_drawing_area_new());
            // Lets taps pass through the fill to whatever lies beneath it.
            gtk_widget_set_can_target(background, FALSE);
            // The drawing area's destroy callback deletes this copy, so the pointer is good only
            // while the background widget lives.
            fill = new Color{*color};
            gtk_drawing_area_set_draw_func(GTK_DRAWING_AREA(background), paintFill, fill,
                                           [](gpointer data) { delete static_cast<Color*>(data); });
        } else if (*fill != *color) {
            *fill = *color;
            gtk_widget_queue_draw(background);
        }
    }

    void updateLabel(const Label& label) {
        if (control == nullptr)
            control = keep(gtk_label_new(nullptr));
        GtkLabel* widget = GTK_LABEL(control);
        if (label.text() != gtk_label_get_text(widget))
            gtk_label_set_text(widget, label.text().c_str());
        // Rebuilds the attributes only when colour or size differs from the last pair applied.
        if (!shownTextStyle || shownTextStyle->first != label.textColor() ||
            shownTextStyle->second != label.fontSize()) {
            shownTextStyle = {label.textColor(), label.fontSize()};
            PangoAttrList* attributes = textAttributes(label.textColor(), label.fontSize());
            gtk_label_set_attributes(widget, attributes);
            pango_attr_list_unref(attributes);
        }
        // Both settings are needed: xalign places the text block inside the widget, while justify
        // lines up the rows of wrapped text with each other.
        gtk_label_set_xalign(widget, xAlign(label.alignment()));
        gtk_label_set_justify(widget, label.alignment() == TextAlignment::Center  ? GTK_JUSTIFY_CENTER
                                      : label.alignment() == TextAlignment::Right ? GTK_JUSTIFY_RIGHT
                                                                                  : GTK_JUSTIFY_LEFT);
        // 0 lines means no limit: wrapped and never cut. 1 gives a single unwrapped row that ends
        // in an ellipsis when too long, and 3 wraps to at most three rows with the ellipsis on the
        // last.
        const bool oneLine = label.numberOfLines() == 1;
        gtk_label_set_wrap(widget, !oneLine);
        gtk_label_set_lines(widget, label.numberOfLines() == 0 ? -1 : label.numberOfLines());
        gtk_label_set_ellipsize(widget,
                                label.numberOfLines() == 0 ? PANGO_ELLIPSIZE_NONE : PANGO_ELLIPSIZE_END);
    }

    void updateImage(const ImageView& image) {
        if (control == nullptr) {
            control = keep(gtk_picture_new());
            // Lets the view's frame be smaller than the image; otherwise the picture would demand
            // its natural size.
            gtk_picture_set_can_shrink(GTK_PICTURE(control), TRUE);
        }
        // Compares paths, so the file is loaded only when the path changes. An empty path clears
        // the picture.
        if (image.imageFile().string() != shownImage) {
            shownImage = image.imageFile().string();
            gtk_picture_set_filename(GTK_PICTURE(control), shownImage.empty() ? nullptr : shownImage.c_str());
        }
        gtk_picture_set_content_fit(GTK_PICTURE(control), contentFit(image.contentMode()));
    }

    void updateButton(const std::shared_ptr<View>& v, const Button& button) {
        if (control == nullptr) {
            control = keep(gtk_button_new());
            // Connected once, when the button is created, so later updates do not add a second
            // handler and send the action twice.
            g_signal_connect_data(control, "clicked", G_CALLBACK(onButtonClicked), new ViewRef{v, 0},
                                  freeViewRef, GConnectFlags(0));
        }
        const char* shown = gtk_button_get_label(GTK_BUTTON(control));
        // A new button has no label and returns null, which must be tested before the comparison.
        if (shown == nullptr || button.title() != shown)
            gtk_button_set_label(GTK_BUTTON(control), button.title().c_str());
        gtk_widget_set_sensitive(control, button.enabled());
    }

    void updateToolbar(const std::shared_ptr<View>& v, const Toolbar& toolbar) {
        if (control == nullptr) {
            control = keep(gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 6));
        }
        // The row is built anew only when the generation number changes. The click handlers hold
        // item positions, so any change to the items must come with a new number.
        if (shownItems == toolbar.itemsGeneration())
            return;
        shownItems = toolbar.itemsGeneration();
        // Removing a button also frees its handler's ViewRef, so no old position stays behind.
        while (GtkWidget* child = gtk_widget_get_first_child(control))
            gtk_box_remove(GTK_BOX(control), child);
        const auto& items = toolbar.items();
        for (std::size_t i = 0; i < items.size(); ++i) {
            const BarButtonItem& item = items[i];
            GtkWidget* widget = nullptr;
            switch (item.kind) {
                case BarButtonItem::Kind::Button: {
                    widget = gtk_button_new();
                    GtkWidget* title = gtk_label_new(item.title.c_str());
                    PangoAttrList* attributes =
                        textAttributes(item.tintColor ? item.tintColor : toolbar.tintColor(), 0);
                    gtk_label_set_attributes(GTK_LABEL(title), attributes);
                    pango_attr_list_unref(attributes);
                    gtk_button_set_child(GTK_BUTTON(widget), title);
                    gtk_button_set_has_frame(GTK_BUTTON(widget), item.bordered);
                    gtk_widget_set_valign(widget, GTK_ALIGN_CENTER);
                    gtk_widget_set_sensitive(widget, item.enabled);
                    g_signal_connect_data(widget, "clicked", G_CALLBACK(onToolbarItemClicked),
                                          new ViewRef{v, i}, freeViewRef, GConnectFlags(0));
                    break;
                }
                case BarButtonItem::Kind::FlexibleSpace:
                    widget = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
                    // Takes the width left over by the other items; several flexible spaces share
                    // it evenly.
                    gtk_widget_set_hexpand(widget, TRUE);
                    break;
                case BarButtonItem::Kind::FixedSpace:
                    widget = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0);
                    // The width is cut to whole pixels and -1 leaves the height to GTK. The box's
                    // spacing of 6 still applies on both sides, so a width of 20 puts 32 pixels
                    // between two buttons.
                    gtk_widget_set_size_request(widget, static_cast<int>(item.width), -1);
                    break;
            }
            gtk_box_append(GTK_BOX(control), widget);
        }
    }

    void updateIndicator(const ActivityIndicator& indicator) {
        if (control == nullptr)
            control = keep(gtk_spinner_new());
        gtk_spinner_set_spinning(GTK_SPINNER(control), indicator.isAnimating());
        // The style's own colour (white, or grey for Gray) unless the indicator has one.
        const Color colour = indicator.color().value_or(
            indicator.style() == ActivityIndicatorStyle::Gray ? Color{0.5, 0.5, 0.5, 1} : Color{1, 1, 1, 1});
        const std::string cls = colourClass(colour);
        if (cls != shownColourClass) {
            // The old class goes first; with both present, the order of the CSS rules would decide
            // the colour.
            if (!shownColourClass.empty())
                gtk_widget_remove_css_class(control, shownColourClass.c_str());
            gtk_widget_add_css_class(control, cls.c_str());
            shownColourClass = cls;
        }
    }
};

// Defaulted here rather than in the header, because destroying the mirrors needs the complete
// Mirror type.
ControlMirrors::ControlMirrors() = default;
ControlMirrors::~ControlMirrors() = default;

void ControlMirrors::beginPass() {
    for (auto& [view, mirror] : mirrors_)
        mirror->visited = false;
}

void ControlMirrors::endPass() {
    // Erasing a mirror runs its destructor, which also takes the widgets out of their container.
    // Calling this without beginPass() would spare views visited in an earlier pass.
    std::erase_if(mirrors_,
                  [](const auto& entry) { return !entry.second->visited || entry.second->view.expired(); });
}

std::vector<GtkWidget*> ControlMirrors::visit(const std::shared_ptr<View>& view) {
    auto& slot = mirrors_[view.get()];
    // The map is keyed by address, which a new view can reuse. The old weak pointer then locks to
    // null, or to something other than this view, and its widgets must not be passed on.
    if (slot && slot->view.lock() != view) {
        slot.reset();  // a new view at the address of one that is gone
    }
    if (!slot) {
        slot = std::make_unique<Mirror>();
        slot->view = view;
    }
    Mirror& mirror = *slot;
    mirror.visited = true;
    mirror.updateBackground(*view);
    // The first matching type decides the control. A view of none of these types gets at most a
    // background.
    if (const auto* label = dynamic_cast<const Label*>(view.get())) {
        mirror.updateLabel(*label);
    } else if (const auto* image = dynamic_cast<const ImageView*>(view.get())) {
        mirror.updateImage(*image);
    } else if (const auto* button = dynamic_cast<const Button*>(view.get())) {
        mirror.updateButton(view, *button);
    } else if (const auto* toolbar = dynamic_cast<const Toolbar*>(view.get())) {
        mirror.updateToolbar(view, *toolbar);
    } else if (const auto* indicator = dynamic_cast<const ActivityIndicator*>(view.get())) {
        mirror.updateIndicator(*indicator);
    }
    // The background comes before the control, so adding them in this order draws the control on
    // top. The mirror keeps ownership; the pointers last until it is dropped.
    std::vector<GtkWidget*> widgets;
    if (mirror.showsBackground)
        widgets.push_back(mirror.background);
    if (mirror.control != nullptr)
        widgets.push_back(mirror.control);
    return widgets;
}

GtkWidget* ControlMirrors::controlOf(const View& view) const {
    auto it = mirrors_.find(&view);
    // Null both for a view without a mirror and for one that has no control.
    return it == mirrors_.end() ? nullptr : it->second->control;
}

const View* ControlMirrors::viewOf(const GtkWidget* widget) const {
    for (const auto& [view, mirror] : mirrors_) {
        // The null test matters because many mirrors lack a background or a control, and a null
        // widget would match the first of those.
        if (widget != nullptr && (mirror->control == widget || mirror->background == widget))
            return view;
    }
    return nullptr;
}

}  // namespace orv
