#pragma once
// The languages the user prefers, as BCP 47 language tags ("de-DE", "sr-Latn-RS"): read from the POSIX
// locale settings of the environment, or chosen for the process (`orvanta run --lang`). The web view
// offers them to pages (navigator.language, Intl) and anything else that depends on the user's
// language follows the same choice.
//
// Threads: the functions are safe from any thread; the process's choice is guarded by a mutex.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orv {

// The language every list ends with when the environment names none (the C and POSIX locales).
inline constexpr const char* kFallbackLanguageTag = "en-US";

// Whether `tag` is a well-formed language tag: a language of 2-3 or 5-8 letters, then optionally a
// script (4 letters), a region (2 letters or 3 digits) and variants (5-8 letters and digits, or a digit
// and 3 more), separated by '-'. Private-use and extension parts are not accepted.
bool isLanguageTag(std::string_view tag);

// The tag of one POSIX locale name, language[_territory][.codeset][@modifier] ("de_DE.UTF-8" gives
// "de-DE", "sr_RS@latin" gives "sr-Latn-RS", "ca_ES@valencia" gives "ca-ES-valencia"). Absent for
// "C", "POSIX" and their variants ("C.UTF-8"), for an empty name and for one that is not of that form.
std::optional<std::string> languageTagOfLocale(std::string_view locale);

// The preferred languages the environment names, most preferred first, never empty: the locale of
// messages is the first of LC_ALL, LC_MESSAGES and LANG that is set and not empty; when it is not the
// C locale, the colon-separated list of LANGUAGE comes before it, as the C library reads them. Names
// without a tag are skipped; with none left the list is kFallbackLanguageTag alone.
// `variable` answers an environment variable (null when unset); the process's own by default.
std::vector<std::string> preferredLanguagesFromEnvironment(
    const std::function<const char*(const char*)>& variable = nullptr);

// The preferred languages of this process: the chosen ones when a choice was made, else those of the
// environment (read at each call).
std::vector<std::string> preferredLanguages();
// Chooses the preferred languages of this process; an empty list goes back to the environment's.
void setPreferredLanguages(std::vector<std::string> languages);

}  // namespace orv
