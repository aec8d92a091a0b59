#pragma once
// The legacy in-app browser's screen: the views, layout, toolbar and location-bar operations of the WebKit
// browser's screen, over a web view without script message channels. The browsed page talks back by
// navigating a hidden frame to "lumo-iab:" URLs, which the load decision catches.
//
// The web view's events go through a load tracker (ORVUIWebViewDelegate), which passes one start and one
// finish per page, and the load decisions, on to this controller; the controller updates its views and
// hands each event to its navigation delegate, the legacy browser plugin.
//
// Closing ends the browser at once (the plugin's browserExit), before the screen leaves, so a browser
// that is not on screen ends too.
//
// Threads: main thread only. Ownership: the plugin owns the controller; the controller owns its views,
// its web view and its load tracker, and holds the plugin weakly.

#include <memory>

#include "OrvantaLib/Classes/Public/ORVUIWebViewDelegate.hpp"
#include "Plugins/orvanta-plugin-inappbrowser/ORVWKInAppBrowserViewController.hpp"

class ORVUIInAppBrowser;

class ORVUIInAppBrowserViewController : public ORVWKInAppBrowserViewController,
                                        public ORVUIWebViewLoadDelegate {
  public:
    static std::shared_ptr<ORVUIInAppBrowserViewController> initWithUserAgent(
        const std::string& userAgent, const std::string& prevUserAgent,
        const ORVInAppBrowserOptions& options);
    ~ORVUIInAppBrowserViewController() override;

    // Releases the user-agent lock, ends the browser at once, then takes it off the screen.
    void close() override;
    void viewWillAppear(bool animated) override;

    // The page's load events, from the load tracker.
    bool shouldStartLoadWithRequest(const orv::NavigationAction& action) override;
    void webViewDidStartLoad() override;
    void webViewDidFinishLoad() override;
    void didFailLoadWithError(const ORVLoadError& error) override;

    const std::shared_ptr<ORVUIWebViewDelegate>& webViewDelegate() const { return _webViewDelegate; }

    std::weak_ptr<ORVUIInAppBrowser> browserDelegate;

  protected:
    std::shared_ptr<orv::WebView> makeWebView(const orv::Rect& bounds) override;

  private:
    ORVUIInAppBrowserViewController() = default;

    std::shared_ptr<ORVUIWebViewDelegate> _webViewDelegate;
};
