/*
 * Holds the shared behaviour of plugins and the factory that creates them by class name. A plugin
 * reaches its host, engine and delegate through weak references; page calls come in through its
 * action table and results leave through the delegate. Notifications arrive through observers that
 * initWithWebViewEngine adds to the context's centre, so the context must be set before it. The
 * factory files registrations at once or, while staging, keeps them in a list for its caller.
 */
#include "OrvantaLib/Classes/Public/ORVPlugin.hpp"

#include <algorithm>
#include <utility>

#include "OrvantaLib/Classes/Public/ORVViewController.hpp"
#include "OrvantaLib/Classes/Public/ORVWebViewEngineProtocol.hpp"
#include "Platform/Core/Bundle.hpp"
#include "Platform/Core/Log.hpp"
#include "Platform/Core/Notifications.hpp"
#include "Platform/Ui/WebView.hpp"

const char* const ORVPageDidLoadNotification = "ORVPageDidLoadNotification";
const char* const ORVPluginHandleOpenURLNotification = "ORVPluginHandleOpenURLNotification";
const char* const ORVPluginHandleOpenURLWithAppSourceAndAnnotationNotification =
    "ORVPluginHandleOpenURLWithAppSourceAndAnnotationNotification";
const char* const ORVPluginResetNotification = "ORVPluginResetNotification";

ORVPlugin::~ORVPlugin() {
    // The weak reference no longer locks at this point, so the observers are removed by address.
    // The centre is the one they were added to, even if the context has been replaced since.
    if (observedCenter_) {
        observedCenter_->removeObserver(this);
    }
}

// Does not move existing observers: they stay with the earlier centre until
// initWithWebViewEngine() runs again.
void ORVPlugin::setContext(std::shared_ptr<const ORVHostContext> context) {
    context_ = std::move(context);
}

void ORVPlugin::wire(std::weak_ptr<ORVViewController> host,
                     std::weak_ptr<ORVCommandDelegate> commandDelegate) {
    host_ = std::move(host);
    commandDelegate_ = std::move(commandDelegate);
}

std::shared_ptr<orv::View> ORVPlugin::loadedHostView() const {
    auto host = host_.lock();
    return host && host->isViewLoaded() ? host->view() : nullptr;
}

void ORVPlugin::initWithWebViewEngine(const std::shared_ptr<ORVWebViewEngineProtocol>& engine) {
    // On a second call the earlier observers go first, or each notification would be handled
    // twice.
    if (observedCenter_) {
        observedCenter_->removeObserver(this);
    }
    observedCenter_ = context().sharedNotificationCenter();
    // Stored before the check for a centre, so that webView() works even when there is nothing to
    // subscribe to.
    engine_ = engine;
    if (!observedCenter_) {
        return;
    }
    auto& center = *observedCenter_;
    // The handlers hold the plugin weakly, so the centre does not keep it alive. This needs a
    // plugin already owned by a shared_ptr: inside a constructor the weak pointer would be empty
    // and no handler would do anything.
    std::weak_ptr<ORVPlugin> weak = weak_from_this();
    const std::weak_ptr<const void> owner = weak;
    // Calling through a member pointer still dispatches virtually, so a subclass's override runs.
    auto hook = [weak](void (ORVPlugin::*method)()) {
        return [weak, method](const orv::Notification&) {
            if (auto self = weak.lock()) {
                ((*self).*method)();
            }
        };
    };
    center.addObserver(owner, orv::kApplicationWillTerminateNotification, hook(&ORVPlugin::onAppTerminate));
    center.addObserver(owner, orv::kApplicationDidReceiveMemoryWarningNotification,
                       hook(&ORVPlugin::onMemoryWarning));
    center.addObserver(owner, ORVPluginHandleOpenURLNotification, [weak](const orv::Notification& n) {
        if (auto self = weak.lock())
            self->handleOpenURL(n);
    });
    center.addObserver(owner, ORVPluginHandleOpenURLWithAppSourceAndAnnotationNotification,
                       [weak](const orv::Notification& n) {
                           if (auto self = weak.lock())
                               self->handleOpenURLWithApplicationSourceAndAnnotation(n);
                       });
    // Resets concern only the engine's own view (every view when there is no engine yet).
    const void* sender = nullptr;
    // The address is read once and does not keep the view alive; if the engine gets another view,
    // this method must run again for resets to match. An engine without a view leaves the sender
    // null as well.
    if (engine) {
        sender = engine->engineWebView().get();
    }
    center.addObserver(owner, ORVPluginResetNotification, hook(&ORVPlugin::onReset), sender);
}

// The engine, the context and the observers stay, so notifications can still arrive until the
// plugin is destroyed. Results sent from here on are dropped.
void ORVPlugin::dispose() {
    host_.reset();
    commandDelegate_.reset();
}

void ORVPlugin::handleOpenURL(const orv::Notification& notification) {
    // The base only checks the payload; plugins that care override this.
    (void)notification.objectAs<orv::Url>();
}

