#pragma once
// Base64 (standard alphabet, padded) and random identifiers.

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "Platform/Core/Json.hpp"

namespace orv {

std::string base64Encode(std::span<const std::uint8_t> bytes);
inline std::string base64Encode(std::string_view text) {
    return base64Encode(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}
// Strict: the whole text must be padded Base64 without line breaks or other characters.
std::optional<Bytes> base64Decode(std::string_view text);
// Lenient about white space (line breaks, indentation), as property-list data is written.
std::optional<Bytes> base64DecodeIgnoringWhitespace(std::string_view text);

// A random (version 4) UUID in upper case, "E621E1F8-C36C-495A-93FC-0C247A3E6E5F".
std::string newUuid();

}  // namespace orv
