/*
 * Wraps the host's network monitor: state questions go straight to the monitor, with nothing
 * cached, and changes are reposted on the notification centre while a subscription is held. The
 * subscription_ handle is the whole notifier state, so holding it means watching and dropping it
 * means not watching.
 */
#include "Plugins/orvanta-plugin-network-information/ORVReachability.hpp"

#include "Platform/Core/Log.hpp"
#include "Platform/Core/NotificationCenter.hpp"

const char* const kNetworkReachabilityChangedNotification = "kNetworkReachabilityChangedNotification";

std::shared_ptr<ORVReachability> ORVReachability::reachabilityForInternetConnection(
    const ORVHostContext& context) {
    return std::make_shared<ORVReachability>(context.networkMonitor(), context.sharedNotificationCenter());
}

ORVReachability::ORVReachability(std::shared_ptr<orv::NetworkMonitor> monitor,
                                 std::shared_ptr<orv::NotificationCenter> center)
    : monitor_(std::move(monitor)), center_(std::move(center)) {}

ORVReachability::~ORVReachability() {
    stopNotifier();
}

bool ORVReachability::startNotifier() {
    if (!monitor_) {
        return false;
    }
    // A second start keeps the existing subscription, so one stopNotifier ends the watching
    // however often it was started.
    if (subscription_) {
        return true;
    }
    // Captured weakly so that the callback does not keep this object alive and hold back the
    // destructor that ends the subscription. The object must be owned by a shared_ptr, or this
    // pointer is empty and changes are only logged.
    std::weak_ptr<ORVReachability> weak = weak_from_this();
    subscription_ = monitor_->observe([weak] {
        auto self = weak.lock();
        if (!self) {
            orv::log("info was NULL in ReachabilityCallback");
            return;
        }
        if (self->center_) {
            self->center_->post(kNetworkReachabilityChangedNotification, self, self.get());
        }
    });
    return true;
}

void ORVReachability::stopNotifier() {
    subscription_.reset();
}

int ORVReachability::currentReachabilityStatus() const {
    return monitor_ ? static_cast<int>(monitor_->currentState().status) : NotReachable;
}

bool ORVReachability::connectionRequired() const {
    return monitor_ && monitor_->currentState().connectionRequired;
}

orv::RadioAccessTechnology ORVReachability::currentRadioAccessTechnology() const {
    return monitor_ ? monitor_->currentState().radioAccessTechnology : orv::RadioAccessTechnology::None;
}

orv::NetworkState ORVReachability::currentState() const {
    // One call gives status, connectionRequired and technology from the same moment; asking for
    // them separately could mix two states.
    return monitor_ ? monitor_->currentState() : orv::NetworkState{};
}
