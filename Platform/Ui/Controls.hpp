#pragma once
// The plain controls that native screens are built from: labels, image views, buttons, toolbars,
// activity indicators and scroll views. Like every view they are plain objects; a backend mirrors them
// on screen, and a tap on screen (or a test) reaches them through sendAction() / pressItem(). Every
// setter of what a control shows tells the tree's change listener (see View.hpp); actions, bounces and
// scroll switches change nothing on screen and tell no one.
//
// Threads: main thread only. Ownership: as for every view; actions are owned by their control.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Ui/View.hpp"

namespace orv {

enum class TextAlignment { Left, Center, Right };

class Label : public View {
  public:
    using View::View;

    const std::string& text() const { return text_; }
    void setText(std::string text) { update(text_, std::move(text)); }
    const std::optional<Color>& textColor() const { return textColor_; }
    void setTextColor(std::optional<Color> color) { update(textColor_, color); }
    // In points; 17 by default.
    double fontSize() const { return fontSize_; }
    void setFontSize(double size) { update(fontSize_, size > 0 ? size : fontSize_); }
    TextAlignment alignment() const { return alignment_; }
    void setAlignment(TextAlignment alignment) { update(alignment_, alignment); }
    // At most this many lines, the rest cut off with an ellipsis; 0 for as many as the text needs.
    int numberOfLines() const { return numberOfLines_; }
    void setNumberOfLines(int lines) { update(numberOfLines_, lines < 0 ? 0 : lines); }

  private:
    std::string text_;
    std::optional<Color> textColor_;
    double fontSize_ = 17;
    TextAlignment alignment_ = TextAlignment::Left;
    int numberOfLines_ = 1;
};

enum class ContentMode { ScaleToFill, ScaleAspectFit, ScaleAspectFill, Center };

class ImageView : public View {
  public:
    using View::View;

    // The picture shown (PNG, JPEG, ...); empty for none.
    const std::filesystem::path& imageFile() const { return imageFile_; }
    void setImageFile(std::filesystem::path file) { update(imageFile_, std::move(file)); }
    ContentMode contentMode() const { return contentMode_; }
    void setContentMode(ContentMode mode) { update(contentMode_, mode); }
    // The picture is drawn turned by this angle (radians, clockwise) about the frame's centre; the frame
    // stays the box it covers on screen. 0 by default.
    double rotation() const { return rotation_; }
    void setRotation(double radians) { update(rotation_, radians); }

  private:
    std::filesystem::path imageFile_;
    ContentMode contentMode_ = ContentMode::ScaleToFill;
    double rotation_ = 0;
};

class Button : public View {
  public:
    using View::View;

    const std::string& title() const { return title_; }
    void setTitle(std::string title) { update(title_, std::move(title)); }
    bool enabled() const { return enabled_; }
    void setEnabled(bool enabled) { update(enabled_, enabled); }
    // What a tap does.
    void setAction(std::function<void()> action) { action_ = std::move(action); }
    // A tap: runs the action when the button is enabled, visible and has one; false otherwise.
    bool sendAction();

  private:
    std::string title_;
    bool enabled_ = true;
    std::function<void()> action_;
};

struct BarButtonItem {
    enum class Kind { Button, FlexibleSpace, FixedSpace };
    Kind kind = Kind::Button;
    std::string title;
    double width = 0;  // of a fixed space
    bool enabled = true;
    // A button drawn with a border around its title (a plain one shows the title alone).
    bool bordered = false;
    // The colour of this button's title; absent for the toolbar's tint.
    std::optional<Color> tintColor;
    std::function<void()> action;

    static BarButtonItem button(std::string title, std::function<void()> action);
    static BarButtonItem flexibleSpace();
    static BarButtonItem fixedSpace(double width);
};

// A bar of buttons laid out from left to right; flexible spaces share the room that is left.
class Toolbar : public View {
  public:
    using View::View;

    const std::vector<BarButtonItem>& items() const { return items_; }
    void setItems(std::vector<BarButtonItem> items);
    // Enables or disables the item at `index` (a button), as a screen does while a page loads.
    void setItemEnabled(std::size_t index, bool enabled);
    const std::optional<Color>& barTintColor() const { return barTintColor_; }
    void setBarTintColor(std::optional<Color> color) { update(barTintColor_, color); }
    const std::optional<Color>& tintColor() const { return tintColor_; }
    void setTintColor(std::optional<Color> color) { update(tintColor_, color); }
    // A tap on the item at `index`: runs its action when it is an enabled button on a visible toolbar.
    bool pressItem(std::size_t index);
    // Grows whenever the items change, so that a backend knows to rebuild what it shows.
    unsigned itemsGeneration() const { return itemsGeneration_; }

  private:
    std::vector<BarButtonItem> items_;
    std::optional<Color> barTintColor_;
    std::optional<Color> tintColor_;
    unsigned itemsGeneration_ = 0;
};

enum class ActivityIndicatorStyle { WhiteLarge, White, Gray };

class ActivityIndicator : public View {
  public:
    explicit ActivityIndicator(Rect frame = {}, ActivityIndicatorStyle style = ActivityIndicatorStyle::White);

    ActivityIndicatorStyle style() const { return style_; }
    void setStyle(ActivityIndicatorStyle style) { update(style_, style); }
    // The spinner's colour; absent for the style's own (white, or grey for Gray).
    const std::optional<Color>& color() const { return color_; }
    void setColor(std::optional<Color> color) { update(color_, color); }
    // Starting shows the indicator and stopping hides it, while hidesWhenStopped is on (the default).
    void startAnimating();
    void stopAnimating();
    bool isAnimating() const { return animating_; }
    bool hidesWhenStopped() const { return hidesWhenStopped_; }
    void setHidesWhenStopped(bool hides);

  private:
    ActivityIndicatorStyle style_;
    std::optional<Color> color_;
    bool animating_ = false;
    bool hidesWhenStopped_ = true;
};

// A view whose subviews are a larger content moved under a fixed frame: a subview at (x, y) of the
// content shows at (x - contentOffset.x, y - contentOffset.y) of the scroll view.
class ScrollView : public View {
  public:
    using View::View;

    const Size& contentSize() const { return contentSize_; }
    void setContentSize(Size size) { update(contentSize_, size); }
    const Point& contentOffset() const { return contentOffset_; }
    void setContentOffset(Point offset) { update(contentOffset_, offset); }
    const EdgeInsets& contentInset() const { return contentInset_; }
    void setContentInset(EdgeInsets insets) { update(contentInset_, insets); }
    bool bounces() const { return bounces_; }
    void setBounces(bool bounces) { bounces_ = bounces; }
    bool scrollEnabled() const { return scrollEnabled_; }
    void setScrollEnabled(bool enabled) { scrollEnabled_ = enabled; }
    // Scrolls to `offset` as a user would, within the content and its insets; false when scrolling is
    // switched off.
    bool scrollTo(Point offset);

  private:
    Size contentSize_;
    Point contentOffset_;
    EdgeInsets contentInset_;
    bool bounces_ = true;
    bool scrollEnabled_ = true;
};

// True when `view` and every view above it are shown (not hidden).
bool isShownInTree(const View& view);

}  // namespace orv
