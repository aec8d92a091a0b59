/*
 * Reads and writes settings held in a JSON object, converting loosely typed values to bool or
 * double. Keys are lowercased on both writing and reading, so "ShowBar" and "showbar" name one
 * setting. The typed getters share one lookup and fall back to the caller's default when the key
 * is missing or its value is null.
 */
#include "OrvantaLib/Classes/Public/OrvantaPreferences.hpp"

#include <cctype>
#include <cstdlib>
#include <string>

std::string orvLowercase(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        // The cast to unsigned char is needed because tolower is undefined for negative values
        // other than EOF, which bytes above 127 can be where char is signed.
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return out;
}

// The result points into `settings`, so it must not be kept across changes to them. A key stored
// in mixed case by other means than setOrvantaSetting is not found.
const orv::Json* orvantaSettingForKey(const ORVSettings& settings, std::string_view key) {
    if (!settings.is_object()) {
        return nullptr;
    }
    auto it = settings.find(orvLowercase(key));
    return it == settings.end() ? nullptr : &*it;
}

bool orvBoolValue(const orv::Json& value) {
    if (value.is_boolean()) {
        return value.get<bool>();
    }
    if (value.is_number()) {
        return value.get<double>() != 0;
    }
    if (!value.is_string()) {
        return false;
    }
    const std::string& text = value.get_ref<const std::string&>();
    std::size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) {
        ++i;
    }
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        ++i;
        while (i < text.size() && text[i] == '0') {
            ++i;
        }
    }
    if (i >= text.size()) {
        return false;
    }
    const char c = text[i];
    // One character decides: "yes", "True" and "-7" are true, and so is "tomorrow" because of its
    // "t"; "no" is false.
    return c == 'Y' || c == 'y' || c == 'T' || c == 't' || (c >= '1' && c <= '9');
}

// Reads the longest decimal number at the start of the text and ignores the rest, so "12px" gives
// 12. Scanning by hand keeps forms such as "inf", "nan" and "0x10" from strtof, which would accept
// them; the last one yields 0 here.
double orvFloatValue(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) {
        ++i;
    }
    const std::size_t start = i;
    auto digits = [&] {
        const std::size_t from = i;
        while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) {
            ++i;
        }
        return i - from;
    };
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        ++i;
    }
    std::size_t mantissa = digits();
    if (i < text.size() && text[i] == '.') {
        ++i;
        mantissa += digits();
    }
    // Digits on either side of the point will do: ".5" passes, while "." and "-" give 0.
    if (mantissa == 0) {
        return 0;
    }
    std::size_t end = i;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
            ++i;
        }
        // The exponent counts only if it has digits. For "1.5e+x" the end stays after "1.5", and
        // the result is 1.5.
        if (digits() > 0) {
            end = i;
        }
    }
    const std::string number(text.substr(start, end - start));
    // Parsed in single precision and then widened, so the text "0.1" gives a slightly different
    // double than the JSON number 0.1.
    return static_cast<double>(std::strtof(number.c_str(), nullptr));
}

bool orvantaBoolSettingForKey(const ORVSettings& settings, std::string_view key, bool defaultValue) {
    const orv::Json* value = orvantaSettingForKey(settings, key);
    if (value == nullptr || value->is_null()) {
        return defaultValue;
    }
    return orvBoolValue(*value);
}

double orvantaFloatSettingForKey(const ORVSettings& settings, std::string_view key, double defaultValue) {
    const orv::Json* value = orvantaSettingForKey(settings, key);
    if (value == nullptr || value->is_null()) {
        return defaultValue;
    }
    if (value->is_number()) {
        return value->get<double>();
    }
    if (value->is_boolean()) {
        return value->get<bool>() ? 1 : 0;
    }
    if (value->is_string()) {
        return orvFloatValue(value->get_ref<const std::string&>());
    }
    // Arrays and objects give 0, not the default, since the key is set.
    return 0;
}

void setOrvantaSetting(ORVSettings& settings, orv::Json value, std::string_view key) {
    // Settings that are not an object, such as a null value, are replaced by an empty object, and
    // what they held is lost.
    if (!settings.is_object()) {
        settings = orv::Json::object();
    }
    settings[orvLowercase(key)] = std::move(value);
}
