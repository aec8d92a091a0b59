/*
 * Runs the in-app browser on the UIWebView engine, where a browsed page answers by loading a
 * hidden frame with an address of a private scheme. openInInAppBrowser creates or reuses the
 * screen and navigates it; each load then passes shouldStartLoadWithRequest, which picks out the
 * bridge's loads and offers or reports the others. Injected scripts carry a callback id, and
 * receiveFrameBridgeLoad matches it with the waiting command once the load shows this browser's
 * token. browserExit ends it all: it sends the last event and releases the screen and its
 * container.
 */
#include "Plugins/orvanta-plugin-inappbrowser/ORVUIInAppBrowser.hpp"

#include <algorithm>

#include "Platform/Core/Encoding.hpp"
#include "Platform/Core/Log.hpp"
#include "Platform/Core/RunLoop.hpp"
#include "Platform/Core/Text.hpp"
#include "Platform/Ui/Backend.hpp"
#include "Plugins/orvanta-plugin-inappbrowser/ORVInAppBrowserNavigationController.hpp"
#include "Plugins/orvanta-plugin-inappbrowser/ORVUIInAppBrowserViewController.hpp"
#include "Plugins/orvanta-plugin-uiwebview-engine/ORVUIWebViewDelegate.hpp"

ORV_REGISTER_PLUGIN(ORVUIInAppBrowser)

namespace {

// The script constants below spell out the same scheme, so a change has to be made in both places.
constexpr std::string_view kFrameBridgeScheme = "lumo-iab";

}  // namespace

const char* const ORVUIInAppBrowser::kFrameBridge = "(function(d){%@%@})(document)";
// The frame is looked up by its id first, so running the installer again on the same page reuses
// it and adds no second one.
const char* const ORVUIInAppBrowser::kFrameBridgeHolder =
    "var e = _orvIframeBridge=d.getElementById('_orvIframeBridge'); if(!_orvIframeBridge) {e = "
    "_orvIframeBridge "
    "= d.createElement('iframe'); e.id='_orvIframeBridge'; e.style.display='none'; d.body.appendChild(e);}";
// Gives the page a postMessage function that turns a message into a load with the host "message",
// the name receiveFrameBridgeLoad looks for.
const char* const ORVUIInAppBrowser::kFrameBridgeMessenger =
    "window.webkit={messageHandlers:{orvanta_iab:{postMessage:function(message){_orvIframeBridge.src='lumo-"
    "iab://message/'+encodeURIComponent(message);}}}}";
// Redefines `src` on the bridge frame: each assignment creates a hidden frame of its own for the
// address, with the token as its query, and removes it after 1000 ms. The _orvLoads mark keeps a
// repeated installation from redefining it. It needs the bridge frame to exist and does nothing
// without it.
const char* const ORVUIInAppBrowser::kFrameBridgeLoads =
    "(function(d,e){if(!e||e._orvLoads){return;}e._orvLoads=true;Object.defineProperty(e,'src',{"
    "configurable:true,get:function(){return this.getAttribute('src')||'';},set:function(u){"
    "var f=d.createElement('iframe');f.style.display='none';f.src=u+'?%@';d.body.appendChild(f);"
    "setTimeout(function(){f.remove();},1000);}});})(document,window._orvIframeBridge)";
// Filled in two passes: withCallbackId puts the id at "%@" and turns "%%@" into "%@", where
// wrapSource then puts the quoted source. The result is wrapped in an array because injectAnswer
// accepts nothing else: the source 1+1 comes back as [2].
const char* const ORVUIInAppBrowser::kScriptCodeWithCallback =
    "_orvIframeBridge.src='lumo-iab://%@/'+encodeURIComponent(JSON.stringify([eval(%%@)]));";
// This wrapper and the two after it answer from onload with an address that has no path, which
// injectAnswer turns into OK with an empty array.
const char* const ORVUIInAppBrowser::kScriptFileWithCallback =
    "(function(d) { var c = d.createElement('script'); c.src = %%@; c.onload = function() { "
    "_orvIframeBridge.src='lumo-iab://%@'; }; d.body.appendChild(c); })(document)";
