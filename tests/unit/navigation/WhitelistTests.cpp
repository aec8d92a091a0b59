/*
 * Checks how ORVWhitelist turns entries into URL patterns and decides whether a URL is allowed,
 * and how ORVWhitelistPattern builds its regular expressions. The large tables go through
 * expectCases, which builds a new list for every row, so no state passes from one row to the next.
 * Other tests capture the log or read the parsed patterns and schemes directly, so that a failure
 * in splitting an entry can be told apart from a failure in matching a URL. URLs come from the url
 * helper, which reports text that does not parse as a failure of the test.
 */
#include <gtest/gtest.h>

#include "OrvantaLib/Classes/Public/ORVWhitelist.hpp"
#include "Platform/Core/Log.hpp"

using orv::Url;

namespace {

// EXPECT_TRUE records a failure but lets the helper go on, so something must still be returned.
// The fallback text is parsed on every call, also when it is not needed, and has to be a URL that
// parses because its result is dereferenced at once.
Url url(const char* text) {
    auto parsed = Url::parse(text);
    EXPECT_TRUE(parsed) << text;
    return parsed.value_or(*Url::parse("invalid:"));
}

// Rows are filled by position, so a change in the order of these fields means changing every
// table.
struct Case {
    std::vector<std::string> entries;
    const char* url;
    bool allowed;
};

void expectCases(const std::vector<Case>& cases) {
    for (const auto& c : cases) {
        ORVWhitelist list(c.entries);
        std::string label;
        for (const auto& e : c.entries) {
            label += "[" + e + "]";
        }
        // Passing false keeps a refusal out of the log, as the empty-list test below shows; many
        // rows here expect a refusal.
        EXPECT_EQ(list.URLIsAllowed(url(c.url), false), c.allowed) << label << " " << c.url;
    }
}

}  // namespace

TEST(Whitelist, EntriesAndUrls) {
    expectCases({
        // No scheme means http and https; hosts match whole.
        {{"app.test"}, "http://app.test/", true},
        {{"app.test"}, "https://app.test/a", true},
        {{"app.test"}, "ftp://app.test/", false},
        {{"app.test"}, "http://sub.app.test/", false},
        {{"app.test"}, "http://appxtest/", false},
        {{"app.test"}, "http://app.test.evil.example/", false},
        // Subdomain wildcard: the bare domain and any depth below it, any case.
        {{"*.app.test"}, "https://app.test/", true},
        {{"*.app.test"}, "https://a.b.app.test/x", true},
        {{"*.app.test"}, "https://A.APP.TEST/", true},
        {{"*.app.test"}, "https://evilapp.test/", false},
        // Paths: a trailing /* also matches the folder itself; paths keep case.
        {{"https://app.test/docs/*"}, "https://app.test/docs", true},
        {{"https://app.test/docs/*"}, "https://app.test/docs/", true},
        {{"https://app.test/docs/*"}, "https://app.test/docs/a/b", true},
        {{"https://app.test/docs/*"}, "https://app.test/docsx", false},
        {{"https://app.test/docs/*"}, "https://app.test/Docs/a", false},
        {{"https://app.test/docs/*"}, "http://app.test/docs/a", false},
        {{"https://app.test/docs/*"}, "https://app.test/docs/../admin", false},
        {{"https://app.test/docs/*"}, "https://app.test/docs/%2e%2e/admin", false},
        {{"https://app.test/a b/*"}, "https://app.test/a%20b/x", true},
        {{"https://app.test/x"}, "https://app.test/x%0A", false},
        {{"https://app.test/x"}, "https://app.test/x?q=1#f", true},
        // Ports must be given explicitly and equal.
        {{"http://app.test:8080/*"}, "http://app.test/", false},
        {{"http://app.test:8080/*"}, "http://app.test:8081/", false},
        {{"http://app.test:8080/*"}, "http://app.test:8080/x", true},
        {{"http://app.test:99999999999999999999/*"}, "http://app.test:8080/", false},
        // File and content URLs without a host allow any host.
        {{"file:///*"}, "file:///any/where.txt", true},
        {{"file:///*"}, "file://server/share/x", true},
        {{"file:///*"}, "https://app.test/", false},
        // Other schemes.
        {{"tel:*"}, "tel:123", true},
        {{"tel:*"}, "sms:123", false},
        {{"TEL:*"}, "tel:123", true},
        {{"*://app.test/*"}, "gopher://app.test/x", true},
        {{"*://app.test/*"}, "gopher://other.test/x", false},
        // Literal characters in entries are never taken as expression syntax.
        {{"https://a+b.test/p(1)/*"}, "https://a+b.test/p(1)/x", true},
        {{"https://a+b.test/*"}, "https://aab.test/", false},
        {{"https://app.test/v1.0"}, "https://app.test/v1x0", false},
        // Several entries: any one allowing is enough.
        {{"tel:*", "https://app.test/docs/*"}, "https://app.test/docs/a", true},
        {{"tel:*", "https://app.test/docs/*"}, "mailto:a@b.test", false},
    });
}

