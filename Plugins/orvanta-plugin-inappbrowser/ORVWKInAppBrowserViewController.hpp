#pragma once
// The WebKit in-app browser's screen (ORVInAppBrowserScreen): its web view's one script message channel is
// "orvanta_iab", and it serves none of the application's schemes, so a browsed page never reaches the
// application's bridge or its files. The web view's navigation events update the screen and go to the
// browser plugin, with every message of the browsed page, through ORVWKInAppBrowserScreenDelegate.
//
// Threads: main thread only. Ownership: the plugin owns the screen, which holds the plugin weakly.

#include <memory>
#include <string>

#include "Platform/Ui/WebView.hpp"
#include "Plugins/orvanta-plugin-inappbrowser/ORVInAppBrowserScreen.hpp"

// What the WebKit browser's screen hands to its browser plugin.
class ORVWKInAppBrowserScreenDelegate : public ORVInAppBrowserScreenDelegate {
  public:
    virtual bool decidePolicyForNavigationAction(orv::WebView& webView,
                                                 const orv::NavigationAction& action) = 0;
    // A top-level load started, or was redirected to the URL the web view now shows.
    virtual void didStartProvisionalNavigation(orv::WebView& webView) = 0;
    virtual void didFinishNavigation(orv::WebView& webView) = 0;
    virtual void didFailNavigation(orv::WebView& webView, const std::string& error, int code) = 0;
    virtual void userContentControllerDidReceiveScriptMessage(const orv::ScriptMessage& message) = 0;
};

class ORVWKInAppBrowserViewController : public ORVInAppBrowserScreen, public orv::WebViewNavigationDelegate {
  public:
    // Keeps the agents and options, makes the panel delegate and builds the views.
    static std::shared_ptr<ORVWKInAppBrowserViewController> initWithUserAgent(
        std::shared_ptr<const ORVHostContext> context, const std::string& userAgent,
        const std::string& prevUserAgent, const ORVInAppBrowserOptions& options);

    // The web view's events.
    bool decidePolicyForNavigationAction(orv::WebView& webView, const orv::NavigationAction& action) override;
    void didStartProvisionalNavigation(orv::WebView& webView) override;
    void didReceiveServerRedirectForProvisionalNavigation(orv::WebView& webView) override;
    void didFinishNavigation(orv::WebView& webView) override;
    void didFailProvisionalNavigation(orv::WebView& webView, const std::string& error,
                                      bool cancelled) override;
    void didFailNavigation(orv::WebView& webView, const std::string& error, bool cancelled) override;

    std::weak_ptr<ORVWKInAppBrowserScreenDelegate> navigationDelegate;

  protected:
    std::shared_ptr<orv::WebView> makeWebView(const orv::Rect& bounds) override;
    std::shared_ptr<ORVInAppBrowserScreenDelegate> screenDelegate() const override {
        return navigationDelegate.lock();
    }

  private:
    ORVWKInAppBrowserViewController() = default;
    void failedNavigation(const char* kind, const std::string& error, bool cancelled);
};