const char* const ORVUIInAppBrowser::kStyleCodeWithCallback =
    "(function(d) { var c = d.createElement('style'); c.innerHTML = %%@; c.onload = function() { "
    "_orvIframeBridge.src='lumo-iab://%@'; }; d.body.appendChild(c); })(document)";
const char* const ORVUIInAppBrowser::kStyleFileWithCallback =
    "(function(d) { var c = d.createElement('link'); c.rel='stylesheet'; c.type='text/css'; c.href = %%@; "
    "c.onload = function() { _orvIframeBridge.src='lumo-iab://%@'; }; d.body.appendChild(c); })(document)";

// Reads the wrapper once from left to right, so nothing inside the id is taken for a marker. With
// the id InAppBrowser.7, "%@ %%@" becomes "InAppBrowser.7 %@". Looking at c[1] stays within the
// string, as the last character is followed by the terminating zero.
std::string ORVUIInAppBrowser::withCallbackId(const char* wrapper, const std::string& id) {
    std::string out;
    for (const char* c = wrapper; *c != '\0'; ++c) {
        if (c[0] == '%' && c[1] == '%') {
            out += '%';
            ++c;
        } else if (c[0] == '%' && c[1] == '@') {
            out += id;
            ++c;
        } else {
            out += *c;
        }
    }
    return out;
}

// dropPendingOpen sends the exit event only when no browser is open; an open one is closed through
// its screen instead.
void ORVUIInAppBrowser::onReset() {
    dropPendingOpen();
    if (inAppBrowserViewController) {
        inAppBrowserViewController->close();
    }
}

void ORVUIInAppBrowser::dispose() {
    // Reset directly and not through dropPendingOpen, so no exit event is sent for an open that
    // was still waiting.
    pendingOpen_.reset();
    // The application goes: its browser leaves the screen at once.
    auto container = navigationController_;
    // The container was copied beforehand because closing can lead to browserExit, which empties
    // navigationController_; the dismissal below would then have nothing to act on.
    if (inAppBrowserViewController) {
        inAppBrowserViewController->close();
    }
    if (container) {
        context().uiBackend().dismissViewController(container, false);
    }
    ORVInAppBrowserVariant::dispose();
}

// ---- open ----

void ORVUIInAppBrowser::openInInAppBrowser(const orv::Url& url, const ORVInAppBrowserOptions& options) {
    auto& backend = context().uiBackend();
    // The platform's cookie store holds no cookies of files, so both removals take every cookie (of the
    // kind asked for). They are started before the browser loads.
    auto logFailure = [](const char* what) {
        return [what](orv::Result<void> removed) {
            if (!removed) {
                orv::log("Could not remove {}: {}", what, removed.error().message);
            }
        };
    };
    if (options.clearcache) {
        backend.removeCookies(false, logFailure("cookies"));
    }
    if (options.clearsessioncache) {
        backend.removeCookies(true, logFailure("session cookies"));
    }

    // An open while a browser exists reuses it: token, user agents and the options given at
    // creation stay as they were, and only what follows this block is applied anew.
    if (!inAppBrowserViewController) {
        // A new browser, a new secret of its frame bridge. Without one the bridge takes nothing.
        frameBridgeToken_ = orv::randomHexToken(16).value_or(std::string());
        if (frameBridgeToken_.empty()) {
            orv::log("The browser's frame bridge has no secret: its answers and messages are ignored");
        }
        const BrowserUserAgents agents = browserUserAgents();
        inAppBrowserViewController = ORVUIInAppBrowserViewController::initWithUserAgent(
            sharedContext(), agents.browser, agents.previous, options);
        inAppBrowserViewController->browserDelegate =
            std::static_pointer_cast<ORVUIInAppBrowser>(shared_from_this());
    }
    auto& browser = *inAppBrowserViewController;
    applyScreenOptions(browser, options);

    // The beforeload state has to be in place before navigateTo, whose load is judged by it. With
    // beforeload "yes" even this first URL is therefore offered to the page before it loads.
    _beforeload = options.beforeload;
    _waitForBeforeload = !_beforeload.empty();
    announced_.reset();
    browser.navigateTo(url);
    // A hidden browser loads its page all the same and waits for the show command.
    if (!options.hidden) {
        showBrowser(true);
    }
}

