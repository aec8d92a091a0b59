#pragma once
// The kind of the device's network connection, for the page: one of "none", "wifi", "2g", "3g",
// "4g", "cellular" and "unknown". The page subscribes with getConnectionInfo; every later change is
// sent to the callback of the latest call (kept), from the main thread.

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "OrvantaLib/Classes/Public/ORVPlugin.hpp"
#include "Plugins/orvanta-plugin-network-information/ORVReachability.hpp"

class ORVConnection : public ORVPlugin {
    ORV_PLUGIN_CLASS(ORVConnection)

  public:
    ORVConnection() { ORV_ACTION(getConnectionInfo); }

    // Reads the type, starts watching and observes the reachability, background and foreground
    // notifications.
    void pluginInitialize() override;
    // Stops watching, then lets go of the host.
    void dispose() override;

    // Takes the subscription over for the command's callback and sends the current type.
    void getConnectionInfo(const ORVInvokedUrlCommand& command);

    using ORVPlugin::sendPluginResult;
    // Sends OK with connectionType(), keep-callback true, to the callback of the latest
    // getConnectionInfo.
    void sendPluginResult();

    // The type of a reachability now.
    std::string w3cConnectionTypeFor(const ORVReachability& reachability) const;
    // The type of a network state.
    static std::string typeForState(const orv::NetworkState& state);
    // True for "2g", "3g", "4g" and "cellular".
    static bool isCellularConnection(const std::string& type);

    // With a reachability: stores its type and sends it when it differs from the stored one.
    // Without: sends the stored type.
    void updateReachability(const std::shared_ptr<ORVReachability>& reachability);
    // updateReachability with the notification's reachability; other notifications are ignored.
    void updateConnectionType(const orv::Notification& notification);
    // Background: no watching. Foreground: watching again, and a change made meanwhile is sent once.
    void onPause();
    void onResume();

    std::string connectionType() const;
    std::shared_ptr<ORVReachability> internetReach() const;

  private:
    mutable std::mutex mutex_;  // guards connectionType_ and internetReach_
    std::string connectionType_ = "none";
    std::shared_ptr<ORVReachability> internetReach_;
    std::optional<std::string> _callbackId;  // main thread
};
