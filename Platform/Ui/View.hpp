#pragma once
// Views laid out by frame. Views are plain objects; a backend mirrors them on screen.
//
// A backend learns of changes through the tree's change listener: the backend that shows a tree sets
// one listener on its root (setChangeListener), and every setter that changes what the tree shows
// (frame, hidden, alpha, interaction, background colour, subviews added or removed, and the controls'
// own texts, images, items and offsets) calls the listeners found from the changed view up to its root.
// A view taken out of the tree no longer reaches them. The listener is told which view changed and should
// only take note (schedule a pass), not change views itself.
//
// Threads: main thread only. Ownership: a view owns its subviews (strong) and knows its superview
// weakly; the listener belongs to the view it is set on and goes with it.

#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "Platform/Ui/Geometry.hpp"

namespace orv {

// What of a subview's frame follows a change of its superview's size: the change of each direction is
// shared equally by the flexible parts (margins and size) of that direction; with none flexible the
// subview keeps its place and size.
enum AutoresizingMask : unsigned {
    AutoresizingNone = 0,
    AutoresizingFlexibleLeftMargin = 1u << 0,
    AutoresizingFlexibleWidth = 1u << 1,
    AutoresizingFlexibleRightMargin = 1u << 2,
    AutoresizingFlexibleTopMargin = 1u << 3,
    AutoresizingFlexibleHeight = 1u << 4,
    AutoresizingFlexibleBottomMargin = 1u << 5,
};

class View : public std::enable_shared_from_this<View> {
  public:
    explicit View(Rect frame = {}) : frame_(frame) {}
    virtual ~View() = default;
    View(const View&) = delete;
    View& operator=(const View&) = delete;

    const Rect& frame() const { return frame_; }
    virtual void setFrame(const Rect& frame);
    Rect bounds() const { return {0, 0, frame_.width, frame_.height}; }

    bool hidden() const { return hidden_; }
    virtual void setHidden(bool hidden);
    double alpha() const { return alpha_; }
    virtual void setAlpha(double alpha);
    const std::optional<Color>& backgroundColor() const { return backgroundColor_; }
    virtual void setBackgroundColor(std::optional<Color> color);
    // Whether this view and those inside it take the user's clicks and touches; when not, they go to
    // nothing (not to the views underneath).
    bool userInteractionEnabled() const { return userInteractionEnabled_; }
    void setUserInteractionEnabled(bool enabled);
    unsigned autoresizingMask() const { return autoresizingMask_; }
    void setAutoresizingMask(unsigned mask) { autoresizingMask_ = mask; }

    const std::vector<std::shared_ptr<View>>& subviews() const { return subviews_; }
    std::shared_ptr<View> superview() const { return superview_.lock(); }
    virtual void addSubview(const std::shared_ptr<View>& view);
    virtual void insertSubviewAtBack(const std::shared_ptr<View>& view);
    virtual void removeFromSuperview();

    // Called with the view that changed, after the change, for every change in the tree below this
    // view (this view included). Empty to remove it.
    using ChangeListener = std::function<void(View& changed)>;
    void setChangeListener(ChangeListener listener) { changeListener_ = std::move(listener); }

  protected:
    // Tells the listeners of the tree that this view changed what it shows.
    void notifyChanged();
    // Sets `field` to `value` and tells the listeners, when that changes it.
    template <class T, class U>
    void update(T& field, U&& value) {
        if (!(field == value)) {
            field = std::forward<U>(value);
            notifyChanged();
        }
    }

  private:
    void layoutSubviewsForSizeChange(const Size& old);
    void attach(const std::shared_ptr<View>& view, bool atBack);

    Rect frame_;
    bool hidden_ = false;
    double alpha_ = 1;
    bool userInteractionEnabled_ = true;
    std::optional<Color> backgroundColor_;
    unsigned autoresizingMask_ = AutoresizingNone;
    std::vector<std::shared_ptr<View>> subviews_;
    std::weak_ptr<View> superview_;
    ChangeListener changeListener_;
};

}  // namespace orv
