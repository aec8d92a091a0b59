/*
 * Measures the time between a start and a stop of the same name on a steady clock, which changes
 * of the system time do not affect.
 */
#pragma once
// Named stopwatch timers; names match without regard to case.

#include <chrono>
#include <map>
#include <mutex>
#include <string>

struct ORVTimerItem {
    std::string name;
    std::chrono::steady_clock::time_point started;
    // Stays at the clock's epoch until remove() sets it, so log() gives a real duration only
    // afterwards.
    std::chrono::steady_clock::time_point ended;

    // Logs "[ORVTimer][<name>] <milliseconds>ms".
    void log() const;
};

class ORVTimer {
  public:
    static ORVTimer& sharedInstance();
    static void start(const std::string& name) { sharedInstance().add(name); }
    static void stop(const std::string& name) { sharedInstance().remove(name); }
    static void clearAll() { sharedInstance().removeAll(); }

    void add(const std::string& name);
    void remove(const std::string& name);
    void removeAll();

  private:
    ORVTimer() = default;
    std::mutex mutex_;
    std::map<std::string, ORVTimerItem> items_;
};
