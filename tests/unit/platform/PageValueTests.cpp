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
