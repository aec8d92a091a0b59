#pragma once
// Text of bytes that came from the network (response bodies, header fields), made fit for a JSON
// string.

#include <optional>
#include <string>
#include <string_view>

// The bytes when they are well-formed UTF-8, else absent.
std::optional<std::string> orvUTF8Text(std::string_view bytes);
// The bytes as UTF-8 text: unchanged when they are well-formed UTF-8, else read as ISO 8859-1.
std::string orvTextFromBytes(std::string_view bytes);
