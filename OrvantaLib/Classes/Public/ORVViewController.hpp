#pragma once
// The screen that hosts the web application: owns the engine, the command queue, the command delegate
// and the plugins; loads the configuration; loads the start page; turns application and view events
// into notifications for plugins and document events for the page.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "OrvantaLib/Classes/Public/OrvantaPreferences.hpp"
#include "Platform/Core/Url.hpp"
#include "Platform/Ui/Geometry.hpp"
#include "Platform/Ui/ViewController.hpp"

class ORVCommandQueue;
class ORVCommandDelegateImpl;
class ORVPlugin;
class ORVWebViewEngineProtocol;

extern const char* const ORVViewWillAppearNotification;
extern const char* const ORVViewDidAppearNotification;
extern const char* const ORVViewWillDisappearNotification;
extern const char* const ORVViewDidDisappearNotification;
extern const char* const ORVViewWillLayoutSubviewsNotification;
extern const char* const ORVViewDidLayoutSubviewsNotification;
extern const char* const ORVViewWillTransitionToSizeNotification;

class ORVViewController : public orv::ViewController {
public:
    // Creates a host of class T and runs its one-time initialisation.
    template <typename T = ORVViewController>
    static std::shared_ptr<T> create() {
        auto host = std::make_shared<T>();
        host->initialize();
        return host;
    }

    ORVViewController() = default;
    ~ORVViewController() override;

    // One-time initialisation: queue, delegate, observers, orientations, start-up log lines.
    void initialize();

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
    bool shouldAutorotate() const { return true; }
    std::string userAgent();
    void setLockToken(std::int64_t token);
    static bool isUrlEmpty(const std::optional<orv::Url>& url);
    bool checkAndReinitViewUrl();
    std::optional<std::string> appURLScheme() const;

    // The registry.
    std::shared_ptr<ORVPlugin> getCommandInstance(const std::string& pluginName);
    void registerPluginWithClassName(const std::shared_ptr<ORVPlugin>& plugin, const std::string& className);
    void registerPluginWithPluginName(const std::shared_ptr<ORVPlugin>& plugin, const std::string& pluginName);

    // The web view, or null without an engine.
    std::shared_ptr<orv::View> webView() const;

    // The start-up fix-up of web storage locations, called with the backup type while the view loads.
    using WebStorageFixup = std::function<void(const std::string& backupType)>;
    static void setWebStorageFixup(WebStorageFixup fixup);

    std::shared_ptr<ORVWebViewEngineProtocol> webViewEngine;
    std::shared_ptr<ORVCommandQueue> commandQueue;
    std::shared_ptr<ORVCommandDelegateImpl> commandDelegate;
    ORVSettings settings = orv::Json::object();
    std::map<std::string, std::string> pluginsMap;                    // lower-cased service -> class
    std::map<std::string, std::shared_ptr<ORVPlugin>> pluginObjects;  // class -> instance
    std::vector<std::string> startupPluginNames;
    std::optional<std::string> configFile;
    std::string wwwFolderName;
    std::optional<std::string> startPage;
    std::optional<std::string> baseUserAgent;
    std::int64_t userAgentLockToken = 0;
    std::vector<int> supportedOrientations;
    bool initialized = false;
    std::optional<orv::Url> openURL;

    // How often a memory warning was passed on to the platform's own handling.
    int memoryWarningsPassedOn = 0;

private:
    void onAppWillResignActive();
    void onAppDidEnterBackground();
    void onAppWillEnterForeground();
    void onAppDidBecomeActive();
    void onAppWillTerminate();
    void loadAppUrl(const orv::Url& url);
    void lockGranted(std::int64_t token, const std::optional<orv::Url>& startUrl);
    void teardown();

    std::optional<std::string> userAgent_;
    bool tornDown_ = false;
};
