#pragma once
// SIGINT, SIGTERM and SIGHUP as a request to quit, delivered on the main loop (not in a signal handler),
// so that the application can end the clean way and stop what it started.

#include <functional>

namespace orv {

// `handler` runs on the main thread for each such signal while it is installed; an empty handler
// removes it. Main thread only.
void onQuitSignal(std::function<void()> handler);

}  // namespace orv
