#pragma once
// Named notifications with an object and a user-info value, delivered on the posting thread.
// Observers are registered with an owner and are dropped when the owner goes away.

#include <any>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Platform/Core/Json.hpp"

namespace orv {

struct Notification {
    std::string name;
    std::any object;               // the notification's object, of whatever type the poster documents
    const void* sender = nullptr;  // identity of the object, for observers restricted to one sender
    Json userInfo;                 // null when absent

    template <typename T>
    const T* objectAs() const {
        return std::any_cast<T>(&object);
    }
};

class NotificationCenter {
  public:
    using Handler = std::function<void(const Notification&)>;

    static NotificationCenter& defaultCenter();

    // Calls `handler` for every notification named `name` (every notification when `name` is empty)
    // while `owner` lives. With a `sender`, only notifications posted with that sender reach it.
    void addObserver(const std::weak_ptr<const void>& owner, std::string name, Handler handler,
                     const void* sender = nullptr);
    // Removes every registration of `owner` (or only those for `name`).
    void removeObserver(const void* owner);
    void removeObserver(const void* owner, const std::string& name);

    void post(const Notification& notification);
    void post(std::string name, std::any object = {}, const void* sender = nullptr, Json userInfo = nullptr);

    std::size_t observerCount() const;

  private:
    struct Entry {
        std::weak_ptr<const void> owner;
        const void* ownerId;
        std::string name;
        const void* sender;
        std::shared_ptr<Handler> handler;
    };
    mutable std::mutex mutex_;
    std::vector<Entry> entries_;
};

}  // namespace orv
