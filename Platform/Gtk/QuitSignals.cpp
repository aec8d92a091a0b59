/*
 * Turns quit signals into calls of one replaceable handler, kept in function statics.
 */
#include "Platform/Gtk/QuitSignals.hpp"

#include <glib-unix.h>
#include <signal.h>

#include <vector>

namespace orv {
namespace {
std::function<void()>& slot() {
    static std::function<void()> handler;
    return handler;
}
std::vector<guint>& sources() {
    static std::vector<guint> ids;
    return ids;
}
gboolean onSignal(gpointer) {
    // Calls a copy, so a handler that replaces itself is not destroyed while running.
    if (auto handler = slot())
        handler();
    // Keeps the source, so its stored id stays valid for removal.
    return G_SOURCE_CONTINUE;
}
}  // namespace

void onQuitSignal(std::function<void()> handler) {
    // Sources left attached would run the new handler twice per signal.
    for (guint id : sources())
        g_source_remove(id);
    sources().clear();
    slot() = std::move(handler);
    if (slot()) {
        for (int signal : {SIGINT, SIGTERM, SIGHUP})
            sources().push_back(g_unix_signal_add(signal, onSignal, nullptr));
    }
}

}  // namespace orv