// ---- show, hide, close ----

std::shared_ptr<ORVInAppBrowserScreen> ORVUIInAppBrowser::browserScreen() const {
    return inAppBrowserViewController;
}

// The order matters: forgotten injections can no longer be answered, the exit event goes out while
// its callback still exists, and then the screen is let go, after which browserScreen is null and
// commands see a closed browser.
void ORVUIInAppBrowser::browserExit() {
    pendingInjections_.clear();
    announced_.reset();
    sendEvent(ORVCommandStatus_OK, orv::Json{{"type", "exit"}}, true);
    if (auto browser = std::exchange(inAppBrowserViewController, nullptr)) {
        browser->browserDelegate.reset();
    }
    // The screen leaves after the exit; the container keeps it until it is gone.
    if (auto container = std::exchange(navigationController_, nullptr)) {
        // Captures the context and the container but not the plugin, so the screen is taken down
        // even if the plugin is gone by then. The check covers a container that has already left,
        // for instance when dispose dismissed it.
        orv::MainLoop::post([container, context = sharedContext()] {
            auto& backend = context->uiBackend();
            if (backend.isPresented(*container)) {
                backend.dismissViewController(container, true);
            }
        });
    }
    if (_previousStatusBarStyle != -1) {
        context().uiBackend().setStatusBarStyle(static_cast<orv::StatusBarStyle>(_previousStatusBarStyle));
        _previousStatusBarStyle = -1;
    }
}

// ---- loads ----

bool ORVUIInAppBrowser::shouldStartLoadWithRequest(const orv::NavigationAction& action) {
    const orv::Url& url = action.request.url;
    if (url.scheme() == kFrameBridgeScheme) {
        // The browsed page's answers and messages: taken here, never loaded.
        receiveFrameBridgeLoad(url);
        return false;
    }
    const bool topLevel = ORVUIWebViewDelegate::isTopLevel(action);
    if (topLevel && announceTopLevelLoad(url.absoluteString(), action.httpMethod)) {
        return false;  // the page decides (loadAfterBeforeload)
    }
    reportBeforeloadPost(url.absoluteString());
    if (isAppStoreScheme(url.scheme())) {
        if (inAppBrowserViewController && inAppBrowserViewController->webView) {
            inAppBrowserViewController->webView->stopLoading();
        }
        // The browser refuses a store link in either case; this only decides whether the system
        // gets it.
        if (action.mayOpenOtherApplication()) {
            openInSystem(url);
        }
        return false;
    }
    if (topLevel) {
        // Remembered only for a load that goes ahead, so that webViewDidStartLoad does not
        // announce it a second time.
        announced_ = url.absoluteString();
    }
    return true;
}

void ORVUIInAppBrowser::receiveFrameBridgeLoad(const orv::Url& url) {
    const std::string& address = url.absoluteString();
    // Logged without the secret.
    const std::string shown = address.substr(0, address.find('?'));
    if (frameBridgeToken_.empty() || url.query() != frameBridgeToken_) {
        // Not a load of the bridge frame that the installer asked for: a frame's own.
        orv::log("Ignored a frame load of the browsed page: {}", orv::boundedForLog(shown));
        return;
    }
    // The host is read in lower case: it names the waiting command whatever the case it was written in.
    const std::string& host = url.host();
    std::string_view path = url.path();
    if (path.starts_with('/')) {
        path.remove_prefix(1);
    }
    std::optional<std::string> text;
    if (!path.empty()) {
        text = orv::percentDecodeLeniently(path);
    }
    // Cannot be mistaken for a command, since the waiting ids all begin with "InAppBrowser".
    if (host == "message") {
        if (text) {
            receiveMessage(*text);
        }
        return;
    }
    const auto pending = std::find_if(pendingInjections_.begin(), pendingInjections_.end(),
                                      [&](const std::string& id) { return orv::asciiLowercase(id) == host; });
    if (pending == pendingInjections_.end()) {
        orv::log("Ignored a frame load of the browsed page: {}", orv::boundedForLog(shown));
        return;
    }
    // Copied because answerInjection erases the entry from the set and still uses the id
    // afterwards; a reference into the set would no longer be valid.
    const std::string id = *pending;
    answerInjection(id, injectAnswer(text));
}

