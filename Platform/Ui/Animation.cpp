#include "Platform/Ui/Animation.hpp"

#include <algorithm>

#include "Platform/Core/RunLoop.hpp"

namespace orv {
namespace {

constexpr Milliseconds kFrameInterval{16};

// Ticks on a timer of the main loop. Each tick has a timer of its own, kept by the tick's state until the
// tick answers false.
class MainLoopTimerClock final : public FrameClock {
  public:
    void addTick(Tick tick) override {
        struct Ticking {
            Tick tick;
            std::shared_ptr<Timer> timer;
            std::shared_ptr<Ticking> self;
        };
        auto ticking = std::make_shared<Ticking>();
        ticking->tick = std::move(tick);
        ticking->timer = Timer::schedule(kFrameInterval, true, [weak = std::weak_ptr<Ticking>(ticking)] {
            auto held = weak.lock();
            if (held && !held->tick(monotonicSeconds())) {
                held->timer->invalidate();
                held->self.reset();
            }
        });
        ticking->self = ticking;
    }
};

}  // namespace

double progressAlong(Curve curve, double t) {
    t = std::clamp(t, 0.0, 1.0);
    switch (curve) {
        case Curve::EaseOut:
            return 1 - (1 - t) * (1 - t) * (1 - t);
        case Curve::Linear:
            break;
    }
    return t;
}

FrameClock& FrameClock::mainLoopTimer() {
    static MainLoopTimerClock clock;
    return clock;
}

Animation::Animation(double seconds, Curve curve, Step step, Completion completion)
    : seconds_(std::max(0.0, seconds)),
      curve_(curve),
      step_(std::move(step)),
      completion_(std::move(completion)) {}

std::shared_ptr<Animation> animate(FrameClock& clock, double seconds, Animation::Step step,
                                   Animation::Completion completion, Curve curve) {
    std::shared_ptr<Animation> animation(
        new Animation(seconds, curve, std::move(step), std::move(completion)));
    animation->start(clock);
    return animation;
}

void Animation::start(FrameClock& clock) {
    running_ = true;
    startedAt_ = monotonicSeconds();
    // The clock's tick holds the animation, so that it runs to its end without a handle; the reference
    // goes with the tick once the animation ends or is cancelled.
    clock.addTick([self = shared_from_this()](double now) { return self->frame(now); });
}

bool Animation::frame(double now) {
    if (!running_) {
        return false;
    }
    const double t = seconds_ > 0 ? (now - startedAt_) / seconds_ : 1.0;
    const double progress = t >= 1 ? 1.0 : progressAlong(curve_, t);
    if (Step step = step_) {  // a copy: the step may cancel, which lets go of step_
        step(progress);
    }
    if (!running_ || t < 1) {
        return running_;
    }
    running_ = false;
    Completion completion = std::move(completion_);
    step_ = nullptr;
    completion_ = nullptr;
    if (completion) {
        completion();
    }
    return false;
}

void Animation::cancel() {
    if (!running_) {
        return;
    }
    running_ = false;
    step_ = nullptr;
    completion_ = nullptr;
}

}  // namespace orv
