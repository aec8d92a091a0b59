#include "Plugins/orvanta-plugin-sqlite/CustomZEPTAThreadSafeMutableDictionary.hpp"

#include <thread>

namespace orv::detail {

void spinLockAcquireContended(std::atomic<std::uint32_t>& word) {
    // A short busy wait covers the usual case (the holder is inside one map operation); after that
    // the thread gives up its time slice, so that a holder that was preempted on a busy machine can
    // finish instead of being starved by spinning waiters.
    constexpr int kSpinsBeforeYield = 64;
    for (int spins = 0;; ++spins) {
        if (word.load(std::memory_order_relaxed) == 0) {
            std::uint32_t expected = 0;
            if (word.compare_exchange_weak(expected, 1, std::memory_order_acquire,
                                           std::memory_order_relaxed)) {
                return;
            }
        }
        if (spins >= kSpinsBeforeYield) {
            std::this_thread::yield();
        }
    }
}

}  // namespace orv::detail
