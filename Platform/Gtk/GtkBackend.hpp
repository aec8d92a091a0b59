#pragma once
// The backend of real runs: GTK 4 and WebKitGTK 6.0. One window, sized to the monitor, shows the web views
// of the view tree given to showWindow() at their frames (other views are plain objects and draw nothing).
// The window's focus and visibility become the application's state notifications; terminate() quits
// cleanly. All of it runs on the main thread (the thread of MainLoop).
//
// A desktop has no status bar, on-screen keyboard, photo library or telephony: this backend offers none,
// and URLs for other applications go to the desktop's default handler of their scheme (UrlOpener).

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Gtk/GtkWebView.hpp"
#include "Platform/Ui/Backend.hpp"

namespace orv {

class GtkBackend final : public UiBackend {
  public:
    // Initialises GTK on the display of the environment. Null, with `error` filled, when no display can
    // be opened. Call once, on the main thread, after MainLoop::attachToCurrentThread().
    static std::shared_ptr<GtkBackend> create(std::string* error);
    ~GtkBackend() override;

    std::string name() const override { return "gtk"; }
    // The geometry of the first monitor.
    Rect mainScreenBounds() const override;
    std::string defaultWebViewUserAgent() override;
    std::shared_ptr<WebView> createPlainWebView(const Rect& frame) override;
    std::shared_ptr<WebView> createWebView(const Rect& frame,
                                           const WebViewConfiguration& configuration) override;
    // The desktop's default handler of the URL's scheme (never a shell); false when there is none.
    bool openURLInOtherApplication(const Url& url) override;
    bool showAlert(const std::string& title, const std::string& message,
                   const std::vector<std::string>& buttons, std::function<void(int)> completion) override;
    bool showPrompt(const std::string& title, const std::string& message, const std::string& defaultText,
                    std::function<void(std::optional<std::string>)> completion) override;
    void showWindow(const std::shared_ptr<View>& root) override;
    bool supportsMultitasking() const override { return true; }
    std::string systemVersion() const override;
    std::string deviceModel() const override;

    // Quits cleanly: the application resigns and enters the background (when it has not yet), will
    // terminate, and then, once the scripts these events sent to pages have run (a second at most), the
    // quit handler runs (MainLoop::quit by default). Only the first call acts.
    void terminate();
    void setQuitHandler(std::function<void()> handler);
    bool terminated() const;

    // Hides or shows the window; the state notifications follow from GTK's own events, as for a window
    // that the desktop minimises and restores.
    void setWindowVisible(bool visible);
    bool isActive() const;
    bool isInBackground() const;
    // Places the web views of the shown tree again now (the window also does so on its own shortly
    // after a change).
    void layoutNow();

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
        std::string text;                // a label's text, a button's title
        std::vector<std::string> items;  // a toolbar's buttons ("" for a space), enabled or not
        bool spinning = false;
        std::optional<Color> colour;  // the colour an activity indicator draws in
    };
    std::optional<ShownControl> shownControl(const View& view) const;
    // Clicks the GTK button that shows `view` (a Button), or its toolbar item `item` (a Toolbar), as a
    // user would. False when there is no such button.
    bool clickControl(const View& view, std::size_t item = 0);

    struct Impl;

    GtkBackend();

  private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace orv
