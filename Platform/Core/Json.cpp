#include "Platform/Core/Json.hpp"
#include "Platform/Core/Text.hpp"

#include <cerrno>

namespace orv {
namespace {

// The code unit of the escape "\uXXXX" starting at `at` (the backslash), or -1.
int escapedUnitAt(std::string_view text, std::size_t at) {
    if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u') {
        return -1;
    }
    int unit = 0;
    for (std::size_t i = at + 2; i < at + 6; ++i) {
        const int digit = hexDigitValue(text[i]);
        if (digit < 0) {
            return -1;
        }
        unit = unit * 16 + digit;
    }
    return unit;
}

bool isHighSurrogate(int unit) {
    return unit >= 0xD800 && unit <= 0xDBFF;
}
bool isLowSurrogate(int unit) {
    return unit >= 0xDC00 && unit <= 0xDFFF;
}

}  // namespace

bool jsonTextNestedDeeperThan(std::string_view text, int limit) {
    int depth = 0;
    bool inString = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (inString) {
            if (c == '\\') {
                ++i;
            } else if (c == '"') {
                inString = false;
            }
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > limit) {
                return true;
            }
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return false;
}

bool jsonNestedDeeperThan(const Json& value, int limit) {
    // Containers still to visit, with the depth at which each one sits.
    std::vector<std::pair<const Json*, int>> pending{{&value, 1}};
    while (!pending.empty()) {
        auto [current, depth] = pending.back();
        pending.pop_back();
        if (!current->is_structured()) {
            continue;
        }
        if (depth > limit) {
            return true;
        }
        for (const Json& item : *current) {
            if (item.is_structured()) {
                pending.emplace_back(&item, depth + 1);
            }
        }
    }
    return false;
}

std::string jsonTextWithLoneSurrogatesReplaced(std::string_view text) {
    std::string out;
    bool inString = false;
    std::size_t copied = 0;  // text before this offset is in `out` already
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (!inString) {
            inString = c == '"';
            continue;
        }
        if (c == '"') {
            inString = false;
            continue;
        }
        if (c != '\\') {
            continue;
        }
        const int unit = escapedUnitAt(text, i);
        if (unit < 0) {
            ++i;  // another escape: skip the escaped character
            continue;
        }
        if (isHighSurrogate(unit) && isLowSurrogate(escapedUnitAt(text, i + 6))) {
            i += 11;  // a whole pair
            continue;
        }
        if (isHighSurrogate(unit) || isLowSurrogate(unit)) {
            out.append(text.substr(copied, i - copied));
            out += "\\ufffd";
            copied = i + 6;
        }
        i += 5;
    }
    if (copied == 0) {
        return std::string(text);
    }
    out.append(text.substr(copied));
    return out;
}

Result<Json> parseJsonText(std::string_view text) {
    if (jsonTextNestedDeeperThan(text)) {
        return Error{EINVAL, kJsonTooDeep};
    }
    try {
        if (text.find("\\u") == std::string_view::npos) {
            return Json::parse(text);
        }
        return Json::parse(jsonTextWithLoneSurrogatesReplaced(text));
    } catch (const Json::exception& e) {
        return Error{EINVAL, e.what()};
    }
}

std::optional<Json> jsonOutline(std::string_view text, int limit) {
    // The parser calls back before it keeps a value; containers below the limit are dropped whole,
    // so nothing deeper than the limit is ever built.
    const Json::parser_callback_t keepShallow = [limit](int depth, Json::parse_event_t event, Json&) {
        if (event == Json::parse_event_t::object_start || event == Json::parse_event_t::array_start) {
            return depth < limit;
        }
        return depth <= limit;
    };
    try {
        return Json::parse(jsonTextWithLoneSurrogatesReplaced(text), keepShallow);
    } catch (const Json::exception&) {
        return std::nullopt;
    }
}

}  // namespace orv
