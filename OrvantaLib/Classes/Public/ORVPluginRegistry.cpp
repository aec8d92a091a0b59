/*
 * Turns service names into live plugin instances and lets those instances decide navigations. A
 * lookup goes from the lower-cased service name to a class name in pluginsMap_, then from the
 * class name to an instance in pluginObjects_, so two services mapped to one class share one
 * instance. Creation on demand and registration from outside both store the instance first and
 * call pluginInitialize() afterwards. A service can be found once reset() has supplied the map or
 * a plugin was registered under its service name.
 */
#include "OrvantaLib/Classes/Public/ORVPluginRegistry.hpp"

#include <fmt/format.h>

#include <array>
#include <string_view>
#include <vector>

#include "OrvantaLib/Classes/Public/ORVPlugin.hpp"
#include "OrvantaLib/Classes/Public/ORVWebViewEngineProtocol.hpp"
#include "OrvantaLib/Classes/Public/OrvantaPreferences.hpp"
#include "Platform/Core/Bundle.hpp"
#include "Platform/Core/Log.hpp"
#include "Platform/Core/NotificationCenter.hpp"
#include "Platform/Ui/Backend.hpp"
#include "Platform/Ui/WebView.hpp"

namespace {

// URL schemes handed to the system when a navigation to them is allowed: the web view cannot load them.
constexpr std::array<std::string_view, 5> kSystemSchemes{"tel", "mailto", "facetime", "sms", "maps"};

}  // namespace

ORVPluginRegistry::ORVPluginRegistry(std::shared_ptr<const ORVHostContext> context,
                                     std::weak_ptr<ORVViewController> host,
                                     std::weak_ptr<ORVCommandDelegate> commandDelegate)
    : context_(std::move(context)), host_(std::move(host)), commandDelegate_(std::move(commandDelegate)) {
    // A null context is replaced by a default one, so later dereferences of context_ need no
    // check.
    if (!context_) {
        context_ = std::make_shared<const ORVHostContext>();
    }
}

void ORVPluginRegistry::setCommandDelegate(std::weak_ptr<ORVCommandDelegate> commandDelegate) {
    // Instances wired earlier are not touched: wire() hands on the delegate held at the moment it
    // runs.
    commandDelegate_ = std::move(commandDelegate);
}

void ORVPluginRegistry::setWebViewEngine(std::shared_ptr<ORVWebViewEngineProtocol> engine) {
    webViewEngine_ = std::move(engine);
}

void ORVPluginRegistry::reset(PluginsMap pluginsMap) {
    // Keys are stored as given, while lookups lower-case the name they search for, so a key "Echo"
    // would not be found by any spelling.
    pluginsMap_ = std::move(pluginsMap);
    pluginObjects_.clear();
}

bool ORVPluginRegistry::hasService(const std::string& pluginName) const {
    return pluginsMap_.contains(orvLowercase(pluginName));
}

std::shared_ptr<ORVPlugin> ORVPluginRegistry::pluginObject(const std::string& className) const {
    auto found = pluginObjects_.find(className);
    return found == pluginObjects_.end() ? nullptr : found->second;
}

std::shared_ptr<ORVPlugin> ORVPluginRegistry::getCommandInstance(const std::string& pluginName) {
    auto mapped = pluginsMap_.find(orvLowercase(pluginName));
    if (mapped == pluginsMap_.end()) {
        return nullptr;
    }
    // A copy, because plugin code runs before the last use of the name, and a reference into
    // pluginsMap_ would not survive a reset() in between.
    const std::string className = mapped->second;
    if (auto existing = pluginObject(className)) {
        return existing;
    }
    auto& factory = context_->pluginFactory();
    auto plugin = factory.create(className);
    if (!plugin) {
        const auto& bundle = context_->bundle();
        // The plain class name is tried first, then the name qualified by the executable: with
        // executable "Demo" and class "Echo" the second try is "Demo.Echo". The instance is stored
        // under "Echo" either way, so the next lookup finds it.
        if (auto executable =
                bundle ? bundle->stringForInfoDictionaryKey("CFBundleExecutable") : std::nullopt) {
            plugin = factory.create(fmt::format("{}.{}", *executable, className));
        }
    }
    if (!plugin) {
        orv::log("ORVPlugin class {} (pluginName: {}) does not exist.", className, pluginName);
        return nullptr;
    }
    // Context and engine come before registration, because registration ends in
    // pluginInitialize(), which may already use them.
    plugin->setContext(context_);
    plugin->initWithWebViewEngine(webViewEngine_);
    registerPluginWithClassName(plugin, className);
    return plugin;
}

