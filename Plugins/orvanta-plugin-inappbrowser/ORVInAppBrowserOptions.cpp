#include "Plugins/orvanta-plugin-inappbrowser/ORVInAppBrowserOptions.hpp"

#include "Platform/Core/Text.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <string_view>
#include <type_traits>
#include <variant>

namespace {

using Options = ORVInAppBrowserOptions;

// The four ways an option stores its value.
struct Flag {  // a boolean
    bool Options::*field;
};
struct OptionalText {  // text that is absent until set
    std::optional<std::string> Options::*field;
};
struct Text {  // text with a default
    std::string Options::*field;
};
struct BeforeloadMode {  // text, but a number or yes/no turns it on ("yes")
    std::string Options::*field;
};
using Field = std::variant<Flag, OptionalText, Text, BeforeloadMode>;

struct Option {
    std::string_view name;
    Field field;
};

const std::array kOptions = {
    Option{"usewkwebview", Flag{&Options::usewkwebview}},
    Option{"location", Flag{&Options::location}},
    Option{"toolbar", Flag{&Options::toolbar}},
    Option{"closebuttoncaption", OptionalText{&Options::closebuttoncaption}},
    Option{"closebuttoncolor", OptionalText{&Options::closebuttoncolor}},
    Option{"lefttoright", Flag{&Options::lefttoright}},
    Option{"toolbarposition", Text{&Options::toolbarposition}},
    Option{"toolbarcolor", OptionalText{&Options::toolbarcolor}},
    Option{"toolbartranslucent", Flag{&Options::toolbartranslucent}},
    Option{"hidenavigationbuttons", Flag{&Options::hidenavigationbuttons}},
    Option{"navigationbuttoncolor", OptionalText{&Options::navigationbuttoncolor}},
    Option{"cleardata", Flag{&Options::cleardata}},
    Option{"clearcache", Flag{&Options::clearcache}},
    Option{"clearsessioncache", Flag{&Options::clearsessioncache}},
    Option{"hidespinner", Flag{&Options::hidespinner}},
    Option{"presentationstyle", OptionalText{&Options::presentationstyle}},
    Option{"transitionstyle", OptionalText{&Options::transitionstyle}},
    Option{"enableviewportscale", Flag{&Options::enableviewportscale}},
    Option{"mediaplaybackrequiresuseraction", Flag{&Options::mediaplaybackrequiresuseraction}},
    Option{"allowinlinemediaplayback", Flag{&Options::allowinlinemediaplayback}},
    Option{"keyboarddisplayrequiresuseraction", Flag{&Options::keyboarddisplayrequiresuseraction}},
    Option{"suppressesincrementalrendering", Flag{&Options::suppressesincrementalrendering}},
    Option{"hidden", Flag{&Options::hidden}},
    Option{"disallowoverscroll", Flag{&Options::disallowoverscroll}},
    Option{"beforeload", BeforeloadMode{&Options::beforeload}},
};

const Option* findOption(std::string_view lowercaseName) {
    const auto found = std::find_if(kOptions.begin(), kOptions.end(),
                                    [&](const Option& option) { return option.name == lowercaseName; });
    return found == kOptions.end() ? nullptr : &*found;
}

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// A value read as a number, a boolean or text. A number keeps only what the options need of it:
// whether it is zero.
struct Value {
    enum class Kind { Number, Boolean, Text };
    Kind kind;
    bool truth;  // Number: not zero; Boolean: "yes"; Text: unused
};

// The number syntax: an optional "+" or "-", then digits with an optional fraction ("12", "12.",
// "12.5") or a fraction alone (".5"); at least one digit in all. Nothing else: no white space, no
// exponent ("1e3"), no hexadecimal, no "inf" or "nan"; such values are text.
std::optional<Value> asNumber(std::string_view text) {
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        text.remove_prefix(1);
    }
    bool digits = false;
    bool point = false;
    bool nonZero = false;
    for (const char c : text) {
        if (isDigit(c)) {
            digits = true;
            nonZero = nonZero || c != '0';
        } else if (c == '.' && !point) {
            point = true;
        } else {
            return std::nullopt;
        }
    }
    if (!digits) {
        return std::nullopt;
    }
    return Value{Value::Kind::Number, nonZero};
}

Value classify(std::string_view value) {
    const std::string lower = orv::asciiLowercase(value);
    if (auto number = asNumber(lower)) {
        return *number;
    }
    if (lower == "yes" || lower == "no") {
        return Value{Value::Kind::Boolean, lower == "yes"};
    }
    return Value{Value::Kind::Text, false};
}

// Text read as a boolean: after leading white space, an optional sign and leading zeros, true when
// the next character is Y, y, T, t or 1 to 9 ("  +0007", "Tuesday", "y"), false otherwise
// (including nothing left at all).
bool textTruth(std::string_view text) {
    std::size_t at = text.find_first_not_of(" \t\n\v\f\r");
    if (at == std::string_view::npos) {
        return false;
    }
    if (text[at] == '+' || text[at] == '-') {
        ++at;
    }
    while (at < text.size() && text[at] == '0') {
        ++at;
    }
    if (at == text.size()) {
        return false;
    }
    const char c = text[at];
    return c == 'Y' || c == 'y' || c == 'T' || c == 't' || (c >= '1' && c <= '9');
}

void store(Options& options, const Field& field, std::string_view given) {
    const Value value = classify(given);
    std::visit(
        [&](const auto& target) {
            using Target = std::decay_t<decltype(target)>;
            if constexpr (std::is_same_v<Target, Flag>) {
                options.*target.field = value.kind == Value::Kind::Text ? textTruth(given) : value.truth;
            } else if constexpr (std::is_same_v<Target, BeforeloadMode>) {
                // Any number or yes/no turns beforeload on, "no" included: the page turns it off by
                // leaving the setting out.
                options.*target.field = value.kind == Value::Kind::Text ? std::string(given) : "yes";
            } else {
                // Captions, colours, positions and styles are text to their readers: a value that reads
                // as a number or yes/no is kept as the text it was written as.
                options.*target.field = std::string(given);
            }
        },
        field);
}

}  // namespace

ORVInAppBrowserOptions ORVInAppBrowserOptions::parseOptions(const std::string& features) {
    ORVInAppBrowserOptions options;
    for (const std::string_view setting : orv::splitAt(features, ',')) {
        const auto parts = orv::splitAt(setting, '=');
        if (parts.size() != 2) {
            continue;
        }
        if (const Option* option = findOption(orv::asciiLowercase(parts[0]))) {
            store(options, option->field, parts[1]);
        }
    }
    return options;
}
