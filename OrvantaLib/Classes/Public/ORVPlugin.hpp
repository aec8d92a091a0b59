#pragma once
// The base of every plugin (and of the web view engines). A page-callable action is a member taking
// one command; it is callable only once registered in the plugin's action table (ORV_ACTION).
//
// Wiring: whoever creates a plugin (the registry, the host for its engine, a test) gives it the host's
// context first (setContext), then initWithWebViewEngine, then wire() with the host and the command
// delegate, then pluginInitialize(). What a plugin needs of the process (bundle, data container,
// defaults, UI backend, notification centre, ...) it reads from context().
//
// Threads: main thread, except sendPluginResult and the accessors of the collaborators.
// Ownership: the registry owns its plugins; a plugin holds the host, the engine and the command
// delegate weakly, and its context strongly.

#include <concepts>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "OrvantaLib/Classes/Public/ORVCommandDelegate.hpp"
#include "OrvantaLib/Classes/Public/ORVHostContext.hpp"
#include "OrvantaLib/Classes/Public/ORVInvokedUrlCommand.hpp"
#include "OrvantaLib/Classes/Public/OrvantaPreferences.hpp"
#include "Platform/Core/NotificationCenter.hpp"

class ORVViewController;
class ORVWebViewEngineProtocol;
namespace orv {
class View;
class Bundle;
struct UrlRequest;
struct NavigationAction;
enum class NavigationType;
}  // namespace orv

extern const char* const ORVPageDidLoadNotification;
extern const char* const ORVPluginHandleOpenURLNotification;
extern const char* const ORVPluginHandleOpenURLWithAppSourceAndAnnotationNotification;
extern const char* const ORVPluginResetNotification;

class ORVPlugin : public std::enable_shared_from_this<ORVPlugin> {
  public:
    using Action = std::function<void(const ORVInvokedUrlCommand&)>;

    ORVPlugin() = default;
    virtual ~ORVPlugin();
    ORVPlugin(const ORVPlugin&) = delete;
    ORVPlugin& operator=(const ORVPlugin&) = delete;

    // The name the plugin's class is registered under (ORV_PLUGIN_CLASS).
    virtual std::string className() const = 0;

    // Gives the plugin the host's context. Called right after creation, before anything else.
    void setContext(std::shared_ptr<const ORVHostContext> context);
    // The context the plugin was given; an empty one (whose required parts throw) before that.
    const ORVHostContext& context() const { return context_ ? *context_ : ORVHostContext::empty(); }
    // The same, shared, for the objects a plugin makes that need it too; null before it was given.
    const std::shared_ptr<const ORVHostContext>& sharedContext() const { return context_; }

    // Subscribes to the application and bridge notifications of the context's notification centre,
    // then keeps the engine (weakly). Called by the registry right after creation, before the plugin
    // is wired.
    virtual void initWithWebViewEngine(const std::shared_ptr<ORVWebViewEngineProtocol>& engine);
    // Keeps the host and the command delegate (weakly). Called by the registry before
    // pluginInitialize(); either may be absent.
    void wire(std::weak_ptr<ORVViewController> host, std::weak_ptr<ORVCommandDelegate> commandDelegate);
    // Called once the plugin is wired (host, command delegate) and stored.
    virtual void pluginInitialize() {}
    // Called when the host goes away: drops the host and the command delegate.
    virtual void dispose();

    virtual void onAppTerminate() {}
    virtual void onMemoryWarning() {}
    // A new page starts loading in this plugin's web view.
    virtual void onReset() {}
    // The application was asked to open a URL (the notification's object is an orv::Url).
    virtual void handleOpenURL(const orv::Notification& notification);
    // The same with the source application and annotation (object: a Json dictionary
    // {"url", "sourceApplication", "annotation"}).
    virtual void handleOpenURLWithApplicationSourceAndAnnotation(const orv::Notification& notification);
    // Navigation decisions: the engine offers every navigation of its web view to each plugin before it
    // loads. A plugin that takes part answers whether the web view may load the request (false cancels
    // the navigation and no later plugin is asked); absent, the default, means it does not decide.
    virtual std::optional<bool> shouldOverrideLoadWithRequest(const orv::UrlRequest& request,
                                                              orv::NavigationType navigationType);
    // The question the engine asks: the same decision with what the web view knows of who started the
    // navigation and from which frame. By default the request and its type decide
    // (shouldOverrideLoadWithRequest); a plugin that hands URLs to other applications looks further.
    virtual std::optional<bool> shouldOverrideLoadWithNavigationAction(const orv::NavigationAction& action);

    // Collaborators, held weakly: each is null when it was not given or is gone. Any thread.
    std::shared_ptr<ORVViewController> host() const { return host_.lock(); }
    std::shared_ptr<ORVWebViewEngineProtocol> engine() const { return engine_.lock(); }
    std::shared_ptr<ORVCommandDelegate> commandDelegate() const { return commandDelegate_.lock(); }
    // The host's root view once it has loaded (what a plugin lays out or finds the window by); null
    // before that or without a host. Main thread.
    std::shared_ptr<orv::View> loadedHostView() const;

