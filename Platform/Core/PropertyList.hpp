#pragma once
// XML property lists as JSON values: dict -> object, array -> array, string -> string,
// integer -> integer, real -> floating point, true/false -> boolean, data -> byte buffer,
// date -> string in ISO 8601 form ("2026-12-15T02:16:57Z").

#include <filesystem>
#include <string>
#include <string_view>

#include "Platform/Core/Json.hpp"
#include "Platform/Core/Result.hpp"

namespace orv {

// What is wrong with a property list that cannot be read, and where.
struct PropertyListError {
    std::string message;  // with the position in front when there is one: "line 4 col 1: ..."
    long line = 0;        // 0 when the fault has no position (a file that cannot be read)
    long column = 0;
};

// How deeply dictionaries and arrays of a property list may nest: the limit of values from a page
// with room for the dictionaries that keep such a value (the user defaults, a key inside them).
// Deeper lists are refused when read (as damaged) and when written.
inline constexpr int kMaxPropertyListNesting = kMaxJsonNesting + 16;

// Parses an XML property list; a PropertyListError names what is wrong.
Result<Json, PropertyListError> parsePropertyList(std::string_view xml);
Result<Json, PropertyListError> readPropertyListFile(const std::filesystem::path& file);

// Writes a value as an XML property list. Null values have no property-list form and are left out
// of dictionaries and arrays; a null at the top writes an empty dictionary. Indentation stops growing
// after a few levels, so the text grows with the value, not with the square of its depth. An Error
// (EINVAL) for a value nested deeper than kMaxPropertyListNesting.
Result<std::string> writePropertyList(const Json& value);
// Writes the value carefully (see writeFileAtomically); a value that has no property-list form (too
// deep) is an Error and nothing is written.
Result<void> writePropertyListFile(const std::filesystem::path& file, const Json& value);

// Writes `contents` to `file` (mode 0600) with writeFileCarefully beneath its folder, which must
// exist: a hidden temporary beside the target, flushed, renamed over it, the folder flushed. On
// failure the previous file is untouched and the Error says why.
Result<void> writeFileAtomically(const std::filesystem::path& file, std::string_view contents);

}  // namespace orv
