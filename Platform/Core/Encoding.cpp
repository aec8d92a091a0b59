/*
 * Converts bytes to and from Base64 and hex, computes SHA-256 digests, makes random identifiers
 * and checks UTF-8. The Base64 encoder and decoder share one alphabet, from which the reverse
 * table is built at compile time. The whitespace-tolerant decoder only strips its input and leaves
 * the checks to the strict one, and whole-text UTF-8 validation steps through the text by the
 * length of each sequence.
 */
#include "Platform/Core/Encoding.hpp"

#include <glib.h>
#include <sys/random.h>

#include <array>
#include <cctype>
#include <cerrno>

namespace orv {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Maps a byte to its 6-bit value, or to -1 when it is outside the alphabet, which includes '='.
// Indexes are cast to unsigned char because a plain char may be negative.
constexpr std::array<int8_t, 256> makeDecodeTable() {
    std::array<int8_t, 256> table{};
    for (auto& v : table) {
        v = -1;
    }
    for (int i = 0; i < 64; ++i) {
        table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<int8_t>(i);
    }
    return table;
}
constexpr auto kDecode = makeDecodeTable();

}  // namespace

std::array<std::uint8_t, 32> sha256(std::span<const std::uint8_t> bytes) {
    GChecksum* checksum = g_checksum_new(G_CHECKSUM_SHA256);
    g_checksum_update(checksum, bytes.data(), static_cast<gssize>(bytes.size()));
    std::array<std::uint8_t, 32> digest{};
    // In: the room in `digest`; out: the number of bytes written.
    gsize length = digest.size();
    g_checksum_get_digest(checksum, digest.data(), &length);
    g_checksum_free(checksum);
    return digest;
}

std::string base64Encode(std::span<const std::uint8_t> bytes) {
    // Four characters for each started group of three bytes, so 4 bytes give (4 + 2) / 3 * 4 = 8.
    // Filling with '=' up front means the tail below writes only its data characters and leaves
    // the padding in place.
    std::string out((bytes.size() + 2) / 3 * 4, '=');
    char* o = out.data();
    const std::uint8_t* p = bytes.data();
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const uint32_t v = (uint32_t{p[i]} << 16) | (uint32_t{p[i + 1]} << 8) | p[i + 2];
        *o++ = kAlphabet[(v >> 18) & 63];
        *o++ = kAlphabet[(v >> 12) & 63];
        *o++ = kAlphabet[(v >> 6) & 63];
        *o++ = kAlphabet[v & 63];
    }
    const std::size_t rest = bytes.size() - i;
    // One leftover byte gives two characters, two give three. The single byte 0x4D becomes
    // 0x4D0000, whose top 6-bit groups are 19 and 16: "TQ==".
    if (rest > 0) {
        uint32_t v = uint32_t{p[i]} << 16;
        if (rest == 2) {
            v |= uint32_t{p[i + 1]} << 8;
        }
        *o++ = kAlphabet[(v >> 18) & 63];
        *o++ = kAlphabet[(v >> 12) & 63];
        if (rest == 2) {
            *o++ = kAlphabet[(v >> 6) & 63];
        }
    }
    return out;
}

// Empty text decodes to empty bytes, not to an absent result.
std::optional<Bytes> base64Decode(std::string_view text) {
    if (text.size() % 4 != 0) {
        return std::nullopt;
    }
    Bytes out;
    out.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        const bool lastQuad = i + 4 == text.size();
        int v[4];
        int padding = 0;
        for (int k = 0; k < 4; ++k) {
            const char c = text[i + static_cast<std::size_t>(k)];
            // Padding counts only as the third or fourth character of the last group. Anywhere
            // else '=' is refused, by the check below or by its -1 in the table.
            if (c == '=' && lastQuad && k >= 2) {
                v[k] = 0;
                ++padding;
                continue;
            }
            if (padding > 0) {
                return std::nullopt;  // data after padding
            }
            v[k] = kDecode[static_cast<unsigned char>(c)];
            if (v[k] < 0) {
                return std::nullopt;
            }
        }
        const uint32_t n =
            (uint32_t(v[0]) << 18) | (uint32_t(v[1]) << 12) | (uint32_t(v[2]) << 6) | uint32_t(v[3]);
        out.push_back(static_cast<uint8_t>(n >> 16));
        // Each padding character drops one output byte: "TQ==" yields only 0x4D.
        if (padding < 2) {
            out.push_back(static_cast<uint8_t>(n >> 8));
        }
        if (padding < 1) {
            out.push_back(static_cast<uint8_t>(n));
        }
    }
    return out;
}

// White space is removed first because the strict decoder requires a length divisible by 4.
std::optional<Bytes> base64DecodeIgnoringWhitespace(std::string_view text) {
    std::string compact;
    compact.reserve(text.size());
    for (char c : text) {
        if (!std::isspace(static_cast<unsigned char>(c))) {
            compact.push_back(c);
        }
    }
    return base64Decode(compact);
}

std::string newUuid() {
    gchar* text = g_uuid_string_random();
    std::string uuid(text);
    g_free(text);
    // GLib writes the UUID in lower case.
    for (char& c : uuid) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return uuid;
}

std::optional<std::string> randomHexToken(std::size_t bytes) {
    Bytes random(bytes);
    std::size_t got = 0;
    // getrandom may deliver fewer bytes than asked or be interrupted by a signal, so the loop
    // continues from what it already has. Zero bytes give an empty token, not an absent one.
    while (got < bytes) {
        const ssize_t n = ::getrandom(random.data() + got, bytes - got, 0);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return std::nullopt;
        }
        got += static_cast<std::size_t>(n);
    }
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string token;
    token.reserve(bytes * 2);
    for (const std::uint8_t byte : random) {
        token += kDigits[byte >> 4];
        token += kDigits[byte & 0xF];
    }
    return token;
}

std::size_t utf8SequenceLength(std::string_view text) {
    if (text.empty()) {
        return 0;
    }
    const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
    const std::uint8_t c = s[0];
    if (c < 0x80) {
        return 1;
    }
    std::size_t length = 0;
    std::uint32_t codePoint = 0;
    // 0xC0 and 0xC1 are left out because they could only begin overlong forms; a two-byte sequence
    // therefore needs no range check later.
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
    if (text.size() < length) {
        return 0;
    }
    for (std::size_t k = 1; k < length; ++k) {
        if ((s[k] & 0xC0u) != 0x80u) {
            return 0;
        }
        codePoint = (codePoint << 6) | (s[k] & 0x3Fu);
    }
    // The lead byte alone does not exclude these: E0 80 80 gives 0 (overlong), ED A0 80 gives
    // 0xD800 (a surrogate), and F4 90 80 80 gives 0x110000 (too large).
    if ((length == 3 && (codePoint < 0x800 || (codePoint >= 0xD800 && codePoint <= 0xDFFF))) ||
        (length == 4 && (codePoint < 0x10000 || codePoint > 0x10FFFF))) {
        return 0;
    }
    return length;
}

bool isValidUtf8(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t length = utf8SequenceLength(text.substr(i));
        // The rest of the text is never empty here, so 0 can only mean an ill-formed sequence.
        // Empty text skips the loop and is valid.
        if (length == 0) {
            return false;
        }
        i += length;
    }
    return true;
}

}  // namespace orv
