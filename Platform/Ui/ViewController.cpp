/*
 * Makes sure a controller's view exists once asked for, screen-sized by default.
 */
#include "Platform/Ui/ViewController.hpp"

#include "Platform/Ui/Backend.hpp"

namespace orv {

std::shared_ptr<View> ViewController::view() {
    if (!view_) {
        loadView();
        if (!view_) {
            view_ = std::make_shared<View>();
        }
        // view_ is already set, so an override may call view() itself.
        viewDidLoad();
    }
    return view_;
}

void ViewController::loadView() {
    view_ = std::make_shared<View>(UiBackend::current().mainScreenBounds());
}

}  // namespace orv
