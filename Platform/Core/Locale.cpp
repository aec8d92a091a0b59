/*
 * Turns POSIX locale names into language tags and settles the ordered list of languages this
 * process prefers. preferredLanguages answers the stored choice when it is not empty and otherwise
 * reads the environment afresh, passing each name through languageTagOfLocale and dropping
 * repeats. The choice is the only shared state, and it is touched under choiceMutex. The small
 * subtag tests serve both the check of a finished tag and the reading of locale names.
 */
#include "Platform/Core/Locale.hpp"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <mutex>

namespace orv {
namespace {

// Empty text fails, so the tests built on this refuse empty subtags. The cast matters because the
// ctype functions are undefined for negative values, which a plain char may hold.
bool allOf(std::string_view text, int (*test)(int)) {
    return !text.empty() && std::all_of(text.begin(), text.end(),
                                        [test](char c) { return test(static_cast<unsigned char>(c)) != 0; });
}
bool isAlpha(std::string_view text) {
    return allOf(text, [](int c) { return std::isalpha(c); });
}
bool isDigits(std::string_view text) {
    return allOf(text, [](int c) { return std::isdigit(c); });
}
bool isAlnum(std::string_view text) {
    return allOf(text, [](int c) { return std::isalnum(c); });
}

std::string lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}
std::string upper(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

bool isLanguage(std::string_view s) {
    return isAlpha(s) && (s.size() == 2 || s.size() == 3 || (s.size() >= 5 && s.size() <= 8));
}
bool isScript(std::string_view s) {
    return isAlpha(s) && s.size() == 4;
}
bool isRegion(std::string_view s) {
    return (isAlpha(s) && s.size() == 2) || (isDigits(s) && s.size() == 3);
}
// Four characters need a leading digit: "1996" passes and "abcd" does not, which keeps a variant
// distinct from a script.
bool isVariant(std::string_view s) {
    return isAlnum(s) && ((s.size() >= 5 && s.size() <= 8) ||
                          (s.size() == 4 && std::isdigit(static_cast<unsigned char>(s[0])) != 0));
}

// The scripts that locale modifiers name.
std::optional<std::string> scriptOfModifier(std::string_view modifier) {
    const std::string m = lower(modifier);
    if (m == "latin")
        return "Latn";
    if (m == "cyrillic")
        return "Cyrl";
    if (m == "devanagari")
        return "Deva";
    if (m == "arabic")
        return "Arab";
    return std::nullopt;
}

std::mutex& choiceMutex() {
    static std::mutex m;
    return m;
}
// An empty list means no choice was made. Hold choiceMutex for as long as the returned reference
// is in use.
std::vector<std::string>& choice() {
    static std::vector<std::string> languages;
    return languages;
}

}  // namespace

bool isLanguageTag(std::string_view tag) {
    std::vector<std::string_view> parts;
    // At least one part is pushed, even for an empty tag, so parts[0] exists below. "de-" splits
    // into "de" and "", and the empty part fails every test.
    for (std::size_t start = 0;;) {
        const std::size_t dash = tag.find('-', start);
        parts.push_back(
            tag.substr(start, dash == std::string_view::npos ? std::string_view::npos : dash - start));
        if (dash == std::string_view::npos)
            break;
        start = dash + 1;
    }
    // Each test moves on only when its part matches, so order is enforced: "sr-Latn-RS" ends with
    // i at 3 of 3, while "de-DE-Latn" stops at 2 of 3 and is refused.
    std::size_t i = 0;
    if (!isLanguage(parts[i++]))
        return false;
    if (i < parts.size() && isScript(parts[i]))
        ++i;
    if (i < parts.size() && isRegion(parts[i]))
        ++i;
    while (i < parts.size() && isVariant(parts[i]))
        ++i;
    return i == parts.size();
}

std::optional<std::string> languageTagOfLocale(std::string_view locale) {
    std::string_view modifier;
    // The modifier comes off before the codeset: in "sr_RS.UTF-8@latin", cutting at the dot first
    // would lose "latin".
    if (const auto at = locale.find('@'); at != std::string_view::npos) {
        modifier = locale.substr(at + 1);
        locale = locale.substr(0, at);
    }
    if (const auto dot = locale.find('.'); dot != std::string_view::npos) {
        locale = locale.substr(0, dot);
    }
    std::string_view language = locale;
    std::string_view territory;
    if (const auto underscore = locale.find('_'); underscore != std::string_view::npos) {
        language = locale.substr(0, underscore);
        territory = locale.substr(underscore + 1);
    }
    if (language == "C" || language == "POSIX" || !isAlpha(language) || language.size() < 2 ||
        language.size() > 3) {
        return std::nullopt;
    }
    if (!territory.empty() && !isRegion(territory)) {
        return std::nullopt;
    }
    std::string tag = lower(language);
    std::optional<std::string> variant;
    // Scripts are looked up first because "latin" would also pass isVariant. A script precedes the
    // region in a tag and a variant follows it, so the variant is held back until the territory is
    // added.
    if (auto script = scriptOfModifier(modifier)) {
        tag += "-" + *script;
    } else if (isVariant(modifier)) {
        variant = lower(modifier);  // "valencia"; other modifiers ("euro") say nothing of the language
    }
    if (!territory.empty()) {
        tag += "-" + upper(territory);
    }
    if (variant) {
        tag += "-" + *variant;
    }
    return tag;
}

std::vector<std::string> preferredLanguagesFromEnvironment(
    const std::function<const char*(const char*)>& variable) {
    // Unset and empty variables look alike to the callers. The view borrows the variable's
    // storage, which must stay valid while the view is read.
    auto read = [&](const char* name) -> std::string_view {
        const char* value = variable ? variable(name) : std::getenv(name);
        return value != nullptr ? std::string_view(value) : std::string_view();
    };
    std::string_view locale;
    // The first value that is not empty wins even when it has no tag: LC_ALL=C with
    // LANG=de_DE.UTF-8 ends in the fallback.
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        locale = read(name);
        if (!locale.empty())
            break;
    }
    const std::optional<std::string> localeTag = languageTagOfLocale(locale);
    std::vector<std::string> languages;
    auto add = [&](std::string tag) {
        if (std::find(languages.begin(), languages.end(), tag) == languages.end())
            languages.push_back(std::move(tag));
    };
    // The C library reads LANGUAGE only when the locale is not the C locale.
    if (localeTag) {
        // Empty entries, as in "de::fr", have no tag and are skipped.
        std::string_view list = read("LANGUAGE");
        while (!list.empty()) {
            const auto colon = list.find(':');
            if (auto tag = languageTagOfLocale(list.substr(0, colon)))
                add(std::move(*tag));
            list = colon == std::string_view::npos ? std::string_view() : list.substr(colon + 1);
        }
        // The locale's own tag goes last: LANGUAGE=de:fr with LANG=fr_FR gives "de", "fr",
        // "fr-FR".
        add(*localeTag);
    }
    if (languages.empty())
        languages.push_back(kFallbackLanguageTag);
    return languages;
}

std::vector<std::string> preferredLanguages() {
    {
        // The list is copied out under the lock, which is released before the environment is read.
        std::lock_guard lock(choiceMutex());
        if (!choice().empty())
            return choice();
    }
    return preferredLanguagesFromEnvironment();
}

void setPreferredLanguages(std::vector<std::string> languages) {
    std::lock_guard lock(choiceMutex());
    choice() = std::move(languages);
}

}  // namespace orv
