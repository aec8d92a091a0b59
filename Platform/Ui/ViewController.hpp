#pragma once
// A screen: owns a view, loaded on first use, and receives appearance events from the window.

#include <memory>

#include "Platform/Ui/View.hpp"

namespace orv {

class ViewController : public std::enable_shared_from_this<ViewController> {
  public:
    virtual ~ViewController() = default;

    // The view, loaded (loadView, then viewDidLoad) on first use.
    std::shared_ptr<View> view();
    bool isViewLoaded() const { return view_ != nullptr; }

    virtual void loadView();
    virtual void viewDidLoad() {}
    virtual void viewWillAppear(bool /*animated*/) {}
    virtual void viewDidAppear(bool /*animated*/) {}
    virtual void viewWillDisappear(bool /*animated*/) {}
    virtual void viewDidDisappear(bool /*animated*/) {}
    virtual void viewWillLayoutSubviews() {}
    virtual void viewDidLayoutSubviews() {}
    virtual void viewWillTransitionToSize(const Size& /*size*/) {}
    virtual void didReceiveMemoryWarning() {}

  protected:
    void setView(std::shared_ptr<View> view) { view_ = std::move(view); }

  private:
    std::shared_ptr<View> view_;
};

}  // namespace orv
