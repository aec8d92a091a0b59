#pragma once
// A mutable dictionary that several threads may use at once. Every operation is forwarded to a plain
// inner map while a spin lock is held, so each single operation is atomic; a sequence of operations
// (a look-up followed by an insertion) is not. Critical sections are one map operation long, which is
// why a spin lock serves.

#include <atomic>
#include <concepts>
#include <cstdint>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

namespace orv::detail {
// Waits (spinning, then yielding) until `word` changes from 0 (free) to 1 (held) by this caller.
void spinLockAcquireContended(std::atomic<std::uint32_t>& word);
}  // namespace orv::detail

template <typename Key, typename Value, typename Hash = std::hash<Key>,
          typename KeyEqual = std::equal_to<Key>>
class CustomZEPTAThreadSafeMutableDictionary {
  public:
    using Dictionary = std::unordered_map<Key, Value, Hash, KeyEqual>;

    // Iteration over the keys of a snapshot taken when iteration began.
    class KeyEnumerator {
      public:
        explicit KeyEnumerator(std::vector<Key> keys) : keys_(std::move(keys)) {}
        // The next key, or absent at the end.
        std::optional<Key> nextObject() {
            if (next_ >= keys_.size()) {
                return std::nullopt;
            }
            return keys_[next_++];
        }
        // The keys not yet handed out.
        std::vector<Key> allObjects() const {
            return std::vector<Key>(keys_.begin() + static_cast<std::ptrdiff_t>(next_), keys_.end());
        }

      private:
        std::vector<Key> keys_;
        std::size_t next_ = 0;
    };

    // Range-for support: `for (const auto& key : dictionary)` walks a snapshot of the keys; the lock
    // is not held while the loop body runs.
    class KeyIterator {
      public:
        using value_type = Key;
        using difference_type = std::ptrdiff_t;

        KeyIterator() = default;
        explicit KeyIterator(std::shared_ptr<const std::vector<Key>> keys) : keys_(std::move(keys)) {}
        const Key& operator*() const { return (*keys_)[index_]; }
        KeyIterator& operator++() {
            ++index_;
            return *this;
        }
        void operator++(int) { ++index_; }
        bool operator==(std::default_sentinel_t) const { return !keys_ || index_ >= keys_->size(); }

      private:
        std::shared_ptr<const std::vector<Key>> keys_;
        std::size_t index_ = 0;
    };

    CustomZEPTAThreadSafeMutableDictionary() : CustomZEPTAThreadSafeMutableDictionary(0) {}
    explicit CustomZEPTAThreadSafeMutableDictionary(std::size_t capacity) { _dictionary.reserve(capacity); }
    // Stores objects[i] under keys[i] for every index of `objects` that has a key.
    CustomZEPTAThreadSafeMutableDictionary(const std::vector<Value>& objects, const std::vector<Key>& keys)
        : CustomZEPTAThreadSafeMutableDictionary(objects.size()) {
        for (std::size_t i = 0; i < objects.size() && i < keys.size(); ++i) {
            _dictionary[keys[i]] = objects[i];
        }
    }
    // A shallow copy made under the other's lock; the copy has a lock of its own.
    CustomZEPTAThreadSafeMutableDictionary(const CustomZEPTAThreadSafeMutableDictionary& other)
        : _dictionary(other.snapshot()) {}
    CustomZEPTAThreadSafeMutableDictionary& operator=(const CustomZEPTAThreadSafeMutableDictionary& other) {
        if (this != &other) {
            setDictionary(other.snapshot());
        }
        return *this;
    }
    virtual ~CustomZEPTAThreadSafeMutableDictionary() = default;

    static std::shared_ptr<CustomZEPTAThreadSafeMutableDictionary> dictionaryWithCapacity(
        std::size_t capacity) {
        return std::make_shared<CustomZEPTAThreadSafeMutableDictionary>(capacity);
    }

