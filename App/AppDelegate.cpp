/*
 * Gives the delegate a MainViewController before the base launch step runs, and registers the
 * class by name during static initialisation, ahead of main.
 */
#include "App/AppDelegate.hpp"

#include "App/MainViewController.hpp"

bool AppDelegate::applicationDidFinishLaunchingWithOptions(const orv::Json& launchOptions) {
    viewController = ORVViewController::create<MainViewController>(context());
    return ORVAppDelegate::applicationDidFinishLaunchingWithOptions(launchOptions);
}

namespace {
[[maybe_unused]] const bool kRegistered =
    ORVAppDelegateRegistry::registerClass("AppDelegate", [] { return std::make_unique<AppDelegate>(); });
}
