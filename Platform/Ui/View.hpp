#pragma once
// Views laid out by frame. Views are plain objects; a backend mirrors them on screen.

#include <memory>
#include <optional>
#include <vector>

#include "Platform/Ui/Geometry.hpp"

namespace orv {

enum AutoresizingMask : unsigned {
    AutoresizingNone = 0,
    AutoresizingFlexibleWidth = 1u << 1,
    AutoresizingFlexibleHeight = 1u << 4,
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
    virtual void setHidden(bool hidden) { hidden_ = hidden; }
    double alpha() const { return alpha_; }
    virtual void setAlpha(double alpha) { alpha_ = alpha; }
    const std::optional<Color>& backgroundColor() const { return backgroundColor_; }
    virtual void setBackgroundColor(std::optional<Color> color) { backgroundColor_ = color; }
    unsigned autoresizingMask() const { return autoresizingMask_; }
    void setAutoresizingMask(unsigned mask) { autoresizingMask_ = mask; }

    const std::vector<std::shared_ptr<View>>& subviews() const { return subviews_; }
    std::shared_ptr<View> superview() const { return superview_.lock(); }
    virtual void addSubview(const std::shared_ptr<View>& view);
    virtual void insertSubviewAtBack(const std::shared_ptr<View>& view);
    virtual void removeFromSuperview();

private:
    void layoutSubviewsForSizeChange(const Size& old);

    Rect frame_;
    bool hidden_ = false;
    double alpha_ = 1;
    std::optional<Color> backgroundColor_;
    unsigned autoresizingMask_ = AutoresizingNone;
    std::vector<std::shared_ptr<View>> subviews_;
    std::weak_ptr<View> superview_;
};

}  // namespace orv
