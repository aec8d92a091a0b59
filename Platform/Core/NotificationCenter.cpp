/*
 * Delivers notifications synchronously to handlers registered under a weakly held owner.
 * Registrations sit in one mutex-guarded list; post() copies the matching ones under the lock and
 * calls them after releasing it, in the order they were registered.
 */
#include "Platform/Core/NotificationCenter.hpp"

#include <algorithm>

namespace orv {

NotificationCenter& NotificationCenter::defaultCenter() {
    static auto* center = new NotificationCenter();  // posted to from any thread until exit
    return *center;
}

void NotificationCenter::addObserver(const std::weak_ptr<const void>& owner, std::string name,
                                     Handler handler, const void* sender) {
    std::lock_guard lock(mutex_);
    const void* id = owner.lock().get();
    // An owner that has already expired gets a null id, and its entry goes at the next post().
    entries_.push_back(
        Entry{owner, id, std::move(name), sender, std::make_shared<Handler>(std::move(handler))});
}

void NotificationCenter::removeObserver(const void* owner) {
    std::lock_guard lock(mutex_);
    // Compares the stored address, so an owner can still remove itself from its destructor, when
    // its weak pointer no longer locks.
    std::erase_if(entries_, [&](const Entry& e) { return e.ownerId == owner; });
}

void NotificationCenter::removeObserver(const void* owner, const std::string& name) {
    std::lock_guard lock(mutex_);
    std::erase_if(entries_, [&](const Entry& e) { return e.ownerId == owner && e.name == name; });
}

void NotificationCenter::post(const Notification& notification) {
    struct Delivery {
        std::shared_ptr<const void> owner;  // keeps the observer alive while it is called
        std::shared_ptr<Handler> handler;
    };
    // Declared outside the locked block: dropping the last reference to an owner may run a
    // destructor that calls removeObserver(), which would deadlock under the mutex.
    std::vector<Delivery> deliveries;
    {
        std::lock_guard lock(mutex_);
        std::erase_if(entries_, [](const Entry& e) { return e.owner.expired(); });
        for (const Entry& e : entries_) {
            if (!e.name.empty() && e.name != notification.name) {
                continue;
            }
            if (e.sender != nullptr && e.sender != notification.sender) {
                continue;
            }
            // The owner can expire between the clean-up above and this line, so the lock is
            // checked again.
            if (auto owner = e.owner.lock()) {
                deliveries.push_back({std::move(owner), e.handler});
            }
        }
    }
    // With the mutex free, handlers may add, remove or post. A registration removed meanwhile is
    // still called from this list, and one added meanwhile is not.
    for (const Delivery& d : deliveries) {
        (*d.handler)(notification);
    }
}

void NotificationCenter::post(std::string name, std::any object, const void* sender, Json userInfo) {
    post(Notification{std::move(name), std::move(object), sender, std::move(userInfo)});
}

std::size_t NotificationCenter::observerCount() const {
    std::lock_guard lock(mutex_);
    return static_cast<std::size_t>(
        std::count_if(entries_.begin(), entries_.end(), [](const Entry& e) { return !e.owner.expired(); }));
}

}  // namespace orv
