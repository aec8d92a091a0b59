#include "OrvantaLib/Classes/Public/ORVPluginRegistry.hpp"

#include <fmt/format.h>

#include "OrvantaLib/Classes/Public/ORVPlugin.hpp"
#include "OrvantaLib/Classes/Public/ORVWebViewEngineProtocol.hpp"
#include "OrvantaLib/Classes/Public/OrvantaPreferences.hpp"
#include "Platform/Core/Bundle.hpp"
#include "Platform/Core/Log.hpp"

ORVPluginRegistry::ORVPluginRegistry(std::shared_ptr<const ORVHostContext> context,
                                     std::weak_ptr<ORVViewController> host,
                                     std::weak_ptr<ORVCommandDelegate> commandDelegate)
    : context_(std::move(context)), host_(std::move(host)), commandDelegate_(std::move(commandDelegate)) {
    if (!context_) {
        context_ = std::make_shared<const ORVHostContext>();
    }
}

void ORVPluginRegistry::setCommandDelegate(std::weak_ptr<ORVCommandDelegate> commandDelegate) {
    commandDelegate_ = std::move(commandDelegate);
}

void ORVPluginRegistry::setWebViewEngine(std::shared_ptr<ORVWebViewEngineProtocol> engine) {
    webViewEngine_ = std::move(engine);
}

void ORVPluginRegistry::reset(PluginsMap pluginsMap) {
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
    const std::string className = mapped->second;
    if (auto existing = pluginObject(className)) {
        return existing;
    }
    auto& factory = context_->pluginFactory();
    auto plugin = factory.create(className);
    if (!plugin) {
        const auto& bundle = context_->bundle();
        if (auto executable =
                bundle ? bundle->stringForInfoDictionaryKey("CFBundleExecutable") : std::nullopt) {
            plugin = factory.create(fmt::format("{}.{}", *executable, className));
        }
    }
    if (!plugin) {
        orv::log("ORVPlugin class {} (pluginName: {}) does not exist.", className, pluginName);
        return nullptr;
    }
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
        throw;
    }
}

void ORVPluginRegistry::disposePlugins() {
    for (const auto& [name, plugin] : pluginObjects_) {
        plugin->dispose();
    }
}
