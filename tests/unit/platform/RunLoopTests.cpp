/*
 * Exercises the main-thread loop, its timers and the background and serial queues through their
 * visible effects. Work sent to the loop waits until the test itself pumps it with runUntilIdle,
 * runUntil or runFor, so the test's own thread acts as the main thread. Callbacks capture locals
 * by reference, so a test has to pump until they have run before those locals go away. Waits that
 * should succeed get a limit of seconds, which lets a slow machine delay a test rather than fail
 * it.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "Platform/Core/Dispatch.hpp"
#include "Platform/Core/RunLoop.hpp"

using namespace orv;
using namespace std::chrono_literals;

TEST(MainLoop, PostedWorkRunsInOrderOnLaterTurns) {
    std::vector<int> order;
    MainLoop::post([&] {
        order.push_back(1);
        // Posted from inside a task: must not run within the same turn, so 2 comes first.
        MainLoop::post([&] { order.push_back(3); });
    });
    MainLoop::post([&] { order.push_back(2); });
    EXPECT_TRUE(order.empty()) << "posting never runs work at once";
    MainLoop::runUntilIdle();
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

TEST(MainLoop, DelayedWorkRunsAfterItsDelayAndInDelayOrder) {
    std::vector<int> order;
    const double start = monotonicSeconds();
    double ranAt = 0;
    MainLoop::postAfter(60ms, [&] {
        order.push_back(2);
        ranAt = monotonicSeconds();
    });
    // Posted second but due first, so running delayed work in posting order would show up as 2
    // before 1.
    MainLoop::postAfter(20ms, [&] { order.push_back(1); });
    MainLoop::post([&] { order.push_back(0); });
    ASSERT_TRUE(MainLoop::runUntil([&] { return order.size() == 3; }, 2000ms));
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
    // The start is taken before posting, so the span should be at least 60 ms; the limit leaves 1
    // ms of slack.
    EXPECT_GE(ranAt - start, 0.059);
}

TEST(MainLoop, RunUntilGivesUpAfterTimeout) {
    EXPECT_FALSE(MainLoop::runUntil([] { return false; }, 30ms));
}

TEST(Timer, RepeatsUntilInvalidatedAndNeverFiresAfterwards) {
    int fired = 0;
    std::shared_ptr<Timer> timer;
    // The variable exists before the call so the callback can reach the timer through it; the
    // callback first runs in a later pump, when the assignment is done.
    timer = Timer::schedule(5ms, true, [&] {
        if (++fired == 3) {
            timer->invalidate();
        }
    });
    ASSERT_TRUE(MainLoop::runUntil([&] { return fired >= 3; }, 2000ms));
    // Pumps for about eight more periods of 5 ms; a timer still alive would push the count past 3.
    MainLoop::runFor(40ms);
    EXPECT_EQ(fired, 3);
    EXPECT_FALSE(timer->isValid());
}

TEST(Timer, InvalidatedOrDroppedTimersDoNotFire) {
    int fired = 0;
    auto invalidated = Timer::schedule(5ms, false, [&] { ++fired; });
    invalidated->invalidate();
    {
        auto dropped = Timer::schedule(5ms, false, [&] { ++fired; });
    }
    // Adding 10 sets this timer apart from the other two: a total of 11 or 12 would betray a stray
    // one.
    auto kept = Timer::schedule(5ms, false, [&] { fired += 10; });
    ASSERT_TRUE(MainLoop::runUntil([&] { return fired >= 10; }, 2000ms));
    MainLoop::runFor(30ms);
    EXPECT_EQ(fired, 10);
    EXPECT_FALSE(kept->isValid()) << "a one-shot timer is spent once it fired";
}

TEST(BackgroundQueue, WorkHandedBackRunsOnTheMainThread) {
    std::atomic<bool> ranInBackground{false};
    bool doneOnMain = false;
    const auto mainId = std::this_thread::get_id();
    // The first flag is atomic because a worker writes it; the second is written and read on the
    // main thread alone.
    BackgroundQueue::dispatchThenMain(
        [&] { ranInBackground = std::this_thread::get_id() != mainId && !MainLoop::isMainThread(); },
        [&] { doneOnMain = MainLoop::isMainThread() && std::this_thread::get_id() == mainId; });
    ASSERT_TRUE(MainLoop::runUntil([&] { return doneOnMain; }, 2000ms));
    EXPECT_TRUE(ranInBackground);
}

TEST(BackgroundQueue, PostsFromManyThreadsKeepEachThreadsOrder) {
    constexpr int kThreads = 4;
    constexpr int kEach = 200;
    std::vector<std::vector<int>> seen(kThreads);
    for (int t = 0; t < kThreads; ++t) {
        BackgroundQueue::dispatch([t, &seen] {
            for (int i = 0; i < kEach; ++i) {
                // Workers only post. The vectors are changed and read on the main thread, so they
                // need no lock.
                MainLoop::post([t, i, &seen] { seen[static_cast<std::size_t>(t)].push_back(i); });
            }
        });
    }
    ASSERT_TRUE(MainLoop::runUntil(
        [&] {
            for (auto& s : seen) {
                if (s.size() != kEach)
                    return false;
            }
            return true;
        },
        5000ms));
    for (auto& s : seen) {
        for (int i = 0; i < kEach; ++i) {
            ASSERT_EQ(s[static_cast<std::size_t>(i)], i);
        }
    }
}

TEST(SerialQueue, RunsOneAtATimeInOrder) {
    SerialQueue queue;
    std::mutex m;
    std::vector<int> order;
    std::atomic<int> running{0};
    std::atomic<bool> overlapped{false};
    for (int i = 0; i < 50; ++i) {
        queue.dispatch([&, i] {
            // fetch_add returns the count before the addition, so anything but 0 means another
            // task is still inside. The sleep widens the window in which an overlap would show.
            if (running.fetch_add(1) != 0)
                overlapped = true;
            std::this_thread::sleep_for(100us);
            {
                std::lock_guard lock(m);
                order.push_back(i);
            }
            running.fetch_sub(1);
        });
    }
    int last = -1;
    queue.sync([&] {
        std::lock_guard lock(m);
        last = order.empty() ? -1 : order.back();
    });
    EXPECT_EQ(last, 49) << "sync waits for everything dispatched before it";
    EXPECT_FALSE(overlapped);
    // Read without the mutex, since sync has returned and no task is left to write.
    for (int i = 0; i < 50; ++i) {
        EXPECT_EQ(order[static_cast<std::size_t>(i)], i);
    }
}
