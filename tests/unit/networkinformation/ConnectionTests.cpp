// The connection type for the page, following the network monitor.

#include "Platform/Core/NotificationCenter.hpp"
#include "Platform/Core/Notifications.hpp"
#include "Plugins/orvanta-plugin-network-information/ORVConnection.hpp"
#include "tests/support/PluginFixture.hpp"

using namespace orv;
using Tech = RadioAccessTechnology;

namespace {

// The flag in the middle is false in all three states; the type table below shows that true turns
// a WiFi or WWAN state into "none".
const NetworkState kWifi{NetworkStatus::ReachableViaWiFi, false, Tech::None};
const NetworkState kLte{NetworkStatus::ReachableViaWWAN, false, Tech::LTE};
const NetworkState kOffline{NetworkStatus::NotReachable, false, Tech::None};

// Puts a hand-driven network monitor in place of a real one. Tests change its state, let the main
// loop run and read what the delegate recorded, telling subscriptions apart by their callback ids.
class Connection : public test::PluginFixture {
  protected:
    void SetUp() override {
        PluginFixture::SetUp();
        // Has to happen before a test asks for the plugin, because the plugin must watch the same
        // monitor that play changes.
        parts.networkMonitor = monitor;
    }

    std::shared_ptr<ORVConnection> connection() {
        // The cast is not checked at run time, so the name must belong to an ORVConnection.
        return std::static_pointer_cast<ORVConnection>(plugin("ORVConnection"));
    }

    // Subscribes as the page does and answers the first type sent.
    std::string subscribe(ORVConnection& target, const std::string& callbackId) {
        test::runAction(target, "getConnectionInfo", Json::array(), callbackId);
        auto result = delegate->waitForResult(callbackId);
        // The callback has to stay open, since later changes are sent under the same id.
        EXPECT_TRUE(result && result->keepCallback);
        // A missing result or message becomes an empty string, so the caller's comparison fails
        // instead of null being dereferenced.
        return result && result->message ? result->message->get<std::string>() : "";
    }

    // Plays a state and lets every change reach the page.
    void play(const NetworkState& state) {
        // Changes are read and sent on the main loop, so results can be examined only after it has
        // run.
        monitor->setState(state);
        MainLoop::runUntilIdle();
    }

    // Keeps the order in which the delegate holds the results: for a subscription, index 0 is its
    // first answer and changes start at index 1.
    std::vector<test::SentResult> resultsFor(const std::string& callbackId) {
        std::vector<test::SentResult> found;
        for (auto& r : delegate->results()) {
            if (r.callbackId == callbackId)
                found.push_back(r);
        }
        return found;
    }

    // Starts on WiFi, so a test that sets no state first gets "wifi" as its first type.
    std::shared_ptr<ManualNetworkMonitor> monitor = std::make_shared<ManualNetworkMonitor>(kWifi);
};

}  // namespace

// NotReachable gives "none" whatever the technology. NR has no generation of its own here and
// falls back to "cellular", as Other and None do. The casts of 3 and -1 produce statuses outside
// the named ones, which must end as "unknown".
TEST_F(Connection, EveryStateHasItsType) {
    struct Case {
        NetworkState state;
        const char* type;
    };
    const Case cases[] = {
        {{NetworkStatus::NotReachable, false, Tech::None}, "none"},
        {{NetworkStatus::NotReachable, true, Tech::LTE}, "none"},
        {{NetworkStatus::ReachableViaWiFi, false, Tech::None}, "wifi"},
        {{NetworkStatus::ReachableViaWiFi, true, Tech::None}, "none"},
        {{NetworkStatus::ReachableViaWWAN, true, Tech::LTE}, "none"},
        {{NetworkStatus::ReachableViaWWAN, false, Tech::GPRS}, "2g"},
        {{NetworkStatus::ReachableViaWWAN, false, Tech::Edge}, "2g"},
        {{NetworkStatus::ReachableViaWWAN, false, Tech::WCDMA}, "3g"},
        {{NetworkStatus::ReachableViaWWAN, false, Tech::HSDPA}, "3g"},
        {{NetworkStatus::ReachableViaWWAN, false, Tech::HSUPA}, "3g"},
        {{NetworkStatus::ReachableViaWWAN, false, Tech::CDMA1x}, "3g"},
        {{NetworkStatus::ReachableViaWWAN, false, Tech::CDMAEVDORev0}, "3g"},
        {{NetworkStatus::ReachableViaWWAN, false, Tech::CDMAEVDORevA}, "3g"},
        {{NetworkStatus::ReachableViaWWAN, false, Tech::CDMAEVDORevB}, "3g"},
        {{NetworkStatus::ReachableViaWWAN, false, Tech::eHRPD}, "3g"},
        {{NetworkStatus::ReachableViaWWAN, false, Tech::LTE}, "4g"},
        {{NetworkStatus::ReachableViaWWAN, false, Tech::NR}, "cellular"},
        {{NetworkStatus::ReachableViaWWAN, false, Tech::Other}, "cellular"},
        {{NetworkStatus::ReachableViaWWAN, false, Tech::None}, "cellular"},
        {{static_cast<NetworkStatus>(3), false, Tech::None}, "unknown"},
        {{static_cast<NetworkStatus>(-1), false, Tech::LTE}, "unknown"},
    };
    int n = 0;
    for (const auto& c : cases) {
        monitor->setState(c.state);
        auto plugin = connection();
        // Each case gets its own callback id, so waiting for a result cannot pick up the answer to
        // an earlier case.
        EXPECT_EQ(subscribe(*plugin, "Connection." + std::to_string(++n)), c.type) << "case " << n;
        // Of the types in the table this leaves 2g, 3g, 4g and cellular as the ones that must
        // count as cellular.
        EXPECT_EQ(ORVConnection::isCellularConnection(c.type), std::string(c.type) != "none" &&
                                                                   std::string(c.type) != "wifi" &&
                                                                   std::string(c.type) != "unknown");
    }
}

