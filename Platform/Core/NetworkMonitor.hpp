#pragma once
// Network reachability: whether the internet can be reached, over which kind of path (cellular or
// not), and the cellular radio's access technology. The system monitor follows GIO's network
// monitor and, where NetworkManager runs, the kind of its primary connection (ModemManager tells the
// technology of a mobile broadband connection). Without NetworkManager every usable connection counts
// as a non-cellular path.
//
// Tests replace the process's monitor (setOverride) with a ManualNetworkMonitor and play states on it.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string_view>

namespace orv {

// How the internet can be reached. The values are those of the platform's reachability status;
// a monitor may report other values, which mean "unknown".
enum class NetworkStatus : int {
    NotReachable = 0,
    ReachableViaWWAN = 1,  // through the cellular network
    ReachableViaWiFi = 2,  // through Wi-Fi, a wired or any other non-cellular path
};

// The cellular radio's access technology.
enum class RadioAccessTechnology {
    None,  // not reported
    GPRS,
    Edge,
    WCDMA,
    HSDPA,
    HSUPA,
    CDMA1x,
    CDMAEVDORev0,
    CDMAEVDORevA,
    CDMAEVDORevB,
    eHRPD,
    LTE,
    NR,
    Other,  // reported, but none of the above
};

struct NetworkState {
    NetworkStatus status = NetworkStatus::NotReachable;
    // The path exists but must first be established or confirmed (a captive portal's login).
    bool connectionRequired = false;
    // Meaningful on a cellular path only.
    RadioAccessTechnology radioAccessTechnology = RadioAccessTechnology::None;

    bool operator==(const NetworkState&) const = default;
};

class NetworkMonitor {
  public:
    using Observer = std::function<void()>;

    virtual ~NetworkMonitor();
    NetworkMonitor(const NetworkMonitor&) = delete;
    NetworkMonitor& operator=(const NetworkMonitor&) = delete;

    // The state now. Main thread.
    virtual NetworkState currentState() = 0;

    // Calls `observer` on the main thread after the state may have changed (changes that come
    // close together are reported once), until the returned token is released. Observers read
    // currentState() themselves. Thread-safe; release the token on the main thread to be sure that
    // no call is on its way.
    [[nodiscard]] std::shared_ptr<void> observe(Observer observer);

    // The process's monitor: the override when set, else the system monitor. Thread-safe.
    static std::shared_ptr<NetworkMonitor> shared();
    // Replaces the monitor that shared() answers; null restores the system monitor.
    static void setOverride(std::shared_ptr<NetworkMonitor> monitor);
    // The system monitor, made on first use (first use on the main thread: its changes are
    // watched on the main loop).
    static std::shared_ptr<NetworkMonitor> system();

  protected:
    NetworkMonitor();
    // Tells the observers, on the main thread, that the state may have changed. Any thread.
    void notifyChange();

  private:
    struct Observers;
    std::shared_ptr<Observers> observers_;
};

// A monitor whose state is set by hand (tests, tools).
class ManualNetworkMonitor final : public NetworkMonitor {
  public:
    explicit ManualNetworkMonitor(NetworkState initial = {});
    NetworkState currentState() override;
    // Stores the state and tells the observers (on the main thread). Any thread.
    void setState(const NetworkState& state);

  private:
    std::mutex mutex_;
    NetworkState state_;
};

// How the values of NetworkManager and ModemManager read.
namespace network_manager {

// Whether a connection type of NetworkManager ("802-11-wireless", "802-3-ethernet", "gsm", "cdma",
// ...) is a cellular (mobile broadband) connection.
bool isCellularConnectionType(std::string_view connectionType);

// The most advanced technology in a ModemManager access-technology bit set (MMModemAccessTechnology);
// None for 0, Other for bits that name no technology above.
RadioAccessTechnology technologyFromAccessTechnologies(std::uint32_t accessTechnologies);

}  // namespace network_manager

}  // namespace orv
