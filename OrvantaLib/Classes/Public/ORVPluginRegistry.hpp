#pragma once
// The plugins of one host: the service map of config.xml (lower-cased service name -> plugin class),
// the one instance of each plugin class, created from the class factories on first use, and the
// wiring of every instance to the host's context, the host, the command delegate and the web view
// engine.
//
// Threads: main thread only (plugins are created, wired and initialised where their actions run).
// Ownership: the host owns the registry; the command queue and the command delegate hold it weakly.
// The registry owns the plugin instances and the host's web view engine; it holds the host and the
// command delegate weakly, as the plugins do, and shares the host's context with them.

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "OrvantaLib/Classes/Public/ORVHostContext.hpp"
#include "OrvantaLib/Classes/Public/OrvantaPreferences.hpp"

class ORVCommandDelegate;
class ORVPlugin;
class ORVViewController;
class ORVWebViewEngineProtocol;
namespace orv {
struct NavigationAction;
}

class ORVPluginRegistry {
  public:
    using PluginsMap = std::map<std::string, std::string>;                    // lower-cased service -> class
    using PluginObjects = std::map<std::string, std::shared_ptr<ORVPlugin>>;  // class -> instance

    // What every plugin created or registered here is wired to: the context its classes come from and
    // that it is given (not null), the host and the command delegate (either may be absent).
    ORVPluginRegistry(std::shared_ptr<const ORVHostContext> context, std::weak_ptr<ORVViewController> host,
                      std::weak_ptr<ORVCommandDelegate> commandDelegate);

    const std::shared_ptr<const ORVHostContext>& context() const { return context_; }

    void setCommandDelegate(std::weak_ptr<ORVCommandDelegate> commandDelegate);
    // The command delegate the plugins are wired to; null when it is gone.
    std::shared_ptr<ORVCommandDelegate> commandDelegate() const { return commandDelegate_.lock(); }

    // The engine that shows the page: plugins created here are given it, and the command queue and
    // delegate evaluate their scripts with it. Null until the host has created one.
    std::shared_ptr<ORVWebViewEngineProtocol> webViewEngine() const { return webViewEngine_; }
    void setWebViewEngine(std::shared_ptr<ORVWebViewEngineProtocol> engine);

    // Takes the service map of a newly read configuration and forgets every instance (without
    // disposing of it).
    void reset(PluginsMap pluginsMap);
    bool hasService(const std::string& pluginName) const;
    const PluginsMap& pluginsMap() const { return pluginsMap_; }
    const PluginObjects& pluginObjects() const { return pluginObjects_; }
    // The instance of a plugin class, or null when none was created or registered.
    std::shared_ptr<ORVPlugin> pluginObject(const std::string& className) const;

    // The plugin for a service name (any case): the class's one instance, created, wired and
    // initialised on first use. Null, after a log line at each use, when the class does not exist.
    std::shared_ptr<ORVPlugin> getCommandInstance(const std::string& pluginName);
    // Wires and initialises `plugin`, stored as the instance of `className`. A plugin that has no
    // context yet is given the registry's.
    void registerPluginWithClassName(const std::shared_ptr<ORVPlugin>& plugin, const std::string& className);
    // Wires and initialises `plugin`, stored as the instance of its class and reachable as the
    // service `pluginName`.
    void registerPluginWithPluginName(const std::shared_ptr<ORVPlugin>& plugin,
                                      const std::string& pluginName);

    // The first configuration error that the settings check of a mapped plugin class finds in
    // `settings` (see ORVPluginFactory), in the order of the service names; absent when none does.
    std::optional<std::string> settingsError(const ORVSettings& settings) const;

    // Lets every instance drop its host and command delegate (the host goes away).
    void disposePlugins();
    // Forgets every instance.
    void clearPlugins() { pluginObjects_.clear(); }

  private:
    // Gives `plugin` the host and the command delegate (and the context when it has none) and stores
    // it as the instance of `className`.
    void wire(const std::shared_ptr<ORVPlugin>& plugin, const std::string& className);
    // Calls pluginInitialize(); when it throws, forgets the instance and lets the exception through.
    void initialize(const std::shared_ptr<ORVPlugin>& plugin, const std::string& className);

    std::shared_ptr<const ORVHostContext> context_;
    std::weak_ptr<ORVViewController> host_;
    std::weak_ptr<ORVCommandDelegate> commandDelegate_;
    std::shared_ptr<ORVWebViewEngineProtocol> webViewEngine_;
    PluginsMap pluginsMap_;
    PluginObjects pluginObjects_;
};

// The engines' shared decision of a navigation: the registry's plugins that answer decide (the first
// refusal ends the consultation, the last answer holds). When none answers, `defaultAllowed` (the
// engine's default resource policy for the URL) decides, and a refused URL is offered to the open-URL
// handlers (ORVPluginHandleOpenURLNotification). An allowed URL of a scheme the web view cannot load
// (tel, mailto, facetime, sms, maps) is handed to the desktop when the user asked for it, and never
// loaded. Answers whether the web view may load it. Notifications and the desktop are those of `context`.
// Main thread.
bool ORVDecideNavigationWithPlugins(const ORVHostContext& context,
                                    const std::shared_ptr<ORVPluginRegistry>& registry,
                                    const orv::NavigationAction& action, bool defaultAllowed);
