/*
 * Converts JSON values to text and back, turning each handled failure into a log line and an
 * absent result. Writing checks the whole value for parts without a JSON form before it is dumped;
 * reading comes in a strict version for containers and a lenient one for any value.
 */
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
            // Searches depth first through array items and object values and stops at the first
            // error. Empty containers have nothing to object to and pass.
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
    // Anything that is not an object is logged as "NSArray", plain strings and numbers included.
    const char* label = dictionary ? "NSDictionary" : "NSArray";
    if (auto error = orvJSONFormError(value)) {
        orv::log("{} JSONString error: {}", label, *error);
        return std::nullopt;
    }
    // The check above does not look inside strings, so text that is not UTF-8 surfaces here as an
    // exception from dump.
    try {
        return dictionary ? value.dump(2) : value.dump();
    } catch (const orv::Json::exception& e) {
        orv::log("{} JSONString error: {}", label, e.what());
        return std::nullopt;
    }
}

void orvLogJSONObjectError(std::string_view description, std::string_view text) {
    orv::log("NSString JSONObject error: {}, Malformed Data: {}", description, orv::boundedForLog(text));
}

std::optional<orv::Json> orv_JSONObject(std::string_view text) {
    auto parsed = orv::parseJsonText(text);
    if (!parsed) {
        orvLogJSONObjectError(parsed.error().message, text);
        return std::nullopt;
    }
    // Text such as "42" parses but is refused here; orv_JSONFragment accepts it.
    if (!parsed->is_array() && !parsed->is_object()) {
        orvLogJSONObjectError(kORVJSONTopLevelNotContainer, text);
        return std::nullopt;
    }
    return std::move(*parsed);
}

std::optional<orv::Json> orv_JSONFragment(std::string_view text) {
    auto parsed = orv::parseJsonText(text);
    if (!parsed) {
        orv::log("NSString JSONObject error: {}", parsed.error().message);
        return std::nullopt;
    }
    return std::move(*parsed);
}
