#include "Plugins/orvanta-plugin-inappbrowser/ORVWKInAppBrowser.hpp"

#include "OrvantaLib/Classes/Public/ORVWebViewEngineProtocol.hpp"
#include "Platform/Core/Log.hpp"
#include "Platform/Core/RunLoop.hpp"
#include "Platform/Core/Text.hpp"
#include "Platform/Ui/Backend.hpp"
#include "Plugins/orvanta-plugin-inappbrowser/ORVInAppBrowserNavigationController.hpp"
#include "Plugins/orvanta-plugin-inappbrowser/ORVWKInAppBrowserViewController.hpp"

ORV_REGISTER_PLUGIN(ORVWKInAppBrowser)

namespace {

// Defines, once per page, _orvMessageHandler(id, d), which posts {d, id} on the browser's channel.
constexpr const char* kBridgeInstaller =
    "(function(w){if(!w._orvMessageHandler) {w._orvMessageHandler = function(id,d){"
    "w.webkit.messageHandlers.orvanta_iab.postMessage({d:d, id:id});}}})(window)";

// Wrappers: "%@" is where the source goes, as a quoted script string; "%ID" is the command's callback id.
constexpr const char* kScriptCodeWithCallback = "_orvMessageHandler('%ID',JSON.stringify([eval(%@)]));";
constexpr const char* kScriptFileWithCallback =
    "(function(d) { var c = d.createElement('script'); c.src = %@; c.onload = function() { "
    "_orvMessageHandler('%ID'); }; d.body.appendChild(c); })(document)";
constexpr const char* kStyleCodeWithCallback =
    "(function(d) { var c = d.createElement('style'); c.innerHTML = %@; c.onload = function() { "
    "_orvMessageHandler('%ID'); }; d.body.appendChild(c); })(document)";
constexpr const char* kStyleFileWithCallback =
    "(function(d) { var c = d.createElement('link'); c.rel='stylesheet'; c.type='text/css'; c.href = %@; "
    "c.onload = function() { _orvMessageHandler('%ID'); }; d.body.appendChild(c); })(document)";

// Replaces the one `marker` of `text` by `value`, taken literally (nothing in `value` is read again).
std::string replaceOnce(const std::string& text, std::string_view marker, const std::string& value) {
    const auto at = text.find(marker);
    if (at == std::string::npos) {
        return text;
    }
    return text.substr(0, at) + value + text.substr(at + marker.size());
}

constexpr std::size_t kDecidedMethodsKept = 16;

}  // namespace

void ORVWKInAppBrowser::onReset() {
    closeBrowser();
}

void ORVWKInAppBrowser::dispose() {
    pendingOpen_.reset();
    if (inAppBrowserViewController) {
        inAppBrowserViewController->close();
        browserExit();
    }
    ORVInAppBrowserVariant::dispose();
}

// ---- open ----

void ORVWKInAppBrowser::willOpen() {
    // A browser still closing ends first, so that its exit reaches the callback that opened it.
    if (inAppBrowserViewController && inAppBrowserViewController->isClosing()) {
        browserExit();
    }
}

void ORVWKInAppBrowser::openInInAppBrowser(const orv::Url& url, const ORVInAppBrowserOptions& options) {
    auto& backend = context().uiBackend();
    // The removals complete before the page loads, so that it starts from the emptied store. Each open
    // counts its own removals: those of an earlier browser never hold up (or let go) this one's page.
    auto weak = std::weak_ptr(std::static_pointer_cast<ORVWKInAppBrowser>(shared_from_this()));
    auto batch = std::make_shared<int>(0);
    auto removal = [weak, batch](std::string what) {
        ++*batch;
        return [weak, batch, what = std::move(what)](orv::Result<void> removed) {
            if (!removed) {
                orv::log("Could not remove {}: {}", what, removed.error().message);
            } else if (what == "website data") {
                orv::log("Removed all WKWebView data");
            }
            auto plugin = weak.lock();
            if (--*batch == 0 && plugin && plugin->removals_ == batch) {
                plugin->removalsDone();
            }
        };
    };
    removals_ = batch;
    if (options.cleardata) {
        // The application's own pages keep their storage: only what other origins stored goes.
        std::vector<std::string> kept;
        if (auto engine = this->engine()) {
            if (auto appUrl = engine->URL(); appUrl && appUrl->hasAuthority()) {
                kept.push_back(appUrl->origin());
            }
        }
        backend.removeWebsiteData(kept, removal("website data"));
    }
    if (options.clearcache) {
        backend.removeCookies(false, removal("cookies"));
    }
    if (options.clearsessioncache) {
        backend.removeCookies(true, removal("session cookies"));
    }

    if (!inAppBrowserViewController) {
        const BrowserUserAgents agents = browserUserAgents();
        inAppBrowserViewController = ORVWKInAppBrowserViewController::initWithUserAgent(
            sharedContext(), agents.browser, agents.previous, options);
        inAppBrowserViewController->navigationDelegate = weak;
    }
    auto& browser = *inAppBrowserViewController;
    applyScreenOptions(browser, options);

    _beforeload = options.beforeload;
    _waitForBeforeload = !_beforeload.empty();
    if (*batch > 0) {
        navigationAfterRemovals_ = url;
    } else {
        browser.navigateTo(url);
    }
    if (!options.hidden) {
        showBrowser(true);
    }
}

