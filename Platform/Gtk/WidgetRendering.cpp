/*
 * Records a widget's current drawing as a render node through a paintable, then has the window's
 * own renderer turn that node into a texture, without waiting for a frame.
 */
#include "Platform/Gtk/WidgetRendering.hpp"

#include <gtk/gtk.h>

namespace orv {

std::optional<void*> renderWidget(void* gtkWidget) {
    GtkWidget* widget = GTK_WIDGET(gtkWidget);
    const int width = gtk_widget_get_width(widget);
    const int height = gtk_widget_get_height(widget);
    GtkNative* native = gtk_widget_get_native(widget);
    GskRenderer* renderer = native != nullptr ? gtk_native_get_renderer(native) : nullptr;
    if (width <= 0 || height <= 0 || renderer == nullptr)
        return std::nullopt;
    GdkPaintable* paintable = gtk_widget_paintable_new(widget);
    GtkSnapshot* snapshot = gtk_snapshot_new();
    gdk_paintable_snapshot(paintable, snapshot, width, height);
    g_object_unref(paintable);
    // This also frees the snapshot; the node is null when the widget recorded nothing.
    GskRenderNode* node = gtk_snapshot_free_to_node(snapshot);
    if (node == nullptr)
        return std::nullopt;
    // Limits the texture to the widget's own area, whatever is drawn beyond its edges.
    const graphene_rect_t viewport =
        GRAPHENE_RECT_INIT(0, 0, static_cast<float>(width), static_cast<float>(height));
    GdkTexture* texture = gsk_renderer_render_texture(renderer, node, &viewport);
    gsk_render_node_unref(node);
    return static_cast<void*>(texture);
}

}  // namespace orv
