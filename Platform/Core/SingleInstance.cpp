/*
 * Lets separate starts of an application find each other through GApplication. applicationIdFor
 * makes an id fit for claim, which registers it, and isPrimary then tells which role this start
 * got. The first instance receives requests as GLib signals and passes them to its handlers, while
 * a later start sends its URLs with handOver. State is the data pointer of both signals, so it has
 * to outlive their connections.
 */
#include "Platform/Core/SingleInstance.hpp"

#include <gio/gio.h>

#include <cctype>
#include <cstdint>

namespace orv {

struct SingleInstance::State {
    GApplication* application = nullptr;
    OpenHandler open;
    ActivateHandler activate;
    gulong openSignal = 0;
    gulong activateSignal = 0;

    // Zero ids mark signals never connected, as when claim fails to register. Disconnecting comes
    // before the unref, since another holder could keep the application alive and signal into
    // freed memory.
    ~State() {
        if (application) {
            if (openSignal)
                g_signal_handler_disconnect(application, openSignal);
            if (activateSignal)
                g_signal_handler_disconnect(application, activateSignal);
            g_object_unref(application);
        }
    }
};

namespace {

// With no open handler set the URLs are dropped, so setHandlers has to come before the loop turns.
void onOpen(GApplication*, GFile** files, gint count, const gchar*, gpointer data) {
    auto* state = static_cast<SingleInstance::State*>(data);
    for (gint i = 0; i < count; ++i) {
        gchar* uri = g_file_get_uri(files[i]);
        if (uri && state->open)
            state->open(uri);
        g_free(uri);
    }
}

void onActivate(GApplication*, gpointer data) {
    auto* state = static_cast<SingleInstance::State*>(data);
    if (state->activate)
        state->activate();
}

}  // namespace

SingleInstance::SingleInstance(std::unique_ptr<State> state) : state_(std::move(state)) {}

SingleInstance::~SingleInstance() = default;

Result<std::unique_ptr<SingleInstance>> SingleInstance::claim(const std::string& applicationId) {
    if (!g_application_id_is_valid(applicationId.c_str()))
        return Error{EINVAL, "'" + applicationId + "' is no application name for the session bus"};
    auto state = std::make_unique<State>();
    // Without this flag the application would not accept files through open.
    state->application = g_application_new(applicationId.c_str(), G_APPLICATION_HANDLES_OPEN);
    GError* error = nullptr;
    // Without a session bus this succeeds as an instance of its own.
    if (!g_application_register(state->application, nullptr, &error)) {
        Error failure{EIO, std::string("cannot register on the session bus: ") + error->message};
        g_error_free(error);
        return failure;
    }
    // Moving the unique_ptr into the instance leaves the State at the same address, so the
    // signals' pointer stays good.
    State* raw = state.get();
    state->openSignal = g_signal_connect(state->application, "open", G_CALLBACK(onOpen), raw);
    state->activateSignal = g_signal_connect(state->application, "activate", G_CALLBACK(onActivate), raw);
    return std::unique_ptr<SingleInstance>(new SingleInstance(std::move(state)));
}

bool SingleInstance::isPrimary() const {
    return !g_application_get_is_remote(state_->application);
}

bool SingleInstance::reachable() const {
    // Without a session bus the instance is primary too, but has no connection.
    return isPrimary() && g_application_get_dbus_connection(state_->application) != nullptr;
}

void SingleInstance::setHandlers(OpenHandler open, ActivateHandler activate) {
    state_->open = std::move(open);
    state_->activate = std::move(activate);
}

Result<void> SingleInstance::handOver(const std::vector<std::string>& urls) {
    if (isPrimary())
        return Error{EINVAL, "this start is the application's first instance"};
    if (urls.empty()) {
        g_application_activate(state_->application);
    } else {
        std::vector<GFile*> files;
        // Each GFile is a reference owned here and released after the call.
        for (const std::string& url : urls)
            files.push_back(g_file_new_for_uri(url.c_str()));
        g_application_open(state_->application, files.data(), static_cast<gint>(files.size()), "");
        for (GFile* file : files)
            g_object_unref(file);
    }
    // The calls above only queue their messages.
    GError* error = nullptr;
    // A process that exits right after this could otherwise lose the queued message, so the flush
    // blocks until it is sent.
    GDBusConnection* connection = g_application_get_dbus_connection(state_->application);
    if (connection && !g_dbus_connection_flush_sync(connection, nullptr, &error)) {
        Error failure{EIO, std::string("cannot reach the running instance: ") + error->message};
        g_error_free(error);
        return failure;
    }
    return {};
}

std::string SingleInstance::applicationIdFor(const std::string& bundleIdentifier,
                                             const std::string& dataFolder) {
    // Bus names allow [A-Za-z0-9_-] in dot-separated elements that do not start with a digit.
    std::string id;
    bool elementStart = true;
    for (const char c : bundleIdentifier) {
        if (c == '.') {
            // Skips a dot that would leave an empty element: "a..b" becomes "a.b".
            if (!elementStart)
                id.push_back('.');
            elementStart = true;
            continue;
        }
        // For example, "org.3d" becomes "org._3d".
        if (elementStart && std::isdigit(static_cast<unsigned char>(c)))
            id.push_back('_');
        id.push_back(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' ? c : '_');
        elementStart = false;
    }
    if (!id.empty() && id.back() == '.')
        id.pop_back();
    // An id needs at least two elements, so "player" gets the prefix in front.
    if (id.find('.') == std::string::npos)
        id = "org.orvanta.app." + (id.empty() ? std::string("unnamed") : id);
    if (!dataFolder.empty()) {
        // A short, stable mark of the folder: FNV-1a of its path.
        std::uint64_t hash = 1469598103934665603ull;
        for (const char c : dataFolder) {
            hash ^= static_cast<unsigned char>(c);
            hash *= 1099511628211ull;
        }
        // The modulo leaves at most 11 digits, and the leading "data" keeps the element from
        // starting with one.
        id += ".data" + std::to_string(hash % 100000000000ull);
    }
    return id.substr(0, 255);
}

}  // namespace orv