void ORVWKInAppBrowser::removalsDone() {
    removals_.reset();
    auto url = std::exchange(navigationAfterRemovals_, std::nullopt);
    if (url && inAppBrowserViewController && !inAppBrowserViewController->isClosing()) {
        inAppBrowserViewController->navigateTo(*url);
    }
}

// ---- show, hide, close ----

void ORVWKInAppBrowser::dismissBrowser(ORVInAppBrowserScreen& screen) {
    if (inAppBrowserViewController.get() != &screen) {
        return;  // a browser that has already ended
    }
    auto& backend = context().uiBackend();
    if (navigationController_ && backend.isPresented(*navigationController_)) {
        // Its disappearance ends it (the screen calls browserExit).
        backend.dismissViewController(navigationController_, true);
        return;
    }
    // Not on screen (hidden, or not shown yet): nothing will disappear, so it ends now.
    browserExit();
}

void ORVWKInAppBrowser::browserExit() {
    pendingInjections_.clear();
    sendEvent(ORVCommandStatus_OK, orv::Json{{"type", "exit"}}, true);
    if (auto browser = std::exchange(inAppBrowserViewController, nullptr)) {
        browser->tearDownWebView();
        browser->navigationDelegate.reset();
    }
    // A container still on screen (the browser ended before it left) is taken off too.
    if (auto container = std::exchange(navigationController_, nullptr)) {
        context().uiBackend().dismissViewController(container, false);
    }
    navigationAfterRemovals_.reset();
    removals_.reset();
    decidedMethods_.clear();
    decidedTopLevel_.reset();
    if (_previousStatusBarStyle != -1) {
        context().uiBackend().setStatusBarStyle(static_cast<orv::StatusBarStyle>(_previousStatusBarStyle));
        _previousStatusBarStyle = -1;
    }
}

// ---- navigation ----

bool ORVWKInAppBrowser::decidePolicyForNavigationAction(orv::WebView& /*webView*/,
                                                        const orv::NavigationAction& action) {
    const orv::Url& url = action.request.url;
    if (action.mainFrame && !action.newWindow) {
        // Known to be the top-level document's: offered to the page before any request leaves.
        if (offerToBeforeload(url.absoluteString(), action.httpMethod)) {
            return false;
        }
        decidedTopLevel_ = url.absoluteString();
    }
    decidedMethods_.emplace_back(url.absoluteString(), action.httpMethod);
    if (decidedMethods_.size() > kDecidedMethodsKept) {
        decidedMethods_.pop_front();
    }
    reportBeforeloadPost(url.absoluteString());
    if (isAppStoreScheme(url.scheme())) {
        // A frame's navigation that nobody started launches nothing.
        if (action.mayOpenOtherApplication()) {
            openInSystem(url);
        }
        return false;
    }
    if (action.newWindow) {
        // The browser has one window: what asks for a new one loads in it.
        if (inAppBrowserViewController && inAppBrowserViewController->webView) {
            inAppBrowserViewController->webView->loadRequest(orv::UrlRequest(url));
        }
        return false;
    }
    return true;
}

