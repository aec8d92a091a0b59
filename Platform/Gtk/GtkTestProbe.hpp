#pragma once
// For the end-to-end tests only: reads and drives the GTK backend's window as a user would. It shows the
// dialogs on screen and presses their buttons, reads what the window shows of a control view and clicks
// it, hides and shows the window, and reads the application state the window's events gave. Production
// code talks to the backend through UiBackend and GtkBackend and never includes this header.
//
// Threads: main thread only. Ownership: the probe refers to a backend it does not own, which must outlive
// it.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Gtk/GtkBackend.hpp"

namespace orv {

class GtkTestProbe {
  public:
    explicit GtkTestProbe(GtkBackend& backend) : backend_(backend) {}

    // Dialogs on screen (showAlert, showPrompt), oldest first.
    struct Dialog {
        std::string title;
        std::string message;
        std::vector<std::string> buttons;
        std::optional<std::string> text;  // the text field's content, for a prompt
    };
    std::vector<Dialog> dialogs() const;
    // Types `text` into the newest dialog's text field (when given) and presses its button `index`, as a
    // user would. False when there is no dialog or no such button.
    bool pressDialogButton(std::size_t index, const std::optional<std::string>& text = std::nullopt);

    // What the window shows of a control view (label, image view, button, toolbar, activity indicator),
    // read from its GTK widget; absent when the view has no widget (not in the shown tree, or a plain
    // view). The frame is the widget's place in the window once GTK has laid it out.
    struct ShownControl {
        std::string kind;  // "label", "image", "button", "toolbar", "activity-indicator"
        Rect frame;
        bool visible = false;
        bool enabled = false;
        double opacity = 1;              // as drawn, with its parents' alpha (and a presentation's fade)
        std::string text;                // a label's text, a button's title
        std::vector<std::string> items;  // a toolbar's buttons ("" for a space), enabled or not
        bool spinning = false;
        std::optional<Color> colour;  // the colour an activity indicator draws in
    };
    std::optional<ShownControl> shownControl(const View& view) const;
    // Clicks the GTK button that shows `view` (a Button), or its toolbar item `item` (a Toolbar), as a
    // user would. False when there is no such button.
    bool clickControl(const View& view, std::size_t item = 0);

    // What a click at `point` (in the window) would reach, as GTK picks it.
    struct Picked {
        // "web-view", "control" (a control or a coloured view), "presented" (the area of a presented
        // view that shows nothing there), "backdrop" (around a sheet), or "none".
        std::string kind;
        const View* view = nullptr;  // the web view, control, presented view or backdrop
    };
    Picked pickAt(Point point) const;
    // What the keys typed now would reach (kind "none" when no widget has the focus).
    Picked focused() const;

    // Hides or shows the window; the state notifications follow from GTK's own events, as for a window
    // that the desktop minimises and restores.
    void setWindowVisible(bool visible);
    // Asks for a window of `width` x `height` as the desktop would resize it (the size arrives with a
    // later frame).
    void resizeWindow(int width, int height);
    // What the window shows of the device (a phone or a tablet profile): its status bar and keyboard,
    // read from their widgets once GTK has laid them out.
    struct DeviceShown {
        bool statusBarVisible = false;
        Rect statusBar;
        std::string time;           // the time the status bar shows
        bool lightContent = false;  // white text (else black)
        bool keyboardVisible = false;
        Rect keyboard;  // where it is now (below the bottom edge while it slides)
        bool darkKeyboard = false;
        bool accessoryBarVisible = false;
    };
    DeviceShown device() const;
    // Clicks the status bar; false when none is shown.
    bool clickStatusBar();
    // Clicks the keyboard's Done button; false when no keyboard is shown.
    bool clickKeyboardDone();
    // Presses Ctrl+Shift with `key` ('R' turns the device, 'K' shows or hides the keyboard); false when
    // the window does not take that key.
    bool pressDeviceKey(char key);
    bool isActive() const;
    bool isInBackground() const;
    bool terminated() const;

  private:
    GtkBackend& backend_;
};

}  // namespace orv
