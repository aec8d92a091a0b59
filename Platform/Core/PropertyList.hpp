#pragma once
// XML property lists as JSON values: dict -> object, array -> array, string -> string,
// integer -> integer, real -> floating point, true/false -> boolean, data -> byte buffer,
// date -> string in ISO 8601 form ("2026-12-15T02:16:57Z").

#include <filesystem>
#include <stdexcept>
#include <string>

#include "Platform/Core/Json.hpp"

namespace orv {

class PropertyListError : public std::runtime_error {
public:
    PropertyListError(const std::string& message, long line, long column)
        : std::runtime_error(message), line(line), column(column) {}
    long line;    // 0 when the fault has no position (a file that cannot be read)
    long column;
};

// Parses an XML property list; throws PropertyListError naming what is wrong.
Json parsePropertyList(std::string_view xml);
Json readPropertyListFile(const std::filesystem::path& file);

// Writes a value as an XML property list. Null values have no property-list form and are left out
// of dictionaries and arrays; a null at the top writes an empty dictionary.
std::string writePropertyList(const Json& value);
// Writes atomically: a temporary file beside the target, fsync, rename. Throws std::runtime_error.
void writePropertyListFile(const std::filesystem::path& file, const Json& value);

// Writes `contents` to `file` atomically (temporary sibling, fsync, rename over the target).
// Throws std::runtime_error with the reason; the previous file is then untouched.
void writeFileAtomically(const std::filesystem::path& file, std::string_view contents);

}  // namespace orv
