#pragma once
// The screen that hosts the web application: owns the plugin registry (and through it the plugins and
// the engine), the command queue, the command delegate and the bridge (ORVBridge), whose transport and
// page port is the engine; loads the configuration; loads the start
// page; turns application and view events into notifications for plugins and document events for the
// page.
//
// The host is made with the context it hands to every plugin it wires (ORVHostContext: bundle, data
// container, defaults, UI backend, notification centre, ...); given none, it takes the process's.
//
// Threads: main thread only.
// Ownership: the application's window holds the host; plugins hold it weakly. The host, its registry
// and its plugins share the context. The queue and the
// delegate do not reach back into the host: they work with the registry (and the delegate with the
// host's facts, ORVCommandDelegateHost).

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "OrvantaLib/Classes/Public/ORVCommandDelegateImpl.hpp"
#include "OrvantaLib/Classes/Public/ORVHostContext.hpp"
#include "OrvantaLib/Classes/Public/ORVPluginRegistry.hpp"
#include "OrvantaLib/Classes/Public/OrvantaPreferences.hpp"
#include "Platform/Core/Url.hpp"
#include "Platform/Ui/Geometry.hpp"
#include "Platform/Ui/ViewController.hpp"

class ORVBridge;
class ORVCommandQueue;
class ORVPlugin;
class ORVWebViewEngineProtocol;

extern const char* const ORVViewWillAppearNotification;
extern const char* const ORVViewDidAppearNotification;
extern const char* const ORVViewWillDisappearNotification;
extern const char* const ORVViewDidDisappearNotification;
extern const char* const ORVViewWillLayoutSubviewsNotification;
extern const char* const ORVViewDidLayoutSubviewsNotification;
extern const char* const ORVViewWillTransitionToSizeNotification;

class ORVViewController : public orv::ViewController, public ORVCommandDelegateHost {
  public:
    // Creates a host of class T with `context` (the process's when null) and runs its one-time
    // initialisation.
    template <typename T = ORVViewController>
    static std::shared_ptr<T> create(std::shared_ptr<const ORVHostContext> context = nullptr) {
        auto host = std::make_shared<T>();
        host->setContext(std::move(context));
        host->initialize();
        return host;
    }

    ORVViewController() = default;
    ~ORVViewController() override;

    // One-time initialisation: registry, queue, delegate, observers, orientations, start-up log lines.
    void initialize();

    // What the host and its plugins work with. Set before initialize(); the process's when none is
    // set by then.
    const ORVHostContext& context() const { return context_ ? *context_ : ORVHostContext::empty(); }
    const std::shared_ptr<const ORVHostContext>& sharedContext() const { return context_; }
    void setContext(std::shared_ptr<const ORVHostContext> context);

    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewDidAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;
    void viewDidDisappear(bool animated) override;
    void viewWillLayoutSubviews() override;
    void viewDidLayoutSubviews() override;
    void viewWillTransitionToSize(const orv::Size& size) override;
    void didReceiveMemoryWarning() override;

    void loadSettings();
    std::optional<orv::Url> appUrl();
    std::optional<orv::Url> errorURL();
    std::shared_ptr<orv::View> newOrvantaViewWithFrame(const orv::Rect& frame);
    void createLumoView();
    static std::optional<orv::Color> colorFromColorString(const std::optional<std::string>& colorString);
    static std::vector<int> parseInterfaceOrientations(const orv::Json& orientations);
    bool supportsOrientation(int orientation) const;
    unsigned supportedInterfaceOrientations() const;
    // The host's own answer is yes; while the splash screen asks it not to, the answer is
    // enabledAutorotation().
    bool shouldAutorotate() const { return enabledAutorotation(); }
    bool shouldAutorotateDefaultValue() const { return true; }
    bool enabledAutorotation() const { return enabledAutorotation_.value_or(true); }
    void setEnabledAutorotation(bool enabled) { enabledAutorotation_ = enabled; }

    // The status bar as the plugins ask the host to have it (absent until one does): hidden or not,
    // and its style (StatusBarStyle's numbers). setNeedsStatusBarAppearanceUpdate() hands the host's
    // preferences to the platform's status bar.
    const std::optional<bool>& sb_hideStatusBar() const { return sb_hideStatusBar_; }
    void setSb_hideStatusBar(std::optional<bool> hide) { sb_hideStatusBar_ = hide; }
    const std::optional<int>& sb_statusBarStyle() const { return sb_statusBarStyle_; }
    void setSb_statusBarStyle(std::optional<int> style) { sb_statusBarStyle_ = style; }
    bool prefersStatusBarHidden() const { return sb_hideStatusBar_.value_or(false); }
    int preferredStatusBarStyle() const { return sb_statusBarStyle_.value_or(0); }
    void setNeedsStatusBarAppearanceUpdate();
    std::string userAgent() override;
    void setLockToken(std::int64_t token);
    static bool isUrlEmpty(const std::optional<orv::Url>& url);
    bool checkAndReinitViewUrl();
    std::optional<std::string> appURLScheme() const;

