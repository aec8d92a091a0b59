#pragma once
// The system log: one line per message, thread-safe, to stderr unless a sink is installed.

#include <fmt/format.h>

#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Core/Json.hpp"

namespace orv {

using LogSink = std::function<void(std::string_view line)>;

// Writes one message as one line (a trailing newline is added by the sink, never by callers).
void logLine(std::string_view message);

template <typename... Args>
void log(fmt::format_string<Args...> format, Args&&... args) {
    logLine(fmt::format(format, std::forward<Args>(args)...));
}

// Text from outside (a page, a server) made safe for one log line: a line break becomes the two
// characters \n, a carriage return \r, a tab \t, any other control character \xNN, so the text can
// never start a line of its own that reads like the shell's; everything else, UTF-8 included, stays.
std::string escapedForLog(std::string_view text);

// How much of a value from outside one log line shows, in UTF-16 code units.
inline constexpr std::size_t kLogValueLength = 1024;
// Text from outside bounded for one log line: its first `limit` UTF-16 code units, cut only between
// characters and followed by "[...]" when something was left out, then escaped as escapedForLog does.
// Every line that shows a page's value uses this (or jsonForLog), so no value can flood the log.
std::string boundedForLog(std::string_view text, std::size_t limit = kLogValueLength);
// A value for one log line: its compact JSON text (text that is not UTF-8 replaced), bounded as above.
std::string jsonForLog(const Json& value, std::size_t limit = kLogValueLength);

// Replaces the current sink and answers the previous one. An empty sink restores stderr.
LogSink setLogSink(LogSink sink);

// Captures every log line while it lives (tests assert exact texts with it).
// Lines are still echoed to the previous sink when `echo` is true.
class CapturedLog {
  public:
    explicit CapturedLog(bool echo = false);
    ~CapturedLog();
    CapturedLog(const CapturedLog&) = delete;
    CapturedLog& operator=(const CapturedLog&) = delete;

    std::vector<std::string> lines() const;
    bool contains(std::string_view line) const;      // a line equal to the text
    bool containsPart(std::string_view part) const;  // a line holding the text
    std::size_t count(std::string_view line) const;  // lines equal to the text
    void clear();

  private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
    LogSink previous_;
    bool echo_;
};

}  // namespace orv
