#pragma once
// Passes URLs that other applications ask this application to open on to the page's global function
// handleOpenURL. A URL that arrives before the first page has loaded waits for that load; only the
// latest waiting URL is kept.

#include <optional>

#include "OrvantaLib/Classes/Public/ORVPlugin.hpp"
#include "Platform/Core/Url.hpp"

class ORVHandleOpenURL : public ORVPlugin {
    ORV_PLUGIN_CLASS(ORVHandleOpenURL)
  public:
    // Observes ORVPluginHandleOpenURLNotification and ORVPageDidLoadNotification.
    void pluginInitialize() override;

    // The notification's object is the URL (orv::Url).
    void applicationLaunchedWithUrl(const orv::Notification& notification);
    void applicationPageDidLoad(const orv::Notification& notification);
    // Evaluates the delivery script in the page.
    void processOpenUrl(const orv::Url& url, bool pageLoaded);

    // The script that calls the page's handleOpenURL with `url`'s text once 'deviceready' has fired.
    static std::string deliveryScript(const orv::Url& url);

    std::optional<orv::Url> url;  // waiting for delivery
    bool pageLoaded = false;      // set by the first page load, never cleared
};
