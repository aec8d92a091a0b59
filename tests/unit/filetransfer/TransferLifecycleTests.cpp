// The registry of active transfers: abort, reset, ids in use, the race of an abort with completion, and
// the plugin going away while transfers run.

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>

#include "tests/unit/filetransfer/RawHttpServer.hpp"
#include "tests/unit/filetransfer/TransferTestFixture.hpp"

namespace orv::test {
namespace {

namespace fs = std::filesystem;

// A server whose "/held" sends a first part of a large body and then holds the rest until released.
class HeldDownloadTest : public TransferTest {
  protected:
    // Far more than the 1 MiB that is sent freely, so a held download cannot complete before its
    // release.
    static constexpr std::size_t kSize = 32 * 1024 * 1024;

    void SetUp() override {
        TransferTest::SetUp();
        server.Get("/held", [this](const httplib::Request&, httplib::Response& res) {
            res.set_content_provider(kSize, "application/octet-stream",
                                     [this](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                         // Chunks are at most 64 KiB, so about 16 go out before
                                         // offset reaches 1 MiB and the provider blocks. The
                                         // result of the wait is ignored: after ten seconds
                                         // without a release the next chunk is sent anyway. Once
                                         // release_ is set, the wait returns at once.
                                         if (offset >= 1024 * 1024) {
                                             std::unique_lock lock(mutex_);
                                             released_.wait_for(lock, std::chrono::seconds(10),
                                                                [this] { return release_; });
                                         }
                                         std::string chunk(std::min<std::size_t>(length, 64 * 1024), 'h');
                                         return sink.write(chunk.data(), chunk.size());
                                     });
        });
        server.Get("/small", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("small body", "text/plain");
        });
    }
    void TearDown() override {
        // The base class joins the server thread, which would be kept waiting by a provider that
        // is still held.
        release();
        TransferTest::TearDown();
    }
    void release() {
        // Sets the flag under the lock so that a provider between its check and its wait cannot
        // miss the wake-up. All are notified because several downloads can be held at once. The
        // flag is not cleared again, so later requests in the same test run freely.
        std::lock_guard lock(mutex_);
        release_ = true;
        released_.notify_all();
    }
    // Starts a download of "/held" and waits until its first bytes are on disk.
    std::string startHeld(const std::string& id, const std::string& target) {
        const std::string callbackId =
            start("download", Json::array({serverUrl("/held"), target, false, id, nullptr}));
        // The first progress event is the sign that the body has begun to arrive. This is an
        // EXPECT because ASSERT cannot be used in a function that returns a value.
        EXPECT_TRUE(
            MainLoop::runUntil([&] { return !progressEvents(callbackId).empty(); }, Milliseconds(10000)));
        return callbackId;
    }
    // Counts progress events as well as final results, so zero means that nothing at all was sent
    // on that callback.
    std::size_t resultsOn(const std::string& callbackId) const {
        std::size_t count = 0;
        for (const auto& r : delegate->results()) {
            count += r.callbackId == callbackId ? 1 : 0;
        }
        return count;
    }