std::optional<std::string> ORVPluginRegistry::settingsError(const ORVSettings& settings) const {
    for (const auto& [service, className] : pluginsMap_) {
        if (auto problem = context_->pluginFactory().settingsError(className, settings)) {
            return problem;
        }
    }
    return std::nullopt;
}

void ORVPluginRegistry::wire(const std::shared_ptr<ORVPlugin>& plugin, const std::string& className) {
    if (!plugin->sharedContext()) {
        plugin->setContext(context_);
    }
    plugin->wire(host_, commandDelegate_);
    // Stored before pluginInitialize() runs, so a lookup of this class during initialisation finds
    // this instance instead of creating a second one. An earlier instance under the same class
    // name is replaced without dispose().
    pluginObjects_[className] = plugin;
}

void ORVPluginRegistry::registerPluginWithClassName(const std::shared_ptr<ORVPlugin>& plugin,
                                                    const std::string& className) {
    wire(plugin, className);
    initialize(plugin, className);
}

void ORVPluginRegistry::registerPluginWithPluginName(const std::shared_ptr<ORVPlugin>& plugin,
                                                     const std::string& pluginName) {
    wire(plugin, plugin->className());
    pluginsMap_[orvLowercase(pluginName)] = plugin->className();
    initialize(plugin, plugin->className());
}

void ORVPluginRegistry::initialize(const std::shared_ptr<ORVPlugin>& plugin, const std::string& className) {
    try {
        plugin->pluginInitialize();
    } catch (...) {
        // A plugin that failed to start is not kept half started.
        pluginObjects_.erase(className);
        // The caller sees the failure, and since the instance is gone, the next request for the
        // service tries to create it afresh.
        throw;
    }
}

void ORVPluginRegistry::disposePlugins() {
    // The instances stay in pluginObjects_ afterwards; clearPlugins() or reset() drops them.
    for (const auto& [name, plugin] : pluginObjects_) {
        plugin->dispose();
    }
}

bool ORVDecideNavigationWithPlugins(const ORVHostContext& context,
                                    const std::shared_ptr<ORVPluginRegistry>& registry,
                                    const orv::NavigationAction& action, bool defaultAllowed) {
    const orv::Url& url = action.request.url;
    bool anyResponded = false;
    bool allowed = false;
    if (registry) {
        // A copy: a plugin may create other plugins while it decides.
        std::vector<std::shared_ptr<ORVPlugin>> plugins;
        for (const auto& [name, plugin] : registry->pluginObjects()) {
            plugins.push_back(plugin);
        }
        for (const auto& plugin : plugins) {
            const std::optional<bool> answer = plugin->shouldOverrideLoadWithNavigationAction(action);
            if (!answer) {
                continue;
            }
            anyResponded = true;
            // With the answers none, true, false, true the result is a refusal and the fourth
            // plugin is not asked. With true, none the navigation is allowed even if
            // defaultAllowed is false.
            allowed = *answer;
            if (!allowed) {
                break;
            }
        }
    }
    if (!anyResponded) {
        allowed = defaultAllowed;
        if (!allowed) {
            // Posted only when no plugin answered; a plugin's own refusal ends without this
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
