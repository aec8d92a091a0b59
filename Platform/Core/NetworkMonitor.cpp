/*
 * Turns change signals from GIO and D-Bus into coalesced observer calls on the main loop, and
 * works out the current state only when asked. NetworkMonitor holds the observer list and the
 * process-wide override; a source calls notifyChange(), which posts one delivery, and observers
 * then read currentState() themselves. The manual monitor answers a stored value. The system
 * monitor combines GIO's availability with the cached properties of a NetworkManager proxy, and
 * asks ModemManager for the technology only on a cellular connection. That proxy arrives
 * asynchronously, so until then a usable network reads as non-cellular.
 */
#include "Platform/Core/NetworkMonitor.hpp"

#include <gio/gio.h>

#include <array>
#include <string>
#include <utility>
#include <vector>

#include "Platform/Core/RunLoop.hpp"

namespace orv {

// ---------------------------------------------------------------------------------------------
// Observers

struct NetworkMonitor::Observers {
    // Guards both fields below; it is not held while an observer runs.
    std::mutex mutex;
    // Weak entries: the token from observe() holds the only lasting strong reference, so releasing
    // it ends the calls.
    std::vector<std::weak_ptr<Observer>> list;
    bool changePending = false;  // a delivery is posted and has not run yet

    // Runs on the main loop. The flag is cleared before the observers run, so a change that
    // arrives during their calls posts another delivery rather than being lost. The list is copied
    // so that an observer may call observe() without deadlocking on the mutex.
    static void deliver(const std::shared_ptr<Observers>& self) {
        std::vector<std::weak_ptr<Observer>> current;
        {
            std::lock_guard lock(self->mutex);
            self->changePending = false;
            current = self->list;
        }
        for (const auto& weak : current) {
            // The strong reference keeps the function alive through its own call, even if it
            // releases its token; an observer released earlier in this pass is skipped.
            if (auto observer = weak.lock()) {
                (*observer)();
            }
        }
    }

