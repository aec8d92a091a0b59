// Text from outside becoming values (nesting bound, lone surrogates) and values shown in log lines.

#include <gtest/gtest.h>

#include "Platform/Core/Json.hpp"
#include "Platform/Core/Log.hpp"

using namespace orv;

namespace {

std::string nestedText(int depth, std::string_view inner = "1") {
    return std::string(static_cast<std::size_t>(depth), '[') + std::string(inner) +
           std::string(static_cast<std::size_t>(depth), ']');
}

}  // namespace

TEST(PageJson, NestingBeyondTheLimitIsRefusedBeforeAnythingIsBuilt) {
    auto atLimit = parseJsonText(nestedText(kMaxJsonNesting));
    ASSERT_TRUE(atLimit.ok()) << atLimit.error().message;
    EXPECT_FALSE(jsonNestedDeeperThan(*atLimit));
    EXPECT_TRUE(jsonNestedDeeperThan(Json::array({*atLimit})));

    for (const std::string& text : {nestedText(kMaxJsonNesting + 1), nestedText(1000000),
                                    "{\"a\":" + nestedText(kMaxJsonNesting) + "}"}) {
        auto parsed = parseJsonText(text);
        ASSERT_FALSE(parsed.ok()) << text.size();
        EXPECT_EQ(parsed.error().message, kJsonTooDeep);
    }
    // Brackets inside strings are text, not nesting.
    const std::string brackets = "[\"" + std::string(2000, '[') + "\\\"\"]";
    EXPECT_TRUE(parseJsonText(brackets).ok());
}

// Values and refusals match the JSON library's own parser, text for text, including its error words.
TEST(PageJson, ParsesAsTheJsonLibraryDoes) {
    const std::string texts[] = {
        R"([["Echo1","Echo","echo",[{"id":1,"name":"a","done":true,"tags":["a","b"]},null]]])",
        "5",
        "-5",
        "-0",
        "0",
        "1.0",
        "-0.0",
        "1e5",
        "1E+2",
        "0.1e1",
        "-1e-400",
        "4.9e-324",
        "1.7976931348623157e308",
        "18446744073709551615",
        "18446744073709551616",
        "-9223372036854775808",
        "-9223372036854775809",
        "1e400",
        "[01]",
        "[1.]",
        "[.5]",
        "[+1]",
        "[-]",
        "NaN",
        "[Infinity]",
        R"({"a":1,"b":2,"a":{"c":3}})",
        R"({"":[],"k":{}})",
        " \t\r\n[1] \n",
        "[1]\f",
        "\v[1]",
        "[1] x",
        "[1,]",
        R"({"a" 1})",
        "[tru]",
        "[true false]",
        "",
        "   ",
        "null",
        R"("\u0000\u00e9\ud83d\ude00")",
        "\xEF\xBB\xBF[1]",
        "[\"a\x01\"]",
        "[\"\xC3\xA9\xF0\x9F\x98\x80\"]",
        "[\"\xC0\xAF\"]",
        "[\"\xED\xA0\x80\"]",
        "[\"\xFF\"]",
        R"(["\q"])",
        R"(["\u12"])",
    };
    for (const std::string& text : texts) {
        auto parsed = parseJsonText(text);
        try {
            const Json expected = Json::parse(text);
            ASSERT_TRUE(parsed.ok()) << text << ": " << parsed.error().message;
            EXPECT_EQ(parsed->dump(), expected.dump()) << text;
        } catch (const Json::exception& e) {
            ASSERT_FALSE(parsed.ok()) << text << " gave " << parsed->dump();
            EXPECT_EQ(parsed.error().message, e.what()) << text;
        }
    }

    // Integer kinds as the library gives them; a repeated key keeps its first place and last value.
    EXPECT_TRUE(parseJsonText("[5]")->at(0).is_number_unsigned());
    EXPECT_TRUE(parseJsonText("[-5]")->at(0).is_number_integer());
    EXPECT_FALSE(parseJsonText("[-5]")->at(0).is_number_unsigned());
    EXPECT_TRUE(parseJsonText("[5.0]")->at(0).is_number_float());
    EXPECT_EQ(parseJsonText(R"({"a":1,"b":2,"a":3})")->dump(), R"({"a":3,"b":2})");

    // A text larger than the kept parser's limit, and an ordinary one after it on the same thread.
    std::string large = "[";
    for (int i = 0; i < 200000; ++i) {
        large += R"({"n":)" + std::to_string(i) + "},";
    }
    large += "null]";
    auto parsedLarge = parseJsonText(large);
    ASSERT_TRUE(parsedLarge.ok());
    EXPECT_EQ(parsedLarge->size(), 200001u);
    EXPECT_EQ((*parsedLarge)[199999]["n"], 199999);
    EXPECT_EQ(parseJsonText(R"([true])")->dump(), "[true]");
}

