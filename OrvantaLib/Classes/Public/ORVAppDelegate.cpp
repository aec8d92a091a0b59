/*
 * Sets up network policy for the application, builds its window and view controller at launch, and
 * turns opened URLs and memory warnings into calls on the host context's services. The context is
 * fixed at construction, while the controller, fix-up and development server are read at launch
 * and so must be set before it. A registry beside the delegate maps class names to factories, so
 * that a delegate can be created by name.
 */
#include "OrvantaLib/Classes/Public/ORVAppDelegate.hpp"

#include <map>

#include "OrvantaLib/Classes/Public/ORVPlugin.hpp"
#include "Platform/Core/Log.hpp"
#include "Platform/Core/NetworkSettings.hpp"
#include "Platform/Core/NotificationCenter.hpp"
#include "Platform/Core/Notifications.hpp"
#include "Platform/Ui/Backend.hpp"

// A null context falls back to the one of the process. The observer captures this, so its
// registration in observations_ must not outlive the delegate.
ORVAppDelegate::ORVAppDelegate(std::shared_ptr<const ORVHostContext> context)
    : context_(context ? std::move(context) : ORVHostContext::ofProcess()) {
    auto& network = context_->networkSettings();
    network.setCookieAcceptPolicy(orv::CookieAcceptPolicy::Always);
    network.setUrlCache(orv::UrlCacheSettings{8388608, 33554432, "nsurlcache"});
    context_->notificationCenter().addObserver(
        observations_, orv::kApplicationDidReceiveMemoryWarningNotification,
        [this](const orv::Notification&) { applicationDidReceiveMemoryWarning(); });
}

bool ORVAppDelegate::applicationDidFinishLaunchingWithOptions(const orv::Json&) {
    auto& backend = context_->uiBackend();
    window = std::make_shared<orv::View>(backend.mainScreenBounds());
    // A controller assigned before launch is kept. The fix-up and the server address are handed
    // over before view() is called below.
    if (!viewController) {
        viewController = ORVViewController::create(context_);
    }
    if (webStorageFixup) {
        viewController->setWebStorageFixup(webStorageFixup);
    }
    if (developmentServer) {
        viewController->useDevelopmentServer(*developmentServer);
    }
    // The device starts in an orientation the application supports, and turns only as the host allows.
    if (!viewController->supportsOrientation(backend.interfaceOrientation()) &&
        backend.deviceProfile().hasScreenSize() && !viewController->supportedOrientations().empty()) {
        const int supported = viewController->supportedOrientations().front();
        orv::log("The application does not support the orientation {}: it starts in {}",
                 backend.interfaceOrientation(), supported);
        backend.rotateTo(supported);
        // The window was sized before the turn, so it has to take the new screen bounds.
        window->setFrame(backend.mainScreenBounds());
    }
    // The weak pointer keeps the policy from holding the controller alive; once it is gone every
    // turn is refused. The application's mask is computed once here, whereas the controller is
    // asked again at each turn. Orientation 3 tests bit 8, which both masks must contain.
    backend.setRotationPolicy([host = std::weak_ptr<ORVViewController>(viewController),
                               mask = applicationSupportedInterfaceOrientationsForWindow()](int orientation) {
        auto strong = host.lock();
        const unsigned bit = 1u << orientation;
        return strong && strong->shouldAutorotate() && (mask & bit) != 0 &&
               (strong->supportedInterfaceOrientations() & bit) != 0;
    });
    auto root = viewController->view();
    root->setFrame(window->bounds());
    root->setAutoresizingMask(orv::AutoresizingFlexibleWidth | orv::AutoresizingFlexibleHeight);
    window->addSubview(root);
    viewController->viewWillAppear(false);
    backend.setRootViewController(viewController);
    backend.showWindow(window);
    viewController->viewDidAppear(false);
    return true;
}

// Posts the bare URL first, then an object that carries "sourceApplication" and "annotation" only
// when they were given. The result is true for any URL present, whether or not an observer handled
// it.
bool ORVAppDelegate::applicationOpenURL(const std::optional<orv::Url>& url,
                                        const ORVOpenURLOptions& options) {
    if (!url) {
        return false;
    }
    orv::Json info{{"url", url->absoluteString()}};
    if (options.sourceApplication) {
        info["sourceApplication"] = *options.sourceApplication;
    }
    if (options.annotation) {
        info["annotation"] = *options.annotation;
    }
    auto& center = context_->notificationCenter();
    center.post(ORVPluginHandleOpenURLNotification, *url);
    center.post(ORVPluginHandleOpenURLWithAppSourceAndAnnotationNotification, info);
    return true;
}

void ORVAppDelegate::applicationDidReceiveMemoryWarning() {
    context_->networkSettings().removeAllCachedResponses();
}

namespace {
std::map<std::string, ORVAppDelegateRegistry::Factory>& delegateFactories() {
    // Built on first use, so classes can register during static initialisation of other files,
    // whose order is not fixed.
    static std::map<std::string, ORVAppDelegateRegistry::Factory> factories;
    return factories;
}
}  // namespace

bool ORVAppDelegateRegistry::registerClass(const std::string& name, Factory factory) {
    // A second registration under the same name replaces the first.
    delegateFactories()[name] = std::move(factory);
    return true;
}

std::unique_ptr<ORVAppDelegate> ORVAppDelegateRegistry::create(const std::string& name) {
    auto it = delegateFactories().find(name);
    // An unknown name gives null, which the caller has to handle.
    return it == delegateFactories().end() ? nullptr : it->second();
}