    // Three changes before the loop turns give one delivery: the first sets the flag, the other
    // two return early. The lambda's shared pointer keeps the list alive if the monitor goes
    // first.
    static void post(const std::shared_ptr<Observers>& self) {
        {
            std::lock_guard lock(self->mutex);
            if (self->changePending) {
                return;
            }
            self->changePending = true;
        }
        MainLoop::post([self] { deliver(self); });
    }
};

NetworkMonitor::NetworkMonitor() : observers_(std::make_shared<Observers>()) {}

NetworkMonitor::~NetworkMonitor() = default;

std::shared_ptr<void> NetworkMonitor::observe(Observer observer) {
    auto holder = std::make_shared<Observer>(std::move(observer));
    std::lock_guard lock(observers_->mutex);
    std::erase_if(observers_->list, [](const auto& weak) { return weak.expired(); });
    observers_->list.push_back(holder);
    return holder;
}

void NetworkMonitor::notifyChange() {
    Observers::post(observers_);
}

namespace {

std::mutex& sharedMutex() {
    static std::mutex m;
    return m;
}
std::shared_ptr<NetworkMonitor>& networkMonitorOverride() {
    static std::shared_ptr<NetworkMonitor> slot;
    return slot;
}

}  // namespace

// The lock is released before system() is called, so building the system monitor does not run
// under the override's mutex.
std::shared_ptr<NetworkMonitor> NetworkMonitor::shared() {
    {
        std::lock_guard lock(sharedMutex());
        if (networkMonitorOverride()) {
            return networkMonitorOverride();
        }
    }
    return system();
}

// Observers stay registered with the monitor they were added to; a swap neither moves nor notifies
// them.
void NetworkMonitor::setOverride(std::shared_ptr<NetworkMonitor> monitor) {
    std::lock_guard lock(sharedMutex());
    networkMonitorOverride() = std::move(monitor);
}

// ---------------------------------------------------------------------------------------------
// A monitor set by hand

ManualNetworkMonitor::ManualNetworkMonitor(NetworkState initial) : state_(initial) {}

NetworkState ManualNetworkMonitor::currentState() {
    std::lock_guard lock(mutex_);
    return state_;
}

// The state is stored before notifyChange(), so an observer it wakes reads the new value; setting
// an equal state is reported too.
void ManualNetworkMonitor::setState(const NetworkState& state) {
    {
        std::lock_guard lock(mutex_);
        state_ = state;
    }
    notifyChange();
}

// ---------------------------------------------------------------------------------------------
// NetworkManager and ModemManager values

namespace network_manager {

bool isCellularConnectionType(std::string_view connectionType) {
    return connectionType == "gsm" || connectionType == "cdma";
}

// The first entry that shares a bit wins, so the table's order decides. For 0x4020 (bits 14 and 5)
// the LTE row matches before WCDMA. The value 1 is non-zero but in no mask, so it gives Other.
RadioAccessTechnology technologyFromAccessTechnologies(std::uint32_t bits) {
    // MMModemAccessTechnology bits, most advanced first.
    struct Entry {
        std::uint32_t mask;
        RadioAccessTechnology technology;
    };
    static constexpr std::array<Entry, 12> kOrder = {{
        {1u << 15, RadioAccessTechnology::NR},
        {(1u << 14) | (1u << 16) | (1u << 17), RadioAccessTechnology::LTE},  // LTE, LTE Cat-M, NB-IoT
        {(1u << 8) | (1u << 9), RadioAccessTechnology::HSDPA},               // HSPA, HSPA+
        {1u << 7, RadioAccessTechnology::HSUPA},
        {1u << 6, RadioAccessTechnology::HSDPA},
        {1u << 5, RadioAccessTechnology::WCDMA},  // UMTS
        {1u << 13, RadioAccessTechnology::CDMAEVDORevB},
        {1u << 12, RadioAccessTechnology::CDMAEVDORevA},
        {1u << 11, RadioAccessTechnology::CDMAEVDORev0},
        {1u << 10, RadioAccessTechnology::CDMA1x},  // 1xRTT
        {1u << 4, RadioAccessTechnology::Edge},
        {(1u << 3) | (1u << 2) | (1u << 1), RadioAccessTechnology::GPRS},  // GPRS, GSM Compact, GSM
    }};
    if (bits == 0) {
        return RadioAccessTechnology::None;
    }
    for (const auto& entry : kOrder) {
        if ((bits & entry.mask) != 0) {
            return entry.technology;
        }
    }
    return RadioAccessTechnology::Other;
}

}  // namespace network_manager

// ---------------------------------------------------------------------------------------------
// The system monitor: GIO's network monitor, NetworkManager and ModemManager over D-Bus

namespace {

constexpr const char* kNetworkManagerName = "org.freedesktop.NetworkManager";
constexpr const char* kNetworkManagerPath = "/org/freedesktop/NetworkManager";
constexpr const char* kModemManagerName = "org.freedesktop.ModemManager1";
constexpr const char* kModemManagerModem = "org.freedesktop.ModemManager1.Modem";
constexpr const char* kModemPathPrefix = "/org/freedesktop/ModemManager1/Modem/";
constexpr int kCallTimeoutMs = 500;

// The callbacks of GLib signals hold one of these: a way to report a change that stays safe after
// the monitor is gone.
using ChangeNotifier = std::function<void()>;

ChangeNotifier* newNotifier(const ChangeNotifier& notifier) {
    return new ChangeNotifier(notifier);
}
// Two deleters exist because signal closures and the D-Bus subscription expect different callback
// signatures; each frees the heap copy made for its registration.
void deleteNotifier(gpointer data, GClosure* = nullptr) {
    delete static_cast<ChangeNotifier*>(data);
}
void deleteNotifierData(gpointer data) {
    delete static_cast<ChangeNotifier*>(data);
}

void onNetworkChanged(GNetworkMonitor*, gboolean, gpointer data) {
    (*static_cast<ChangeNotifier*>(data))();
}
void onProxyChanged(GObject*, GParamSpec*, gpointer data) {
    (*static_cast<ChangeNotifier*>(data))();
}
void onPropertiesChanged(GDBusProxy*, GVariant*, GStrv, gpointer data) {
    (*static_cast<ChangeNotifier*>(data))();
}
void onModemSignal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*,
                   gpointer data) {
    (*static_cast<ChangeNotifier*>(data))();
}

// One property read with org.freedesktop.DBus.Properties.Get; null on any failure.
GVariant* readProperty(GDBusConnection* connection, const char* busName, const char* path,
                       const char* interface, const char* property) {
    GError* error = nullptr;
    // Blocks the caller for at most kCallTimeoutMs, and NO_AUTO_START keeps a mere read from
    // launching the service.
    GVariant* reply =
        g_dbus_connection_call_sync(connection, busName, path, "org.freedesktop.DBus.Properties", "Get",
                                    g_variant_new("(ss)", interface, property), G_VARIANT_TYPE("(v)"),
                                    G_DBUS_CALL_FLAGS_NO_AUTO_START, kCallTimeoutMs, nullptr, &error);
    if (reply == nullptr) {
        g_clear_error(&error);
        return nullptr;
    }
    // The unboxed value holds its own reference, so it outlives the reply and the caller must
    // unref it.
    GVariant* value = nullptr;
    g_variant_get(reply, "(v)", &value);
    g_variant_unref(reply);
    return value;
}

class SystemNetworkMonitor final : public NetworkMonitor {
  public:
    SystemNetworkMonitor() : cancellable_(g_cancellable_new()) {
        monitor_ = G_NETWORK_MONITOR(g_object_ref(g_network_monitor_get_default()));
        // The notifier captures `this` but tests alive_ first, so a copy GLib still holds after
        // destruction does nothing.
        notifier_ = [weak = std::weak_ptr<bool>(alive_), this] {
            if (weak.lock()) {
                notifyChange();
            }
        };
        changedId_ = g_signal_connect_data(monitor_, "network-changed", G_CALLBACK(onNetworkChanged),
                                           newNotifier(notifier_), deleteNotifier, GConnectFlags(0));
        // Asynchronous, so construction does not wait for the bus; `this` is passed raw and relies
        // on the destructor's cancel.
        g_dbus_proxy_new_for_bus(G_BUS_TYPE_SYSTEM, G_DBUS_PROXY_FLAGS_DO_NOT_AUTO_START, nullptr,
                                 kNetworkManagerName, kNetworkManagerPath, kNetworkManagerName, cancellable_,
                                 &SystemNetworkMonitor::onProxyReady, this);
    }

