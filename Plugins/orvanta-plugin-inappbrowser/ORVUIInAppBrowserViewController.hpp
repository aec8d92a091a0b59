#pragma once
// The legacy in-app browser's screen (ORVInAppBrowserScreen), over a web view without script message
// channels. The browsed page talks back by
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

#include <cstdint>
#include <string>

#include "Plugins/orvanta-plugin-inappbrowser/ORVInAppBrowserScreen.hpp"
#include "Plugins/orvanta-plugin-uiwebview-engine/ORVUIWebViewDelegate.hpp"

// What the legacy browser's screen hands to its browser plugin: the load tracker's decisions and events.
class ORVUIInAppBrowserScreenDelegate : public ORVInAppBrowserScreenDelegate {
  public:
    virtual bool shouldStartLoadWithRequest(const orv::NavigationAction& action) = 0;
    virtual void webViewDidStartLoad() = 0;
    virtual void webViewDidFinishLoad() = 0;
    virtual void didFailLoadWithError(std::int64_t code, const std::string& description) = 0;
};

class ORVUIInAppBrowserViewController : public ORVInAppBrowserScreen, public ORVUIWebViewLoadDelegate {
  public:
    static std::shared_ptr<ORVUIInAppBrowserViewController> initWithUserAgent(
        std::shared_ptr<const ORVHostContext> context, const std::string& userAgent,
        const std::string& prevUserAgent, const ORVInAppBrowserOptions& options);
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

    std::weak_ptr<ORVUIInAppBrowserScreenDelegate> browserDelegate;

  protected:
    std::shared_ptr<orv::WebView> makeWebView(const orv::Rect& bounds) override;
    std::shared_ptr<ORVInAppBrowserScreenDelegate> screenDelegate() const override {
        return browserDelegate.lock();
    }

  private:
    ORVUIInAppBrowserViewController() = default;

    std::shared_ptr<ORVUIWebViewDelegate> _webViewDelegate;
};
