/*
 * Pins down URL parsing and resolving, the percent, base64 and UTF-8 rules, and the check that a
 * path stays below a root folder. Most tests run a table of inputs against expected results, where
 * a refusal shows as an empty result, a false or, for resolved paths, an error code. Strict
 * decoders refuse malformed text, while their lenient counterparts keep malformed escapes or skip
 * whitespace. Only the containment test touches the disk, because it needs real symbolic links.
 */
#include <gtest/gtest.h>
#include <string_view>

#include "Platform/Core/Encoding.hpp"
#include "Platform/Core/RootDirectory.hpp"
#include "Platform/Core/Url.hpp"
#include "tests/support/TestSupport.hpp"

using namespace orv;

TEST(Url, ParsesComponentsAsWritten) {
    auto url = Url::parse("HTTPS://User@Example.COM:8443/a%20b/c.html?q=1&r=%2F#frag");
    ASSERT_TRUE(url);
    // Scheme and host come back in lower case; the user keeps its capitals, and path and query
    // keep their escapes undecoded.
    EXPECT_EQ(url->scheme(), "https");
    EXPECT_EQ(url->host(), "example.com");
    EXPECT_EQ(url->port(), 8443);
    EXPECT_EQ(url->user(), "User");
    EXPECT_EQ(url->path(), "/a%20b/c.html");
    EXPECT_EQ(url->query(), "q=1&r=%2F");
    EXPECT_EQ(url->fragment(), "frag");
    EXPECT_EQ(url->withoutFragment().find('#'), std::string::npos);
}

TEST(Url, OpaqueAndInvalidTexts) {
    auto tel = Url::parse("tel:+1-555-0100");
    ASSERT_TRUE(tel);
    EXPECT_EQ(tel->scheme(), "tel");
    EXPECT_FALSE(tel->hasAuthority());
    // Without "//" after the scheme there is no authority, and everything behind the colon is the
    // path.
    EXPECT_EQ(tel->path(), "+1-555-0100");
    EXPECT_FALSE(Url::parse("no scheme here"));
    EXPECT_FALSE(Url::parse("/relative/path"));
    EXPECT_FALSE(Url::parse(""));
    // A NUL would cut the text short: the URL read would not be the one written.
    using namespace std::string_view_literals;
    // The sv suffix keeps the NUL and the text behind it in the view. A plain C string would end
    // at "/a" and parse as a valid URL.
    EXPECT_FALSE(Url::parse("https://example.org/a\0.evil.org/"sv));
    EXPECT_FALSE(Url::resolve(*Url::parse("https://example.org/"), "page\0#x"sv));
}

