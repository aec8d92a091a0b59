#include "OrvantaLib/Classes/Public/OrvantaJSON.hpp"

#include <cmath>

#include "Platform/Core/Log.hpp"

std::optional<std::string> orvJSONFormError(const orv::Json& value) {
    switch (value.type()) {
        case orv::Json::value_t::binary:
            return "a byte buffer has no JSON form";
        case orv::Json::value_t::number_float:
            if (!std::isfinite(value.get<double>())) {
                return "a number that is not finite has no JSON form";
            }
            return std::nullopt;
        case orv::Json::value_t::array:
        case orv::Json::value_t::object:
            for (const auto& item : value) {
                if (auto error = orvJSONFormError(item)) {
                    return error;
                }
            }
            return std::nullopt;
        default:
            return std::nullopt;
    }
}

std::optional<std::string> orv_JSONString(const orv::Json& value) {
    const bool dictionary = value.is_object();
    const char* label = dictionary ? "NSDictionary" : "NSArray";
    if (auto error = orvJSONFormError(value)) {
        orv::log("{} JSONString error: {}", label, *error);
        return std::nullopt;
    }
    try {
        return dictionary ? value.dump(2) : value.dump();
    } catch (const orv::Json::exception& e) {
        orv::log("{} JSONString error: {}", label, e.what());
        return std::nullopt;
    }
}

namespace {

// Values nested deeper than this are refused before parsing: the parser, the serialiser and copies
// of a value all recurse, and text from the page must not be able to exhaust the stack.
constexpr int kMaxNestingDepth = 512;

bool nestedTooDeeply(std::string_view text) {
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
            if (++depth > kMaxNestingDepth) {
                return true;
            }
        } else if (c == ']' || c == '}') {
            --depth;
        }
    }
    return false;
}

constexpr const char* kTooDeep = "the value is nested more than 512 levels deep";

}  // namespace

std::optional<orv::Json> orv_JSONObject(std::string_view text) {
    if (nestedTooDeeply(text)) {
        orv::log("NSString JSONObject error: {}, Malformed Data: {}", kTooDeep, text.substr(0, 1024));
        return std::nullopt;
    }
    try {
        orv::Json value = orv::Json::parse(text);
        if (!value.is_array() && !value.is_object()) {
            orv::log("NSString JSONObject error: {}, Malformed Data: {}",
                     "the top level is neither an array nor an object", text);
            return std::nullopt;
        }
        return value;
    } catch (const orv::Json::exception& e) {
        orv::log("NSString JSONObject error: {}, Malformed Data: {}", e.what(), text);
        return std::nullopt;
    }
}

std::optional<orv::Json> orv_JSONFragment(std::string_view text) {
    if (nestedTooDeeply(text)) {
        orv::log("NSString JSONObject error: {}", kTooDeep);
        return std::nullopt;
    }
    try {
        return orv::Json::parse(text);
    } catch (const orv::Json::exception& e) {
        orv::log("NSString JSONObject error: {}", e.what());
        return std::nullopt;
    }
}
