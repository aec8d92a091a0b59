#pragma once
// Background work keyed by file: work items with the same key run one at a time, in the order they
// were dispatched; items with different keys run concurrently on the background queue.

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "Platform/Core/RunLoop.hpp"

class ORVFileOperationQueue {
  public:
    // Starts a runner of queued work on a background thread (the command delegate's runInBackground);
    // answers false when it cannot.
    using Launcher = std::function<bool(orv::Task)>;

    ORVFileOperationQueue() : state_(std::make_shared<State>()) {}

    // Runs `task` after every earlier task of `key`. Thread-safe. When `launch` cannot start a
    // runner, the work queued for that key is dropped.
    void dispatch(const std::string& key, orv::Task task, const Launcher& launch);

  private:
    struct State {
        std::mutex mutex;                                      // guards pending
        std::map<std::string, std::deque<orv::Task>> pending;  // a key is present while its runner works
    };
    static void drain(const std::shared_ptr<State>& state, const std::string& key);

    std::shared_ptr<State> state_;
};
