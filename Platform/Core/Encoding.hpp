#pragma once
// Base64 (standard alphabet, padded), SHA-256 digests, UTF-8 well-formedness and random identifiers.

#include <array>
#include <cstdint>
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

// The SHA-256 digest of `bytes`.
std::array<std::uint8_t, 32> sha256(std::span<const std::uint8_t> bytes);

// Length of the well-formed UTF-8 sequence that `text` starts with (1 to 4 bytes), or 0 when it starts
// with an ill-formed one (stray continuation byte, overlong form, surrogate, beyond U+10FFFF, cut short)
// or is empty. NUL is a well-formed character.
std::size_t utf8SequenceLength(std::string_view text);
bool isValidUtf8(std::string_view text);
inline bool isValidUtf8(std::span<const std::uint8_t> bytes) {
    return isValidUtf8(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

// A random (version 4) UUID in upper case, "E621E1F8-C36C-495A-93FC-0C247A3E6E5F".
std::string newUuid();
// `bytes` bytes from the kernel's cryptographically secure generator as lower-case hex (twice as many
// characters), for secrets such as single-use URLs; absent when the generator cannot answer.
std::optional<std::string> randomHexToken(std::size_t bytes);

}  // namespace orv