    ~SystemNetworkMonitor() override {
        // Expiring alive_ silences the remaining notifiers, and cancelling makes a pending
        // onProxyReady() end with an error before it touches this object.
        alive_.reset();
        g_cancellable_cancel(cancellable_);
        g_object_unref(cancellable_);
        g_signal_handler_disconnect(monitor_, changedId_);
        g_object_unref(monitor_);
        if (networkManager_ != nullptr) {
            g_signal_handler_disconnect(networkManager_, propertiesId_);
            g_signal_handler_disconnect(networkManager_, ownerId_);
            // The connection is borrowed from the proxy, so unsubscribe before the proxy is
            // released.
            if (modemSubscription_ != 0) {
                g_dbus_connection_signal_unsubscribe(g_dbus_proxy_get_connection(networkManager_),
                                                     modemSubscription_);
            }
            g_object_unref(networkManager_);
        }
    }

    NetworkState currentState() override {
        NetworkState state;
        if (!g_network_monitor_get_network_available(monitor_)) {
            return state;
        }
        // GIO tells availability, not the kind of path, so non-cellular is the default until
        // NetworkManager names a cellular type.
        state.status = NetworkStatus::ReachableViaWiFi;
        state.connectionRequired =
            g_network_monitor_get_connectivity(monitor_) == G_NETWORK_CONNECTIVITY_PORTAL;
        if (networkManager_ == nullptr) {
            return state;
        }
        // Served from the proxy's cache without a bus call; null when, for instance,
        // NetworkManager is not running.
        GVariant* type = g_dbus_proxy_get_cached_property(networkManager_, "PrimaryConnectionType");
        if (type == nullptr) {
            return state;
        }
        if (g_variant_is_of_type(type, G_VARIANT_TYPE_STRING) &&
            network_manager::isCellularConnectionType(g_variant_get_string(type, nullptr))) {
            state.status = NetworkStatus::ReachableViaWWAN;
            state.radioAccessTechnology = modemTechnology();
        }
        g_variant_unref(type);
        return state;
    }