// The path is decoded, then normalised, then matched. /allowed/..%2fevil/enc.html becomes
// /allowed/../evil/enc.html and then /evil/enc.html, which is outside the folder. It works the
// other way too: /allowedx/..%2fallowed/page.html ends up as /allowed/page.html and is allowed. An
// encoded backslash counts as a slash. In /allowed//..%2fevil the double slash must be merged
// first, or ".." would only remove the empty segment and seem to stay inside.
TEST(Whitelist, EncodedPathSyntaxCannotLeaveAnAllowedFolder) {
    // What a server decodes and normalises is what the path part of an entry is matched against.
    const std::vector<std::string> folder{"http://app.test:8080/allowed/*"};
    const std::vector<std::string> anyPath{"http://app.test:8080/*"};
    expectCases({
        {folder, "http://app.test:8080/allowed/page.html", true},
        {folder, "http://app.test:8080/allowed/sub/../page.html", true},
        {folder, "http://app.test:8080/allowed/a%2fb.html", true},
        {folder, "http://app.test:8080/allowed/..%2fevil/enc.html", false},
        {folder, "http://app.test:8080/allowed/..%2Fevil/enc.html", false},
        {folder, "http://app.test:8080/allowed/%2e%2e/evil/enc.html", false},
        {folder, "http://app.test:8080/allowed/%2E%2E%2Fevil", false},
        {folder, "http://app.test:8080/allowed/.%2e/evil", false},
        {folder, "http://app.test:8080/allowed/%2e/..%2f..%2fevil", false},
        {folder, "http://app.test:8080/allowed/..%5cevil/enc.html", false},
        {folder, "http://app.test:8080/allowed/..%5Cevil", false},
        // Runs of slashes are one slash to many servers: ".." then leaves the folder.
        {folder, "http://app.test:8080/allowed//..%2fevil", false},
        {folder, "http://app.test:8080/allowed/x//..%2f..%2fevil", false},
        {folder, "http://app.test:8080//allowed/page.html", true},
        {folder, "http://app.test:8080/allowed/%2e/page.html", true},
        // Mixed: a plain "." segment, an encoded one and a decoded slash.
        {folder, "http://app.test:8080/allowed/./%2e%2e%2fevil", false},
        {folder, "http://app.test:8080/allowedx/..%2fallowed/page.html", true},
        // Entries without a path part are unaffected.
        {anyPath, "http://app.test:8080/allowed/..%2fevil/enc.html", true},
        {{"app.test"}, "https://app.test/allowed/..%2fevil", true},
    });
}

TEST(Whitelist, EmptyListRefusesEverythingAndLogsTheRejection) {
    ORVWhitelist list({});
    orv::CapturedLog log;
    EXPECT_FALSE(list.URLIsAllowed(url("https://app.test/")));
    // Adds no line to the log because of the false; only the call before it, which leaves the
    // argument out, logs its refusal.
    EXPECT_FALSE(list.URLIsAllowed(url("tel:1"), false));
    EXPECT_EQ(log.lines(), std::vector<std::string>{"ERROR whitelist rejection: url='https://app.test/'"});
}

TEST(Whitelist, RejectionFormatCanBeReplaced) {
    ORVWhitelist list({"app.test"});
    // The format replaces the whole line, including the ERROR prefix of the default one, and %@
    // takes the full URL with its query.
    list.setWhitelistRejectionFormatString("blocked %@ here");
    orv::CapturedLog log;
    EXPECT_FALSE(list.URLIsAllowed(url("https://other.test/p?q=1")));
    EXPECT_EQ(log.lines(), std::vector<std::string>{"blocked https://other.test/p?q=1 here"});
    EXPECT_TRUE(list.URLIsAllowed(url("https://app.test/")));
    EXPECT_EQ(log.lines().size(), 1u);
}

TEST(Whitelist, StarAllowsEverythingAndIgnoresLaterEntries) {
    // The capture has to start before the list is built, because the notice about unlimited access
    // is written during construction.
    orv::CapturedLog log;
    ORVWhitelist list({"*", "tel:*", "app.test"});
    EXPECT_EQ(log.lines(), std::vector<std::string>{"Unlimited access to network resources"});
    // No value here means no limits, whereas a list built from no entries refuses everything. Code
    // that reads these must not treat the two alike.
    EXPECT_FALSE(list.whitelist());
    EXPECT_FALSE(list.permittedSchemes());
    for (const char* u : {"foo:bar", "https://any.test/", "tel:1", "file:///etc/passwd"}) {
        EXPECT_TRUE(list.URLIsAllowed(url(u))) << u;
    }
}

// Unlike a lone "*", this entry is kept as one ordinary pattern. Each part that is only a wildcard
// is left out, and a part left out is not checked, which is why foo:bar passes although it has no
// host.
TEST(Whitelist, AnySchemeAnyHostAnyPathYieldsAPatternWithoutParts) {
    ORVWhitelist list({"*://*/*"});
    EXPECT_FALSE(list.permittedSchemes());
    // The assertions stop the test here, since the lines below dereference the list and take its
    // first pattern.
    ASSERT_TRUE(list.whitelist());
    ASSERT_EQ(list.whitelist()->size(), 1u);
    const auto& pattern = list.whitelist()->front();
    EXPECT_FALSE(pattern.schemeSource());
    EXPECT_FALSE(pattern.hostSource());
    EXPECT_FALSE(pattern.port());
    EXPECT_FALSE(pattern.pathSource());
    for (const char* u : {"foo:bar", "https://any.test:9/x", "tel:1"}) {
        EXPECT_TRUE(list.URLIsAllowed(url(u))) << u;
    }
}

