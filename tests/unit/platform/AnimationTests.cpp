/*
 * Tests how animate() turns a length in seconds and a curve into progress values followed by a
 * completion. One case checks the curve function alone. Two drive animations from a clock whose
 * frames are played by hand with invented times, so lengths of 1000 s cost no waiting. The rest
 * use the main loop's timer and real time, turning the loop until a condition holds or a timeout
 * passes. The callbacks write to locals captured by reference, so an animation must have ended or
 * been cancelled before those locals go out of scope.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "Platform/Core/RunLoop.hpp"
#include "Platform/Ui/Animation.hpp"

using namespace orv;
using namespace std::chrono_literals;

namespace {

// A clock whose frames the test plays, at the times it chooses.
class PlayedClock : public FrameClock {
  public:
    void addTick(Tick tick) override { ticks_.push_back(std::move(tick)); }
    // The list is moved out before the loop, so a tick that calls addTick while it runs cannot
    // invalidate the iteration; what it adds waits for the next frame. A tick that returns true is
    // put back, one that returns false is dropped.
    void frame(double now) {
        auto ticking = std::move(ticks_);
        ticks_.clear();
        for (auto& tick : ticking) {
            if (tick(now))
                ticks_.push_back(std::move(tick));
        }
    }
    std::size_t ticking() const { return ticks_.size(); }

  private:
    std::vector<Tick> ticks_;
};

}  // namespace

TEST(Animation, CurvesRunFromZeroToExactlyOneAndGrow) {
    for (const Curve curve : {Curve::Linear, Curve::EaseOut}) {
        SCOPED_TRACE(curve == Curve::Linear ? "linear" : "ease-out");
        EXPECT_EQ(progressAlong(curve, 0), 0.0);
        EXPECT_EQ(progressAlong(curve, 1), 1.0);
        EXPECT_EQ(progressAlong(curve, -0.5), 0.0) << "before the start";
        EXPECT_EQ(progressAlong(curve, 2), 1.0) << "after the end";
        double previous = 0;
        // Growth must be strict: `previous` starts at 0, so even the first hundredth has to give
        // more than 0.
        for (int i = 1; i <= 100; ++i) {
            const double p = progressAlong(curve, i / 100.0);
            EXPECT_GT(p, previous) << i;
            previous = p;
        }
    }
    // Ease-out covers most of the way early: 7/8 of it at half the time.
    EXPECT_DOUBLE_EQ(progressAlong(Curve::EaseOut, 0.5), 0.875);
    EXPECT_DOUBLE_EQ(progressAlong(Curve::Linear, 0.5), 0.5);
}

TEST(Animation, StepsOnTheClocksFramesAlongItsCurveAndEndsOnTheFrameAtItsLength) {
    PlayedClock clock;
    std::vector<double> steps;
    int completions = 0;
    const double start = monotonicSeconds();
    // The handle is not kept, yet the frame below must still step the animation, so its
    // registration with the clock has to keep it going.
    animate(
        clock, 1.0, [&](double p) { steps.push_back(p); }, [&] { ++completions; }, Curve::EaseOut);
    EXPECT_TRUE(steps.empty()) << "nothing before the first frame";
    EXPECT_EQ(clock.ticking(), 1u);
    clock.frame(start + 10);  // far past its length: its last frame
    ASSERT_EQ(steps.size(), 1u);
    EXPECT_EQ(steps.back(), 1.0);
    EXPECT_EQ(completions, 1);
    EXPECT_EQ(clock.ticking(), 0u) << "an animation that has ended wants no more frames";

    // Frames within its length step along the curve, from the moment it started.
    steps.clear();
    // Taken just before animate() reads its own start, so the animation's time runs slightly
    // behind `begun`. Against 1000 s, a delay of 1 ms shifts the progress by only a millionth,
    // well within the 1e-3 allowed below.
    const double begun = monotonicSeconds();
    auto slide = animate(
        clock, 1000.0, [&](double p) { steps.push_back(p); }, [&] { ++completions; }, Curve::EaseOut);
    clock.frame(begun + 500);
    clock.frame(begun + 999);
    ASSERT_EQ(steps.size(), 2u);
    EXPECT_NEAR(steps[0], 0.875, 1e-3);
    EXPECT_LT(steps[1], 1.0);
    EXPECT_TRUE(slide->isRunning());
    clock.frame(begun + 1001);  // past its end (it started a moment after `begun`)
    EXPECT_EQ(steps.back(), 1.0);
    EXPECT_EQ(completions, 2);
    EXPECT_FALSE(slide->isRunning());
}

TEST(Animation, ACancelledAnimationLeavesItsClockWithoutAStep) {
    PlayedClock clock;
    int steps = 0;
    bool done = false;
    auto animation = animate(
        clock, 1000.0, [&](double) { ++steps; }, [&] { done = true; });
    clock.frame(monotonicSeconds());
    EXPECT_EQ(steps, 1);
    animation->cancel();
    // 2000 s is past the 1000 s length, so without the cancel this frame would step and complete.
    // It is also needed for the last check: the clock drops a tick only when a frame calls it and
    // it returns false.
    clock.frame(monotonicSeconds() + 2000);
    EXPECT_EQ(steps, 1);
    EXPECT_FALSE(done);
    EXPECT_EQ(clock.ticking(), 0u);
}

TEST(Animation, StepsWithGrowingProgressEndingAtOneThenCompletesWithoutAHandle) {
    std::vector<double> steps;
    std::vector<std::string> events;
    const double start = monotonicSeconds();
    double completedAt = 0;
    // The handle is dropped at once: the animation still runs to its end.
    animate(
        FrameClock::mainLoopTimer(), 0.1,
        [&](double progress) {
            steps.push_back(progress);
            events.push_back("step");
        },
        [&] {
            completedAt = monotonicSeconds();
            events.push_back("done");
        });
    EXPECT_TRUE(steps.empty()) << "nothing happens before the main loop turns";
    // `completedAt` doubles as the flag for completion, since it stays 0 until the callback sets
    // it. The 5 s only bound a failing run.
    ASSERT_TRUE(MainLoop::runUntil([&] { return completedAt > 0; }, 5000ms));
    ASSERT_GE(steps.size(), 2u) << "a 0.1 s animation steps several times";
    EXPECT_TRUE(std::is_sorted(steps.begin(), steps.end()));
    EXPECT_GT(steps.front(), 0.0);
    EXPECT_EQ(steps.back(), 1.0);
    // is_sorted accepts equal neighbours, so this count is what rules out a repeated final step.
    EXPECT_EQ(std::count(steps.begin(), steps.end(), 1.0), 1);
    EXPECT_EQ(events.back(), "done");
    EXPECT_EQ(std::count(events.begin(), events.end(), "done"), 1);
    // The bound is 1 ms under the 0.1 s length, to leave room for small timing differences.
    EXPECT_GE(completedAt - start, 0.099);
    MainLoop::runFor(50ms);
    EXPECT_EQ(events.back(), "done") << "nothing after the completion";
}

TEST(Animation, ZeroSecondsIsOneFinalStepOnALaterTurn) {
    // A negative length must behave as zero does: no division by it, no progress other than 1.0.
    for (double seconds : {0.0, -1.0}) {
        std::vector<double> steps;
        bool done = false;
        auto animation = animate(
            FrameClock::mainLoopTimer(), seconds, [&](double p) { steps.push_back(p); },
            [&] { done = true; });
        EXPECT_TRUE(animation->isRunning());
        EXPECT_FALSE(done);
        ASSERT_TRUE(MainLoop::runUntil([&] { return done; }, 2000ms)) << seconds;
        EXPECT_EQ(steps, std::vector<double>{1.0});
        EXPECT_FALSE(animation->isRunning());
    }
}

TEST(Animation, CancelledAnimationsStepAndCompleteNoMore) {
    int steps = 0;
    bool done = false;
    auto animation = animate(
        FrameClock::mainLoopTimer(), 10, [&](double) { ++steps; }, [&] { done = true; });
    // Two steps show that the timer repeats. With a length of 10 s, the animation cannot end by
    // itself during the short waits that follow.
    ASSERT_TRUE(MainLoop::runUntil([&] { return steps >= 2; }, 2000ms));
    animation->cancel();
    EXPECT_FALSE(animation->isRunning());
    const int stepsAtCancel = steps;
    MainLoop::runFor(60ms);
    EXPECT_EQ(steps, stepsAtCancel);
    EXPECT_FALSE(done);

    // A step may cancel its own animation; a cancel after the end changes nothing.
    int selfSteps = 0;
    // Declared before the call because the step reads it by reference. This works only because no
    // step runs inside animate(), when `self` would still be null.
    std::shared_ptr<Animation> self;
    self = animate(
        FrameClock::mainLoopTimer(), 10,
        [&](double) {
            ++selfSteps;
            self->cancel();
        },
        [&] { done = true; });
    MainLoop::runFor(60ms);
    EXPECT_EQ(selfSteps, 1);
    EXPECT_FALSE(done);

    // `done` is still false here, as the two cancelled animations never set it, so the wait below
    // can only be ended by this completion. The empty braces pass no step callback.
    auto finished = animate(FrameClock::mainLoopTimer(), 0, {}, [&] { done = true; });
    ASSERT_TRUE(MainLoop::runUntil([&] { return done; }, 2000ms));
    finished->cancel();
    EXPECT_FALSE(finished->isRunning());
}
