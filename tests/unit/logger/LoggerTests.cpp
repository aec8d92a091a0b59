/*
 * Runs the logger plugin's logLevel action on a table of argument arrays and compares the captured
 * log with the one line expected for each.
 */
#include <gtest/gtest.h>

#include "Platform/Core/Log.hpp"
#include "tests/support/PluginFixture.hpp"

using namespace orv;
using namespace orv::test;

namespace {
class LoggerTest : public PluginFixture {};
}  // namespace

TEST_F(LoggerTest, WritesOneLinePerMessageAsDataAndAnswersNothing) {
    auto logger = plugin("ORVLogger");
    ASSERT_TRUE(logger);
    struct Case {
        Json arguments;
        std::string line;
    };
    // LOG adds no prefix, while other levels put their name and a colon in front. Control bytes
    // come out as visible escapes, so a newline can't start a second line; UTF-8 bytes pass
    // unchanged.
    const Case cases[] = {
        {Json{"LOG", "hello"}, "hello"},
        {Json{"WARN", "careful"}, "WARN: careful"},
        {Json{"ERROR", "{} {0} %s %@"}, "ERROR: {} {0} %s %@"},  // never a format
        {Json{"LOG", "first\nERROR: forged line\r\x1b[2J"}, "first\\nERROR: forged line\\r\\x1b[2J"},
        {Json{"IN\nFO", "x"}, "IN\\nFO: x"},
        {Json{"LOG", "caf\xC3\xA9 \xE2\x82\xAC\ttab"}, "caf\xC3\xA9 \xE2\x82\xAC\\ttab"},
        {Json{"LOG", 42}, "42"},
        {Json{"LOG"}, "(null)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments.dump());
        CapturedLog log;
        ASSERT_TRUE(runAction(*logger, "logLevel", c.arguments, "Console.1"));
        // The log is read only once queued main-loop work has run.
        MainLoop::runUntilIdle();
        EXPECT_EQ(log.lines(), std::vector<std::string>{c.line});
    }
    EXPECT_TRUE(delegate->results().empty()) << "the page is never answered";
}
