#pragma once
// Changes of views spread over a span of time, paced by a frame clock: a step function called once a
// frame with the progress made (0 to 1, along the animation's curve), then a completion.
//
//     auto fade = orv::animate(backend.frameClock(), 0.5, [view](double p) { view->setAlpha(1 - p); });
//
// Every animation of the platform runs here: the backend's transitions (presented screens, the on-screen
// keyboard) and those of the layers above (a splash screen's fade). The clock is the backend's
// (UiBackend::frameClock): the GTK backend ticks with the frames its window paints; without a display a
// timer of the main loop stands in, about every 16 ms.
//
// The animation runs to its end even when the handle is dropped; cancel() stops it where it is (no more
// steps, no completion).
//
// Threads: main thread only (start, cancel, steps and completion). Ownership: a running animation keeps
// itself alive (its clock holds it) until it ends or is cancelled; the handle shares it.

#include <functional>
#include <memory>

namespace orv {

// How an animation's progress follows the time passed.
enum class Curve {
    Linear,
    // Quick at first, settling gently into place (a cubic ease-out): screens and the keyboard move so.
    EaseOut,
};

// The progress along `curve` once the share `t` of the time has passed (clamped to 0..1): exactly 0 at
// 0 and exactly 1 at 1, growing in between.
double progressAlong(Curve curve, double t);

// What paces animations: calls each tick once a frame until the tick answers false.
class FrameClock {
  public:
    // Called with the frame's time (seconds, on the clock of monotonicSeconds()); answers whether it wants
    // the next frame.
    using Tick = std::function<bool(double now)>;

    virtual ~FrameClock() = default;
    // Calls `tick` from the next frame on (never during this call) until it answers false.
    virtual void addTick(Tick tick) = 0;

    // The stand-in without a display: a timer of the main loop, every 16 ms.
    static FrameClock& mainLoopTimer();
};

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
    friend std::shared_ptr<Animation> animate(FrameClock&, double, Step, Completion, Curve);
    Animation(double seconds, Curve curve, Step step, Completion completion);
    void start(FrameClock& clock);
    bool frame(double now);

    double seconds_;
    Curve curve_;
    double startedAt_ = 0;
    Step step_;
    Completion completion_;
    bool running_ = false;
};

// Starts an animation of `seconds` on `clock` (0 or less: a single step with progress 1 and the
// completion, on the next frame). Steps come with a growing progress along `curve`, the last one with
// exactly 1, and the completion follows that last step. Either function may be empty.
std::shared_ptr<Animation> animate(FrameClock& clock, double seconds, Animation::Step step,
                                   Animation::Completion completion = {}, Curve curve = Curve::Linear);

}  // namespace orv