void ORVWKInAppBrowser::didStartProvisionalNavigation(orv::WebView& webView) {
    orv::log("didStartProvisionalNavigation");
    const auto url = webView.provisionalURL();
    if (!url) {
        return;
    }
    std::string method = "GET";
    for (auto it = decidedMethods_.rbegin(); it != decidedMethods_.rend(); ++it) {
        if (it->first == url->absoluteString()) {
            method = it->second;
            break;
        }
    }
    if (std::exchange(decidedTopLevel_, std::nullopt) == url->absoluteString()) {
        reportLoadStart(url->absoluteString(), method);  // its decision already offered it
        return;
    }
    // A navigation the decision could not tell from a frame's (the page's script changed its
    // location): offered now that its load starts, and stopped if the page wants to decide it.
    if (announceTopLevelLoad(url->absoluteString(), method) && inAppBrowserViewController) {
        inAppBrowserViewController->cancelStartedLoad();
    }
}

namespace {

std::string shownUrl(orv::WebView& webView, const std::shared_ptr<ORVWKInAppBrowserViewController>& browser) {
    if (auto url = webView.url()) {
        return url->absoluteString();
    }
    if (browser && browser->currentURL) {
        return browser->currentURL->absoluteString();
    }
    return "";
}

}  // namespace

void ORVWKInAppBrowser::didFinishNavigation(orv::WebView& webView) {
    sendEvent(ORVCommandStatus_OK,
              orv::Json{{"type", "loadstop"}, {"url", shownUrl(webView, inAppBrowserViewController)}});
}

void ORVWKInAppBrowser::didFailNavigation(orv::WebView& webView, const std::string& error, int code) {
    sendEvent(ORVCommandStatus_ERROR, orv::Json{{"type", "loaderror"},
                                                {"url", shownUrl(webView, inAppBrowserViewController)},
                                                {"code", code},
                                                {"message", error}});
}

// ---- messages and injection ----

void ORVWKInAppBrowser::userContentControllerDidReceiveScriptMessage(const orv::ScriptMessage& message) {
    if (message.refusal) {
        orv::log("Ignored a message of the browsed page: {}", *message.refusal);
        return;
    }
    const orv::Json& body = message.body;
    if (body.is_object()) {
        // An answer to an inject command: only one still waiting for it, and only once.
        const auto id = body.find("id");
        if (id == body.end() || !id->is_string()) {
            return;
        }
        ORVPluginResult result = ORVPluginResult::resultWithStatus(ORVCommandStatus_JSON_EXCEPTION);
        if (const auto d = body.find("d"); d == body.end()) {
            result = injectAnswer(std::nullopt);
        } else if (d->is_string()) {
            result = injectAnswer(d->get<std::string>());
        }
        answerInjection(id->get<std::string>(), std::move(result));
        return;
    }
    if (body.is_string()) {
        receiveMessage(body.get<std::string>());
    }
}

bool ORVWKInAppBrowser::canInject() const {
    return inAppBrowserViewController && inAppBrowserViewController->webView;
}

void ORVWKInAppBrowser::injectDeferredObject(const std::string& source,
                                             const std::optional<std::string>& wrapper) {
    evaluateJavaScript(kBridgeInstaller);
    if (!wrapper) {
        evaluateJavaScript(source);
        return;
    }
    evaluateJavaScript(wrapSource(*wrapper, source));
}

void ORVWKInAppBrowser::evaluateJavaScript(const std::string& script) {
    if (!inAppBrowserViewController || !inAppBrowserViewController->webView) {
        return;
    }
    inAppBrowserViewController->webView->evaluateJavaScript(script, [script](orv::ScriptResult evaluated) {
        if (!evaluated) {
            orv::log("evaluateJavaScript error : {} : {}", orv::boundedForLog(evaluated.error().message),
                     orv::boundedForLog(script));
            return;
        }
        const std::optional<orv::Json>& result = *evaluated;
        if (result && !result->is_null() && !(result->is_string() && result->get<std::string>().empty())) {
            orv::log("{}", orv::jsonForLog(*result));
        }
    });
}

std::string ORVWKInAppBrowser::wrapperWithCallback(Injection injection, const std::string& id) const {
    const char* wrapper = injection == Injection::ScriptCode   ? kScriptCodeWithCallback
                          : injection == Injection::ScriptFile ? kScriptFileWithCallback
                          : injection == Injection::StyleCode  ? kStyleCodeWithCallback
                                                               : kStyleFileWithCallback;
    return replaceOnce(wrapper, "%ID", id);
}