void ORVUIInAppBrowser::webViewDidStartLoad() {
    const auto url = inAppBrowserViewController ? inAppBrowserViewController->currentURL : std::nullopt;
    const bool wasAnnounced = announced_ && url && *announced_ == url->absoluteString();
    // Cleared whether or not it matched, so one decision excuses one start: a later load of the
    // same URL is compared afresh.
    announced_.reset();
    if (wasAnnounced || !url) {
        return;
    }
    // A top-level load the decision could not tell from a frame's (a link the user followed): it is
    // announced now, and stopped if the page wants to decide it.
    if (announceTopLevelLoad(url->absoluteString(), "GET")) {
        inAppBrowserViewController->cancelStartedLoad();
    }
}

void ORVUIInAppBrowser::webViewDidFinishLoad() {
    const auto url = inAppBrowserViewController ? inAppBrowserViewController->currentURL : std::nullopt;
    sendEvent(ORVCommandStatus_OK,
              orv::Json{{"type", "loadstop"}, {"url", url ? url->absoluteString() : std::string()}});
}

// Sent with the error status, but the callback is kept: the browser stays open and further events
// may follow.
void ORVUIInAppBrowser::didFailLoadWithError(std::int64_t code, const std::string& description) {
    const auto url = inAppBrowserViewController ? inAppBrowserViewController->currentURL : std::nullopt;
    sendEvent(ORVCommandStatus_ERROR, orv::Json{{"type", "loaderror"},
                                                {"url", url ? url->absoluteString() : std::string()},
                                                {"code", code},
                                                {"message", description}});
}

// ---- injection ----

bool ORVUIInAppBrowser::canInject() const {
    return inAppBrowserViewController && inAppBrowserViewController->webView;
}

void ORVUIInAppBrowser::injectDeferredObject(const std::string& source,
                                             const std::optional<std::string>& wrapper) {
    // The installer's two places take the frame holder, then the messenger.
    std::string bridge = kFrameBridge;
    const auto first = bridge.find("%@");
    bridge.replace(first, 2, kFrameBridgeHolder);
    // The search starts behind the inserted holder, so the second marker found is the installer's
    // own.
    bridge.replace(bridge.find("%@", first + std::string_view(kFrameBridgeHolder).size()), 2,
                   kFrameBridgeMessenger);
    // Repeated for each injection because a page loaded since the last one has no bridge. The
    // order is fixed: the frame must exist before its `src` is redefined, and both must be done
    // before the source runs and answers through it.
    evaluateJavaScript(bridge);
    evaluateJavaScript(frameBridgeLoads(frameBridgeToken_));
    evaluateJavaScript(wrapper ? wrapSource(*wrapper, source) : source);
}

std::string ORVUIInAppBrowser::frameBridgeLoads(const std::string& token) {
    return withCallbackId(kFrameBridgeLoads, token);
}

void ORVUIInAppBrowser::evaluateJavaScript(const std::string& script) {
    if (canInject()) {
        // The evaluation's own result is not used; answers come back through the bridge frame.
        inAppBrowserViewController->webView->evaluateJavaScript(script, {});
    }
}

// The id goes into the script unquoted and unescaped, which is why it has to come from
// injectCallbackId. The "%@" left in the result is the place for the source.
std::string ORVUIInAppBrowser::wrapperWithCallback(Injection injection, const std::string& id) const {
    const char* wrapper = injection == Injection::ScriptCode   ? kScriptCodeWithCallback
                          : injection == Injection::ScriptFile ? kScriptFileWithCallback
                          : injection == Injection::StyleCode  ? kStyleCodeWithCallback
                                                               : kStyleFileWithCallback;
    return withCallbackId(wrapper, id);
}
