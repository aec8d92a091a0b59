// Plays the system's low-memory monitor for the command tests: owns the name
// org.freedesktop.LowMemoryMonitor on the bus DBUS_SYSTEM_BUS_ADDRESS names (a bus of the test's own),
// prints "owned" once it does, and sends one LowMemoryWarning signal for each line read on its input.

#include <gio/gio.h>
#include <glib-unix.h>
#include <unistd.h>

#include <cstdio>

namespace {

GDBusConnection* bus = nullptr;

gboolean onInput(gint fd, GIOCondition, gpointer loop) {
    char buffer[256];
    const ssize_t length = ::read(fd, buffer, sizeof buffer);
    if (length <= 0) {
        g_main_loop_quit(static_cast<GMainLoop*>(loop));
        return G_SOURCE_REMOVE;
    }
    for (ssize_t i = 0; i < length; ++i) {
        if (buffer[i] != '\n')
            continue;
        GError* error = nullptr;
        if (!g_dbus_connection_emit_signal(bus, nullptr, "/org/freedesktop/LowMemoryMonitor",
                                           "org.freedesktop.LowMemoryMonitor", "LowMemoryWarning",
                                           g_variant_new("(y)", 255), &error)) {
            std::fprintf(stderr, "fake_memory_monitor: %s\n", error->message);
            g_error_free(error);
        }
        g_dbus_connection_flush_sync(bus, nullptr, nullptr);
        std::printf("warned\n");
        std::fflush(stdout);
    }
    return G_SOURCE_CONTINUE;
}

void onOwned(GDBusConnection*, const gchar*, gpointer) {
    std::printf("owned\n");
    std::fflush(stdout);
}

void onLost(GDBusConnection*, const gchar* name, gpointer loop) {
    std::fprintf(stderr, "fake_memory_monitor: cannot own %s\n", name);
    g_main_loop_quit(static_cast<GMainLoop*>(loop));
}

}  // namespace

int main() {
    GError* error = nullptr;
    bus = g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, &error);
    if (bus == nullptr) {
        std::fprintf(stderr, "fake_memory_monitor: no bus: %s\n", error->message);
        return 1;
    }
    GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
    g_bus_own_name_on_connection(bus, "org.freedesktop.LowMemoryMonitor", G_BUS_NAME_OWNER_FLAGS_NONE,
                                 onOwned, onLost, loop, nullptr);
    g_unix_fd_add(0, G_IO_IN, onInput, loop);
    g_main_loop_run(loop);
    return 0;
}