TEST(Whitelist, PermittedSchemesCollectExplicitSchemes) {
    ORVWhitelist list({"app.test", "tel:*", "Maps:*", "https://x.test/*"});
    ASSERT_TRUE(list.permittedSchemes());
    // Schemes are stored in lower case, so Maps becomes maps. The entry app.test names no scheme
    // and adds nothing to this set, although it does add patterns: 2 for it and 1 for each of the
    // other three make the 5 below.
    EXPECT_EQ(*list.permittedSchemes(), (std::set<std::string>{"https", "maps", "tel"}));
    EXPECT_EQ(list.whitelist()->size(), 5u) << "an entry without a scheme adds an http and an https pattern";
    for (const char* scheme : {"http", "https", "ftp", "ftps", "tel", "maps"}) {
        EXPECT_TRUE(list.schemeIsAllowed(scheme)) << scheme;
    }
    EXPECT_FALSE(list.schemeIsAllowed("sms"));
    EXPECT_TRUE(ORVWhitelist({"*://x.test/*"}).schemeIsAllowed("sms"));
}

TEST(Whitelist, EntryGrammarSplitsParts) {
    struct Split {
        const char* entry;
        std::optional<std::string> scheme, host;
        std::optional<std::int64_t> port;
        std::optional<std::string> path;
    };
    const Split cases[] = {
        {"https://app.test:8443/docs/*", "https$", "app\\.test$", 8443, "\\/docs(\\/.*)?$"},
        {"*.app.test/a/*/b", "http$", "([a-z0-9.-]*\\.)?app\\.test$", std::nullopt, "\\/a\\/.*\\/b$"},
        {"file:///*", "file$", std::nullopt, std::nullopt, std::nullopt},
        {"content:///x", "content$", std::nullopt, std::nullopt, "\\/x$"},
        {"content:/x", "content$", "x$", std::nullopt, std::nullopt},
        {"localhost:8080", "localhost$", "8080$", std::nullopt, std::nullopt},
        {"http://*/x*", "http$", std::nullopt, std::nullopt, "\\/x.*$"},
    };
    for (const auto& c : cases) {
        ORVWhitelist list({c.entry});
        ASSERT_FALSE(list.whitelist()->empty()) << c.entry;
        const auto& p = list.whitelist()->front();
        EXPECT_EQ(p.schemeSource(), c.scheme) << c.entry;
        EXPECT_EQ(p.hostSource(), c.host) << c.entry;
        EXPECT_EQ(p.port(), c.port) << c.entry;
        EXPECT_EQ(p.pathSource(), c.path) << c.entry;
    }
}

TEST(WhitelistPattern, RegexSourcesEscapeEverySpecialCharacter) {
    const std::tuple<const char*, bool, const char*> cases[] = {
        {"a.b", false, "a\\.b$"},
        {"*?+[(){}^$|\\./", false, "\\*\\?\\+\\[\\(\\)\\{\\}\\^\\$\\|\\\\\\.\\/$"},
        {"*", false, "\\*$"},
        {"*", true, ".*$"},
        {"/docs/*", true, "\\/docs(\\/.*)?$"},
        {"/docs/*/x", true, "\\/docs\\/.*\\/x$"},
        {"/docs/*", false, "\\/docs\\/\\*$"},
        {"", true, "$"},
    };
    for (auto [text, wildcards, expected] : cases) {
        EXPECT_EQ(ORVWhitelistPattern::regexFromPattern(text, wildcards), expected)
            << text << " " << wildcards;
    }
}

TEST(WhitelistPattern, MatchesEachPresentPart) {
    // The parts are given in mixed case to show that scheme and host ignore case while the path
    // does not. The port is passed as text.
    const ORVWhitelistPattern pattern(std::string("HTTPS"), std::string("*.App.Test"), std::string("443"),
                                      std::string("/a/*"));
    EXPECT_TRUE(pattern.matches(url("https://x.app.test:443/a/b")));
    EXPECT_FALSE(pattern.matches(url("https://x.app.test/a/b"))) << "port must be explicit";
    EXPECT_FALSE(pattern.matches(url("https://x.app.test:443/A/b"))) << "paths keep case";
    EXPECT_FALSE(pattern.matches(url("http://x.app.test:443/a/b")));
    EXPECT_FALSE(pattern.matches(url("https:/a/b"))) << "no host";
    // Four wildcard parts restrict nothing, so even a URL without a host matches.
    const ORVWhitelistPattern anything(std::string("*"), std::string("*"), std::string("*"),
                                       std::string("/*"));
    EXPECT_TRUE(anything.matches(url("x:y")));
}
