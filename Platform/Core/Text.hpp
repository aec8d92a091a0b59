#pragma once
// Small pieces of ASCII text handling shared by the parsers of HTTP fields, URLs, JSON and cookies.
// They never depend on the process locale.

#include <string>
#include <string_view>
#include <vector>

namespace orv {

char asciiLower(char c);
std::string asciiLowercase(std::string_view text);
bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b);
// `text` without the `characters` at its start and end (by default spaces and tabs).
std::string_view trimmed(std::string_view text, std::string_view characters = " \t");
// The pieces of `text` between its `separator`s, in order: n separators give n + 1 pieces, empty
// pieces included ("a,,b," gives "a", "", "b", ""; "" gives one empty piece). Nothing is trimmed.
// The pieces point into `text`.
std::vector<std::string_view> splitAt(std::string_view text, char separator);
// The value of a hexadecimal digit, or -1 when `c` is none.
int hexDigitValue(char c);
// Compares dotted version texts part by part as numbers ("10.3" < "11.0", "11" == "11.0"); characters
// other than digits in a part count for nothing. Negative, zero or positive as `a` is lower, equal or
// higher.
int compareVersions(std::string_view a, std::string_view b);

}  // namespace orv
