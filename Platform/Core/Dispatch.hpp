#pragma once
// Work off the main thread: the process-wide concurrent background queue (a thread pool) and
// serial queues that run their work in order, one item at a time, on that pool.

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

#include "Platform/Core/RunLoop.hpp"

namespace orv {

class BackgroundQueue {
  public:
    // Runs `task` on one of the pool's threads, concurrently with other tasks. Thread-safe.
    static void dispatch(Task task);
    // Runs `work` in the background, then `done` on the main thread.
    static void dispatchThenMain(Task work, Task done);
    // Blocks until every task dispatched so far has finished (tests and shutdown).
    static void waitUntilIdle();
};

// Tasks run in the order they were dispatched, never two at once. The queue may be destroyed
// while work is pending: the pending work still runs (it keeps the queue's state alive).
class SerialQueue {
  public:
    SerialQueue();
    void dispatch(Task task);
    // Runs `task` on the queue after everything dispatched before it, and waits for it.
    // Must not be called from a task of the same queue.
    void sync(const Task& task);

  private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace orv
