/*
 * Decides whether a web view may load a URL, acting on the refused or diverted ones along the way.
 * The answer is settled in stages: plugin answers first, then the engine's default if no plugin
 * spoke, then a check for schemes that belong to the system. A refusal at an earlier stage returns
 * before the scheme check, so a refused tel link is never opened in another application.
 */
#include "OrvantaLib/Classes/Public/ORVWebViewEngineProtocol.hpp"

#include <array>
#include <string_view>
#include <vector>

#include "OrvantaLib/Classes/Public/ORVViewController.hpp"
#include "Platform/Core/Log.hpp"
#include "Platform/Core/NotificationCenter.hpp"
#include "Platform/Ui/Backend.hpp"

const char* const kORVWebViewEngineScriptMessageHandlers = "kORVWebViewEngineScriptMessageHandlers";
const char* const kORVWebViewEngineWKNavigationDelegate = "kORVWebViewEngineWKNavigationDelegate";
const char* const kORVWebViewEngineWKUIDelegate = "kORVWebViewEngineWKUIDelegate";
const char* const kORVWebViewEngineUIWebViewDelegate = "kORVWebViewEngineUIWebViewDelegate";
const char* const kORVWebViewEngineWebViewPreferences = "kORVWebViewEngineWebViewPreferences";

namespace {

// URL schemes handed to the system when a navigation to them is allowed: the web view cannot load them.
constexpr std::array<std::string_view, 5> kSystemSchemes{"tel", "mailto", "facetime", "sms", "maps"};

}  // namespace

bool ORVDecideNavigationWithPlugins(const ORVHostContext& context,
                                    const std::shared_ptr<ORVViewController>& host,
                                    const orv::NavigationAction& action, bool defaultAllowed) {
    const orv::Url& url = action.request.url;
    bool anyResponded = false;
    bool allowed = false;
    if (host) {
        // A copy: a plugin may create other plugins while it decides.
        std::vector<std::shared_ptr<ORVPlugin>> plugins;
        for (const auto& [name, plugin] : host->pluginObjects()) {
            // Each shared_ptr copy also keeps its plugin alive until the loop below ends, even if
            // the registry drops it meanwhile.
            plugins.push_back(plugin);
        }
        for (const auto& plugin : plugins) {
            const std::optional<bool> answer = plugin->shouldOverrideLoadWithNavigationAction(action);
            if (!answer) {
                continue;
            }
            // A plugin without an answer leaves both flags alone. Answers of none, true, false end
            // in a refusal, and plugins after the false are not asked.
            anyResponded = true;
            allowed = *answer;
            if (!allowed) {
                break;
            }
        }
    }
    if (!anyResponded) {
        allowed = defaultAllowed;
        if (!allowed) {
            // Posted only when the default refused; a plugin's own refusal returns false without a
            // notification.
            context.notificationCenter().post(ORVPluginHandleOpenURLNotification, url);
        }
    }
    if (!allowed) {
        return false;
    }
    for (const auto scheme : kSystemSchemes) {
        if (url.scheme() == scheme) {
            if (action.mayOpenOtherApplication()) {
                context.uiBackend().openURLInOtherApplication(url);
            } else {
                orv::log(
                    "ERROR External navigation rejected - a frame may open url='{}' only when the user "
                    "asks",
                    url.absoluteString());
            }
            return false;
        }
    }
    return true;
}
