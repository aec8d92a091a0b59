#pragma once
// Paces the progress events of one transfer: the page gets at most about 60 a second, however many
// chunks the network delivers, and always the last state. The first event goes at once; after it, an
// event goes when a pacing interval has passed since the previous one went, or when it is the last
// (the transfer complete). A state held back stays pending until an event goes or the caller takes it
// at the end of the transfer.
//
// Not thread-safe: one transfer's events arrive on one thread.

#include <chrono>
#include <functional>

class ORVProgressPacer {
  public:
    using TimePoint = std::chrono::steady_clock::time_point;
    using Clock = std::function<TimePoint()>;

    // The shortest time between two events that are not the last.
    static constexpr std::chrono::steady_clock::duration kInterval =
        std::chrono::microseconds(1'000'000 / 60);

    explicit ORVProgressPacer(Clock now = std::chrono::steady_clock::now) : now_(std::move(now)) {}

    // Whether the event of the newest state goes now; `last` says it is the final state. When it does
    // not go, the state is pending.
    bool admit(bool last);
    // Whether a state was held back since the last event that went; clears it.
    bool takePending();

  private:
    Clock now_;
    TimePoint lastSent_{};
    bool sentAny_ = false;
    bool pending_ = false;
};
