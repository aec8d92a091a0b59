#pragma once
// The main run loop (the process's default GLib main context) and timers on it.
//
// The thread that calls MainLoop::attachToCurrentThread() (the process entry, or a test's main) is the
// main thread. Posting is allowed from any thread; everything posted runs on the main thread, in the
// order it was posted, on a later turn of the loop than the one that posted it.

#include <chrono>
#include <functional>
#include <memory>

namespace orv {

using Task = std::function<void()>;
using Milliseconds = std::chrono::milliseconds;

class MainLoop {
  public:
    // Makes the calling thread the main thread. Called once, before any work is posted.
    static void attachToCurrentThread();
    static bool isMainThread();

    // Runs `task` on the main thread on a later turn of the loop. Thread-safe.
    static void post(Task task);
    // Runs `task` on the main thread once `delay` has passed. Thread-safe.
    static void postAfter(Milliseconds delay, Task task);

    // Runs the loop until quit() is called.
    static void run();
    static void quit();

    // For tests and command-line tools: run everything that is ready now, including work that
    // becomes ready while running, and return when nothing is ready (delayed work may remain).
    static void runUntilIdle();
    // Runs the loop until `condition` holds (true) or `timeout` has passed (false).
    static bool runUntil(const std::function<bool()>& condition, Milliseconds timeout);
    // Runs the loop for `duration`, whatever happens.
    static void runFor(Milliseconds duration);
};

// A timer on the main run loop. Schedule, invalidate and destroy it on the main thread.
// The callback never runs after invalidate() or after the last reference to the timer is gone.
class Timer : public std::enable_shared_from_this<Timer> {
  public:
    static std::shared_ptr<Timer> schedule(Milliseconds interval, bool repeats, Task callback);
    ~Timer();
    Timer(const Timer&) = delete;
    Timer& operator=(const Timer&) = delete;

    void invalidate();
    bool isValid() const { return sourceId_ != 0; }

  private:
    Timer(Task callback, bool repeats) : callback_(std::move(callback)), repeats_(repeats) {}
    static int fire(void* self);

    Task callback_;
    bool repeats_;
    unsigned sourceId_ = 0;
};

// Seconds on a monotonic clock; for measuring elapsed time.
double monotonicSeconds();

}  // namespace orv
