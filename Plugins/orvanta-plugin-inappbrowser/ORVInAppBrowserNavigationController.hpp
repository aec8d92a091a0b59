#pragma once
// The container the in-app browser is presented in: the browser's screen filling it, under a backdrop
// for the status bar where the screen has one. It passes its appearance events on to the browser.
//
// Threads: main thread only. Ownership: the plugin makes one for each show and lets it go when it has
// been dismissed; it holds the browser's screen strongly while it shows it.

#include <memory>

#include "OrvantaLib/Classes/Public/ORVHostContext.hpp"
#include "Platform/Ui/Controls.hpp"
#include "Platform/Ui/ViewController.hpp"

class ORVInAppBrowserNavigationController : public orv::ViewController {
  public:
    ORVInAppBrowserNavigationController(std::shared_ptr<orv::ViewController> rootViewController,
                                        std::shared_ptr<const ORVHostContext> context);

    const std::shared_ptr<orv::ViewController>& rootViewController() const { return root_; }

    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewDidAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;
    void viewDidDisappear(bool animated) override;

  private:
    std::shared_ptr<orv::ViewController> root_;
    // Held weakly: the backend holds what is shown, and the context holds the backend. The context's
    // owners (the host and its plugins) outlive what they show.
    std::weak_ptr<const ORVHostContext> context_;
};
