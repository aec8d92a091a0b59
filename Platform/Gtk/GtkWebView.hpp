#pragma once
// The web view on WebKitGTK 6.0. Created by GtkBackend; shown when it is part of the view tree of the
// backend's window. All of it runs on the main thread.
//
// What a desktop WebKit has no counterpart for is left out rather than faked: WebKitGTK has no scroll
// view, so `bounces`, `scrollEnabled`, `allowsLinkPreview` and stopScrolling() change nothing, and a
// request's timeout is not applied (the network stack's own timeouts hold).

#include <memory>
#include <string>

#include "Platform/Ui/WebView.hpp"

namespace orv {

class GtkWebView final : public WebView {
  public:
    // A web view with `configuration`, in the application's network session (website data and cookies in
    // the data container of DataContainer::current(); an ephemeral session when there is none).
    static std::shared_ptr<GtkWebView> create(const Rect& frame, const WebViewConfiguration& configuration);
    ~GtkWebView() override;

    void loadRequest(const UrlRequest& request) override;
    void loadHTMLString(const std::string& html, const std::optional<Url>& baseUrl) override;
    void evaluateJavaScript(const std::string& script, ScriptCompletion completion) override;
    std::optional<Url> url() const override;
    std::string title() const override;
    void reload() override;
    void stopLoading() override;
    void setCustomUserAgent(const std::string& userAgent) override;
    std::string customUserAgent() const override;
    void addScriptMessageHandler(const std::string& name, ScriptMessageHandler handler) override;
    void setPreferences(const Preferences& preferences) override;
    void takeSnapshot(const std::filesystem::path& pngFile, std::function<void(bool)> completion) override;

    void setFrame(const Rect& frame) override;
    void setHidden(bool hidden) override;
    void setAlpha(double alpha) override;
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

// Called when a web view's frame, visibility or opacity changes, so the window can place it again.
void setGtkWebViewLayoutObserver(std::function<void()> observer);
// Scripts handed to web views (by any GtkWebView of this process) whose evaluation has not yet ended.
std::size_t gtkEvaluationsInFlight();

}  // namespace orv
