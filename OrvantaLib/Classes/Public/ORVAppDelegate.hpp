#pragma once
// The framework's application delegate: sets up the shared URL cache and cookie policy, shows the host
// in the window, and forwards requests to open URLs to the plugins. What it works with, and hands to
// the host it makes, is its context (the process's unless it is given one).

#include <memory>
#include <optional>
#include <string>

#include "OrvantaLib/Classes/Public/ORVViewController.hpp"
#include "Platform/Core/Json.hpp"
#include "Platform/Core/Url.hpp"

struct ORVOpenURLOptions {
    std::optional<std::string> sourceApplication;
    std::optional<orv::Json> annotation;
};

class ORVAppDelegate {
  public:
    explicit ORVAppDelegate(std::shared_ptr<const ORVHostContext> context = nullptr);
    virtual ~ORVAppDelegate() = default;

    virtual bool applicationDidFinishLaunchingWithOptions(const orv::Json& launchOptions);
    bool applicationOpenURL(const std::optional<orv::Url>& url, const ORVOpenURLOptions& options);
    unsigned applicationSupportedInterfaceOrientationsForWindow() const { return 30; }
    void applicationDidReceiveMemoryWarning();

    const std::shared_ptr<const ORVHostContext>& context() const { return context_; }

    std::shared_ptr<orv::View> window;
    std::shared_ptr<ORVViewController> viewController;
    // The development server the host loads its page from instead of the web content (see
    // ORVViewController::useDevelopmentServer); set before launching.
    std::optional<orv::Url> developmentServer;
    // The web storage fix-up the host runs while its view loads (see ORVViewController); set before
    // launching.
    ORVViewController::WebStorageFixup webStorageFixup;

  private:
    std::shared_ptr<const ORVHostContext> context_;
    // Owns the delegate's observations (the memory warning), which go with it.
    std::shared_ptr<int> observations_ = std::make_shared<int>(0);
};

// The delegate classes an application can name at start-up.
class ORVAppDelegateRegistry {
  public:
    using Factory = std::function<std::unique_ptr<ORVAppDelegate>()>;
    static bool registerClass(const std::string& name, Factory factory);
    static std::unique_ptr<ORVAppDelegate> create(const std::string& name);
};