TEST(Url, OriginIsSchemeHostAndPortInLowerCase) {
    // An empty origin means there is none, as for mailto. A blob URL is unwrapped one level only,
    // so a blob inside a blob has no origin either.
    const struct {
        const char* url;
        const char* origin;
    } cases[] = {
        {"http://127.0.0.1:5173/src/main.js?x=1#top", "http://127.0.0.1:5173"},
        {"HTTPS://Dev.Example.COM/", "https://dev.example.com"},
        {"tavik://localhost", "tavik://localhost"},
        {"file:///tmp/a.html", "file://"},
        {"mailto:someone@example.com", ""},
        // A blob URL is of the origin that made it.
        {"blob:tavik://localhost/5b1c2e4d-0a7f-4c1e-9d3b-2f6a8e0c1d2e", "tavik://localhost"},
        {"BLOB:http://127.0.0.1:5173/id", "http://127.0.0.1:5173"},
        {"blob:blob:tavik://localhost/id", ""},
        {"blob:null/id", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        auto url = Url::parse(c.url);
        ASSERT_TRUE(url);
        EXPECT_EQ(url->origin(), c.origin);
    }
}

TEST(Url, ResolvesReferencesAgainstABase) {
    auto base = Url::parse("tavik://localhost/app/index.html?x=1");
    ASSERT_TRUE(base);
    // A relative name replaces the last segment of "/app/index.html" and drops the old query.
    // "?y=2" keeps the path but replaces the query, and "#top" keeps both.
    const std::pair<const char*, const char*> cases[] = {
        {"page.html", "tavik://localhost/app/page.html"},
        {"../up.html", "tavik://localhost/up.html"},
        {"/root.js", "tavik://localhost/root.js"},
        {"?y=2", "tavik://localhost/app/index.html?y=2"},
        {"#top", "tavik://localhost/app/index.html?x=1#top"},
        {"https://other.org/", "https://other.org/"},
    };
    for (auto [ref, expected] : cases) {
        auto resolved = Url::resolve(*base, ref);
        ASSERT_TRUE(resolved) << ref;
        EXPECT_EQ(resolved->absoluteString(), expected) << ref;
    }
}

TEST(Url, FileUrlsRoundTripPathsWithSpecialCharacters) {
    const std::filesystem::path p = "/tmp/a b/ü#?%.txt";
    // Left bare, "#", "?" and "%" would be read as a fragment, a query and an escape. The "ü"
    // becomes its two UTF-8 bytes, C3 and BC, while the slashes stay.
    Url url = Url::fileUrl(p);
    EXPECT_EQ(url.absoluteString(), "file:///tmp/a%20b/%C3%BC%23%3F%25.txt");
    EXPECT_EQ(url.filePath(), p);
    EXPECT_FALSE(Url::parse("https://x/y")->filePath());
}

TEST(Url, PercentEncodingAndStrictDecoding) {
    // The second argument lists extra characters to leave alone, here the slash; "~" stays without
    // being listed.
    EXPECT_EQ(percentEncode("a b/c~", "/"), "a%20b/c~");
    EXPECT_EQ(percentDecode("a%20b%2fc"), "a b/c");
    // The flag also refuses an encoded NUL. Without it, "%2f" decodes to a slash, as above, which
    // in a path would add a separator that was not there before.
    EXPECT_FALSE(percentDecode("a%2fc", true)) << "encoded slash refused when asked";
    EXPECT_FALSE(percentDecode("a%00c", true));
    for (const char* bad : {"%", "%4", "%zz", "abc%2"}) {
        EXPECT_FALSE(percentDecode(bad)) << bad;
    }
}

TEST(Url, LenientDecodingKeepsMalformedSequences) {
    // In "%%41" the first percent sign has no two hex digits after it and is kept alone; reading
    // goes on at the very next character, so "%41" still becomes "A".
    const std::pair<const char*, const char*> cases[] = {
        {"a%20b%2Fc", "a b/c"}, {"%zz%2e", "%zz."}, {"abc%2", "abc%2"}, {"%", "%"}, {"%%41", "%A"},
    };
    for (const auto& [in, out] : cases) {
        EXPECT_EQ(percentDecodeLeniently(in), out) << in;
    }
}

TEST(Url, RemovingDotSegmentsFollowsTheRfc) {
    // Surplus ".." at the root is dropped. In "/allowed//../evil" the ".." removes the empty
    // segment between the two slashes, so "allowed" stays.
    const std::pair<const char*, const char*> cases[] = {
        // RFC 3986, 5.2.4 and 5.4.
        {"/a/b/c/./../../g", "/a/g"},
        {"mid/content=5/../6", "mid/6"},
        {"/a/b/../c/./d", "/a/c/d"},
        {"/a/b/..", "/a/"},
        {"/a/b/.", "/a/b/"},
        {"/../../x", "/x"},
        {"../x", "x"},
        {"./x/.", "x/"},
        {"/a/..b/.c", "/a/..b/.c"},
        {"/allowed//../evil", "/allowed/evil"},
        {"", ""},
        {"/", "/"},
    };
    for (const auto& [in, out] : cases) {
        EXPECT_EQ(removeDotSegments(in), out) << in;
    }
}

TEST(Base64, StrictDecodingAcceptsOnlyPaddedStandardText) {
    const Bytes bytes{0, 1, 2, 253, 254, 255, 'a'};
    const std::string text = base64Encode(bytes);
    // Seven bytes make two full groups of three, eight characters, and the "a" left over becomes
    // "YQ" with two padding signs.
    EXPECT_EQ(text, "AAEC/f7/YQ==");
    EXPECT_EQ(base64Decode(text), bytes);
    EXPECT_EQ(base64Decode(""), Bytes{});
    // In turn: a length that is no multiple of four, padding in the middle, a line break, too much
    // padding, data after padding, the URL alphabet, and two texts joined.
    for (const char* bad : {"AAE", "AA=C", "AAEC\n/f7/YQ==", "A===", "YQ=a", "-_8=", "YQ==YQ=="}) {
        EXPECT_FALSE(base64Decode(bad)) << bad;
    }
    EXPECT_EQ(base64DecodeIgnoringWhitespace("AAEC\n  /f7/YQ=="), bytes);
}

TEST(Utf8, WellFormednessFollowsTheEncodingRules) {
    using namespace std::string_literals;
    struct Case {
        std::string text;
        bool valid;
        std::size_t firstLength;
    };
    // A length of 0 stands for malformed text and for empty text alike, though empty text is
    // valid, so the length alone does not tell them apart.
    const Case cases[] = {
        {"a", true, 1},
        {"\0x"s, true, 1},               // NUL is a character
        {"\xC3\xA9", true, 2},           // é
        {"\xE2\x82\xAC", true, 3},       // €
        {"\xF0\x9F\x98\x80", true, 4},   // 😀
        {"\xF4\x8F\xBF\xBF", true, 4},   // U+10FFFF, the last code point
        {"\x80", false, 0},              // stray continuation byte
        {"\xC0\xAF", false, 0},          // overlong "/"
        {"\xE0\x80\xAF", false, 0},      // overlong, three bytes
        {"\xED\xA0\x80", false, 0},      // a surrogate
        {"\xF4\x90\x80\x80", false, 0},  // beyond U+10FFFF
        {"\xE2\x82", false, 0},          // cut short
        {"\xC3\x28", false, 0},          // continuation missing
        {"", true, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(isValidUtf8(c.text), c.valid) << testing::PrintToString(c.text);
        EXPECT_EQ(utf8SequenceLength(c.text), c.firstLength) << testing::PrintToString(c.text);
    }
    // The faulty byte comes last: validity covers the whole text, not just its first character.
    EXPECT_FALSE(isValidUtf8("caf\xC3\xA9 \xFF"));
    EXPECT_TRUE(isValidUtf8("caf\xC3\xA9 \xE2\x82\xAC"));
}

TEST(Paths, ContainmentIsByWholeComponentsAndRefusesEscapes) {
    // An empty string means the root itself and nullopt means outside. "/x/files2" shares the
    // letters but not the component, so it is outside.
    EXPECT_EQ(relativePathBelow("/x/files", "/x/files"), "");
    EXPECT_EQ(relativePathBelow("/x/files/", "/x/files/a/b"), "a/b");
    EXPECT_EQ(relativePathBelow("/x/files", "/x/files2"), std::nullopt);
    EXPECT_EQ(relativePathBelow("/x/files", "/x/files/../other"), std::nullopt);

    test::TempDir dir;
    std::filesystem::create_directories(dir / "root/sub");
    std::filesystem::create_directories(dir / "elsewhere");
    std::filesystem::create_symlink(dir / "elsewhere", dir / "root/escape");
    std::filesystem::create_symlink("sub", dir / "root/inner");
    auto root = RootDirectory::open(dir / "root");
    ASSERT_TRUE(root.ok());
    // Resolved paths have their links followed, and the temporary folder may itself lie behind
    // one, so the expected side is made canonical too.
    const auto real = std::filesystem::canonical(dir / "root");
    // A leading slash counts from the root folder, and the last component need not exist yet.
    EXPECT_EQ(*root->resolvedPath("/sub/new.txt"), real / "sub/new.txt");
    EXPECT_EQ(*root->resolvedPath("sub/../sub/a"), real / "sub/a");
    EXPECT_EQ(*root->resolvedPath("inner/a"), real / "sub/a") << "links that stay inside are fine";
    // The same code is expected for all three ways out: a leading "..", one ".." too many after a
    // real folder, and a link pointing elsewhere.
    EXPECT_EQ(root->resolvedPath("../elsewhere").error().code, EXDEV);
    EXPECT_EQ(root->resolvedPath("sub/../../elsewhere").error().code, EXDEV);
    EXPECT_EQ(root->resolvedPath("escape/file").error().code, EXDEV);
}
