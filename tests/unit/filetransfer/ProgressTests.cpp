// Progress events: the pacer's rule, and downloads and uploads of many chunks paced by a clock the
// test drives (no elapsed time is waited for or compared), each ending with the event of the whole
// body.

#include <gtest/gtest.h>

#include <atomic>

#include "Plugins/orvanta-plugin-file-transfer/ORVProgressPacer.hpp"
#include "tests/unit/filetransfer/RawHttpServer.hpp"
#include "tests/unit/filetransfer/TransferTestFixture.hpp"

namespace orv::test {
namespace {

using namespace std::chrono_literals;
using ProgressTest = TransferTest;

// A clock that moves on by `step` each time it is read, and counts the reads.
struct SteppingClock {
    std::chrono::milliseconds step;
    std::shared_ptr<std::atomic<int>> reads = std::make_shared<std::atomic<int>>(0);

    ORVProgressPacer::Clock clock() const {
        return [step = step, reads = reads] {
            return ORVProgressPacer::TimePoint{} + step * reads->fetch_add(1);
        };
    }
};

TEST(ProgressPacer, TheFirstAndTheLastGoAndOthersOncePerInterval) {
    struct Step {
        std::chrono::microseconds at;
        bool last;
        bool goes;
    };
    const std::chrono::microseconds interval =
        std::chrono::duration_cast<std::chrono::microseconds>(ORVProgressPacer::kInterval);
    const std::vector<Step> steps = {
        {0us, false, true},              // the first
        {1us, false, false},             // too soon
        {interval - 1us, false, false},  // still too soon
        {interval, false, true},         // one interval after the first
        {interval + 1us, true, true},    // the last goes whenever it comes
        {interval + 2us, false, false},  // the interval runs from the last that went
        {2 * interval + 1us, false, true},
    };
    std::size_t index = 0;
    ORVProgressPacer pacer([&] { return ORVProgressPacer::TimePoint{} + steps[index].at; });
    for (; index < steps.size(); ++index) {
        SCOPED_TRACE(index);
        EXPECT_EQ(pacer.admit(steps[index].last), steps[index].goes);
    }
}

TEST(ProgressPacer, AHeldBackStateIsPendingUntilAnEventGoesOrItIsTaken) {
    auto now = ORVProgressPacer::TimePoint{};
    ORVProgressPacer pacer([&] { return now; });
    EXPECT_FALSE(pacer.takePending());
    EXPECT_TRUE(pacer.admit(false));
    EXPECT_FALSE(pacer.takePending());
    EXPECT_FALSE(pacer.admit(false));
    EXPECT_TRUE(pacer.takePending());
    EXPECT_FALSE(pacer.takePending());  // taken once
    EXPECT_FALSE(pacer.admit(false));
    now += ORVProgressPacer::kInterval;
    EXPECT_TRUE(pacer.admit(false));
    EXPECT_FALSE(pacer.takePending());  // the event that went carried it
}

// A 4 MiB body in 16 KiB writes of the server, so the client reads it in many chunks.
constexpr std::size_t kBodySize = 4 * 1024 * 1024;

TEST_F(ProgressTest, ADownloadOfManyChunksSendsAPacedNumberOfEventsEndingWithTheWholeBody) {
    const std::string block(16 * 1024, 'x');
    server.Get("/many", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content_provider(kBodySize, "application/octet-stream",
                                 [&](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                     const std::size_t at = offset % block.size();
                                     sink.write(block.data() + at, std::min(length, block.size() - at));
                                     return true;
                                 });
    });
    struct Case {
        const char* name;
        std::chrono::milliseconds step;  // clock time per chunk
    };
    const std::vector<Case> cases = {
        {"time stands still: the first chunk and the whole body", 0ms},
        {"a fifth of an interval per chunk", 3ms},
        {"more than an interval per chunk: every chunk", 17ms},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const SteppingClock clock{c.step};
        transfer->progressClock = clock.clock();
        const std::string id = start(
            "download", Json::array({serverUrl("/many"), "orvfile://localhost/persistent/many.bin", false,
                                     std::string("many-") + std::to_string(c.step.count()), nullptr}));
        ASSERT_EQ(finalResult(id).status, ORVCommandStatus_OK);
        ASSERT_EQ(std::filesystem::file_size(documents() / "many.bin"), kBodySize);

        const auto events = progressEvents(id);
        const int chunks = clock.reads->load();  // the clock is read once per chunk
        ASSERT_GT(chunks, 8) << "the body came in too few chunks to show any pacing";
        ASSERT_FALSE(events.empty());
        std::int64_t previous = 0;
        for (const auto& e : events) {
            EXPECT_EQ(e["total"], kBodySize);
            EXPECT_GT(e["loaded"].get<std::int64_t>(), previous);
            previous = e["loaded"].get<std::int64_t>();
        }
        EXPECT_EQ(events.back()["loaded"], kBodySize);
        if (c.step == 0ms) {
            EXPECT_EQ(events.size(), 2u);
        } else if (c.step < ORVProgressPacer::kInterval) {
            // One event per whole interval of clock time, the first and the last.
            const auto perInterval =
                ORVProgressPacer::kInterval / c.step + (ORVProgressPacer::kInterval % c.step != 0s ? 1 : 0);
            EXPECT_LE(events.size(), static_cast<std::size_t>(chunks / perInterval + 2));
            EXPECT_LT(events.size(), static_cast<std::size_t>(chunks));
        } else {
            EXPECT_EQ(events.size(), static_cast<std::size_t>(chunks));
        }
    }
}

TEST_F(ProgressTest, WithoutAnyLengthTheLastStateHeldBackIsSentBeforeTheResult) {
    // A 2xx other than 200 without a length: no length request, so the events say no total, and the
    // body ends when the connection closes; no chunk is known to be the last.
    const std::string content(kBodySize, 'n');
    RawHttpServer raw([&](const std::string&) {
        return "HTTP/1.1 203 Non-Authoritative Information\r\nConnection: close\r\n\r\n" + content;
    });
    const SteppingClock clock{0ms};
    transfer->progressClock = clock.clock();
    const std::string id =
        start("download",
              Json::array({raw.url("/n"), "orvfile://localhost/persistent/n.bin", false, "n", nullptr}));
    ASSERT_EQ(finalResult(id).status, ORVCommandStatus_OK);
    ASSERT_GT(clock.reads->load(), 2) << "the body came in too few chunks to hold one back";
    const auto events = progressEvents(id);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events.back()["lengthComputable"], false);
    EXPECT_EQ(events.back()["loaded"], kBodySize);
    // The result comes after the last event.
    const auto results = delegate->results();
    EXPECT_FALSE(results.back().keepCallback);
}

TEST_F(ProgressTest, AnUploadOfManyChunksSendsAtMostTheFirstAndTheLastWhileTimeStandsStill) {
    dir.write("container/Documents/up.bin", std::string(kBodySize, 'u'));
    server.Post(
        "/up", [&](const httplib::Request&, httplib::Response& res) { res.set_content("ok", "text/plain"); });
    const SteppingClock clock{0ms};
    transfer->progressClock = clock.clock();
    const std::string id = start(
        "upload", Json::array({"orvfile://localhost/persistent/up.bin", serverUrl("/up"), "file", "up.bin",
                               "application/octet-stream", nullptr, false, false, nullptr, "up", nullptr}));
    ASSERT_EQ(finalResult(id).status, ORVCommandStatus_OK);
    const auto events = progressEvents(id);
    ASSERT_FALSE(events.empty());
    EXPECT_LE(events.size(), 2u);
    // The whole request body: the file in its multipart form.
    EXPECT_GT(events.back()["total"].get<std::int64_t>(), static_cast<std::int64_t>(kBodySize));
    EXPECT_EQ(events.back()["loaded"], events.back()["total"]);
}

}  // namespace
}  // namespace orv::test
