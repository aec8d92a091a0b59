#pragma once
// The web view on WebKitGTK 6.0. Created by GtkBackend; shown when it is part of the view tree of the
// backend's window, which follows its changes through the tree's change listener (View.hpp).
//
// A request's timeout holds until the load commits (the first response): a load still waiting then is
// stopped and fails with "The request timed out.". WebKitGTK has no scroll view whose scrolling could be
// stopped from outside, so stopScrolling() does nothing.
//
// Threads: main thread only. Ownership: the object owns its WebKitWebView (a floating reference sunk at
// creation); the backend's window only places the widget while the view is in the shown tree.

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "Platform/Core/RunLoop.hpp"
#include "Platform/Ui/WebView.hpp"

namespace orv {

class GtkWebView final : public WebView {
  public:
    // A web view with `configuration`, in the application's network session (website data and cookies in
    // the data container of DataContainer::current(); an ephemeral session when there is none). An error
    // when a scheme handler asks for a scheme WebKit keeps for itself (http, file, data, ...) or a script
    // message channel cannot be opened.
    static Result<std::shared_ptr<GtkWebView>> create(const Rect& frame,
                                                      const WebViewConfiguration& configuration);
    ~GtkWebView() override;

    void loadRequest(const UrlRequest& request) override;
    void loadHTMLString(const std::string& html, const std::optional<Url>& baseUrl) override;
    void evaluateJavaScript(const std::string& script, ScriptCompletion completion) override;
    std::size_t evaluationsInFlight() const override;
    // Called each time one of those evaluations ends (after evaluationsInFlight() counts it no more), also
    // when the view has gone by then; empty to stop.
    void setEvaluationEndedHandler(std::function<void()> handler);
    std::optional<Url> url() const override;
    std::optional<Url> provisionalURL() const override;
    std::string title() const override;
    void reload() override;
    void stopLoading() override;
    bool canGoBack() const override;
    bool canGoForward() const override;
    void goBack() override;
    void goForward() override;
    void setCustomUserAgent(const std::string& userAgent) override;
    std::string customUserAgent() const override;
    Result<void> addScriptMessageHandler(const std::string& name, ScriptMessageHandler handler) override;
    void setPreferences(const Preferences& preferences) override;
    // Waits until the page is painted (whenPainted, kPaintBound) before WebKit renders the picture.
    void takeSnapshot(const std::filesystem::path& pngFile, SnapshotCompletion completion) override;
    // Calls `done` once the page loaded last has been painted in the window (PagePaint.hpp), or with an
    // error when it has not within `bound`.
    void whenPainted(Milliseconds bound, std::function<void(Result<void>)> done);
    // How long a picture waits for the page to be painted: long enough for a busy machine.
    static constexpr Milliseconds kPaintBound{30000};
    // Whether a page has ever started loading in the view.
    bool hasPage() const;
    // Off: the wheel and touchpad swipes over the page are claimed before the page sees them.
    void setScrollEnabled(bool enabled) override;
    void scrollToTop() override;
    void endEditing() override;

    // The screen of the device the window plays, as a device's browser reports it to the page:
    // `window.orientation` in degrees (0, 90, -90, 180), `screen.width` and `screen.height` the
    // portrait size in points, and an "orientationchange" event on the window when the degrees change.
    // Pages loaded later get it from their start. Without it (a desktop) the page sees the monitor.
    void setDeviceScreen(const Size& portraitSize, int orientationDegrees);

    // Replaces the desktop's input method of the view with one that calls `handler` when an editable
    // element of the page gets (true) or loses (false) the focus. For a window that plays a device with
    // an on-screen keyboard; composed input of the desktop's input method is not available then.
    void setEditingFocusHandler(std::function<void(bool focused)> handler);

    // The inspector (developer extras, and the page's context menu with it even where the menu is
    // otherwise suppressed) and the log of the scheme requests and failed loads.
    void setDeveloperOptions(const WebViewDeveloperOptions& options);

    void setFrame(const Rect& frame) override;
    void setBackgroundColor(std::optional<Color> color) override;

    // The WebKitWebView (a GtkWidget*), for the backend's window.
    void* widget() const;
    // Whether the page is loading now.
    bool isLoading() const;

    struct Impl;

    // Created through create().
    explicit GtkWebView(Rect frame);

  private:
    std::unique_ptr<Impl> impl_;
};

// The user agent of a web view with fresh settings.
std::string gtkDefaultUserAgent();

}  // namespace orv
