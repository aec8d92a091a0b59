/*
 * Exercises posting by name to observers that are tied to an owner object. An observer is
 * registered with the owner's shared pointer, a name and optionally a sender, and post calls the
 * matching ones before it returns, on the calling thread. Observers end with their owner or by
 * explicit removal, even during a delivery.
 */
#include <gtest/gtest.h>

#include <thread>

#include "Platform/Core/NotificationCenter.hpp"

using namespace orv;

TEST(NotificationCenter, DeliversByNameWithObjectAndUserInfo) {
    NotificationCenter center;
    auto owner = std::make_shared<int>(0);
    std::string seen;
    center.addObserver(owner, "Ping", [&](const Notification& n) {
        seen = *n.objectAs<std::string>() + n.userInfo.at("k").get<std::string>();
    });
    center.post("Other", std::string("x"));
    EXPECT_EQ(seen, "");
    center.post("Ping", std::string("obj-"), nullptr, Json{{"k", "info"}});
    EXPECT_EQ(seen, "obj-info");
}

TEST(NotificationCenter, ObserversGoWithTheirOwner) {
    NotificationCenter center;
    int calls = 0;
    {
        auto owner = std::make_shared<int>(0);
        center.addObserver(owner, "Ping", [&](const Notification&) { ++calls; });
        center.post("Ping");
        EXPECT_EQ(center.observerCount(), 1u);
    }
    // The owner is gone, so this post must reach nobody. The count is read after it, which leaves
    // open whether the entry goes at once or during the post.
    center.post("Ping");
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(center.observerCount(), 0u);
}

TEST(NotificationCenter, SenderRestrictionAndRemoval) {
    NotificationCenter center;
    auto owner = std::make_shared<int>(0);
    int a = 1, b = 2;
    int restricted = 0, open = 0;
    center.addObserver(
        owner, "Reset", [&](const Notification&) { ++restricted; }, &a);
    center.addObserver(owner, "Reset", [&](const Notification&) { ++open; });
    // The post from b reaches the open observer alone and the one from a reaches both, hence 1 and
    // 2.
    center.post("Reset", {}, &b);
    center.post("Reset", {}, &a);
    EXPECT_EQ(restricted, 1);
    EXPECT_EQ(open, 2);
    center.removeObserver(owner.get(), "Reset");
    center.post("Reset", {}, &a);
    EXPECT_EQ(open, 2);
}

TEST(NotificationCenter, DeliveryHappensOnThePostingThread) {
    NotificationCenter center;
    auto owner = std::make_shared<int>(0);
    std::thread::id deliveredOn;
    center.addObserver(owner, "Ping", [&](const Notification&) { deliveredOn = std::this_thread::get_id(); });
    std::thread poster([&] { center.post("Ping"); });
    // Taken before the join, since a joined thread no longer has its id.
    const auto posterId = poster.get_id();
    poster.join();
    EXPECT_EQ(deliveredOn, posterId);
}

TEST(NotificationCenter, AnObserverMayRemoveItselfWhileBeingCalled) {
    NotificationCenter center;
    auto owner = std::make_shared<int>(0);
    int calls = 0;
    center.addObserver(owner, "Ping", [&](const Notification&) {
        ++calls;
        // The owner is still alive, so it is this removal, made from inside post, that has to keep
        // the second post silent.
        center.removeObserver(owner.get());
    });
    center.post("Ping");
    center.post("Ping");
    EXPECT_EQ(calls, 1);
}