    bool hasPendingOperation = false;

    // The engine's view, or null when there is no engine.
    std::shared_ptr<orv::View> webView() const;

    // The localized string for `key` from the plugin's resource folder "<Class>.bundle".
    std::optional<std::string> pluginLocalizedString(const std::string& key) const;
    // The path of the image "<Class>.bundle/<name>" in the application bundle (".png" is tried when
    // the name has no extension), or absent.
    std::optional<std::filesystem::path> pluginImageResource(const std::string& name) const;

    // The action table: only registered actions are callable from the page.
    bool hasAction(const std::string& name) const { return actions_.contains(name); }
    void invokeAction(const std::string& name, const ORVInvokedUrlCommand& command) const;

    // Sends a result through the command delegate, when there still is one. Any thread.
    void sendPluginResult(const ORVPluginResult& result, const std::optional<std::string>& callbackId) const;

  protected:
    void registerAction(std::string name, Action action) { actions_[std::move(name)] = std::move(action); }

  private:
    std::unordered_map<std::string, Action> actions_;
    std::shared_ptr<const ORVHostContext> context_;
    // The centre the plugin's observers were added to, so that they leave it with the plugin.
    std::shared_ptr<orv::NotificationCenter> observedCenter_;
    std::weak_ptr<ORVWebViewEngineProtocol> engine_;
    std::weak_ptr<ORVViewController> host_;
    std::weak_ptr<ORVCommandDelegate> commandDelegate_;
};

// Registers a member `void name(const ORVInvokedUrlCommand&)` as the page action "name".
#define ORV_ACTION(name) \
    registerAction(#name, [this](const ORVInvokedUrlCommand& command) { this->name(command); })

// Inside a plugin class: names the class for the registry.
#define ORV_PLUGIN_CLASS(Class)                       \
  public:                                             \
    static constexpr const char* kClassName = #Class; \
    std::string className() const override {          \
        return kClassName;                            \
    }

// Plugin classes register a factory under their class name so that config.xml can name them.
//
// A class may also declare a check of the application's settings,
//     static std::optional<std::string> settingsError(const ORVSettings& settings);
// answering the message of a configuration error (absent when the settings suit it). The host runs
// the check of every plugin config.xml maps while it starts, before the page loads, and a message
// stops start-up; a plugin therefore never has to end a running application when it is first used.
class ORVPluginFactory {
  public:
    using Factory = std::function<std::shared_ptr<ORVPlugin>()>;
    using SettingsCheck = std::function<std::optional<std::string>(const ORVSettings& settings)>;
    static ORVPluginFactory& shared();
    bool registerClass(const std::string& className, Factory factory, SettingsCheck settingsCheck = nullptr);
    // A new, unwired instance of the class, or null when no class has that name.
    std::shared_ptr<ORVPlugin> create(const std::string& className) const;
    bool hasClass(const std::string& className) const;
    std::vector<std::string> classNames() const;
    // The configuration error the class's check finds in `settings`; absent when it finds none, when
    // the class has no check or when there is no such class.
    std::optional<std::string> settingsError(const std::string& className, const ORVSettings& settings) const;

    // The class's settings check, when it declares one.
    template <typename Class>
    static SettingsCheck settingsCheckOf() {
        if constexpr (requires(const ORVSettings& settings) {
                          {
                              Class::settingsError(settings)
                              } -> std::convertible_to<std::optional<std::string>>;
                      }) {
            return [](const ORVSettings& settings) { return Class::settingsError(settings); };
        } else {
            return nullptr;
        }
    }

    // Registrations held apart while a plugin library loads, so that its classes are registered only
    // once the library is accepted (see ORVPluginModules.hpp). Between beginStaging() and
    // takeStaged(), registerClass() records the registration here instead of making it.
    struct Registration {
        std::string className;
        Factory factory;
        SettingsCheck settingsCheck;
    };
    void beginStaging();
    // Ends staging and answers what was recorded since beginStaging(), in order.
    std::vector<Registration> takeStaged();

  private:
    std::unordered_map<std::string, Factory> factories_;
    std::unordered_map<std::string, SettingsCheck> settingsChecks_;
    bool staging_ = false;
    std::vector<Registration> staged_;
};

// In the plugin's source file: registers the class's factory (and its settings check) at load time.
#define ORV_REGISTER_PLUGIN(Class)                                                              \
    namespace {                                                                                 \
    [[maybe_unused]] const bool kRegistered_##Class = ORVPluginFactory::shared().registerClass( \
        #Class, [] { return std::static_pointer_cast<ORVPlugin>(std::make_shared<Class>()); },  \
        ORVPluginFactory::settingsCheckOf<Class>());                                            \
    }
