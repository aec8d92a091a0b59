/*
 * Compares the time since the last event that went with the interval, and remembers whether a
 * refused state is still waiting.
 */
#include "Plugins/orvanta-plugin-file-transfer/ORVProgressPacer.hpp"

bool ORVProgressPacer::admit(bool last) {
    const TimePoint now = now_();
    if (!last && sentAny_ && now - lastSent_ < kInterval) {
        pending_ = true;
        return false;
    }
    lastSent_ = now;
    sentAny_ = true;
    pending_ = false;
    return true;
}

bool ORVProgressPacer::takePending() {
    const bool pending = pending_;
    pending_ = false;
    return pending;
}
