/*
 * Checks that property lists in XML turn into JSON values and back, that malformed text is refused
 * with the line of the fault where there is one, and that a failed file write leaves the previous
 * file in place. Short bodies are wrapped by a helper into a whole document before they are
 * parsed, and round trips compare the parsed output of the writer with the value that went in.
 * Nesting depth is tested in both directions with generated arrays, because reader and writer
 * refuse values beyond one shared limit.
 */
#include <gtest/gtest.h>

#include "Platform/Core/CarefulWrite.hpp"
#include "Platform/Core/PropertyList.hpp"
#include "tests/support/TestSupport.hpp"

using namespace orv;

namespace {
std::string plist(std::string_view body) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n" + std::string(body) +
           "\n</plist>\n";
}
}  // namespace

TEST(PropertyList, ReadsEveryTypeNested) {
    const Json v = *parsePropertyList(plist(R"(<dict>
      <key>s</key><string>a &amp; b</string>
      <key>i</key><integer>-42</integer>
      <key>big</key><integer>18446744073709551615</integer>
      <key>r</key><real>2.5</real>
      <key>t</key><true/>
      <key>f</key><false/>
      <key>d</key><data>
        AAEC
        /w==
      </data>
      <key>when</key><date>2026-12-15T02:16:57Z</date>
      <key>list</key><array><string>x</string><dict><key>deep</key><array><integer>1</integer></array></dict></array>
      <key>empty</key><dict/>
    </dict>)"));
    EXPECT_EQ(v["s"], "a & b");
    EXPECT_EQ(v["i"], -42);
    // This is 2^64 - 1, which no signed 64-bit integer can hold, so the reader has to keep it as
    // unsigned.
    EXPECT_EQ(v["big"].get<std::uint64_t>(), 18446744073709551615ull);
    EXPECT_DOUBLE_EQ(v["r"].get<double>(), 2.5);
    EXPECT_EQ(v["t"], true);
    EXPECT_EQ(v["f"], false);
    ASSERT_TRUE(v["d"].is_binary());
    // The base64 text is split over two lines with spaces around it: "AAEC" gives 0, 1, 2 and
    // "/w==" gives 255.
    EXPECT_EQ(v["d"].get_binary(), (Bytes{0, 1, 2, 255}));
    // A date stays the string it was written as.
    EXPECT_EQ(v["when"], "2026-12-15T02:16:57Z");
    EXPECT_EQ(v["list"][1]["deep"][0], 1);
    EXPECT_TRUE(v["empty"].is_object() && v["empty"].empty());
}

TEST(PropertyList, RoundTripsThroughTheWriter) {
    Json v = Json::object();
    v["text"] = "<tag> & \"quotes\" ünïcode";
    v["n"] = 7;
    v["x"] = 0.125;
    v["yes"] = true;
    v["bytes"] = bytesValue({1, 2, 3});
    v["arr"] = Json::array({1, "two", Json::object({{"k", false}})});
    v["skipped"] = nullptr;
    Json back = *parsePropertyList(*writePropertyList(v));
    // The writer leaves out a key whose value is null, so the key is removed here before the
    // comparison.
    v.erase("skipped");
    EXPECT_EQ(back, v);
}

struct MalformedCase {
    const char* name;
    std::string text;
    long line;  // 0: a structural fault without a position
};

class PropertyListMalformed : public ::testing::TestWithParam<MalformedCase> {};

TEST_P(PropertyListMalformed, FailsWithPosition) {
    auto parsed = parsePropertyList(GetParam().text);
    ASSERT_FALSE(parsed) << "no error for " << GetParam().name;
    EXPECT_EQ(parsed.error().line, GetParam().line) << parsed.error().message;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PropertyListMalformed,
    ::testing::Values(MalformedCase{"unclosed", "<plist>\n<dict>\n<key>a</key>\n", 4},
                      MalformedCase{"mismatched", "<plist>\n<dict></array></plist>", 2},
                      MalformedCase{"bad integer", plist("<integer>12x</integer>"), 0},
                      MalformedCase{"bad real", plist("<real>abc</real>"), 0},
                      MalformedCase{"bad data", plist("<data>!!!</data>"), 0},
                      MalformedCase{"value without key", plist("<dict><string>v</string></dict>"), 0},
                      MalformedCase{"key without value", plist("<dict><key>k</key></dict>"), 0},
                      MalformedCase{"unknown element", plist("<thing/>"), 0},
                      MalformedCase{"empty", plist(""), 0}),
    [](const auto& info) {
        // Test names may hold only letters, digits and underscores, so "bad integer" becomes
        // "bad_integer".
        std::string n = info.param.name;
        for (char& c : n)
            c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
        return n;
    });

TEST(PropertyList, AtomicWriteLeavesPreviousFileWhenTheTargetCannotBeReplaced) {
    test::TempDir dir;
    const auto file = dir / "prefs.plist";
    ASSERT_TRUE(writePropertyListFile(file, Json{{"a", 1}}).ok());
    ASSERT_TRUE(writePropertyListFile(file, Json{{"a", 2}}).ok()) << "an existing file is replaced";
    EXPECT_EQ(*readPropertyListFile(file), (Json{{"a", 2}}));
    // The file may be read and written by its owner only, mode 0600.
    EXPECT_EQ(std::filesystem::status(file).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    // A folder in the way of the target makes the write fail, and a missing folder too.
    std::filesystem::create_directories(dir / "blocked");
    const std::pair<std::filesystem::path, int> failures[] = {{dir / "blocked", EISDIR},
                                                              {dir / "missing/prefs.plist", ENOENT}};
    for (const auto& [target, code] : failures) {
        auto written = writeFileAtomically(target, "x");
        ASSERT_FALSE(written.ok()) << target;
        EXPECT_EQ(written.error().code, code) << target;
    }
    EXPECT_EQ(*readPropertyListFile(file), (Json{{"a", 2}}));
    // A failed write has to take its temporary with it; the listing is read directly from the file
    // system.
    for (auto& entry : std::filesystem::directory_iterator(dir.path())) {
        EXPECT_FALSE(isTemporaryName(entry.path().filename().string())) << "temporary file left behind";
    }
}

namespace {
// `depth` arrays inside each other around one integer, as a property list body and as a value.
std::string nestedArraysText(int depth) {
    std::string text;
    for (int i = 0; i < depth; ++i)
        text += "<array>";
    text += "<integer>1</integer>";
    for (int i = 0; i < depth; ++i)
        text += "</array>";
    return text;
}
// Wraps from the inside out, so depth 2 gives [[1]] and depth 0 the bare integer. Each level is
// moved, because copying would repeat the whole value at every step.
Json nestedArrays(int depth) {
    Json value = 1;
    for (int i = 0; i < depth; ++i)
        value = Json::array({std::move(value)});
    return value;
}
}  // namespace

TEST(PropertyList, NestingIsBoundedWhenReadAndWhenWritten) {
    // At the limit both ways work; one level more is refused both ways, at any depth beyond.
    EXPECT_EQ(*parsePropertyList(plist(nestedArraysText(kMaxPropertyListNesting))),
              nestedArrays(kMaxPropertyListNesting));
    EXPECT_EQ(*parsePropertyList(*writePropertyList(nestedArrays(kMaxPropertyListNesting))),
              nestedArrays(kMaxPropertyListNesting));
    // One level too many tests the exact limit; 20000 levels test that a very deep value is
    // refused with an error instead of using up the stack.
    for (const int depth : {kMaxPropertyListNesting + 1, 20000}) {
        EXPECT_FALSE(parsePropertyList(plist(nestedArraysText(depth)))) << depth;
        auto written = writePropertyList(nestedArrays(depth));
        ASSERT_FALSE(written) << depth;
        EXPECT_EQ(written.error().code, EINVAL) << depth;
    }

    test::TempDir dir;
    const auto file = dir / "prefs.plist";
    ASSERT_TRUE(writePropertyListFile(file, Json{{"a", 1}}).ok());
    Json deep = Json::object();
    deep["deep"] = nestedArrays(20000);  // moved in: a copy would recurse as deep as the value
    auto written = writePropertyListFile(file, deep);
    ASSERT_FALSE(written.ok());
    EXPECT_NE(written.error().message.find("nested more than"), std::string::npos) << written.error().message;
    EXPECT_EQ(*readPropertyListFile(file), (Json{{"a", 1}})) << "the previous file stays";
}

TEST(PropertyList, TheTextGrowsWithTheValueNotWithTheSquareOfItsDepth) {
    // A few dozen bytes a level; without a bound on indentation 500 levels take 125,000 tabs alone.
    const std::size_t size = writePropertyList(nestedArrays(500))->size();
    // Reading the size needs a successful write, so the nesting limit must be at least 500. The
    // bound is 500 * 40 = 20,000 bytes: "<array></array>" takes 15 a level, which leaves 25 for
    // line breaks and indentation.
    EXPECT_LT(size, 500u * 40) << size << " bytes";
}
