/*
 * Exercises the thread-safe dictionary template with string keys, both from one thread and from
 * several at once. The single-threaded tests cover the map operations, key snapshots, equality,
 * shallow copies and the callback run under the lock. The threaded ones compare two instances in
 * opposite directions, iterate while a writer changes the entries, and count what parallel writers
 * leave behind. No expectation relies on the order of several keys or values: they are sorted or
 * gathered in sets first.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "Plugins/orvanta-plugin-sqlite/CustomZEPTAThreadSafeMutableDictionary.hpp"

namespace {

using Dict = CustomZEPTAThreadSafeMutableDictionary<std::string, int>;
using PlainMap = Dict::Dictionary;

// Takes the keys by value and sorts that copy, so an expectation can list them alphabetically
// whatever order the dictionary gives.
std::vector<std::string> sorted(std::vector<std::string> keys) {
    std::sort(keys.begin(), keys.end());
    return keys;
}

TEST(ThreadSafeDictionary, ForwardsTheMutableDictionaryOperations) {
    Dict d;
    EXPECT_EQ(d.count(), 0u);
    EXPECT_FALSE(d.objectForKey("missing").has_value());

    d.setObject(1, "a");
    d.setObject(2, "b");
    d.setObject(3, "a");  // replaces
    EXPECT_EQ(d.count(), 2u);
    EXPECT_EQ(d.objectForKey("a"), 3);
    EXPECT_EQ(sorted(d.allKeys()), (std::vector<std::string>{"a", "b"}));

    // "b" is overwritten and "c" is new, so the count rises by one only, from 2 to 3.
    d.addEntriesFromDictionary(PlainMap{{"b", 20}, {"c", 30}});
    EXPECT_EQ(d.objectForKey("b"), 20);
    EXPECT_EQ(d.count(), 3u);
    auto values = d.allValues();
    std::sort(values.begin(), values.end());
    EXPECT_EQ(values, (std::vector<int>{3, 20, 30}));

    d.removeObjectForKey("a");
    // Removing an absent key must leave the other entries alone.
    d.removeObjectForKey("never there");
    EXPECT_EQ(sorted(d.allKeys()), (std::vector<std::string>{"b", "c"}));

    // Replaces the whole content rather than merging: "b" and "c" are gone afterwards.
    d.setDictionary({{"z", 26}});
    EXPECT_EQ(d.allKeys(), std::vector<std::string>{"z"});
    d.removeAllObjects();
    EXPECT_EQ(d.count(), 0u);

    // Objects are paired with keys by index.
    Dict fromLists({1, 2, 3}, {"one", "two", "three"});
    EXPECT_EQ(fromLists.objectForKey("two"), 2);
    EXPECT_EQ(fromLists.count(), 3u);
    EXPECT_EQ(Dict::dictionaryWithCapacity(0)->count(), 0u);
}

TEST(ThreadSafeDictionary, KeyEnumeratorWalksASnapshot) {
    Dict d({1, 2}, {"x", "y"});
    auto keys = d.keyEnumerator();
    // The dictionary is emptied and refilled after the enumerator was made; the walk must still
    // give "x" and "y" and not "later".
    d.removeAllObjects();
    d.setObject(9, "later");
    std::vector<std::string> seen;
    while (auto key = keys.nextObject()) {
        seen.push_back(*key);
    }
    EXPECT_EQ(sorted(seen), (std::vector<std::string>{"x", "y"}));
    // The loop above ended on an empty answer, and asking once more must give another.
    EXPECT_FALSE(keys.nextObject().has_value());
}

TEST(ThreadSafeDictionary, EqualityIsByEntriesBetweenInstancesOnly) {
    Dict a({1, 2}, {"x", "y"});
    // The same pairs as in a, listed the other way round: "x" is 1 and "y" is 2 in both.
    Dict b({2, 1}, {"y", "x"});
    Dict c({1}, {"x"});
    EXPECT_TRUE(a.isEqual(b));
    EXPECT_TRUE(b.isEqual(a));
    EXPECT_FALSE(a.isEqual(c));
    // A plain map with the same entries is not an instance of the class.
    EXPECT_FALSE(a.isEqual(PlainMap{{"x", 1}, {"y", 2}}));

    // An instance of a derived class does count as an instance, so its entries are compared.
    struct Sub : Dict {
        using Dict::CustomZEPTAThreadSafeMutableDictionary;
    };
    Sub sub({1, 2}, {"x", "y"});
    EXPECT_TRUE(a.isEqual(sub));

    // Comparing with itself takes no lock: inside a locked callback it would otherwise never return.
    bool selfEqual = false;
    a.performLockedWithDictionary([&](PlainMap&) { selfEqual = a.isEqual(a); });
    EXPECT_TRUE(selfEqual);
}

// If each comparison locked its left side and then its right, two threads going in opposite
// directions could each hold one lock and wait for the other. Many rounds make such an overlap
// likely. A deadlock would show as a join that never returns, not as a failed expectation.
TEST(ThreadSafeDictionary, OppositeOrderComparisonsDoNotDeadlock) {
    Dict a({1}, {"k"});
    Dict b({1}, {"k"});
    std::atomic<int> equal{0};
    auto compare = [&](const Dict& left, const Dict& right) {
        for (int i = 0; i < 20000; ++i) {
            equal += left.isEqual(right) ? 1 : 0;
        }
    };
    // std::thread copies its arguments, so cref is what makes both threads work on the same two
    // instances.
    std::thread one(compare, std::cref(a), std::cref(b));
    std::thread two(compare, std::cref(b), std::cref(a));
    one.join();
    two.join();
    EXPECT_EQ(equal.load(), 40000);
}

TEST(ThreadSafeDictionary, CopiesAreIndependentAndShallow) {
    using Shared = CustomZEPTAThreadSafeMutableDictionary<std::string, std::shared_ptr<int>>;
    Shared original;
    original.setObject(std::make_shared<int>(1), "one");
    Shared copy = original.copy();
    Shared mutableCopy = original.mutableCopy();
    copy.setObject(std::make_shared<int>(2), "two");
    mutableCopy.removeObjectForKey("one");
    EXPECT_EQ(original.count(), 1u);
    EXPECT_FALSE(original.objectForKey("two").has_value());
    // Values are shared, not cloned.
    EXPECT_EQ(copy.objectForKey("one")->get(), original.objectForKey("one")->get());
    EXPECT_TRUE(original.isEqual(Shared(original)));
}

TEST(ThreadSafeDictionary, PerformLockedRunsTheCallbackOnTheEntries) {
    Dict d({1}, {"a"});
    // An empty callback is accepted and changes nothing.
    d.performLockedWithDictionary(nullptr);
    EXPECT_EQ(d.count(), 1u);
    d.performLockedWithDictionary([](PlainMap& entries) {
        // A look-up and an insertion made atomic together.
        if (!entries.contains("b")) {
            entries["b"] = entries["a"] + 1;
        }
    });
    EXPECT_EQ(d.objectForKey("b"), 2);
}

TEST(ThreadSafeDictionary, IterationSeesTheKeysOfItsStartWhileAnotherThreadWrites) {
    Dict d;
    std::set<std::string> initial;
    for (int i = 0; i < 200; ++i) {
        d.setObject(i, "k" + std::to_string(i));
        initial.insert("k" + std::to_string(i));
    }
    auto it = d.begin();  // the snapshot is taken here
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        // Each round removes one initial key at most and then writes one of fifty new ones. After
        // 200 rounds no initial key is left, yet the dictionary is never empty, which the last
        // expectation relies on.
        for (int round = 0; !stop; ++round) {
            d.removeObjectForKey("k" + std::to_string(round % 200));
            d.setObject(round, "new" + std::to_string(round % 50));
        }
    });
    std::set<std::string> seen;
    for (; it != d.end(); ++it) {
        seen.insert(*it);
        // Gives the writer a chance to run between two steps of the iteration.
        std::this_thread::yield();
    }
    // A range-for loop works the same way while the writer keeps going.
    std::size_t looped = 0;
    for (const std::string& key : d) {
        looped += key.empty() ? 0 : 1;
    }
    // Has to come before the join, since the writer loops until it sees the flag.
    stop = true;
    writer.join();
    EXPECT_EQ(seen, initial);
    EXPECT_GT(looped, 0u);
}

TEST(ThreadSafeDictionary, ConcurrentWritersLoseNoUpdate) {
    Dict d;
    constexpr int kThreads = 4;
    constexpr int kPerThread = 5000;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&d, t] {
            for (int i = 0; i < kPerThread; ++i) {
                // The thread's number is part of the key, as in "2:17", so no two threads touch
                // the same entry and the final count is exact.
                const std::string key = std::to_string(t) + ":" + std::to_string(i);
                d.setObject(i, key);
                if (i % 2 == 1) {
                    d.removeObjectForKey(key);
                }
                (void)d.objectForKey(key);
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    // Odd indices were removed again, so each thread leaves 2500 of its 5000 keys and the four
    // together 10000.
    EXPECT_EQ(d.count(), static_cast<std::size_t>(kThreads * kPerThread / 2));
}

}  // namespace
