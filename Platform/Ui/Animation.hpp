#pragma once
// Changes of views spread over a span of time: a step function called on the main loop with the
// progress made (0 to 1), about every 16 ms, then a completion.
//
//     auto fade = orv::animate(0.5, [view](double p) { view->setAlpha(1 - p); }, [] { ... });
//
// The animation runs to its end even when the handle is dropped; cancel() stops it where it is (no more
// steps, no completion).
//
// Threads: main thread only (start, cancel, steps and completion). Ownership: a running animation keeps
// itself alive until it ends or is cancelled; the handle shares it.

#include <functional>
#include <memory>

namespace orv {

class Timer;

class Animation : public std::enable_shared_from_this<Animation> {
  public:
    using Step = std::function<void(double progress)>;
    using Completion = std::function<void()>;

    // Stops the animation: no step and no completion runs after this. Nothing happens once it has ended.
    void cancel();
    // Started and neither finished nor cancelled.
    bool isRunning() const { return running_; }
    double seconds() const { return seconds_; }

  private:
    friend std::shared_ptr<Animation> animate(double, Step, Completion);
    Animation(double seconds, Step step, Completion completion);
    void start();
    void tick();

    double seconds_;
    double startedAt_ = 0;
    Step step_;
    Completion completion_;
    std::shared_ptr<Timer> timer_;
    bool running_ = false;
};

// Starts an animation of `seconds` (0 or less: a single step with progress 1 and the completion, on a
// later turn of the main loop). Steps come with a growing progress, the last one with exactly 1, and
// the completion follows that last step. Either function may be empty.
std::shared_ptr<Animation> animate(double seconds, Animation::Step step,
                                   Animation::Completion completion = {});

}  // namespace orv
