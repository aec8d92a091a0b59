#include "Plugins/orvanta-plugin-uiwebview-engine/ORVUIWebViewNavigationDelegate.hpp"

#include <array>
#include <string_view>
#include <vector>

#include "OrvantaLib/Classes/Public/ORVBridge.hpp"
#include "OrvantaLib/Classes/Public/ORVViewController.hpp"
#include "Platform/Core/Log.hpp"
#include "Platform/Core/NotificationCenter.hpp"
#include "Platform/Ui/Backend.hpp"
#include "Plugins/orvanta-plugin-uiwebview-engine/ORVUIWebViewEngine.hpp"

namespace {

// The page's signal that commands wait to be pulled.
constexpr std::string_view kBridgeScheme = "lumo";

void postWebViewNotification(const ORVUIWebViewEngine& engine, const char* name,
                             const std::shared_ptr<orv::View>& view) {
    engine.context().notificationCenter().post(name, view, static_cast<const void*>(view.get()));
}

}  // namespace

ORVUIWebViewNavigationDelegate::ORVUIWebViewNavigationDelegate(std::weak_ptr<ORVUIWebViewEngine> engine)
    : enginePlugin(std::move(engine)) {}

bool ORVUIWebViewNavigationDelegate::defaultResourcePolicyForURL(const orv::Url& url) {
    return url.isFileUrl();
}

bool ORVUIWebViewNavigationDelegate::shouldStartLoadWithRequest(const orv::NavigationAction& action) {
    const orv::Url& url = action.request.url;
    if (url.scheme() == kBridgeScheme) {
        fetchCommands();
        return false;
    }

    auto engine = enginePlugin.lock();
    auto host = engine ? engine->host() : nullptr;
    return ORVDecideNavigationWithPlugins(engine ? engine->context() : ORVHostContext::empty(),
                                          host ? host->pluginRegistry() : nullptr, action,
                                          defaultResourcePolicyForURL(url));
}

void ORVUIWebViewNavigationDelegate::fetchCommands() {
    auto engine = enginePlugin.lock();
    auto bridge = engine ? engine->bridge() : nullptr;
    if (!bridge) {
        return;
    }
    // Only the application's own page may drive the plugins: a remote page that the allow-list lets in
    // must not reach them by navigating a frame to "lumo:". The page checked is the document that answers
    // the pull, as it answers: the web view's URL already names the page being loaded while the page it
    // replaces is still shown (a remote page that goes back to the application's page, for one).
    std::weak_ptr<ORVUIWebViewEngine> weakEngine = engine;
    bridge->fetchCommandsFromPage([weakEngine](const orv::Url& document) {
        auto engine = weakEngine.lock();
        if (!engine) {
            return false;
        }
        if (!engine->isOwnContent(document)) {
            orv::log(
                "ORVUIWebViewEngine: ignored a command signal: the page {} is not the application's own "
                "content",
                orv::boundedForLog(document.absoluteString()));
            return false;
        }
        return true;
    });
}

void ORVUIWebViewNavigationDelegate::webViewDidStartLoad() {
    auto engine = enginePlugin.lock();
    if (!engine) {
        return;
    }
    orv::log("Resetting plugins due to page load.");
    // A new document replaces the page: it has no bridge until it has loaded.
    if (auto bridge = engine->bridge()) {
        bridge->pageReplaced();
    }
    postWebViewNotification(*engine, ORVPluginResetNotification, engine->engineWebView());
}

void ORVUIWebViewNavigationDelegate::webViewDidFinishLoad() {
    auto engine = enginePlugin.lock();
    if (!engine) {
        return;
    }
    auto shown = engine->URL();
    orv::log("Finished load of: {}", shown ? shown->absoluteString() : std::string("(null)"));
    if (auto host = engine->host()) {
        host->releaseUserAgentLock();
    }
    // The page's scripts have run: its bridge, when it has one, is there. A page that is not the
    // application's own gets none of the shell's scripts, whose answers would run as its commands.
    if (auto bridge = engine->bridge()) {
        bridge->setPageHasBridge(shown && engine->isOwnContent(*shown));
    }
    postWebViewNotification(*engine, ORVPageDidLoadNotification, engine->engineWebView());
}

void ORVUIWebViewNavigationDelegate::didFailLoadWithError(const ORVLoadError& error) {
    auto engine = enginePlugin.lock();
    auto host = engine ? engine->host() : nullptr;
    if (!host) {
        return;
    }
    host->releaseUserAgentLock();
    const std::string message = "Failed to load webpage with error: " + error.localizedDescription;
    orv::log("{}", message);
    auto errorUrl = host->errorURL();
    if (!errorUrl) {
        return;
    }
    // The message is one query value: "&", "=" and "+" are encoded with everything else outside the
    // unreserved characters.
    auto url = orv::Url::resolve(*errorUrl, "?error=" + orv::percentEncode(message));
    if (!url) {
        return;
    }
    orv::log("{}", url->absoluteString());
    // A cancelled load was given up for another one, and a navigation the tracker reports as never
    // started was replaced by the one allowed after it: the error page must not replace that page.
    if (error.cancelled() || error.domain == kORVUIWebViewDelegateErrorDomain) {
        return;
    }
    engine->loadRequest(orv::UrlRequest{*url});
}
