/*
 * Checks the small helpers used around the bridge: reading settings, converting JSON to and from
 * text, queue operations on a deque, and named timers. Most cases are tables of input and expected
 * value that pin down lenient reading rules. Failures are reported by an absent result and a log
 * line, so the tests capture the log and check both.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <deque>

#include "OrvantaLib/Classes/Public/ORVTimer.hpp"
#include "OrvantaLib/Classes/Public/OrvantaJSON.hpp"
#include "OrvantaLib/Classes/Public/OrvantaPreferences.hpp"
#include "OrvantaLib/Classes/Public/QueueAdditions.hpp"
#include "Platform/Core/Log.hpp"

using orv::Json;

// The three calls spell the key in three ways, so both storing and looking up have to ignore case.
// A missing key gives a null pointer, which is why the first lookup is asserted before the next is
// dereferenced.
TEST(Preferences, KeysMatchWithoutRegardToCase) {
    ORVSettings settings = Json::object();
    setOrvantaSetting(settings, "#FF0000", "BACKGROUNDCOLOR");
    ASSERT_NE(orvantaSettingForKey(settings, "BackgroundColor"), nullptr);
    EXPECT_EQ(*orvantaSettingForKey(settings, "backgroundcolor"), "#FF0000");
    EXPECT_EQ(orvantaSettingForKey(settings, "Other"), nullptr);
}

// Text is read by its start: leading blanks, a sign and zeros are skipped, then y, t or a digit
// from 1 to 9 means true. "-0009" therefore reaches 9 and is true, while "0.5" stops at the dot
// and is false. The number 0.5 is true because it is not zero.
TEST(Preferences, BooleanReadingRules) {
    const std::pair<Json, bool> cases[] = {
        {"true", true},  {"TRUE", true},   {"yes", true},     {"1", true},      {"10", true},  {"  y", true},
        {"+001", true},  {"-0009", true},  {"t", true},       {"false", false}, {"no", false}, {"0", false},
        {"", false},     {"off", false},   {"on", false},     {"-0", false},    {" ", false},  {"0.5", false},
        {Json(2), true}, {Json(0), false}, {Json(0.5), true},
    };
    for (const auto& [value, expected] : cases) {
        ORVSettings settings{{"key", value}};
        // The default passed is the opposite of the expected value, so falling back to it instead
        // of reading the setting would fail the case.
        EXPECT_EQ(orvantaBoolSettingForKey(settings, "Key", !expected), expected) << value.dump();
    }
    ORVSettings settings{{"off", "false"}};
    EXPECT_TRUE(orvantaBoolSettingForKey(settings, "missing", true));
    // Here "off" is the name of the setting; its value "false" wins over the default.
    EXPECT_FALSE(orvantaBoolSettingForKey(settings, "off", true));
}

// The longest numeric start of the text counts and the rest is ignored: "  -3.5e2x" gives -350 and
// "0x10" stops after the 0. Text without a number gives 0, not the default. The value passes
// through float precision, hence the cast for 1.1.
TEST(Preferences, NumericReadingRules) {
    const std::pair<const char*, double> cases[] = {
        {"0.25s", 0.25},     {"abc", 0},
        {"  -3.5e2x", -350}, {"7", 7},
        {".5", 0.5},         {"1e", 1},
        {"+2.", 2},          {"", 0},
        {"0x10", 0},         {"1.1", static_cast<double>(1.1f)},
    };
    for (auto [text, expected] : cases) {
        ORVSettings settings{{"n", text}};
        EXPECT_EQ(orvantaFloatSettingForKey(settings, "N", 99), expected) << text;
    }
    // The default of 99 is used only when the key is absent.
    EXPECT_EQ(orvantaFloatSettingForKey(Json::object(), "n", 99), 99);
}

TEST(JsonHelpers, ArraysAreCompactAndDictionariesPretty) {
    EXPECT_EQ(orv_JSONString(Json::array({"a", 1, true})), R"(["a",1,true])");
    auto dict = orv_JSONString(Json{{"a", 1}});
    ASSERT_TRUE(dict);
    EXPECT_NE(dict->find('\n'), std::string::npos);
    EXPECT_EQ(Json::parse(*dict), (Json{{"a", 1}}));
}

// Bytes, NaN and text that is not UTF-8 cannot be written as JSON. Each gives no result and one
// log line, whose prefix names the outermost container, array or dictionary.
TEST(JsonHelpers, ValuesWithoutAJsonFormAreLoggedAndAbsent) {
    orv::CapturedLog log;
    EXPECT_FALSE(orv_JSONString(Json::array({orv::bytesValue({1})})));
    EXPECT_FALSE(orv_JSONString(Json{{"x", std::nan("")}}));
    EXPECT_FALSE(orv_JSONString(Json::array({std::string("\xff\xfe")})));
    const auto lines = log.lines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_TRUE(lines[0].starts_with("NSArray JSONString error: "));
    EXPECT_TRUE(lines[1].starts_with("NSDictionary JSONString error: "));
    EXPECT_TRUE(lines[2].starts_with("NSArray JSONString error: "));
}

// orv_JSONObject demands an array or object at the top, so the valid JSON text "x" in quotes is
// refused by it but accepted by orv_JSONFragment. Only the first of them quotes the offending text
// in its log line.
TEST(JsonHelpers, ObjectAndFragmentParsing) {
    orv::CapturedLog log;
    EXPECT_FALSE(orv_JSONObject("[1,2"));
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_TRUE(log.lines()[0].starts_with("NSString JSONObject error: "));
    EXPECT_TRUE(log.lines()[0].ends_with(", Malformed Data: [1,2"));
    log.clear();
    EXPECT_FALSE(orv_JSONObject(R"("x")"));
    EXPECT_TRUE(log.containsPart("Malformed Data: \"x\""));
    EXPECT_EQ(orv_JSONFragment(R"("x")"), Json("x"));
    EXPECT_EQ(orv_JSONObject(R"({"k":[1]})"), (Json{{"k", {1}}}));
    log.clear();
    EXPECT_FALSE(orv_JSONFragment("nul"));
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_TRUE(log.lines()[0].starts_with("NSString JSONObject error: "));
    EXPECT_EQ(log.lines()[0].find("Malformed"), std::string::npos);
}

// Taking from or looking at an empty queue gives no value and leaves the queue empty. The head is
// looked at without being removed, so the following dequeue returns the same 1.
TEST(QueueAdditions, FifoOperations) {
    std::deque<int> q;
    EXPECT_FALSE(orv_dequeue(q));
    EXPECT_TRUE(q.empty());
    orv_enqueue(q, 1);
    orv_enqueue(q, 2);
    EXPECT_EQ(orv_queueHead(q), 1);
    EXPECT_EQ(orv_dequeue(q), 1);
    EXPECT_EQ(orv_pop(q), 2);
    EXPECT_FALSE(orv_queueHead(q));
}

TEST(Timers, NamesMatchWithoutCaseAndMisuseIsLogged) {
    // Timers are shared by the whole process, so any left by other tests would disturb the counts
    // below.
    ORVTimer::clearAll();
    orv::CapturedLog log;
    ORVTimer::start("Boot");
    ORVTimer::start("Boot");
    EXPECT_EQ(log.count("Timer called 'Boot' already exists."), 1u);
    ORVTimer::stop("boot");
    // One line for the repeated start and one for the stop: a first start logs nothing. The
    // elapsed time is reported under the name given at the start, "Boot".
    ASSERT_EQ(log.lines().size(), 2u);
    EXPECT_TRUE(log.lines()[1].starts_with("[ORVTimer][Boot] ")) << log.lines()[1];
    EXPECT_TRUE(log.lines()[1].ends_with("ms"));
    // The first stop removed the timer, so this one is misuse and is logged with the name as
    // passed here.
    ORVTimer::stop("boot");
    EXPECT_TRUE(log.contains("Timer called 'boot' does not exist."));
}

// Depth is checked on the raw text first, so 100,000 brackets never reach the parser. Exactly 512
// levels are still allowed.
TEST(JsonHelpers, DeeplyNestedTextIsRefusedBeforeParsing) {
    orv::CapturedLog log;
    const std::string deep = std::string(100000, '[') + std::string(100000, ']');
    EXPECT_FALSE(orv_JSONObject(deep));
    EXPECT_FALSE(orv_JSONFragment(deep));
    EXPECT_TRUE(log.containsPart("nested more than 512 levels deep"));
    const std::string ok = std::string(512, '[') + std::string(512, ']');
    EXPECT_TRUE(orv_JSONObject(ok));
    // Brackets inside strings do not count as nesting, and the escaped quote does not end the
    // string.
    EXPECT_TRUE(orv_JSONObject(R"(["[[[[\"[[[", {"a":"]]]"}])"));
}
