#pragma once
// The legacy engine: shows the web application from its file URLs in a web view that has no script
// message channels. The page signals waiting commands by navigating a hidden frame to a "lumo:" URL; the
// engine then has the bridge pull them with a script (ORVBridge::fetchCommandsFromPage); results come
// back by script, through the engine as the bridge's page port.
// A load tracker (ORVUIWebViewDelegate) turns the web view's load events into one start and one finish
// per page for the navigation delegate (ORVUIWebViewNavigationDelegate), which posts the host's
// lifecycle notifications.

#include <memory>
#include <optional>
#include <string>

#include "OrvantaLib/Classes/Public/ORVWebViewEngineProtocol.hpp"
#include "Platform/Ui/WebView.hpp"
#include "Plugins/orvanta-plugin-uiwebview-engine/ORVUIWebViewDelegate.hpp"
#include "Plugins/orvanta-plugin-uiwebview-engine/ORVUIWebViewNavigationDelegate.hpp"

// The preferences the engine reads, as it read them. Only the media ones change the desktop web view
// (when it is made); the others name behaviour of a touch device's web view that a desktop one does not
// have, and are kept so that what the application asked for can be seen.
struct ORVUIWebViewSettings {
    bool enableViewportScale = false;
    bool allowInlineMediaPlayback = false;
    bool mediaPlaybackRequiresUserAction = true;
    bool mediaPlaybackAllowsAirPlay = true;
    bool keyboardDisplayRequiresUserAction = true;
    bool suppressesIncrementalRendering = false;
    double gapBetweenPages = 0;
    double pageLength = 0;
    bool disallowOverscroll = false;
    // Any "UIWebViewDecelerationSpeed" other than "fast" asks for the normal rate.
    bool normalDeceleration = true;
    // Page 0, column 1.
    int paginationBreakingMode = 0;
    // Unpaginated 0, left to right 1, top to bottom 2, bottom to top 3, right to left 4.
    int paginationMode = 0;
};

class ORVUIWebViewEngine : public ORVWebViewEngineProtocol, public orv::WebViewNavigationDelegate {
    ORV_PLUGIN_CLASS(ORVUIWebViewEngine)
  public:
    ORVUIWebViewEngine();
    ~ORVUIWebViewEngine() override;

    bool initWithFrame(const orv::Rect& frame) override;
    // Makes the web view (no script message channels), wires the tracker and its inner delegate, and
    // applies the preferences.
    void pluginInitialize() override;
    bool loadRequest(const orv::UrlRequest& request) override;
    bool loadHTMLString(const std::string& html, const std::optional<orv::Url>& baseURL) override;
    void evaluateJavaScript(const std::string& script, ORVScriptCompletion completion) override;
    std::optional<orv::Url> URL() override;
    // True: every request can be asked for.
    bool canLoadRequest(const orv::UrlRequest& request) override;
    // Handles "kORVWebViewEngineWebViewPreferences" (a dictionary: updateSettings runs again with it).
    void updateWithInfo(const orv::Json& info) override;
    std::shared_ptr<orv::View> engineWebView() override;
    std::shared_ptr<orv::WebView> uiWebView() const { return engineWebView_; }

    // Reads the preferences; the media ones are the web view's configuration when it is made.
    void updateSettings(const ORVSettings& settings);
    const ORVUIWebViewSettings& appliedSettings() const { return applied_; }
    static ORVUIWebViewSettings readSettings(const ORVSettings& settings);

    // Whether a document of this URL is the application's own content: a file in the start page's
    // folder (or, for a start page served from elsewhere, a page of its origin).
    bool isOwnContent(const orv::Url& document) const;

    // The web view's events, fed to the tracker.
    bool decidePolicyForNavigationAction(orv::WebView& webView, const orv::NavigationAction& action) override;
    void didStartProvisionalNavigation(orv::WebView& webView) override;
    void didFinishNavigation(orv::WebView& webView) override;
    void didFailProvisionalNavigation(orv::WebView& webView, const std::string& error,
                                      bool cancelled) override;
    void didFailNavigation(orv::WebView& webView, const std::string& error, bool cancelled) override;
    void webContentProcessDidTerminate(orv::WebView& webView) override;

    std::shared_ptr<ORVUIWebViewDelegate> uiWebViewDelegate;
    std::shared_ptr<ORVUIWebViewNavigationDelegate> navWebViewDelegate;
    orv::Rect frame;

  private:
    std::shared_ptr<orv::WebView> engineWebView_;
    ORVSettings settings_ = orv::Json::object();
    ORVUIWebViewSettings applied_;
};
