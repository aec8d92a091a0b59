/*
 * Checks how POSIX locale names turn into language tags and how a list of preferred languages
 * comes out of them. The conversion and the tag check are tested on tables of text, and the
 * environment reader gets its variables through a lookup function, so those cases don't depend on
 * the machine. The last test sets a process-wide choice, which wins over the environment, and has
 * to clear it again.
 */
#include <gtest/gtest.h>

#include <map>

#include "Platform/Core/Locale.hpp"

using namespace orv;

TEST(Locale, PosixNamesBecomeLanguageTags) {
    // The codeset is dropped and the modifier decides the rest: a script goes between language and
    // region (sr_RS@latin gives sr-Latn-RS), a variant goes last (@valencia), and @euro adds
    // nothing. C, POSIX and malformed names give no tag.
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {"de_DE.UTF-8", "de-DE"},
        {"en_US", "en-US"},
        {"fr", "fr"},
        {"pt_BR.utf8", "pt-BR"},
        {"sr_RS@latin", "sr-Latn-RS"},
        {"uz_UZ.UTF-8@cyrillic", "uz-Cyrl-UZ"},
        {"ca_ES.UTF-8@valencia", "ca-ES-valencia"},
        {"de_DE@euro", "de-DE"},
        {"es_419", "es-419"},
        {"C", std::nullopt},
        {"C.UTF-8", std::nullopt},
        {"C.utf8", std::nullopt},
        {"POSIX", std::nullopt},
        {"", std::nullopt},
        {"english", std::nullopt},
        {"de_Deutschland", std::nullopt},
        {"1x_DE", std::nullopt},
    };
    for (const auto& [locale, tag] : cases) {
        EXPECT_EQ(languageTagOfLocale(locale), tag) << locale;
        if (tag) {
            EXPECT_TRUE(isLanguageTag(*tag)) << *tag;
        }
    }
}

TEST(Locale, OnlyWellFormedTagsAreTags) {
    for (const char* tag :
         {"en", "en-US", "sr-Latn-RS", "es-419", "zh-Hant", "ca-ES-valencia", "de-1996", "haw"}) {
        EXPECT_TRUE(isLanguageTag(tag)) << tag;
    }
    // Besides wrong separators and lengths, a repeated script is refused, and so is a tag that
    // consists of a private-use part alone.
    for (const char* tag : {"", "C", "C.UTF-8", "de_DE", "en-", "-en", "e", "en-US-", "en US",
                            "toolonglanguage", "en-Latn-Latn-US", "de-DE.UTF-8", "x-private"}) {
        EXPECT_FALSE(isLanguageTag(tag)) << tag;
    }
}

TEST(Locale, TheEnvironmentIsReadInThePosixOrder) {
    using Environment = std::map<std::string, std::string>;
    // The first non-empty one of LC_ALL, LC_MESSAGES and LANG decides, so LC_ALL=C hides a German
    // LANG. LANGUAGE entries go before that locale: in sr_RS@latin:fr::en_GB:C the empty entry and
    // C drop out and de-DE follows at the end. A language named twice is listed once.
    const std::pair<Environment, std::vector<std::string>> cases[] = {
        {{}, {"en-US"}},
        {{{"LANG", "C.UTF-8"}}, {"en-US"}},
        {{{"LANG", "POSIX"}, {"LANGUAGE", "de"}}, {"en-US"}},  // LANGUAGE counts only beside a real locale
        {{{"LANG", "de_DE.UTF-8"}}, {"de-DE"}},
        {{{"LANG", "de_DE.UTF-8"}, {"LC_MESSAGES", "fr_FR.UTF-8"}}, {"fr-FR"}},
        {{{"LANG", "de_DE.UTF-8"}, {"LC_MESSAGES", "fr_FR.UTF-8"}, {"LC_ALL", "it_IT.UTF-8"}}, {"it-IT"}},
        {{{"LANG", "de_DE.UTF-8"}, {"LC_ALL", ""}}, {"de-DE"}},  // empty counts as unset
        {{{"LC_ALL", "C"}, {"LANG", "de_DE.UTF-8"}}, {"en-US"}},
        {{{"LANG", "de_DE.UTF-8"}, {"LANGUAGE", "sr_RS@latin:fr::en_GB:C"}},
         {"sr-Latn-RS", "fr", "en-GB", "de-DE"}},
        {{{"LANG", "de_AT.UTF-8"}, {"LANGUAGE", "de_AT"}}, {"de-AT"}},
    };
    for (const auto& [environment, expected] : cases) {
        // Answers like getenv: null for an unset variable, which differs from a set but empty one.
        // The pointer leads into the map, which outlives the call.
        const auto variable = [&environment = environment](const char* name) -> const char* {
            auto it = environment.find(name);
            return it == environment.end() ? nullptr : it->second.c_str();
        };
        std::string shown;
        for (const auto& [name, value] : environment)
            shown += name + "=" + value + " ";
        EXPECT_EQ(preferredLanguagesFromEnvironment(variable), expected) << shown;
    }
}

TEST(Locale, AChoiceOfTheProcessComesBeforeTheEnvironment) {
    setPreferredLanguages({"sr-Latn-RS"});
    EXPECT_EQ(preferredLanguages(), std::vector<std::string>{"sr-Latn-RS"});
    // An empty list withdraws the choice, which would otherwise stay in force for later tests in
    // this process.
    setPreferredLanguages({});
    EXPECT_EQ(preferredLanguages(), preferredLanguagesFromEnvironment());
}
