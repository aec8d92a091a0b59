/*
 * Builds the browser screen's web view and relays its navigation events and page messages to a
 * weakly held delegate. Start, finish and failure events update the screen first and are then
 * passed on, so the delegate runs with the screen already in its new state. A server redirect
 * reaches the delegate as another start, and the two kinds of failure share one path. With no
 * delegate left, the screen still updates itself.
 */
#include "Plugins/orvanta-plugin-inappbrowser/ORVWKInAppBrowserViewController.hpp"

#include "Platform/Core/Log.hpp"
#include "Platform/Ui/Backend.hpp"

std::shared_ptr<ORVWKInAppBrowserViewController> ORVWKInAppBrowserViewController::initWithUserAgent(
    std::shared_ptr<const ORVHostContext> context, const std::string& userAgent,
    const std::string& prevUserAgent, const ORVInAppBrowserOptions& options) {
    // The shared_ptr has to own the object before makeWebView runs, because shared_from_this()
    // throws without an owner. The constructor is private, which rules out std::make_shared.
    std::shared_ptr<ORVWKInAppBrowserViewController> controller(new ORVWKInAppBrowserViewController());
    controller->setUp(std::move(context), userAgent, prevUserAgent, options);
    return controller;
}

std::shared_ptr<orv::WebView> ORVWKInAppBrowserViewController::makeWebView(const orv::Rect& bounds) {
    // The browsed page's one channel back to native; the application's bridge is not part of this view.
    std::weak_ptr<ORVWKInAppBrowserViewController> weak =
        std::static_pointer_cast<ORVWKInAppBrowserViewController>(shared_from_this());
    orv::WebViewConfiguration configuration;
    // The handler captures the controller weakly, so it does not keep the screen alive, and a
    // message that comes after the screen is gone is dropped.
    configuration.scriptMessageHandlers["orvanta_iab"] = [weak](const orv::ScriptMessage& message) {
        auto controller = weak.lock();
        if (!controller) {
            return;
        }
        if (auto delegate = controller->navigationDelegate.lock()) {
            delegate->userContentControllerDidReceiveScriptMessage(message);
        }
    };
    configuration.allowsInlineMediaPlayback = _browserOptions.allowinlinemediaplayback;
    configuration.mediaPlaybackRequiresUserAction = _browserOptions.mediaplaybackrequiresuseraction;
    auto created = context().uiBackend().createWebView(bounds, configuration);
    if (created) {
        (*created)->setNavigationDelegate(weak);
        return *created;
    }
    // A view without a channel still shows pages; the page's messages are what is lost.
    orv::log("The in-app browser's web view could not open its channel: {}", created.error().message);
    auto plain = context().uiBackend().createPlainWebView(bounds);
    // This path sets the delegate too, so load events still reach the screen.
    plain->setNavigationDelegate(weak);
    return plain;
}

bool ORVWKInAppBrowserViewController::decidePolicyForNavigationAction(orv::WebView& view,
                                                                      const orv::NavigationAction& action) {
    // A request counts as top-level when its URL equals its main document's. A frame loading /ad
    // inside /page differs, so currentURL stays at /page.
    if (action.request.mainDocumentURL && action.request.url == *action.request.mainDocumentURL) {
        currentURL = action.request.url;
    }
    auto delegate = navigationDelegate.lock();
    // Without a delegate the navigation is allowed.
    return delegate ? delegate->decidePolicyForNavigationAction(view, action) : true;
}

void ORVWKInAppBrowserViewController::didStartProvisionalNavigation(orv::WebView& view) {
    // The view's load events are the top-level document's own: its URL is the one loading.
    showLoadStarted(view.provisionalURL());
    if (auto delegate = navigationDelegate.lock()) {
        delegate->didStartProvisionalNavigation(view);
    }
}

void ORVWKInAppBrowserViewController::didReceiveServerRedirectForProvisionalNavigation(orv::WebView& view) {
    // When the view has no provisional URL, the previous currentURL is kept.
    if (auto url = view.provisionalURL()) {
        currentURL = url;
    }
    if (auto delegate = navigationDelegate.lock()) {
        delegate->didStartProvisionalNavigation(view);
    }
}

void ORVWKInAppBrowserViewController::didFinishNavigation(orv::WebView& view) {
    showLoadFinished();
    if (auto delegate = navigationDelegate.lock()) {
        delegate->didFinishNavigation(view);
    }
}

void ORVWKInAppBrowserViewController::failedNavigation(const char* kind, const std::string& error,
                                                       bool cancelled) {
    const auto code = showLoadFailed(kind, error, cancelled);
    // An empty code from showLoadFailed means the delegate hears nothing of this failure. The
    // member webView is checked because it is dereferenced below.
    if (auto delegate = navigationDelegate.lock(); code && delegate && webView) {
        delegate->didFailNavigation(*webView, error, *code);
    }
}

// Differs from didFailNavigation only in the kind it hands to showLoadFailed.
void ORVWKInAppBrowserViewController::didFailProvisionalNavigation(orv::WebView& /*view*/,
                                                                   const std::string& error, bool cancelled) {
    failedNavigation("didFailProvisionalNavigation", error, cancelled);
}

void ORVWKInAppBrowserViewController::didFailNavigation(orv::WebView& /*view*/, const std::string& error,
                                                        bool cancelled) {
    failedNavigation("didFailNavigation", error, cancelled);
}