    // The registry (forwarded to pluginRegistry()).
    std::shared_ptr<ORVPlugin> getCommandInstance(const std::string& pluginName);
    void registerPluginWithClassName(const std::shared_ptr<ORVPlugin>& plugin, const std::string& className);
    void registerPluginWithPluginName(const std::shared_ptr<ORVPlugin>& plugin,
                                      const std::string& pluginName);

    // The web view, or null without an engine.
    std::shared_ptr<orv::View> webView() const;

    // The start-up fix-up of web storage locations, called with the host's context and the backup type
    // while the view loads. Set before the view loads.
    using WebStorageFixup = std::function<void(const ORVHostContext& context, const std::string& backupType)>;
    void setWebStorageFixup(WebStorageFixup fixup) { webStorageFixup_ = std::move(fixup); }

    // Collaborators, created by initialize() (the engine by the view's loading).
    std::shared_ptr<ORVWebViewEngineProtocol> webViewEngine() const;
    const std::shared_ptr<ORVCommandQueue>& commandQueue() const { return commandQueue_; }
    const std::shared_ptr<ORVCommandDelegateImpl>& commandDelegate() const { return commandDelegate_; }
    const std::shared_ptr<ORVPluginRegistry>& pluginRegistry() const { return registry_; }
    const std::shared_ptr<ORVBridge>& bridge() const { return bridge_; }
    const ORVPluginRegistry::PluginsMap& pluginsMap() const;
    const ORVPluginRegistry::PluginObjects& pluginObjects() const;

    // The preferences of config.xml (lower-cased names), read when the view loads.
    const ORVSettings& settings() const override { return settings_; }
    std::shared_ptr<orv::Bundle> bundle() const override { return context().bundle(); }
    void setSetting(orv::Json value, std::string_view key);
    const std::vector<std::string>& startupPluginNames() const { return startupPluginNames_; }

    // Where the configuration and the start page come from; set before the view loads.
    const std::optional<std::string>& configFile() const { return configFile_; }
    void setConfigFile(std::optional<std::string> configFile) { configFile_ = std::move(configFile); }
    const std::string& wwwFolderName() const override { return wwwFolderName_; }
    void setWwwFolderName(std::string folder) { wwwFolderName_ = std::move(folder); }
    const std::optional<std::string>& startPage() const { return startPage_; }
    void setStartPage(std::optional<std::string> page) { startPage_ = std::move(page); }
    // The user agent the host's own one is built on (before the preferences' addition).
    const std::optional<std::string>& baseUserAgent() const { return baseUserAgent_; }
    void setBaseUserAgent(std::optional<std::string> agent) { baseUserAgent_ = std::move(agent); }
    // A development server (`orvanta run --server-url`): the start page is its URL, and its origin alone,
    // besides the application's own, may navigate the web view and speak to the bridge. Set before the
    // view loads.
    void useDevelopmentServer(const orv::Url& url);
    const std::optional<std::string>& developmentServerOrigin() const { return developmentServerOrigin_; }
    const std::optional<orv::Url>& openURL() const { return openURL_; }
    void setOpenURL(std::optional<orv::Url> url) { openURL_ = std::move(url); }

    // The token of the user-agent lock while the host holds it, else 0.
    std::int64_t userAgentLockToken() const { return userAgentLockToken_; }
    void releaseUserAgentLock();
    const std::vector<int>& supportedOrientations() const { return supportedOrientations_; }
    bool initialized() const { return initialized_; }
    // How often a memory warning was passed on to the platform's own handling.
    int memoryWarningsPassedOn() const { return memoryWarningsPassedOn_; }

  private:
    void onAppWillResignActive();
    void onAppDidEnterBackground();
    void onAppWillEnterForeground();
    void onAppDidBecomeActive();
    void onAppWillTerminate();
    void loadAppUrl(const orv::Url& url);
    void lockGranted(std::int64_t token, const std::optional<orv::Url>& startUrl);
    void teardown();

    std::shared_ptr<const ORVHostContext> context_;
    WebStorageFixup webStorageFixup_;
    std::shared_ptr<ORVPluginRegistry> registry_;
    std::shared_ptr<ORVCommandQueue> commandQueue_;
    std::shared_ptr<ORVCommandDelegateImpl> commandDelegate_;
    std::shared_ptr<ORVBridge> bridge_;
    ORVSettings settings_ = orv::Json::object();
    std::vector<std::string> startupPluginNames_;
    std::optional<std::string> configFile_;
    std::string wwwFolderName_;
    std::optional<std::string> startPage_;
    std::optional<std::string> developmentServerOrigin_;
    std::optional<std::string> baseUserAgent_;
    std::int64_t userAgentLockToken_ = 0;
    std::vector<int> supportedOrientations_;
    std::optional<bool> enabledAutorotation_;
    std::optional<bool> sb_hideStatusBar_;
    std::optional<int> sb_statusBarStyle_;
    bool initialized_ = false;
    std::optional<orv::Url> openURL_;
    int memoryWarningsPassedOn_ = 0;
    std::optional<std::string> userAgent_;
    bool tornDown_ = false;
};
