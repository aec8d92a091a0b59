#pragma once
// The backend of real runs: GTK 4 and WebKitGTK 6.0. One window, sized to the monitor, shows the view tree
// given to showWindow(): its web views, controls and coloured views at their frames, laid out again when
// the tree tells of a change. The window's focus and visibility become the application's state
// notifications; terminate() quits cleanly.
//
// Presented screens (presentViewController) are drawn in the same window, over the shown tree, never in
// a second window: without a window manager a second window would take the focus from this one, which
// the application hears as resigning active. A presented screen takes the clicks over its area (a
// sheet's backdrop those over the rest of the window) and the keyboard focus, and follows its own tree's
// changes; its transition takes a quarter of a second on the window's frame clock, easing out (a flip is
// drawn as a cross dissolve). A backend destroyed during a transition stops it without calling its
// completion.
//
// Threads: main thread only (the thread of MainLoop). Ownership: the backend owns its window and dialogs,
// holds the shown root and the web views it created weakly (their owners keep them), and takes its
// listener off the root when it goes, so either may go first. The views of presented screens follow the
// same way while presented: their listeners are removed when they are dismissed or the backend goes.
//
// A phone or tablet profile (DeviceProfile.hpp) gives the window the device's size, which a turn of the
// device (Ctrl+Shift+R, or rotateTo) swaps; a status bar drawn over everything (the time, in the dark or
// light style; a click on it is a tap); and an on-screen keyboard that slides up from the bottom edge
// while an editable element of a page has the focus (the web views' input method tells, see
// GtkWebView::setEditingFocusHandler), or on Ctrl+Shift+K. Its keys do not type; its Done button ends
// the editing.
//
// A desktop has no status bar, on-screen keyboard, photo library or telephony: this backend offers none,
// and URLs for other applications go to the desktop's default handler of their scheme (UrlOpener); files
// go to the application the user chooses among those that handle their type.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Core/Result.hpp"
#include "Platform/Gtk/GtkWebView.hpp"
#include "Platform/Ui/Backend.hpp"

namespace orv {

class GtkBackend final : public UiBackend {
  public:
    // Initialises GTK on the display of the environment; an error when no display can be opened. Call
    // once, on the main thread, after MainLoop::attachToCurrentThread().
    static Result<std::shared_ptr<GtkBackend>> create();
    ~GtkBackend() override;

    std::string name() const override { return "gtk"; }
    // The device's screen; on a desktop, the geometry of the first monitor.
    Rect mainScreenBounds() const override;
    double mainScreenScale() const override;
    std::string defaultWebViewUserAgent() override;
    std::shared_ptr<WebView> createPlainWebView(const Rect& frame) override;
    Result<std::shared_ptr<WebView>> createWebView(const Rect& frame,
                                                   const WebViewConfiguration& configuration) override;
    // The desktop's default handler of the URL's scheme (never a shell); false when there is none.
    bool openURLInOtherApplication(const Url& url) override;
    bool showAlert(const std::string& title, const std::string& message,
                   const std::vector<std::string>& buttons, std::function<void(int)> completion) override;
    bool showPrompt(const std::string& title, const std::string& message, const std::string& defaultText,
                    std::function<void(std::optional<std::string>)> completion) override;
    // A dialog over the window lists the applications that handle the type (GtkAppChooserDialog); the
    // chosen one is started with the file (AppChooser.hpp).
    bool showOpenWithChooser(const std::filesystem::path& file, const std::string& mimeType,
                             std::function<void(bool opened)> completion) override;
    // Shows the tree of `root` in the window and follows its changes through the root's change listener
    // (the previous root's listener is removed): a change is laid out once, on the next idle turn of the
    // main loop.
    void showWindow(const std::shared_ptr<View>& root) override;
    // Brings the window to the front (another start of the application asked for it).
    void presentWindow();
    bool supportsMultitasking() const override { return true; }
    // The window's frame clock (WidgetFrameClock.hpp): presented screens, the keyboard and the
    // animations of the layers above move with the frames the window paints.
    FrameClock& frameClock() override;
    void removeWebsiteData(const std::vector<std::string>& keptOrigins,
                           std::function<void(Result<void>)> completion) override;
    void removeCookies(bool sessionOnly, std::function<void(Result<void>)> completion) override;
    std::string systemVersion() const override;
    std::string deviceModel() const override;

    // Quits cleanly: the application resigns and enters the background (when it has not yet), will
    // terminate, and then, once the scripts these events sent to the pages of this backend's web views
    // have run (a second at most), the quit handler runs (MainLoop::quit by default). Only the first call
    // acts.
    void terminate();
    void setQuitHandler(std::function<void()> handler);
    // Writes a PNG picture of the window's content (pages, status bar, keyboard, presented screens) as
    // the next frame paints it, once every page the window shows has been painted
    // (GtkWebView::whenPainted); `completion` runs once, then, with the error when it cannot (also when
    // a page is not painted within GtkWebView::kPaintBound, or no frame within a few seconds after).
    void takeWindowSnapshot(const std::filesystem::path& pngFile,
                            std::function<void(Result<void>)> completion);

    struct Impl;

    GtkBackend();

  protected:
    void deviceStateChanged() override;
    void applyScreenSize(const Size& size) override;
    void runKeyboardTransition(bool showing, const Rect& frame, double seconds,
                               std::function<void()> done) override;
    void runPresentationTransition(const Presentations::Entry& entry, bool appearing,
                                   std::function<void()> done) override;
    Rect presentationBounds() const override;

  private:
    // Drives the window as a user would, for the end-to-end tests (GtkTestProbe.hpp).
    friend class GtkTestProbe;

    std::unique_ptr<Impl> impl_;
};

}  // namespace orv
