/*
 * Serializes work per key: the first dispatch launches a runner, and later ones only append to its
 * deque until drain empties it.
 */
#include "Plugins/orvanta-plugin-file/ORVFileOperationQueue.hpp"

void ORVFileOperationQueue::dispatch(const std::string& key, orv::Task task, const Launcher& launch) {
    {
        std::lock_guard lock(state_->mutex);
        auto it = state_->pending.find(key);
        if (it != state_->pending.end()) {
            it->second.push_back(std::move(task));
            return;
        }
        state_->pending[key].push_back(std::move(task));
    }
    if (!launch([state = state_, key] { drain(state, key); })) {
        std::lock_guard lock(state_->mutex);
        state_->pending.erase(key);
    }
}

void ORVFileOperationQueue::drain(const std::shared_ptr<State>& state, const std::string& key) {
    for (;;) {
        orv::Task next;
        {
            std::lock_guard lock(state->mutex);
            auto it = state->pending.find(key);
            if (it == state->pending.end() || it->second.empty()) {
                // Erased under the same lock that saw the deque empty, so a later dispatch
                // launches a new runner and no task is stranded.
                state->pending.erase(key);
                return;
            }
            next = std::move(it->second.front());
            it->second.pop_front();
        }
        // Called without the lock, so a task may itself dispatch.
        next();
    }
}
