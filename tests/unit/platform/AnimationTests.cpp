#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "Platform/Core/RunLoop.hpp"
#include "Platform/Ui/Animation.hpp"

using namespace orv;
using namespace std::chrono_literals;

TEST(Animation, StepsWithGrowingProgressEndingAtOneThenCompletesWithoutAHandle) {
    std::vector<double> steps;
    std::vector<std::string> events;
    const double start = monotonicSeconds();
    double completedAt = 0;
    // The handle is dropped at once: the animation still runs to its end.
    animate(
        0.1,
        [&](double progress) {
            steps.push_back(progress);
            events.push_back("step");
        },
        [&] {
            completedAt = monotonicSeconds();
            events.push_back("done");
        });
    EXPECT_TRUE(steps.empty()) << "nothing happens before the main loop turns";
    ASSERT_TRUE(MainLoop::runUntil([&] { return completedAt > 0; }, 5000ms));
    ASSERT_GE(steps.size(), 2u) << "a 0.1 s animation steps several times";
    EXPECT_TRUE(std::is_sorted(steps.begin(), steps.end()));
    EXPECT_GT(steps.front(), 0.0);
    EXPECT_EQ(steps.back(), 1.0);
    EXPECT_EQ(std::count(steps.begin(), steps.end(), 1.0), 1);
    EXPECT_EQ(events.back(), "done");
    EXPECT_EQ(std::count(events.begin(), events.end(), "done"), 1);
    EXPECT_GE(completedAt - start, 0.099);
    MainLoop::runFor(50ms);
    EXPECT_EQ(events.back(), "done") << "nothing after the completion";
}

TEST(Animation, ZeroSecondsIsOneFinalStepOnALaterTurn) {
    for (double seconds : {0.0, -1.0}) {
        std::vector<double> steps;
        bool done = false;
        auto animation = animate(
            seconds, [&](double p) { steps.push_back(p); }, [&] { done = true; });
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
        10, [&](double) { ++steps; }, [&] { done = true; });
    ASSERT_TRUE(MainLoop::runUntil([&] { return steps >= 2; }, 2000ms));
    animation->cancel();
    EXPECT_FALSE(animation->isRunning());
    const int stepsAtCancel = steps;
    MainLoop::runFor(60ms);
    EXPECT_EQ(steps, stepsAtCancel);
    EXPECT_FALSE(done);

    // A step may cancel its own animation; a cancel after the end changes nothing.
    int selfSteps = 0;
    std::shared_ptr<Animation> self;
    self = animate(
        10,
        [&](double) {
            ++selfSteps;
            self->cancel();
        },
        [&] { done = true; });
    MainLoop::runFor(60ms);
    EXPECT_EQ(selfSteps, 1);
    EXPECT_FALSE(done);

    auto finished = animate(0, {}, [&] { done = true; });
    ASSERT_TRUE(MainLoop::runUntil([&] { return done; }, 2000ms));
    finished->cancel();
    EXPECT_FALSE(finished->isRunning());
}