// A top-level array read at once and built element by element: the values parseJsonText gives, in
// order, on both parsers' paths; refusals as parseJsonText's; other top levels kept as a value.
TEST(PageJson, ReadsATopLevelArrayAndBuildsItsElementsOneByOne) {
    struct Case {
        std::string text;
        bool ok;
        std::string other;     // the top-level value that is not an array, as text; empty for arrays
        std::string elements;  // the elements taken, as an array's text
    };
    const std::string deepest = nestedText(kMaxJsonNesting - 1);
    const Case cases[] = {
        {R"([["a",1],{"b":-2,"b":3},null])", true, "", R"([["a",1],{"b":3},null])"},
        {"[1, 18446744073709551616]", true, "", "[1,1.8446744073709552e+19]"},  // the JSON library's path
        {"\xEF\xBB\xBF[true]", true, "", "[true]"},
        {R"(["\ud800"])", true, "", "[\"\xEF\xBF\xBD\"]"},
        {"[]", true, "", "[]"},
        {R"({"a":[1]})", true, R"({"a":[1]})", "[]"},
        {"7", true, "7", "[]"},
        {"[1,", false, "", "[]"},
        {"[1," + nestedText(kMaxJsonNesting) + "]", false, "", "[]"},
        {"[1," + deepest + "]", true, "", "[1," + deepest + "]"},
    };
    for (const Case& c : cases) {
        auto read = JsonArrayElements::read(c.text);
        ASSERT_EQ(read.ok(), c.ok) << c.text;
        if (!c.ok) {
            EXPECT_EQ(read.error().message, parseJsonText(c.text).error().message) << c.text;
            continue;
        }
        EXPECT_EQ(read->otherValue() ? read->otherValue()->dump() : "", c.other) << c.text;
        Json taken = Json::array();
        while (!read->empty()) {
            taken.push_back(read->takeFront());
        }
        EXPECT_EQ(taken.dump(), c.elements) << c.text;
        EXPECT_TRUE(read->takeFront().is_null());
    }
}

TEST(PageJson, TheOutlineOfADeepValueKeepsItsShallowParts) {
    const std::string command = "[\"Echo1\",\"Echo\",\"echo\",[" + nestedText(20000) + ",\"kept\"]]";
    const auto outline = jsonOutline(command);
    ASSERT_TRUE(outline.has_value());
    ASSERT_TRUE(outline->is_array());
    EXPECT_EQ((*outline)[0], "Echo1");
    EXPECT_EQ((*outline)[2], "echo");
    EXPECT_FALSE(jsonNestedDeeperThan(*outline));
    EXPECT_FALSE(jsonOutline("[1,").has_value());
}

TEST(PageJson, LoneSurrogatesBecomeTheReplacementCharacter) {
    struct Case {
        const char* text;
        const char* expected;  // the parsed string, UTF-8
    };
    const Case cases[] = {
        {R"("a\ud800b")",
         "a\xEF\xBF\xBD"
         "b"},
        {R"("\udc00")", "\xEF\xBF\xBD"},
        {R"("\ud800\ud800\udc00")", "\xEF\xBF\xBD\xF0\x90\x80\x80"},  // a lone high half, then a pair
        {R"("x\uD83D")", "x\xEF\xBF\xBD"},                            // at the end, upper-case digits
        {R"("\ud83d\ude00")", "\xF0\x9F\x98\x80"},                    // a pair stays
        {R"("\\ud800")", "\\ud800"},                                  // an escaped backslash, no escape
        {R"("\u00e9\"\ud800")", "\xC3\xA9\"\xEF\xBF\xBD"},
    };
    for (const Case& c : cases) {
        auto parsed = parseJsonText(c.text);
        ASSERT_TRUE(parsed.ok()) << c.text << ": " << parsed.error().message;
        EXPECT_EQ(*parsed, Json(c.expected)) << c.text;
    }
    // Keys are text too; malformed text stays malformed.
    EXPECT_EQ(jsonTextWithLoneSurrogatesReplaced(R"({"k\ud800":[1]})"), R"({"k\ufffd":[1]})");
    EXPECT_FALSE(parseJsonText(R"("\ud8")").ok());
}

TEST(LogBounds, AValueFromOutsideTakesABoundedLine) {
    struct Case {
        std::string text;
        std::size_t limit;
        std::string expected;
    };
    const std::string emoji = "\xF0\x9F\x98\x80";  // two UTF-16 code units
    const Case cases[] = {
        {"short", 10, "short"},
        {"exactly10!", 10, "exactly10!"},
        {"eleven char", 10, "eleven cha[...]"},
        {"abcdefghi" + emoji, 10, "abcdefghi[...]"},  // never half a character
        {"\xC3\xA9\xC3\xA9", 1, "\xC3\xA9[...]"},
        {"line\nforged", 20, "line\\nforged"},  // escaped as every outside text is
    };
    for (const Case& c : cases) {
        EXPECT_EQ(boundedForLog(c.text, c.limit), c.expected) << c.text;
    }

    const Json huge = std::string(50 * 1024 * 1024, 'x');
    const std::string line = jsonForLog(huge);
    EXPECT_EQ(line, "\"" + std::string(kLogValueLength - 1, 'x') + "[...]");
    const std::string shown = jsonForLog(Json::array({"cb", "Echo", "echo", Json::array({huge})}));
    EXPECT_EQ(shown.size(), kLogValueLength + 5);
    EXPECT_TRUE(shown.starts_with(R"(["cb","Echo","echo",[")")) << shown.substr(0, 40);
    EXPECT_EQ(jsonForLog(Json{{"k", "v"}}), R"({"k":"v"})");
}
