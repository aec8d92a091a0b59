#include "Platform/Core/Json.hpp"

#include <simdjson.h>

#include <algorithm>
#include <cerrno>

#include "Platform/Core/Text.hpp"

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

// Builds the value of a parsed element into `out`, with the types and key order the JSON library's own
// parser gives: non-negative integers unsigned, negative ones signed, a repeated key keeping its first
// place and its last value. The recursion is bounded by the parser's depth limit (see parserFor).
void build(simdjson::dom::element element, Json& out) {
    using Type = simdjson::dom::element_type;
    switch (element.type()) {
        case Type::ARRAY: {
            const simdjson::dom::array items = element.get_array().value_unsafe();
            out = Json::array();
            auto& array = out.get_ref<Json::array_t&>();
            array.reserve(items.size());
            for (simdjson::dom::element item : items) {
                build(item, array.emplace_back());
            }
            return;
        }
        case Type::OBJECT: {
            const simdjson::dom::object members = element.get_object().value_unsafe();
            out = Json::object();
            auto& object = out.get_ref<Json::object_t&>();
            object.reserve(members.size());
            for (simdjson::dom::key_value_pair member : members) {
                Json item;
                build(member.value, item);
                auto [at, added] = object.emplace(std::string(member.key), std::move(item));
                if (!added) {
                    at->second = std::move(item);  // emplace leaves the value alone when the key is there
                }
            }
            return;
        }
        case Type::STRING:
            out = std::string(element.get_string().value_unsafe());
            return;
        case Type::INT64: {
            const std::int64_t number = element.get_int64().value_unsafe();
            out = number < 0 ? Json(number) : Json(static_cast<std::uint64_t>(number));
            return;
        }
        case Type::UINT64:
            out = element.get_uint64().value_unsafe();
            return;
        case Type::DOUBLE:
            out = element.get_double().value_unsafe();
            return;
        case Type::BOOL:
            out = element.get_bool().value_unsafe();
            return;
        case Type::NULL_VALUE:
            out = nullptr;
            return;
    }
}

// A parser for `text`, refusing (DEPTH_ERROR) what nests deeper than kMaxJsonNesting; null when none
// could be made ready. A parser keeps buffers sized for the largest text it has read: each thread
// keeps one for messages of ordinary size, and large texts get a parser of their own (in `own`).
simdjson::dom::parser* parserFor(std::string_view text, std::optional<simdjson::dom::parser>& own) {
    static constexpr std::size_t kKeptParserLimit = 1 << 20;
    static constexpr std::size_t kDepth = kMaxJsonNesting + 1;  // the parser counts the level it enters
    thread_local simdjson::dom::parser kept;
    simdjson::dom::parser& parser = text.size() <= kKeptParserLimit ? kept : own.emplace();
    if (parser.max_depth() != kDepth &&
        parser.allocate(std::max<std::size_t>(text.size(), 64), kDepth) != simdjson::SUCCESS) {
        return nullptr;
    }
    return &parser;
}

// Parses with the vectorised parser; false when it does not take the text. It does not take what it
// cannot represent exactly as the JSON library would (integers beyond 64 bits, numbers out of the
// double range, a byte-order mark) nor malformed text, nor text nested too deep: those go to the JSON
// library's path, which also words the error.
bool parseQuickly(std::string_view text, Json& out) {
    std::optional<simdjson::dom::parser> own;
    simdjson::dom::parser* parser = parserFor(text, own);
    simdjson::dom::element root;
    if (parser == nullptr || parser->parse(text.data(), text.size()).get(root) != simdjson::SUCCESS) {
        return false;
    }
    build(root, out);
    return true;
}

// The text with escaped lone surrogates repaired, kept in `repaired` when anything had to change.
std::string_view withLoneSurrogatesReplaced(std::string_view text, std::string& repaired) {
    if (text.find("\\u") == std::string_view::npos) {
        return text;
    }
    repaired = jsonTextWithLoneSurrogatesReplaced(text);
    return repaired;
}

Result<Json> parseWithJsonLibrary(std::string_view text) {
    // Its parser recurses once per level: the depth is checked before it runs.
    if (jsonTextNestedDeeperThan(text)) {
        return Error{EINVAL, kJsonTooDeep};
    }
    try {
        return Json::parse(text);
    } catch (const Json::exception& e) {
        return Error{EINVAL, e.what()};
    }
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
    std::string repaired;
    text = withLoneSurrogatesReplaced(text, repaired);
    Json value;
    if (parseQuickly(text, value)) {
        return value;
    }
    return parseWithJsonLibrary(text);
}

struct JsonArrayElements::State {
    // The vectorised parser's reading of the text, and its elements not built yet.
    simdjson::dom::document document;
    simdjson::dom::array::iterator next;
    simdjson::dom::array::iterator end;
    // Or the elements as the JSON library read them.
    std::deque<Json> elements;
    // The top-level value when it is not an array.
    std::optional<Json> other;
};

JsonArrayElements::JsonArrayElements(std::unique_ptr<State> state) : state_(std::move(state)) {}
JsonArrayElements::JsonArrayElements(JsonArrayElements&&) noexcept = default;
JsonArrayElements& JsonArrayElements::operator=(JsonArrayElements&&) noexcept = default;
JsonArrayElements::~JsonArrayElements() = default;

Result<JsonArrayElements> JsonArrayElements::read(std::string_view text) {
    std::string repaired;
    text = withLoneSurrogatesReplaced(text, repaired);
    auto state = std::make_unique<State>();
    std::optional<simdjson::dom::parser> own;
    simdjson::dom::parser* parser = parserFor(text, own);
    simdjson::dom::element root;
    // The parser refuses text nested too deep, so building an element later cannot fail.
    if (parser != nullptr &&
        parser->parse_into_document(state->document, text.data(), text.size()).get(root) ==
            simdjson::SUCCESS) {
        if (root.is_array()) {
            const simdjson::dom::array items = root.get_array().value_unsafe();
            state->next = items.begin();
            state->end = items.end();
        } else {
            build(root, state->other.emplace());
            state->document = simdjson::dom::document();
        }
        return JsonArrayElements(std::move(state));
    }
    state->document = simdjson::dom::document();
    auto value = parseWithJsonLibrary(text);
    if (!value) {
        return value.error();
    }
    if (value->is_array()) {
        for (Json& element : *value) {
            state->elements.push_back(std::move(element));
        }
    } else {
        state->other = std::move(*value);
    }
    return JsonArrayElements(std::move(state));
}

const Json* JsonArrayElements::otherValue() const {
    return state_->other ? &*state_->other : nullptr;
}

bool JsonArrayElements::empty() const {
    return state_->next == state_->end && state_->elements.empty();
}

Json JsonArrayElements::takeFront() {
    Json value;
    if (state_->next != state_->end) {
        build(*state_->next, value);
        ++state_->next;
        if (state_->next == state_->end) {
            state_->document = simdjson::dom::document();  // all built: the reading's memory goes
        }
    } else if (!state_->elements.empty()) {
        value = std::move(state_->elements.front());
        state_->elements.pop_front();
    }
    return value;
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
