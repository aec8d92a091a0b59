#pragma once
// The legacy engine's own delegate behind its load tracker: decides navigations (the bridge's "lumo:"
// signal among them) and turns the page's load events into the host's lifecycle notifications.
//
// Notifications it posts, with the engine's web view (std::shared_ptr<orv::View>) as object and as
// sender: ORVPluginResetNotification when a page starts, ORVPageDidLoadNotification when it finished. A
// navigation that no plugin decides and that is not a file URL posts ORVPluginHandleOpenURLNotification
// with the URL (orv::Url) as object. Main thread only.

#include <memory>

#include "Plugins/orvanta-plugin-uiwebview-engine/ORVUIWebViewDelegate.hpp"

class ORVUIWebViewEngine;

class ORVUIWebViewNavigationDelegate : public ORVUIWebViewLoadDelegate {
  public:
    explicit ORVUIWebViewNavigationDelegate(std::weak_ptr<ORVUIWebViewEngine> enginePlugin);

    // A "lumo:" URL (in the page or for a new window) is the page's signal that commands wait: they are
    // pulled from the document shown and run when that document is the application's own, and the URL is
    // never loaded. Other URLs go to the host's plugins, else to the default policy.
    bool shouldStartLoadWithRequest(const orv::NavigationAction& action) override;
    void webViewDidStartLoad() override;
    void webViewDidFinishLoad() override;
    void didFailLoadWithError(const ORVLoadError& error) override;

    // True exactly for file URLs.
    static bool defaultResourcePolicyForURL(const orv::Url& url);

    std::weak_ptr<ORVUIWebViewEngine> enginePlugin;

  private:
    // Pulls and runs the page's commands, when the document that answers is the application's own.
    void fetchCommands();
};
