#pragma once
// The GTK widgets that show the plain controls of a view tree (labels, image views, buttons, toolbars,
// activity indicators) and the background colours of views. One mirror per view, created when the view
// is first seen, brought up to date on every pass of the window's layout and dropped once its view has
// left the tree. Used by GtkBackend only, on the main thread.

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "Platform/Ui/Controls.hpp"

typedef struct _GtkWidget GtkWidget;

namespace orv {

class ControlMirrors {
  public:
    ControlMirrors();
    ~ControlMirrors();
    ControlMirrors(const ControlMirrors&) = delete;
    ControlMirrors& operator=(const ControlMirrors&) = delete;

    // Starts a layout pass; mirrors whose views are not visited before endPass() are dropped then.
    void beginPass();
    void endPass();
    // The widgets that show `view`, bottom first (its background colour, then the control), up to date;
    // none for a plain view without a background colour.
    std::vector<GtkWidget*> visit(const std::shared_ptr<View>& view);

    // The control widget of `view` (the GtkLabel, GtkPicture, GtkButton, toolbar box or GtkSpinner).
    GtkWidget* controlOf(const View& view) const;
    // The view that `widget` (a control or a background) shows; null when it is none of the mirrors'.
    const View* viewOf(const GtkWidget* widget) const;

  private:
    struct Mirror;
    std::unordered_map<const View*, std::unique_ptr<Mirror>> mirrors_;
};

}  // namespace orv
