#include "Plugins/orvanta-plugin-file-transfer/ORVTransferText.hpp"

#include <cstdint>

namespace {

// Length of the well-formed UTF-8 sequence at the start of `s` (of `n` bytes), or 0.
std::size_t sequenceLength(const std::uint8_t* s, std::size_t n) {
    const std::uint8_t c = s[0];
    if (c < 0x80) {
        return 1;
    }
    std::size_t length = 0;
    std::uint32_t codePoint = 0;
    if (c >= 0xC2 && c <= 0xDF) {
        length = 2;
        codePoint = c & 0x1Fu;
    } else if ((c & 0xF0u) == 0xE0u) {
        length = 3;
        codePoint = c & 0x0Fu;
    } else if (c >= 0xF0 && c <= 0xF4) {
        length = 4;
        codePoint = c & 0x07u;
    } else {
        return 0;
    }
    if (n < length) {
        return 0;
    }
    for (std::size_t k = 1; k < length; ++k) {
        if ((s[k] & 0xC0u) != 0x80u) {
            return 0;
        }
        codePoint = (codePoint << 6) | (s[k] & 0x3Fu);
    }
    if ((length == 3 && (codePoint < 0x800 || (codePoint >= 0xD800 && codePoint <= 0xDFFF))) ||
        (length == 4 && (codePoint < 0x10000 || codePoint > 0x10FFFF))) {
        return 0;
    }
    return length;
}

}  // namespace

std::optional<std::string> orvUTF8Text(std::string_view bytes) {
    const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());
    for (std::size_t i = 0; i < bytes.size();) {
        const std::size_t length = sequenceLength(data + i, bytes.size() - i);
        if (length == 0) {
            return std::nullopt;
        }
        i += length;
    }
    return std::string(bytes);
}

std::string orvTextFromBytes(std::string_view bytes) {
    if (auto text = orvUTF8Text(bytes)) {
        return std::move(*text);
    }
    std::string out;
    out.reserve(bytes.size() * 2);
    for (const char ch : bytes) {
        const auto b = static_cast<std::uint8_t>(ch);
        if (b < 0x80) {
            out.push_back(ch);
        } else {
            out.push_back(static_cast<char>(0xC0 | (b >> 6)));
            out.push_back(static_cast<char>(0x80 | (b & 0x3F)));
        }
    }
    return out;
}
