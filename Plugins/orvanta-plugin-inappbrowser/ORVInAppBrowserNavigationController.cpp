/*
 * Stacks one screen's view under a strip as tall as the status bar and forwards the four
 * appearance events to that screen. Frames are set once, when the view loads, and the autoresizing
 * masks carry later size changes.
 */
#include "Plugins/orvanta-plugin-inappbrowser/ORVInAppBrowserNavigationController.hpp"

#include "Platform/Ui/Backend.hpp"

ORVInAppBrowserNavigationController::ORVInAppBrowserNavigationController(
    std::shared_ptr<orv::ViewController> rootViewController, std::shared_ptr<const ORVHostContext> context)
    : root_(std::move(rootViewController)), context_(std::move(context)) {}

void ORVInAppBrowserNavigationController::viewDidLoad() {
    auto container = view();
    auto content = root_->view();
    content->setFrame(container->bounds());
    content->setAutoresizingMask(orv::AutoresizingFlexibleWidth | orv::AutoresizingFlexibleHeight);
    container->addSubview(content);
    // A bar behind the status bar, so that the page does not show through it.
    auto context = context_.lock();
    const orv::Rect statusBar = context ? context->uiBackend().statusBarFrame() : orv::Rect{};
    // The smaller side is the height whichever way the frame is turned: 390 by 47 and 47 by 390
    // both give 47. Without a context the frame is empty and no backdrop is made.
    const double height = std::min(statusBar.width, statusBar.height);
    if (height > 0) {
        auto backdrop = std::make_shared<orv::Toolbar>(orv::Rect{0, 0, container->bounds().width, height});
        backdrop->setAutoresizingMask(orv::AutoresizingFlexibleWidth);
        container->addSubview(backdrop);
    }
}

void ORVInAppBrowserNavigationController::viewWillAppear(bool animated) {
    // The result is dropped: the call makes sure the container's view exists before the root
    // screen prepares to appear.
    view();
    root_->viewWillAppear(animated);
}

void ORVInAppBrowserNavigationController::viewDidAppear(bool animated) {
    root_->viewDidAppear(animated);
}

void ORVInAppBrowserNavigationController::viewWillDisappear(bool animated) {
    root_->viewWillDisappear(animated);
}

void ORVInAppBrowserNavigationController::viewDidDisappear(bool animated) {
    root_->viewDidDisappear(animated);
}
