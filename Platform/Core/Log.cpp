/*
 * Delivers log lines to one process-wide sink, or to stderr when none is set, and prepares text
 * for them. The formatting functions are separate from delivery: logLine passes its message on as
 * it stands, so escaping and cutting happen before it is called. CapturedLog puts itself in the
 * sink's place for its lifetime and can echo lines to the sink it displaced.
 */
#include "Platform/Core/Log.hpp"

#include <algorithm>
#include <cstdio>

namespace orv {
namespace {

std::mutex& sinkMutex() {
    static std::mutex m;
    return m;
}

LogSink& currentSink() {
    static LogSink sink;
    return sink;
}

// The newline is joined on first so that line and ending go out in one write.
void writeStderr(std::string_view line) {
    std::string text(line);
    text.push_back('\n');
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
}

}  // namespace

std::string escapedForLog(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        // Compared as a signed char, UTF-8 bytes from 0x80 up would be negative and be escaped as
        // control characters.
        const auto byte = static_cast<unsigned char>(c);
        switch (c) {
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (byte < 0x20 || byte == 0x7f) {
                    out += fmt::format("\\x{:02x}", byte);
                } else {
                    out += c;
                }
        }
    }
    return out;
}

// The limit counts UTF-16 units before escaping, so escapes and the marker can make the result
// longer. With limit 3, "a€😀" reaches 2 units, the emoji would make 4, and the result is
// "a€[...]".
std::string boundedForLog(std::string_view text, std::size_t limit) {
    std::size_t units = 0;
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        const std::size_t bytes = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        const std::size_t width = bytes == 4 ? 2 : 1;  // four-byte sequences are surrogate pairs
        if (units + width > limit) {
            return escapedForLog(text.substr(0, i)) + "[...]";
        }
        units += width;
        i += bytes;
    }
    return escapedForLog(text);
}

std::string jsonForLog(const Json& value, std::size_t limit) {
    if (value.is_string()) {
        // Only the shown part of a long text is serialised: a prefix of that many bytes holds more
        // characters than the line shows, so the line is cut (and marked) all the same.
        const std::string& text = value.get_ref<const std::string&>();
        // With limit 10 this is 44 bytes, room for 14 three-byte characters. The cut may split a
        // character, which the replace handler turns into U+FFFD where the default would throw.
        const std::size_t enough = limit * 4 + 4;
        if (text.size() > enough) {
            return boundedForLog(
                Json(text.substr(0, enough)).dump(-1, ' ', false, Json::error_handler_t::replace), limit);
        }
    }
    return boundedForLog(value.dump(-1, ' ', false, Json::error_handler_t::replace), limit);
}

void logLine(std::string_view message) {
    // The sink runs with this lock held, so it gets one line at a time and must not call logLine
    // or setLogSink.
    std::lock_guard lock(sinkMutex());
    if (currentSink()) {
        currentSink()(message);
    } else {
        writeStderr(message);
    }
}

LogSink setLogSink(LogSink sink) {
    std::lock_guard lock(sinkMutex());
    LogSink previous = std::move(currentSink());
    currentSink() = std::move(sink);
    return previous;
}

CapturedLog::CapturedLog(bool echo) : echo_(echo) {
    previous_ = setLogSink([this](std::string_view line) {
        {
            std::lock_guard lock(mutex_);
            lines_.emplace_back(line);
        }
        if (echo_) {
            // Calls the earlier sink directly, since logLine would take the sink lock already held
            // here.
            if (previous_) {
                previous_(line);
            } else {
                writeStderr(line);
            }
        }
    });
}

// Nested captures must end in reverse order of creation, or an older sink is put back too early.
CapturedLog::~CapturedLog() {
    setLogSink(std::move(previous_));
}

std::vector<std::string> CapturedLog::lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
}

bool CapturedLog::contains(std::string_view line) const {
    // Takes no lock here because count locks mutex_ itself.
    return count(line) > 0;
}

bool CapturedLog::containsPart(std::string_view part) const {
    std::lock_guard lock(mutex_);
    return std::any_of(lines_.begin(), lines_.end(),
                       [&](const std::string& l) { return l.find(part) != std::string::npos; });
}

std::size_t CapturedLog::count(std::string_view line) const {
    std::lock_guard lock(mutex_);
    return static_cast<std::size_t>(std::count(lines_.begin(), lines_.end(), line));
}

void CapturedLog::clear() {
    std::lock_guard lock(mutex_);
    lines_.clear();
}

}  // namespace orv
