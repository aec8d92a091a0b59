#pragma once
// The value type of the whole system: JSON with byte buffers (binary values), and the one way text
// from outside (a page, a file) becomes a value: bounded in nesting, lone surrogates repaired.
//
// Threads: plain functions over their arguments, callable from any thread.

#include <cstdint>
#include <deque>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Core/Result.hpp"

namespace orv {

using Json = nlohmann::ordered_json;
using Bytes = std::vector<std::uint8_t>;

// A byte buffer as a JSON value.
inline Json bytesValue(Bytes bytes) {
    return Json::binary(std::move(bytes));
}

// How deeply arrays and objects from outside may nest. Serialising, copying and comparing a value
// recurse once per level, so a deeper value could exhaust the stack; values are refused beyond it.
inline constexpr int kMaxJsonNesting = 512;
// The text of the refusal, for logs and error answers.
inline constexpr const char* kJsonTooDeep = "the value is nested more than 512 levels deep";

// Whether JSON text opens more than `limit` arrays or objects inside each other (brackets inside
// strings do not count). Reads the text once, without building anything.
bool jsonTextNestedDeeperThan(std::string_view text, int limit = kMaxJsonNesting);
// Whether a value nests arrays or objects more than `limit` deep. Iterative: safe on any value.
bool jsonNestedDeeperThan(const Json& value, int limit = kMaxJsonNesting);

// JSON text with each escaped lone surrogate ("\ud800" not followed by its low half, or a low half on
// its own) replaced by "\ufffd", the way a browser decodes such text. Everything else is unchanged.
std::string jsonTextWithLoneSurrogatesReplaced(std::string_view text);

// Parses JSON text from outside: lone surrogates become U+FFFD, text nested deeper than
// kMaxJsonNesting is refused (kJsonTooDeep) without ever recursing deeper, and malformed text
// answers the JSON library's description. Values are the JSON library's (a vectorised parser reads
// the text; what it does not take, the JSON library parses).
Result<Json> parseJsonText(std::string_view text);

// The elements of a top-level JSON array from outside, read at once and built one at a time: the
// reading (parseJsonText's rules; the costly part of a large text) can run on one thread and each
// value be built where it is used, when it is taken, so that its memory is taken and given back on
// that one thread. Movable, not copyable.
class JsonArrayElements {
  public:
    // Refuses text as parseJsonText does; text whose top level is not an array is kept as that value.
    static Result<JsonArrayElements> read(std::string_view text);
    JsonArrayElements(JsonArrayElements&&) noexcept;
    JsonArrayElements& operator=(JsonArrayElements&&) noexcept;
    ~JsonArrayElements();

    // The top-level value when it is not an array (there are no elements then), else null.
    const Json* otherValue() const;
    bool empty() const;
    // Builds and hands over the next element; null when none is left.
    Json takeFront();

  private:
    struct State;
    explicit JsonArrayElements(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

// The outline of text refused for its depth: the value with every array or object nested deeper
// than `limit` left out, so that its shallow parts (the callback of a command) can still be read.
// Absent when the text does not parse.
std::optional<Json> jsonOutline(std::string_view text, int limit = kMaxJsonNesting);

}  // namespace orv