  private:
    std::mutex mutex_;
    std::condition_variable released_;
    bool release_ = false;
};

TEST_F(HeldDownloadTest, AbortInTheMiddleAnswersCode4AndRemovesThePartialFile) {
    const std::string target = "orvfile://localhost/persistent/held.bin";
    const std::string id = startHeld("held-1", target);
    EXPECT_FALSE(partialFiles(documents()).empty()) << "the body is being written";

    const std::string abortCallback = start("abort", Json::array({"held-1"}));
    const auto result = finalResult(id);
    EXPECT_EQ(result.status, ORVCommandStatus_ERROR);
    EXPECT_EQ(*result.message, Json({{"code", 4}, {"source", serverUrl("/held")}, {"target", target}}));
    // Checks for every regular file, so neither the partial file nor a finished target may remain.
    EXPECT_TRUE(filesIn(documents()).empty());
    EXPECT_TRUE(transfer->activeTransferIds().empty());
    EXPECT_EQ(resultsOn(abortCallback), 0u) << "abort answers on the transfer's callback only";

    // Lets the server send the rest, then gives late results time to appear. The second
    // finalResult looks through all recorded results again, so it fails if another final result or
    // a progress event came after the error.
    release();
    MainLoop::runFor(Milliseconds(200));
    EXPECT_EQ(finalResult(id).status, ORVCommandStatus_ERROR) << "nothing follows the aborted error";
}

TEST_F(HeldDownloadTest, AbortWithAnIdThatIsNotActiveSendsNothing) {
    const std::string id = startHeld("running", "orvfile://localhost/persistent/r.bin");
    // Results from here on may still include progress of the running transfer, so the loop below
    // checks whose callback they are on instead of expecting none.
    const auto before = delegate->results().size();
    start("abort", Json::array({"not-running"}));
    start("abort", Json::array({nullptr}));
    MainLoop::runFor(Milliseconds(100));
    EXPECT_EQ(transfer->activeTransferIds(), std::vector<std::string>{"running"});
    for (std::size_t i = before; i < delegate->results().size(); ++i) {
        EXPECT_EQ(delegate->results()[i].callbackId, id) << "only progress of the running transfer";
    }
    release();
    EXPECT_EQ(finalResult(id).status, ORVCommandStatus_OK);
}

TEST_F(HeldDownloadTest, AbortOfAnUploadWaitingForItsAnswer) {
    // An absent reply keeps the connection open until this server is destroyed at the end of the
    // test, so the upload cannot finish by itself.
    RawHttpServer silent([](const std::string&) { return std::nullopt; });
    const std::string id =
        start("upload", Json::array({"data:text/plain;base64,YWJj", silent.url("/up"), "file", "a.txt",
                                     "text/plain", nullptr, false, true, nullptr, "up-1", nullptr}));
    // The server records a request before it asks for the reply, so a recorded request shows that
    // the upload has reached the server and will get no answer.
    ASSERT_TRUE(MainLoop::runUntil([&] { return !silent.requests().empty(); }, Milliseconds(10000)));
    start("abort", Json::array({"up-1"}));
    const auto result = finalResult(id);
    EXPECT_EQ(*result.message,
              Json({{"code", 4}, {"source", "data:text/plain;base64,YWJj"}, {"target", silent.url("/up")}}));
    EXPECT_TRUE(transfer->activeTransferIds().empty());
}

TEST_F(HeldDownloadTest, ASecondTransferWithARunningIdIsRefusedAndTheFirstCompletes) {
    const std::string first = startHeld("same", "orvfile://localhost/persistent/first.bin");
    const auto second =
        run("download", Json::array({serverUrl("/small"), "orvfile://localhost/persistent/second.bin", false,
                                     "same", nullptr}));
    EXPECT_EQ(second.status, ORVCommandStatus_ERROR);
    EXPECT_EQ((*second.message)["code"], 3);
    EXPECT_FALSE(fs::exists(documents() / "second.bin"));
    // The refusal must not disturb the registry: the id still belongs to the first transfer, which
    // is still held and completes only after the release.
    EXPECT_EQ(transfer->activeTransferIds(), std::vector<std::string>{"same"});

    release();
    ASSERT_EQ(finalResult(first).status, ORVCommandStatus_OK);
    EXPECT_EQ(fs::file_size(documents() / "first.bin"), kSize);
    EXPECT_TRUE(transfer->activeTransferIds().empty());
    // The id is free again.
    EXPECT_EQ(run("download", Json::array({serverUrl("/small"), "orvfile://localhost/persistent/second.bin",
                                           false, "same", nullptr}))
                  .status,
              ORVCommandStatus_OK);
}

TEST_F(HeldDownloadTest, AbortRacingCompletionNeverDeletesAFileReportedAsDownloaded) {
    int succeeded = 0;
    int aborted = 0;
    // The same id is used in every round, so each round also needs the one before to have given it
    // up; otherwise the download would be refused with code 3 and the check for code 4 would fail.
    for (int round = 0; round < 40; ++round) {
        SCOPED_TRACE(round);
        const std::string name = "race" + std::to_string(round) + ".txt";
        const std::string id =
            start("download", Json::array({serverUrl("/small"), "orvfile://localhost/persistent/" + name,
                                           false, "race", nullptr}));
        // Abort at different moments around the end of the transfer.
        MainLoop::runFor(Milliseconds(round % 8));
        // The delay before this runs from 0 to 7 ms, each value five times in 40 rounds. If the
        // download has already ended, the id is no longer active and the abort has no effect.
        start("abort", Json::array({"race"}));
        const auto result = finalResult(id);
        // Either outcome is accepted, but result and disk must agree: success means the complete
        // file is there, an abort means there is none.
        if (result.status == ORVCommandStatus_OK) {
            ++succeeded;
            EXPECT_EQ(readFile(documents() / name), "small body");
        } else {
            ++aborted;
            EXPECT_EQ((*result.message)["code"], 4);
            EXPECT_FALSE(fs::exists(documents() / name));
        }
        EXPECT_TRUE(transfer->activeTransferIds().empty());
        EXPECT_TRUE(partialFiles(documents()).empty());
    }
    // The split depends on timing, so the counts are only recorded in the test report and not
    // checked.
    RecordProperty("succeeded", succeeded);
    RecordProperty("aborted", aborted);
}

TEST_F(HeldDownloadTest, ResetCancelsEveryTransferSilently) {
    // One download goes to the persistent and one to the temporary file system, so the cleanup is
    // checked in both folders.
    const std::string a = startHeld("a", "orvfile://localhost/persistent/a.bin");
    const std::string b = startHeld("b", "orvfile://localhost/temporary/b.bin");
    transfer->onReset();
    // Released after the reset, so the server is free to send the rest and any result wrongly sent
    // for it would show during the wait.
    release();
    MainLoop::runFor(Milliseconds(300));
    for (const auto& r : delegate->results()) {
        EXPECT_TRUE(r.keepCallback) << "a reset sends no final result";
    }
    EXPECT_TRUE(transfer->activeTransferIds().empty());
    EXPECT_FALSE(fs::exists(documents() / "a.bin"));
    EXPECT_FALSE(fs::exists(container->tmp() / "b.bin"));
    EXPECT_TRUE(partialFiles(container->root()).empty());
}

TEST_F(HeldDownloadTest, ThePluginGoingAwayEndsItsTransfersWithoutLeftovers) {
    startHeld("gone", "orvfile://localhost/persistent/gone.bin");
    // This drops the fixture's pointer to the plugin, unlike the onReset call above. The checks
    // follow without running the main loop, so the partial file must be gone by the time this
    // returns.
    transfer.reset();
    EXPECT_TRUE(partialFiles(container->root()).empty());
    EXPECT_FALSE(fs::exists(documents() / "gone.bin"));
    // A fresh plugin works on.
    transfer =
        std::static_pointer_cast<ORVFileTransfer>(makeWiredPlugin("ORVFileTransfer", delegate, context()));
    EXPECT_EQ(run("download", Json::array({serverUrl("/small"), "orvfile://localhost/persistent/s.txt", false,
                                           "s", nullptr}))
                  .status,
              ORVCommandStatus_OK);
}

}  // namespace
}  // namespace orv::test
