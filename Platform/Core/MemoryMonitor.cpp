/*
 * Relays GIO's low-memory signal to one stored handler through a raw pointer to heap-held state,
 * which stays valid because the destructor disconnects the signal before that state is freed.
 */
#include "Platform/Core/MemoryMonitor.hpp"

#include <gio/gio.h>

namespace orv {

struct MemoryMonitor::State {
    std::function<void()> onLowMemory;
    GMemoryMonitor* monitor = nullptr;
    gulong handler = 0;
};

namespace {

void onWarning(GMemoryMonitor*, GMemoryMonitorWarningLevel, gpointer data) {
    auto* state = static_cast<MemoryMonitor::State*>(data);
    if (state->onLowMemory)
        state->onLowMemory();
}

}  // namespace

MemoryMonitor::MemoryMonitor(std::function<void()> onLowMemory) : state_(std::make_unique<State>()) {
    state_->onLowMemory = std::move(onLowMemory);
    state_->monitor = g_memory_monitor_dup_default();
    if (state_->monitor != nullptr)
        state_->handler =
            g_signal_connect(state_->monitor, "low-memory-warning", G_CALLBACK(onWarning), state_.get());
}

MemoryMonitor::~MemoryMonitor() {
    if (state_->monitor != nullptr) {
        // g_memory_monitor_dup_default() gave an owned reference, so disconnect first, while the
        // object is still held, then drop it.
        g_signal_handler_disconnect(state_->monitor, state_->handler);
        g_object_unref(state_->monitor);
    }
}

}  // namespace orv
