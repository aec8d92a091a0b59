#pragma once
// Small pieces of ASCII text handling shared by the parsers of HTTP fields, URLs, JSON and cookies.
// They never depend on the process locale.

#include <string>
#include <string_view>

namespace orv {

char asciiLower(char c);
std::string asciiLowercase(std::string_view text);
bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b);
// `text` without the `characters` at its start and end (by default spaces and tabs).
std::string_view trimmed(std::string_view text, std::string_view characters = " \t");
// The value of a hexadecimal digit, or -1 when `c` is none.
int hexDigitValue(char c);

}  // namespace orv
