/*
 * Turns the device's network state into a short type string and delivers it to the page's
 * subscribed callback. At start-up the plugin reads the state once, starts the reachability's
 * notifier and observes its changes; each notification is mapped by typeForState, compared with
 * the stored type and sent only when it differs. Going to the background stops the notifier, and
 * coming back restarts it and checks once for a change made meanwhile. The stored type and the
 * reachability are shared under mutex_, which is held only for short reads and writes.
 */
#include "Plugins/orvanta-plugin-network-information/ORVConnection.hpp"

#include "Platform/Core/Notifications.hpp"

ORV_REGISTER_PLUGIN(ORVConnection)

void ORVConnection::pluginInitialize() {
    auto reach = ORVReachability::reachabilityForInternetConnection(context());
    {
        // The reachability and a definite "none" are in place before the state is read, so both
        // accessors have an answer in the meantime.
        std::lock_guard lock(mutex_);
        connectionType_ = "none";
        internetReach_ = reach;
    }
    // Read between the two locked blocks, so mutex_ is not held while the network monitor is
    // asked.
    const std::string type = w3cConnectionTypeFor(*reach);
    {
        std::lock_guard lock(mutex_);
        connectionType_ = type;
    }
    reach->startNotifier();

    auto& center = context().notificationCenter();
    // The observers hold the plugin weakly: a notification that comes after its end finds lock()
    // empty and does nothing.
    std::weak_ptr<ORVPlugin> weakBase = weak_from_this();
    const std::weak_ptr<const void> owner = weakBase;
    auto self = [weakBase] { return std::static_pointer_cast<ORVConnection>(weakBase.lock()); };
    center.addObserver(owner, kNetworkReachabilityChangedNotification, [self](const orv::Notification& n) {
        if (auto plugin = self())
            plugin->updateConnectionType(n);
    });
    center.addObserver(owner, orv::kApplicationDidEnterBackgroundNotification,
                       [self](const orv::Notification&) {
                           if (auto plugin = self())
                               plugin->onPause();
                       });
    center.addObserver(owner, orv::kApplicationWillEnterForegroundNotification,
                       [self](const orv::Notification&) {
                           if (auto plugin = self())
                               plugin->onResume();
                       });
}

void ORVConnection::dispose() {
    // Null when pluginInitialize has not run, so there is nothing to stop.
    if (auto reach = internetReach()) {
        reach->stopNotifier();
    }
    ORVPlugin::dispose();
}

void ORVConnection::getConnectionInfo(const ORVInvokedUrlCommand& command) {
    // Replaces the id of any earlier call, whose callback gets no further changes.
    _callbackId = command.callbackId();
    sendPluginResult();
}

void ORVConnection::sendPluginResult() {
    auto result = ORVPluginResult::resultWithStatusMessageAsString(ORVCommandStatus_OK, connectionType());
    result.setKeepCallbackAsBool(true);
    ORVPlugin::sendPluginResult(result, _callbackId);
}

std::string ORVConnection::w3cConnectionTypeFor(const ORVReachability& reachability) const {
    return typeForState(reachability.currentState());
}

std::string ORVConnection::typeForState(const orv::NetworkState& state) {
    using Tech = orv::RadioAccessTechnology;
    // Switched as an int because the labels are int constants and a monitor may report other
    // values, which end as "unknown".
    switch (static_cast<int>(state.status)) {
        case ORVReachability::NotReachable:
            return "none";
        case ORVReachability::ReachableViaWiFi:
            // A path that must first be established counts as no connection: WiFi with
            // connectionRequired true gives "none".
            return state.connectionRequired ? "none" : "wifi";
        case ORVReachability::ReachableViaWWAN:
            if (state.connectionRequired) {
                return "none";
            }
            switch (state.radioAccessTechnology) {
                case Tech::GPRS:
                case Tech::Edge:
                    return "2g";
                case Tech::WCDMA:
                case Tech::HSDPA:
                case Tech::HSUPA:
                case Tech::CDMA1x:
                case Tech::CDMAEVDORev0:
                case Tech::CDMAEVDORevA:
                case Tech::CDMAEVDORevB:
                case Tech::eHRPD:
                    return "3g";
                case Tech::LTE:
                    return "4g";
                // A cellular path with a technology not listed above, None included, is still
                // reported as connected.
                default:
                    return "cellular";
            }
        default:
            return "unknown";
    }
}

bool ORVConnection::isCellularConnection(const std::string& type) {
    return type == "2g" || type == "3g" || type == "4g" || type == "cellular";
}

void ORVConnection::updateReachability(const std::shared_ptr<ORVReachability>& reachability) {
    if (reachability) {
        const std::string type = w3cConnectionTypeFor(*reachability);
        {
            std::lock_guard lock(mutex_);
            // Compared and stored under one lock. With "wifi" stored, a change to LTE stores "4g"
            // and sends it; a second notification with LTE returns here.
            if (type == connectionType_) {
                return;
            }
            connectionType_ = type;
        }
    }
    // Runs after the lock is released: sendPluginResult calls connectionType(), which takes the
    // same non-recursive mutex and would deadlock.
    sendPluginResult();
}

void ORVConnection::updateConnectionType(const orv::Notification& notification) {
    if (const auto* reachability = notification.objectAs<std::shared_ptr<ORVReachability>>()) {
        updateReachability(*reachability);
    }
}

void ORVConnection::onPause() {
    if (auto reach = internetReach()) {
        reach->stopNotifier();
    }
}

void ORVConnection::onResume() {
    if (auto reach = internetReach()) {
        // Started before the state is read: in the opposite order, a change between the read and
        // the start would go unnoticed.
        reach->startNotifier();
        updateReachability(reach);
    }
}

std::string ORVConnection::connectionType() const {
    std::lock_guard lock(mutex_);
    return connectionType_;
}

std::shared_ptr<ORVReachability> ORVConnection::internetReach() const {
    std::lock_guard lock(mutex_);
    return internetReach_;
}