  private:
    static void onProxyReady(GObject*, GAsyncResult* result, gpointer data) {
        GError* error = nullptr;
        GDBusProxy* proxy = g_dbus_proxy_new_for_bus_finish(result, &error);
        if (proxy == nullptr) {
            // Cancelled (the monitor is gone) or no system bus: the network monitor alone answers.
            g_clear_error(&error);
            return;
        }
        auto* self = static_cast<SystemNetworkMonitor*>(data);
        self->networkManager_ = proxy;
        self->propertiesId_ =
            g_signal_connect_data(proxy, "g-properties-changed", G_CALLBACK(onPropertiesChanged),
                                  newNotifier(self->notifier_), deleteNotifier, GConnectFlags(0));
        // The name's owner changes when NetworkManager starts or stops, which changes what
        // currentState() can tell.
        self->ownerId_ =
            g_signal_connect_data(proxy, "notify::g-name-owner", G_CALLBACK(onProxyChanged),
                                  newNotifier(self->notifier_), deleteNotifier, GConnectFlags(0));
        // The null object path matches modems at any path; the signal's first argument, the
        // interface name, must be the Modem interface.
        self->modemSubscription_ = g_dbus_connection_signal_subscribe(
            g_dbus_proxy_get_connection(proxy), kModemManagerName, "org.freedesktop.DBus.Properties",
            "PropertiesChanged", nullptr, kModemManagerModem, G_DBUS_SIGNAL_FLAGS_NONE, onModemSignal,
            newNotifier(self->notifier_), deleteNotifierData);
        // Observers that read the state before the proxy arrived may have seen a non-cellular
        // path, so they are told to read again.
        self->notifyChange();
    }

    // The access technology of the modem that carries the primary connection.
    RadioAccessTechnology modemTechnology() {
        // Goes from the primary connection to its first device, then to that device's Udi and the
        // modem's bits: up to three blocking reads of at most 500 ms each. A step that fails gives
        // None.
        GDBusConnection* connection = g_dbus_proxy_get_connection(networkManager_);
        GVariant* primary = g_dbus_proxy_get_cached_property(networkManager_, "PrimaryConnection");
        if (primary == nullptr) {
            return RadioAccessTechnology::None;
        }
        std::string primaryPath = g_variant_is_of_type(primary, G_VARIANT_TYPE_OBJECT_PATH)
                                      ? g_variant_get_string(primary, nullptr)
                                      : "/";
        g_variant_unref(primary);
        // NetworkManager uses "/" for "no primary connection"; a property of the wrong type was
        // mapped to it above.
        if (primaryPath == "/") {
            return RadioAccessTechnology::None;
        }
        std::string modemPath;
        if (GVariant* devices = readProperty(connection, kNetworkManagerName, primaryPath.c_str(),
                                             "org.freedesktop.NetworkManager.Connection.Active", "Devices")) {
            if (g_variant_is_of_type(devices, G_VARIANT_TYPE("ao")) && g_variant_n_children(devices) > 0) {
                const char* device = nullptr;
                // "&o" borrows the string from `devices`, which must stay referenced until the Udi
                // read is done.
                g_variant_get_child(devices, 0, "&o", &device);
                if (GVariant* udi = readProperty(connection, kNetworkManagerName, device,
                                                 "org.freedesktop.NetworkManager.Device", "Udi")) {
                    if (g_variant_is_of_type(udi, G_VARIANT_TYPE_STRING)) {
                        modemPath = g_variant_get_string(udi, nullptr);
                    }
                    g_variant_unref(udi);
                }
            }
            g_variant_unref(devices);
        }
        // For a modem the Udi is ModemManager's object path. A hardware path such as
        // "/sys/devices/..." fails the prefix test, and the syntax check keeps a malformed path
        // out of the D-Bus call.
        if (modemPath.rfind(kModemPathPrefix, 0) != 0 || !g_variant_is_object_path(modemPath.c_str())) {
            return RadioAccessTechnology::None;
        }
        RadioAccessTechnology technology = RadioAccessTechnology::None;
        if (GVariant* bits = readProperty(connection, kModemManagerName, modemPath.c_str(),
                                          kModemManagerModem, "AccessTechnologies")) {
            if (g_variant_is_of_type(bits, G_VARIANT_TYPE_UINT32)) {
                technology = network_manager::technologyFromAccessTechnologies(g_variant_get_uint32(bits));
            }
            g_variant_unref(bits);
        }
        return technology;
    }

    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    ChangeNotifier notifier_;
    GCancellable* cancellable_;
    GNetworkMonitor* monitor_ = nullptr;
    gulong changedId_ = 0;
    // Null until onProxyReady() succeeds; the three ids below are set together with it.
    GDBusProxy* networkManager_ = nullptr;
    gulong propertiesId_ = 0;
    gulong ownerId_ = 0;
    guint modemSubscription_ = 0;
};

}  // namespace

std::shared_ptr<NetworkMonitor> NetworkMonitor::system() {
    // Built once and held by the static from then on, so setting or clearing an override does not
    // rebuild it.
    static std::once_flag once;
    static std::shared_ptr<NetworkMonitor> monitor;
    std::call_once(once, [] { monitor = std::make_shared<SystemNetworkMonitor>(); });
    return monitor;
}

}  // namespace orv
