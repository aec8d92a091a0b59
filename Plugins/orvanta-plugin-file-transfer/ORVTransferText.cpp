/*
 * Turns network bytes into valid UTF-8, checking the whole input first and converting byte by byte
 * only when that fails.
 */
#include "Plugins/orvanta-plugin-file-transfer/ORVTransferText.hpp"

#include <cstdint>

#include "Platform/Core/Encoding.hpp"

std::optional<std::string> orvUTF8Text(std::string_view bytes) {
    if (!orv::isValidUtf8(bytes)) {
        return std::nullopt;
    }
    return std::string(bytes);
}

std::string orvTextFromBytes(std::string_view bytes) {
    if (auto text = orvUTF8Text(bytes)) {
        return std::move(*text);
    }
    std::string out;
    // Worst case: each byte becomes two.
    out.reserve(bytes.size() * 2);
    for (const char ch : bytes) {
        const auto b = static_cast<std::uint8_t>(ch);
        if (b < 0x80) {
            out.push_back(ch);
        } else {
            // 0xE9, for example, becomes 0xC3 0xA9.
            out.push_back(static_cast<char>(0xC0 | (b >> 6)));
            out.push_back(static_cast<char>(0x80 | (b & 0x3F)));
        }
    }
    return out;
}
