/*
 * Lends out buffers from a small pool. copyOf takes one out of kept_ under the lock, fills it, and
 * wraps it in a shared pointer whose deleter sends the storage to giveBack. A lent buffer is
 * absent from kept_, so no two live copies share storage.
 */
#include "Plugins/orvanta-plugin-file/ORVWriteBuffers.hpp"

#include <algorithm>

std::shared_ptr<const orv::Bytes> ORVWriteBuffers::copyOf(std::span<const std::uint8_t> data) {
    orv::Bytes buffer;
    {
        std::lock_guard lock(mutex_);
        // The smallest that holds the data; else the largest, which grows.
        auto chosen = kept_.end();
        // With kept capacities of 1 MB and 3 MB, 2 MB of data takes the 3 MB buffer.
        for (auto it = kept_.begin(); it != kept_.end(); ++it) {
            if (it->capacity() >= data.size() &&
                (chosen == kept_.end() || it->capacity() < chosen->capacity())) {
                chosen = it;
            }
        }
        if (chosen == kept_.end()) {
            chosen = std::max_element(
                kept_.begin(), kept_.end(),
                [](const orv::Bytes& a, const orv::Bytes& b) { return a.capacity() < b.capacity(); });
        }
        if (chosen != kept_.end()) {
            buffer = std::move(*chosen);
            kept_.erase(chosen);
        }
    }
    // Runs after the lock is released, so a long copy holds up no other thread.
    buffer.assign(data.begin(), data.end());
    std::weak_ptr<ORVWriteBuffers> weak = weak_from_this();
    return std::shared_ptr<const orv::Bytes>(
        new orv::Bytes(std::move(buffer)), [weak](const orv::Bytes* copy) {
            std::unique_ptr<orv::Bytes> owned(const_cast<orv::Bytes*>(copy));
            if (auto buffers = weak.lock()) {
                buffers->giveBack(std::move(*owned));
            }
        });
}

void ORVWriteBuffers::giveBack(orv::Bytes buffer) {
    // Tests capacity, not size, since capacity is the memory an idle buffer holds.
    if (buffer.capacity() > kMaxKeptCapacity) {
        return;
    }
    std::lock_guard lock(mutex_);
    if (kept_.size() < kKept) {
        kept_.push_back(std::move(buffer));
    }
}

std::size_t ORVWriteBuffers::keptCount() const {
    std::lock_guard lock(mutex_);
    return kept_.size();
}
