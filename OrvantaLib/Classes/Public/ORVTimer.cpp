/*
 * Keeps running timers in one mutex-guarded map and logs the elapsed time when one is stopped.
 * Starting and stopping both lower-case the name, so "Load" and "LOAD" meet at the same entry.
 */
#include "OrvantaLib/Classes/Public/ORVTimer.hpp"

#include "OrvantaLib/Classes/Public/OrvantaPreferences.hpp"
#include "Platform/Core/Log.hpp"

void ORVTimerItem::log() const {
    const double ms = std::chrono::duration<double, std::milli>(ended - started).count();
    orv::log("[ORVTimer][{}] {:f}ms", name, ms);
}

ORVTimer& ORVTimer::sharedInstance() {
    static ORVTimer* instance = new ORVTimer();  // created once, thread-safely; lives until exit
    return *instance;
}

void ORVTimer::add(const std::string& name) {
    std::lock_guard lock(mutex_);
    const std::string key = orvLowercase(name);
    if (items_.contains(key)) {
        orv::log("Timer called '{}' already exists.", name);
        // The running timer keeps its first start time.
        return;
    }
    items_.emplace(key, ORVTimerItem{name, std::chrono::steady_clock::now(), {}});
}

void ORVTimer::remove(const std::string& name) {
    std::lock_guard lock(mutex_);
    auto it = items_.find(orvLowercase(name));
    if (it == items_.end()) {
        orv::log("Timer called '{}' does not exist.", name);
        return;
    }
    it->second.ended = std::chrono::steady_clock::now();
    // Logs the spelling given at the start, and must come before the erase that destroys the item.
    it->second.log();
    items_.erase(it);
}

void ORVTimer::removeAll() {
    std::lock_guard lock(mutex_);
    // Running timers are dropped without a log line.
    items_.clear();
}
