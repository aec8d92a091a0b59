/*
 * Drives the legacy browser's screen from its web view's load events. The load tracker calls in
 * here; each handler first updates the screen's own state or views, then passes the event to the
 * plugin through browserDelegate. That pointer is weak and locked anew for each event, so a screen
 * whose plugin is gone still works through its own part. The user agent also depends on page
 * loads: a finished page without a body puts the previous one back.
 */
#include "Plugins/orvanta-plugin-inappbrowser/ORVUIInAppBrowserViewController.hpp"

#include "OrvantaLib/Classes/Public/ORVUserAgentUtil.hpp"
#include "Platform/Core/Bundle.hpp"
#include "Platform/Core/Log.hpp"

std::shared_ptr<ORVUIInAppBrowserViewController> ORVUIInAppBrowserViewController::initWithUserAgent(
    std::shared_ptr<const ORVHostContext> context, const std::string& userAgent,
    const std::string& prevUserAgent, const ORVInAppBrowserOptions& options) {
    // The constructor is private, so std::make_shared cannot reach it. Set-up waits until a
    // shared_ptr owns the controller, because shared_from_this(), which makeWebView needs, fails
    // before that.
    std::shared_ptr<ORVUIInAppBrowserViewController> controller(new ORVUIInAppBrowserViewController());
    controller->setUp(std::move(context), userAgent, prevUserAgent, options);
    return controller;
}

ORVUIInAppBrowserViewController::~ORVUIInAppBrowserViewController() {
    if (webView) {
        // The web view is shared and may outlive this controller, so it is detached from the
        // tracker first.
        webView->setNavigationDelegate({});
    }
}

std::shared_ptr<orv::WebView> ORVUIInAppBrowserViewController::makeWebView(const orv::Rect& bounds) {
    auto self = std::static_pointer_cast<ORVUIInAppBrowserViewController>(shared_from_this());
    // The member keeps the tracker alive, as the web view gets only a weak pointer to it. The
    // tracker in turn holds the controller weakly, so no ownership cycle forms.
    _webViewDelegate = std::make_shared<ORVUIWebViewDelegate>(std::weak_ptr<ORVUIWebViewLoadDelegate>(self));
    // No script message channel: the browsed page reaches native only through "lumo-iab" frame loads.
    orv::WebViewConfiguration configuration;
    configuration.allowsInlineMediaPlayback = _browserOptions.allowinlinemediaplayback;
    configuration.mediaPlaybackRequiresUserAction = _browserOptions.mediaplaybackrequiresuseraction;
    auto created = context().uiBackend().createWebView(bounds, configuration);
    // The plain view takes no configuration, so the two media options do not reach it.
    std::shared_ptr<orv::WebView> view =
        created ? *created : context().uiBackend().createPlainWebView(bounds);
    view->setNavigationDelegate(std::weak_ptr<orv::WebViewNavigationDelegate>(_webViewDelegate));
    return view;
}

void ORVUIInAppBrowserViewController::viewWillAppear(bool /*animated*/) {
    context().uiBackend().setStatusBarStyle(preferredStatusBarStyle());
    rePositionViews();
}

void ORVUIInAppBrowserViewController::close() {
    if (!startClosing()) {
        return;
    }
    // The browser ends now, on screen or not; the plugin then takes the screen away.
    if (auto delegate = browserDelegate.lock()) {
        delegate->browserExit();
    }
}

bool ORVUIInAppBrowserViewController::shouldStartLoadWithRequest(const orv::NavigationAction& action) {
    const auto& main = action.request.mainDocumentURL;
    // A frame's load has a URL different from its main document's and leaves currentURL alone. The
    // update comes before the plugin decides, so a refused top-level load changes it too.
    if (main && main->absoluteString() == action.request.url.absoluteString()) {
        currentURL = action.request.url;
    }
    if (auto delegate = browserDelegate.lock()) {
        return delegate->shouldStartLoadWithRequest(action);
    }
    // A browser that has ended answers nothing more for its page.
    return action.request.url.scheme() != "lumo-iab";
}

void ORVUIInAppBrowserViewController::webViewDidStartLoad() {
    // The tracker reports the top-level document's starts only: its URL is the one loading.
    showLoadStarted(webView ? webView->provisionalURL() : std::nullopt);
    if (auto delegate = browserDelegate.lock()) {
        delegate->webViewDidStartLoad();
    }
}

void ORVUIInAppBrowserViewController::webViewDidFinishLoad() {
    showLoadFinished();
    if (webView) {
        std::weak_ptr<ORVUIInAppBrowserViewController> weak =
            std::static_pointer_cast<ORVUIInAppBrowserViewController>(shared_from_this());
        // The answer may arrive after the controller is gone, hence the weak capture.
        webView->evaluateJavaScript("document.body==null", [weak](orv::ScriptResult evaluated) {
            auto controller = weak.lock();
            const std::optional<orv::Json> result = evaluated ? *evaluated : std::nullopt;
            // Both true and the text "true" count as an empty page; false, no value or a failed
            // evaluation leave the agent as it is.
            const bool empty = result && ((result->is_boolean() && result->get<bool>()) ||
                                          (result->is_string() && result->get<std::string>() == "true"));
            // Only under the lock this browser holds: after close there is none, and setting the
            // agent without it would break the lock's consistency.
            if (controller && empty && controller->_userAgentLockToken != 0) {
                ORVUserAgentUtil::setUserAgent(controller->context(), controller->_prevUserAgent,
                                               controller->_userAgentLockToken);
            }
        });
    }
    if (auto delegate = browserDelegate.lock()) {
        delegate->webViewDidFinishLoad();
    }
}

void ORVUIInAppBrowserViewController::didFailLoadWithError(const ORVLoadError& error) {
    // A false result ends the event here, and the plugin is not told of the failure.
    if (!showLoadFailed("didFailLoadWithError", error.localizedDescription, error.cancelled())) {
        return;
    }
    if (auto delegate = browserDelegate.lock()) {
        delegate->didFailLoadWithError(error.code, error.localizedDescription);
    }
}