TEST_F(Connection, ChangesReachTheLatestSubscriptionFromTheMainThread) {
    auto plugin = connection();
    EXPECT_EQ(subscribe(*plugin, "Connection.1"), "wifi");

    play(kLte);
    auto sent = resultsFor("Connection.1");
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1].message, Json("4g"));
    EXPECT_TRUE(sent[1].keepCallback);
    EXPECT_TRUE(sent[1].onMainThread);

    // A change reported from another thread still reaches the page from the main thread.
    std::thread([&] { monitor->setState({NetworkStatus::ReachableViaWWAN, false, Tech::Edge}); }).join();
    // The thread has been joined, so its change is already reported and one run of the loop is
    // enough to deliver it.
    MainLoop::runUntilIdle();
    sent = resultsFor("Connection.1");
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[2].message, Json("2g"));
    EXPECT_TRUE(sent[2].onMainThread);

    // A new call takes the subscription over.
    EXPECT_EQ(subscribe(*plugin, "Connection.2"), "2g");
    play(kOffline);
    // Still the three results from before: the second call replaced the stored callback id instead
    // of adding another.
    EXPECT_EQ(resultsFor("Connection.1").size(), 3u);
    ASSERT_EQ(resultsFor("Connection.2").size(), 2u);
    EXPECT_EQ(resultsFor("Connection.2")[1].message, Json("none"));
}

TEST_F(Connection, AChangeThatLeavesTheTypeAsItWasSendsNothing) {
    auto plugin = connection();
    subscribe(*plugin, "Connection.1");
    play(kWifi);
    // Gone and back before the change is read: the type read equals the stored one.
    monitor->setState(kOffline);
    monitor->setState(kWifi);
    MainLoop::runUntilIdle();
    // A different technology that maps to the same type.
    play({NetworkStatus::ReachableViaWWAN, false, Tech::WCDMA});
    play({NetworkStatus::ReachableViaWWAN, false, Tech::HSUPA});
    const auto sent = resultsFor("Connection.1");
    // The first answer, "wifi", and one change to "3g". WCDMA and HSUPA both map to "3g", so the
    // second switch of technology adds nothing.
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1].message, Json("3g"));
}

TEST_F(Connection, AChangeBeforeAnySubscriptionGoesToNoCallback) {
    auto plugin = connection();
    play(kLte);
    const auto sent = delegate->results();
    // The change is still sent, only without a callback id, and the stored type moves on to "4g"
    // all the same.
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_FALSE(sent[0].callbackId.has_value());
    EXPECT_EQ(plugin->connectionType(), "4g");
}

TEST_F(Connection, TheBackgroundHoldsChangesBackAndTheForegroundReportsTheOutcomeOnce) {
    auto plugin = connection();
    subscribe(*plugin, "Connection.1");
    auto& center = NotificationCenter::defaultCenter();

    center.post(kApplicationDidEnterBackgroundNotification);
    play(kOffline);
    play(kLte);
    // Just the first answer so far; neither change is sent while in the background. On return the
    // state is read once, so the page learns of "4g" but not of the time offline in between.
    EXPECT_EQ(resultsFor("Connection.1").size(), 1u);
    center.post(kApplicationWillEnterForegroundNotification);
    MainLoop::runUntilIdle();
    auto sent = resultsFor("Connection.1");
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1].message, Json("4g"));

    // Away and back with the network unchanged: nothing.
    center.post(kApplicationDidEnterBackgroundNotification);
    center.post(kApplicationWillEnterForegroundNotification);
    MainLoop::runUntilIdle();
    EXPECT_EQ(resultsFor("Connection.1").size(), 2u);

    // Watching again after the return.
    play(kWifi);
    EXPECT_EQ(resultsFor("Connection.1").size(), 3u);
}

TEST_F(Connection, ReachabilityChangesArePostedWithTheirReachability) {
    auto plugin = connection();
    std::shared_ptr<ORVReachability> posted;
    auto owner = std::make_shared<int>(0);
    NotificationCenter::defaultCenter().addObserver(
        owner, kNetworkReachabilityChangedNotification, [&](const Notification& n) {
            if (auto* r = n.objectAs<std::shared_ptr<ORVReachability>>()) {
                posted = *r;
            }
        });
    play(kLte);
    // Compares pointers: the notification has to carry the plugin's own reachability object, not
    // an equal copy.
    EXPECT_EQ(posted, plugin->internetReach());
    EXPECT_EQ(posted->currentReachabilityStatus(), ORVReachability::ReachableViaWWAN);
    EXPECT_EQ(posted->currentRadioAccessTechnology(), Tech::LTE);
}

TEST_F(Connection, ADisposedPluginStopsWatching) {
    auto plugin = connection();
    subscribe(*plugin, "Connection.1");
    plugin->dispose();
    play(kLte);
    // Counts the results of all callbacks, so a change sent without an id after disposal would be
    // noticed too. The one left is the answer to the subscription.
    EXPECT_EQ(delegate->results().size(), 1u);
    EXPECT_FALSE(plugin->internetReach()->isNotifying());
}
