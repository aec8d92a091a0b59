#pragma once
// Renders what a widget draws now, with its window's renderer, into a texture: pictures of the window and
// the check that a page has been painted both read the widgets this way.
//
// Threads: main thread only. Ownership: the caller owns the texture handed back.

#include <optional>

namespace orv {

// What `gtkWidget` (a GtkWidget*) draws now. Absent while it draws nothing (no size, no window, nothing
// drawn); else the GdkTexture* (a new reference), null when the renderer made none.
std::optional<void*> renderWidget(void* gtkWidget);

}  // namespace orv