void ORVPlugin::handleOpenURLWithApplicationSourceAndAnnotation(const orv::Notification& notification) {
    const orv::Json* info = notification.objectAs<orv::Json>();
    // value() throws on anything but an object, so other payloads end here.
    if (info == nullptr || !info->is_object()) {
        return;
    }
    (void)info->value("url", "");
    (void)info->value("sourceApplication", "");
}

std::optional<bool> ORVPlugin::shouldOverrideLoadWithRequest(const orv::UrlRequest& /*request*/,
                                                             orv::NavigationType /*navigationType*/) {
    return std::nullopt;
}

// An override of this method replaces the forwarding, so shouldOverrideLoadWithRequest() is then
// asked only if the override calls it.
std::optional<bool> ORVPlugin::shouldOverrideLoadWithNavigationAction(const orv::NavigationAction& action) {
    return shouldOverrideLoadWithRequest(action.request, action.type);
}

std::shared_ptr<orv::View> ORVPlugin::webView() const {
    if (auto engine = engine_.lock()) {
        return engine->engineWebView();
    }
    return nullptr;
}

std::optional<std::string> ORVPlugin::pluginLocalizedString(const std::string& key) const {
    const auto& main = context().bundle();
    if (!main) {
        return std::nullopt;
    }
    auto folder = main->pathForResource(className(), "bundle");
    if (!folder) {
        return std::nullopt;
    }
    // Made anew on each call; nothing is cached here.
    orv::Bundle resources(*folder, orv::Json::object());
    return resources.localizedString(key);
}

std::optional<std::filesystem::path> ORVPlugin::pluginImageResource(const std::string& name) const {
    const auto& main = context().bundle();
    if (!main) {
        return std::nullopt;
    }
    const std::string folder = className() + ".bundle";
    if (auto found = main->pathForResource(name, "", folder)) {
        return found;
    }
    // "icon" is looked up as it stands and then as "icon.png". "icon.v2" counts as having the
    // extension ".v2", so no ".png" is tried.
    if (std::filesystem::path(name).extension().empty()) {
        return main->pathForResource(name, "png", folder);
    }
    return std::nullopt;
}

// An unknown name is ignored without a sign to the caller; hasAction() tells beforehand. Handlers
// made by ORV_ACTION capture a plain `this`, so the caller must keep the plugin alive during the
// call.
void ORVPlugin::invokeAction(const std::string& name, const ORVInvokedUrlCommand& command) const {
    auto it = actions_.find(name);
    if (it != actions_.end()) {
        it->second(command);
    }
}

void ORVPlugin::sendPluginResult(const ORVPluginResult& result,
                                 const std::optional<std::string>& callbackId) const {
    if (auto delegate = commandDelegate_.lock()) {
        delegate->sendPluginResult(result, callbackId);
    }
}

ORVPluginFactory& ORVPluginFactory::shared() {
    // Being local, it exists before the first registration, whichever source file is initialised
    // first. It is never deleted, so it also outlasts static destruction.
    static auto* factory = new ORVPluginFactory();  // filled during static initialisation
    return *factory;
}

// Outside staging a later registration replaces an earlier one of the same name. The result is
// true in every case and does not tell whether that happened.
bool ORVPluginFactory::registerClass(const std::string& className, Factory factory,
                                     SettingsCheck settingsCheck) {
    if (staging_) {
        staged_.push_back({className, std::move(factory), std::move(settingsCheck)});
        return true;
    }
    factories_[className] = std::move(factory);
    if (settingsCheck) {
        settingsChecks_[className] = std::move(settingsCheck);
    } else {
        // Otherwise a class registered again without a check would be judged by its predecessor's.
        settingsChecks_.erase(className);
    }
    return true;
}

// Staging does not nest: a second call discards what the first has recorded.
void ORVPluginFactory::beginStaging() {
    staging_ = true;
    staged_.clear();
}

std::vector<ORVPluginFactory::Registration> ORVPluginFactory::takeStaged() {
    staging_ = false;
    return std::exchange(staged_, {});
}

std::optional<std::string> ORVPluginFactory::settingsError(const std::string& className,
                                                           const ORVSettings& settings) const {
    auto it = settingsChecks_.find(className);
    // registerClass() stores no empty check, so one that is found can be called.
    return it == settingsChecks_.end() ? std::nullopt : it->second(settings);
}

std::shared_ptr<ORVPlugin> ORVPluginFactory::create(const std::string& className) const {
    auto it = factories_.find(className);
    return it == factories_.end() ? nullptr : it->second();
}

bool ORVPluginFactory::hasClass(const std::string& className) const {
    return factories_.contains(className);
}

std::vector<std::string> ORVPluginFactory::classNames() const {
    std::vector<std::string> names;
    for (const auto& [name, factory] : factories_) {
        names.push_back(name);
    }
    // The map has no defined order; sorting makes the answer repeatable.
    std::sort(names.begin(), names.end());
    return names;
}
