#pragma once
// The system's low-memory warnings (GIO's memory monitor: the low-memory-monitor service on the system
// bus, or the desktop portal inside a sandbox). Each warning, whatever its level, calls the handler on
// the main thread; without such a service no warning ever comes.
//
// Threads: create and destroy on the main thread; the handler runs there. Ownership: the user-interface
// backend owns its monitor; the handler is dropped with it.

#include <functional>
#include <memory>

namespace orv {

class MemoryMonitor {
  public:
    explicit MemoryMonitor(std::function<void()> onLowMemory);
    ~MemoryMonitor();
    MemoryMonitor(const MemoryMonitor&) = delete;
    MemoryMonitor& operator=(const MemoryMonitor&) = delete;

    struct State;  // the implementation's

  private:
    std::unique_ptr<State> state_;
};

}  // namespace orv
