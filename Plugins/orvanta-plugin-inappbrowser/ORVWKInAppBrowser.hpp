#pragma once
// The in-app browser on the WebKit engine: opens a URL in the application's own web view ("_self"), in
// the desktop's application for it ("_system"), or in a browser screen of its own presented over the
// application (any other target); reports that browser's loads to the page as events on the callback of
// open, lets the page inject scripts and styles and have their results back, lets it decide top-level
// navigations before they load ("beforeload"), and ends the browser when it closes.
//
// Top-level navigations: the engine's navigation decision does not say which frame navigates, but its
// load events are the top-level document's alone. So loadstart, and the offer to beforeload, come when
// a top-level load starts (or is redirected): a frame's loads never produce them. A load offered to
// beforeload is stopped as it starts; its request may have been sent by then, but nothing of its
// answer is shown. The URL of a load that starts is the web view's provisionalURL(), and its HTTP
// method the one of the latest navigation decided for that URL.
//
// Threads: main thread only. Ownership: the plugin registry owns the plugin; the plugin owns the open
// browser's screen and the container it is presented in.

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "Platform/Core/Url.hpp"
#include "Platform/Ui/Presentation.hpp"
#include "Platform/Ui/WebView.hpp"
#include "Plugins/orvanta-plugin-inappbrowser/ORVInAppBrowserOptions.hpp"
#include "Plugins/orvanta-plugin-inappbrowser/ORVInAppBrowserVariant.hpp"
#include "Plugins/orvanta-plugin-inappbrowser/ORVWKInAppBrowserViewController.hpp"

class ORVInAppBrowserNavigationController;

class ORVWKInAppBrowser : public ORVInAppBrowserVariant, public ORVWKInAppBrowserScreenDelegate {
    ORV_PLUGIN_CLASS(ORVWKInAppBrowser)

  public:
    ORVWKInAppBrowser() = default;

    // The application's page navigates: the browser it opened closes with it.
    void onReset() override;
    // The application goes: its browser leaves the screen at once.
    void dispose() override;

    void openInInAppBrowser(const orv::Url& url, const ORVInAppBrowserOptions& options) override;

    // Called by the browser's screen.
    bool decidePolicyForNavigationAction(orv::WebView& webView, const orv::NavigationAction& action) override;
    // A top-level load started, or was redirected to the URL the web view now shows.
    void didStartProvisionalNavigation(orv::WebView& webView) override;
    void didFinishNavigation(orv::WebView& webView) override;
    void didFailNavigation(orv::WebView& webView, const std::string& error, int code) override;
    void userContentControllerDidReceiveScriptMessage(const orv::ScriptMessage& message) override;
    // Takes the closing browser off the screen; it ends (browserExit) once it is gone, at once when it
    // was not on screen.
    void dismissBrowser(ORVInAppBrowserScreen& screen) override;
    void browserExit() override;

    // Evaluates the bridge installer, then the source in its wrapper (`wrapper` holds "%@" where the source
    // goes as a quoted script string), or the source as it is without one.
    void injectDeferredObject(const std::string& source, const std::optional<std::string>& wrapper) override;

    const std::shared_ptr<ORVWKInAppBrowserViewController>& browser() const {
        return inAppBrowserViewController;
    }

  protected:
    const char* loadAfterBeforeloadWithoutBeforeloadText() const override {
        return "unexpected loadAfterBeforeload called without feature beforeload=get|post";
    }
    std::shared_ptr<ORVInAppBrowserScreen> browserScreen() const override {
        return inAppBrowserViewController;
    }
    void willOpen() override;
    bool canInject() const override;
    std::string wrapperWithCallback(Injection injection, const std::string& id) const override;

  private:
    void evaluateJavaScript(const std::string& script);
    // Runs the navigation that waited for the website-data removals of the latest open.
    void removalsDone();

    std::shared_ptr<ORVWKInAppBrowserViewController> inAppBrowserViewController;
    // The count of the latest open's removals of website data still running, and the load that waits
    // for them.
    std::shared_ptr<int> removals_;
    std::optional<orv::Url> navigationAfterRemovals_;
    // The HTTP methods of the latest navigations decided, by URL: a load that starts takes its method
    // from here.
    std::deque<std::pair<std::string, std::string>> decidedMethods_;
    // The top-level navigation the last decision let through after offering it to beforeload: its
    // load start reports it without offering it again.
    std::optional<std::string> decidedTopLevel_;
};