    void setObject(Value object, const Key& key) {
        Locked locked(*this);
        _dictionary[key] = std::move(object);
    }
    void addEntriesFromDictionary(const Dictionary& other) {
        Locked locked(*this);
        for (const auto& [key, value] : other) {
            _dictionary[key] = value;
        }
    }
    void addEntriesFromDictionary(const CustomZEPTAThreadSafeMutableDictionary& other) {
        addEntriesFromDictionary(other.snapshot());  // taken first: never two locks at once
    }
    void setDictionary(Dictionary entries) {
        Locked locked(*this);
        _dictionary = std::move(entries);
    }
    void removeObjectForKey(const Key& key) {
        Locked locked(*this);
        _dictionary.erase(key);
    }
    void removeAllObjects() {
        Locked locked(*this);
        _dictionary.clear();
    }

    std::size_t count() const {
        Locked locked(*this);
        return _dictionary.size();
    }
    std::vector<Key> allKeys() const {
        Locked locked(*this);
        std::vector<Key> keys;
        keys.reserve(_dictionary.size());
        for (const auto& entry : _dictionary) {
            keys.push_back(entry.first);
        }
        return keys;
    }
    std::vector<Value> allValues() const {
        Locked locked(*this);
        std::vector<Value> values;
        values.reserve(_dictionary.size());
        for (const auto& entry : _dictionary) {
            values.push_back(entry.second);
        }
        return values;
    }
    std::optional<Value> objectForKey(const Key& key) const {
        Locked locked(*this);
        auto it = _dictionary.find(key);
        if (it == _dictionary.end()) {
            return std::nullopt;
        }
        return it->second;
    }
    KeyEnumerator keyEnumerator() const { return KeyEnumerator(allKeys()); }

    KeyIterator begin() const { return KeyIterator(std::make_shared<const std::vector<Key>>(allKeys())); }
    std::default_sentinel_t end() const { return {}; }

    CustomZEPTAThreadSafeMutableDictionary copy() const { return mutableCopy(); }
    CustomZEPTAThreadSafeMutableDictionary mutableCopy() const {
        return CustomZEPTAThreadSafeMutableDictionary(*this);
    }

    // Calls `block` with the inner map while the lock is held. The block must be short and must not
    // use this dictionary (the lock is not recursive). An empty block does nothing.
    void performLockedWithDictionary(const std::function<void(Dictionary&)>& block) {
        if (!block) {
            return;
        }
        Locked locked(*this);
        block(_dictionary);
    }

    // True for this very object, or for an instance of this class (or a subclass) holding equal entries,
    // compared while neither can change.
    bool isEqual(
        const CustomZEPTAThreadSafeMutableDictionary& other) const requires std::equality_comparable<Value> {
        if (&other == this) {
            return true;
        }
        // Both locks are taken in address order, so two threads comparing the same pair in opposite
        // directions cannot each hold one lock and wait for the other.
        const bool thisFirst = std::less<const void*>()(this, &other);
        Locked first(thisFirst ? *this : other);
        Locked second(thisFirst ? other : *this);
        return _dictionary == other._dictionary;
    }
    // Anything that is not an instance of this class (a plain map with the same entries included).
    template <typename Other>
    requires(!std::derived_from<Other, CustomZEPTAThreadSafeMutableDictionary>) bool isEqual(
        const Other&) const {
        return false;
    }

  private:
    class Locked {
      public:
        explicit Locked(const CustomZEPTAThreadSafeMutableDictionary& owner) : word_(owner._lock) {
            std::uint32_t expected = 0;
            if (!word_.compare_exchange_strong(expected, 1, std::memory_order_acquire,
                                               std::memory_order_relaxed)) {
                orv::detail::spinLockAcquireContended(word_);
            }
        }
        ~Locked() { word_.store(0, std::memory_order_release); }
        Locked(const Locked&) = delete;
        Locked& operator=(const Locked&) = delete;

      private:
        std::atomic<std::uint32_t>& word_;
    };

    Dictionary snapshot() const {
        Locked locked(*this);
        return _dictionary;
    }

    // 0 = free. Held only for the length of one forwarded operation.
    mutable std::atomic<std::uint32_t> _lock{0};
    Dictionary _dictionary;  // guarded by _lock
};
