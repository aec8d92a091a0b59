#pragma once
// Tells which navigations a web view's top-level document starts itself: a click on one of its links
// and the submission of one of its forms. WebKit's navigation decision does not say which frame
// navigates, so without this only the loads the view was asked for are known to be the top-level
// document's. A script in a script world of its own, in the top-level document only, hears the click or
// the submission before the page's own listeners and before the engine decides the navigation it
// starts, and names the URL it goes to on a channel of that world. The page cannot see, call or fake
// that script (its world is not the page's), and a frame runs none of it.
//
// What it does not hear: navigations the page's script starts (location.href = ...), which stay
// unknown, as before.
//
// Threads: main thread only. Ownership: owned by the web view (GtkWebView); the content manager must
// outlive it.

#include <memory>
#include <optional>
#include <string>

#include "Platform/Core/Url.hpp"

namespace orv {

class TopNavigation {
  public:
    // `contentManager` is the WebKitUserContentManager of the view.
    explicit TopNavigation(void* contentManager);
    ~TopNavigation();
    TopNavigation(const TopNavigation&) = delete;
    TopNavigation& operator=(const TopNavigation&) = delete;

    // Whether the navigation to `url` now being decided is the one the top-level document said it
    // starts. What was said counts for the next decision only, whether it matches or not.
    bool claim(const Url& url);

    // What the top-level document said: a link's URL, or a form's action.
    struct Announced {
        std::string url;
        bool query = true;  // false for a GET form: the browser puts the form's fields in the query
    };
    // Called with each message of the script (exposed for the message callback).
    void announce(Announced announced);

  private:
    void* contentManager_;
    unsigned long signalId_ = 0;
    std::optional<Announced> announced_;
};

}  // namespace orv
