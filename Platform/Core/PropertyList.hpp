#pragma once
// XML property lists as JSON values: dict -> object, array -> array, string -> string,
// integer -> integer, real -> floating point, true/false -> boolean, data -> byte buffer,
// date -> string in ISO 8601 form ("2026-12-15T02:16:57Z").

#include <filesystem>
#include <stdexcept>
#include <string>

#include "Platform/Core/Json.hpp"
#include "Platform/Core/Result.hpp"

namespace orv {

class PropertyListError : public std::runtime_error {
  public:
    PropertyListError(const std::string& message, long line, long column)
        : std::runtime_error(message), line(line), column(column) {}
    long line;  // 0 when the fault has no position (a file that cannot be read)
    long column;
};

// How deeply dictionaries and arrays of a property list may nest: the limit of values from a page
// with room for the dictionaries that keep such a value (the user defaults, a key inside them).
// Deeper lists are refused when read (as damaged) and when written.
inline constexpr int kMaxPropertyListNesting = kMaxJsonNesting + 16;

// Parses an XML property list; throws PropertyListError naming what is wrong.
Json parsePropertyList(std::string_view xml);
Json readPropertyListFile(const std::filesystem::path& file);

// Writes a value as an XML property list. Null values have no property-list form and are left out
// of dictionaries and arrays; a null at the top writes an empty dictionary. Indentation stops growing
// after a few levels, so the text grows with the value, not with the square of its depth. Throws
// PropertyListError for a value nested deeper than kMaxPropertyListNesting.
std::string writePropertyList(const Json& value);
// Writes the value carefully (see writeFileAtomically); a value that has no property-list form (too
// deep) is an Error and nothing is written.
Result<void> writePropertyListFile(const std::filesystem::path& file, const Json& value);

// Writes `contents` to `file` (mode 0600) with writeFileCarefully beneath its folder, which must
// exist: a hidden temporary beside the target, flushed, renamed over it, the folder flushed. On
// failure the previous file is untouched and the Error says why.
Result<void> writeFileAtomically(const std::filesystem::path& file, std::string_view contents);

}  // namespace orv
