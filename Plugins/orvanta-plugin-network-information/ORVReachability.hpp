#pragma once
// Reachability of the internet, over the host's network monitor. While its notifier runs, every
// change is posted as "kNetworkReachabilityChangedNotification" on the host's notification centre
// (object: the std::shared_ptr<ORVReachability>), on the main thread.

#include <memory>

#include "OrvantaLib/Classes/Public/ORVHostContext.hpp"
#include "Platform/Core/NetworkMonitor.hpp"

extern const char* const kNetworkReachabilityChangedNotification;

class ORVReachability : public std::enable_shared_from_this<ORVReachability> {
  public:
    // Reachability status values.
    static constexpr int NotReachable = 0;
    static constexpr int ReachableViaWWAN = 1;
    static constexpr int ReachableViaWiFi = 2;

    // The general internet (the zero IPv4 address of the original interface), on the network monitor
    // of `context`, posting on its notification centre.
    static std::shared_ptr<ORVReachability> reachabilityForInternetConnection(const ORVHostContext& context);
    // Either may be null: without a monitor nothing is reachable, without a centre nothing is posted.
    ORVReachability(std::shared_ptr<orv::NetworkMonitor> monitor,
                    std::shared_ptr<orv::NotificationCenter> center);
    ~ORVReachability();
    ORVReachability(const ORVReachability&) = delete;
    ORVReachability& operator=(const ORVReachability&) = delete;

    // Starts posting changes; true when watching (also when it already was). Main thread.
    bool startNotifier();
    // Stops posting changes. Main thread.
    void stopNotifier();
    bool isNotifying() const { return subscription_ != nullptr; }

    // The status now: NotReachable, ReachableViaWWAN, ReachableViaWiFi (a monitor may report others).
    int currentReachabilityStatus() const;
    // Whether the path must first be established or confirmed.
    bool connectionRequired() const;
    // The cellular radio's access technology.
    orv::RadioAccessTechnology currentRadioAccessTechnology() const;
    // All of the above, read at once.
    orv::NetworkState currentState() const;

  private:
    std::shared_ptr<orv::NetworkMonitor> monitor_;
    std::shared_ptr<orv::NotificationCenter> center_;
    std::shared_ptr<void> subscription_;
};
