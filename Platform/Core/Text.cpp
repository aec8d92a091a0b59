/*
 * Helpers that work byte by byte and give meaning to ASCII characters alone. trimmed and splitAt
 * return views into the caller's text, which must outlive them.
 */
#include "Platform/Core/Text.hpp"

#include <algorithm>

namespace orv {

char asciiLower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string asciiLowercase(std::string_view text) {
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(), asciiLower);
    return lower;
}

bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b) {
    // The size test comes first because std::equal reads as much of b as a is long.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                              [](char x, char y) { return asciiLower(x) == asciiLower(y); });
}

std::string_view trimmed(std::string_view text, std::string_view characters) {
    const auto first = text.find_first_not_of(characters);
    if (first == std::string_view::npos) {
        return {};
    }
    const auto last = text.find_last_not_of(characters);
    // For "  ab " first is 2 and last is 3, giving length 2.
    return text.substr(first, last - first + 1);
}

std::vector<std::string_view> splitAt(std::string_view text, char separator) {
    std::vector<std::string_view> pieces;
    for (;;) {
        const auto at = text.find(separator);
        // Without a further separator, at is npos and the piece is the whole rest.
        pieces.push_back(text.substr(0, at));
        if (at == std::string_view::npos) {
            return pieces;
        }
        text.remove_prefix(at + 1);
    }
}

int hexDigitValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

int compareVersions(std::string_view a, std::string_view b) {
    // A part of more digits than this holds counts as this (it never overflows).
    static constexpr long long kLargest = 1'000'000'000'000'000LL;
    auto readPart = [](std::string_view text, std::size_t& at) {
        long long value = 0;
        for (; at < text.size() && text[at] != '.'; ++at) {
            // Non-digits are skipped, so "1b2" reads as 12. The cap keeps the next multiplication
            // by ten within range.
            if (text[at] >= '0' && text[at] <= '9')
                value = std::min(kLargest, value * 10 + (text[at] - '0'));
        }
        return value;
    };
    std::size_t i = 0, j = 0;
    while (i < a.size() || j < b.size()) {
        const long long x = readPart(a, i);
        const long long y = readPart(b, j);
        if (x != y)
            return x < y ? -1 : 1;
        // Steps over the dot. An index past the end makes readPart return 0, which is why "11"
        // equals "11.0".
        ++i;
        ++j;
    }
    return 0;
}

}  // namespace orv
