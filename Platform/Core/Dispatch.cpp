/*
 * Runs tasks on one process-wide set of worker threads and builds ordered queues on top of it.
 * Each SerialQueue keeps its own list and puts a single drain task on the pool, which takes items
 * one by one until the list is empty. Exceptions are logged where a task is run, so a throwing
 * task ends neither its worker thread nor the drain of its queue.
 */
#include "Platform/Core/Dispatch.hpp"

#include <algorithm>
#include <future>
#include <thread>
#include <vector>

#include "Platform/Core/Log.hpp"

namespace orv {
namespace {

void runGuarded(const Task& task) {
    try {
        task();
    } catch (const std::exception& e) {
        log("Uncaught exception in background task: {}", e.what());
    } catch (...) {
        log("Uncaught exception in background task");
    }
}

class ThreadPool {
  public:
    explicit ThreadPool(unsigned count) {
        for (unsigned i = 0; i < count; ++i) {
            workers_.emplace_back([this] { work(); });
        }
    }

    void dispatch(Task task) {
        {
            std::lock_guard lock(mutex_);
            tasks_.push_back(std::move(task));
        }
        wake_.notify_one();
    }

    // Waits for running tasks as well as queued ones, including those added meanwhile. A pool task
    // must not call it: its own busy_ count would keep the condition false.
    void waitUntilIdle() {
        std::unique_lock lock(mutex_);
        idle_.wait(lock, [this] { return tasks_.empty() && busy_ == 0; });
    }

  private:
    void work() {
        for (;;) {
            Task task;
            {
                std::unique_lock lock(mutex_);
                wake_.wait(lock, [this] { return !tasks_.empty(); });
                task = std::move(tasks_.front());
                tasks_.pop_front();
                // Counted under the same lock that removes the task, so an empty list with busy_
                // at 0 can't be seen while a task is in hand.
                ++busy_;
            }
            runGuarded(task);
            // Destroys the task's captures before it stops counting as busy.
            task = nullptr;
            {
                std::lock_guard lock(mutex_);
                --busy_;
                if (tasks_.empty() && busy_ == 0) {
                    idle_.notify_all();
                }
            }
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable idle_;
    std::deque<Task> tasks_;
    unsigned busy_ = 0;
    std::vector<std::thread> workers_;  // detached at exit: the pool lives for the whole process
};

ThreadPool& pool() {
    // Work that blocks (waiting on a serial queue, a lock, a network answer) is common, so the
    // pool has more threads than cores.
    static auto* instance = new ThreadPool(std::max(8u, 2 * std::thread::hardware_concurrency()));
    return *instance;
}

}  // namespace

void BackgroundQueue::dispatch(Task task) {
    pool().dispatch(std::move(task));
}

void BackgroundQueue::dispatchThenMain(Task work, Task done) {
    dispatch([work = std::move(work), done = std::move(done)]() mutable {
        // If this throws, `done` is never posted.
        work();
        MainLoop::post(std::move(done));
    });
}

void BackgroundQueue::waitUntilIdle() {
    pool().waitUntilIdle();
}

struct SerialQueue::State : std::enable_shared_from_this<SerialQueue::State> {
    std::mutex mutex;
    std::deque<Task> tasks;
    bool draining = false;

    void drain() {
        for (;;) {
            Task task;
            {
                std::lock_guard lock(mutex);
                if (tasks.empty()) {
                    // Cleared under the lock that found the list empty, so a later dispatch starts
                    // a new drain and no task is left behind.
                    draining = false;
                    return;
                }
                task = std::move(tasks.front());
                tasks.pop_front();
            }
            runGuarded(task);
        }
    }
};

SerialQueue::SerialQueue() : state_(std::make_shared<State>()) {}

void SerialQueue::dispatch(Task task) {
    bool start = false;
    {
        std::lock_guard lock(state_->mutex);
        state_->tasks.push_back(std::move(task));
        if (!state_->draining) {
            state_->draining = true;
            start = true;
        }
    }
    if (start) {
        BackgroundQueue::dispatch([state = state_] { state->drain(); });
    }
}

void SerialQueue::sync(const Task& task) {
    std::promise<void> finished;
    dispatch([&] {
        // Guarded here so that set_value() is reached even when the task throws; otherwise the
        // caller would wait forever.
        runGuarded(task);
        finished.set_value();
    });
    finished.get_future().wait();
}

}  // namespace orv
