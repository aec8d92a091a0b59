#include "Platform/Ui/Animation.hpp"

#include <algorithm>

#include "Platform/Core/RunLoop.hpp"

namespace orv {
namespace {
constexpr Milliseconds kFrameInterval{16};
}  // namespace

Animation::Animation(double seconds, Step step, Completion completion)
    : seconds_(std::max(0.0, seconds)), step_(std::move(step)), completion_(std::move(completion)) {}

std::shared_ptr<Animation> animate(double seconds, Animation::Step step, Animation::Completion completion) {
    std::shared_ptr<Animation> animation(new Animation(seconds, std::move(step), std::move(completion)));
    animation->start();
    return animation;
}

void Animation::start() {
    running_ = true;
    startedAt_ = monotonicSeconds();
    // The timer's callback holds the animation, so that it runs to its end without a handle; the
    // reference goes with the timer once the animation ends or is cancelled.
    auto self = shared_from_this();
    const Milliseconds first = seconds_ > 0 ? kFrameInterval : Milliseconds(0);
    timer_ = Timer::schedule(first, seconds_ > 0, [self] { self->tick(); });
}

void Animation::tick() {
    if (!running_) {
        return;
    }
    const double progress = seconds_ > 0 ? std::min(1.0, (monotonicSeconds() - startedAt_) / seconds_) : 1.0;
    if (Step step = step_) {  // a copy: the step may cancel, which lets go of step_
        step(progress);
    }
    if (!running_ || progress < 1.0) {
        return;
    }
    running_ = false;
    Completion completion = std::move(completion_);
    step_ = nullptr;
    completion_ = nullptr;
    if (timer_) {
        timer_->invalidate();
        timer_.reset();
    }
    if (completion) {
        completion();
    }
}

void Animation::cancel() {
    if (!running_) {
        return;
    }
    running_ = false;
    step_ = nullptr;
    completion_ = nullptr;
    if (timer_) {
        timer_->invalidate();
        timer_.reset();
    }
}

}  // namespace orv
