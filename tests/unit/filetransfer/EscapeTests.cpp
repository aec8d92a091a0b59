// Upload sources and download targets that try to leave their file system's root: no outside byte is
// sent or written, and the page gets the transfer's error code.

#include <gtest/gtest.h>

#include <mutex>

#include "tests/support/EscapeFixture.hpp"
#include "tests/unit/filetransfer/TransferTestFixture.hpp"

namespace orv::test {
namespace {

namespace fs = std::filesystem;

constexpr const char* kPersistent = "orvfile://localhost/persistent";

class TransferEscape : public TransferTest {
  protected:
    void SetUp() override {
        TransferTest::SetUp();
        outside = root / "outside";
        makeEscapeTree(documents(), outside);
        server.Post("/up", [this](const httplib::Request& request, httplib::Response& response) {
            std::lock_guard lock(mutex);
            received += request.body;
            response.set_content("ok", "text/plain");
        });
        server.Get("/data", [](const httplib::Request&, httplib::Response& response) {
            response.set_content("downloaded", "application/octet-stream");
        });
    }

    SentResult upload(const std::string& source) {
        return run("upload", Json::array({source, serverUrl("/up"), "file", "a.txt", "text/plain", nullptr,
                                          false, true, nullptr, "up", nullptr}));
    }
    SentResult download(const std::string& target) {
        return run("download", Json::array({serverUrl("/data"), target, false, "dl", nullptr}));
    }
    bool secretSent() {
        std::lock_guard lock(mutex);
        return received.find(kOutsideSecret) != std::string::npos;
    }

    fs::path outside;
    std::mutex mutex;
    std::string received;  // every upload body the server got
};

int codeOf(const SentResult& r) {
    return r.status == ORVCommandStatus_OK || !r.message ? 0 : (*r.message)["code"].get<int>();
}

TEST_F(TransferEscape, SourcesAndTargetsStayInsideTheRoot) {
    const auto before = snapshotTree(outside);
    for (const auto& c : escapeCases(kPersistent)) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(codeOf(upload(c.file)), TRANSFER_FILE_NOT_FOUND);
        const auto downloaded = download(c.folder + "/got.bin");
        if (c.reach == EscapeCase::Beneath) {
            // Beneath the root, where ".." stopped: Documents/outside/dir.
            EXPECT_EQ(downloaded.status, ORVCommandStatus_OK);
            EXPECT_EQ(readFile(documents() / "outside/dir/got.bin"), "downloaded");
            fs::remove_all(documents() / "outside");
        } else {
            EXPECT_EQ(codeOf(downloaded), TRANSFER_INVALID_URL);
        }
        EXPECT_FALSE(secretSent());
        EXPECT_EQ(snapshotTree(outside), before);
    }
}

// A link flipped between an inside folder and the outside one while uploads and downloads run: each
// works inside or is refused, and the outside folder is never read or written.
TEST_F(TransferEscape, ALinkSwappedInWhileTransfersRunNeverLeadsOut) {
    const auto before = snapshotTree(outside);
    const std::string source = "orvfile://localhost/persistent/swap/secret.txt";
    const std::string target = "orvfile://localhost/persistent/swap/got.bin";
    int worked = 0;
    int refused = 0;
    {
        LinkSwapper swapper(documents() / "swap", "inner", outside);
        for (int i = 0; i < 400 && (worked < 10 || refused < 10); ++i) {
            const auto sent = upload(source);
            (sent.status == ORVCommandStatus_OK ? worked : refused) += 1;
            const auto got = download(target);
            (got.status == ORVCommandStatus_OK ? worked : refused) += 1;
            ASSERT_FALSE(secretSent());
            ASSERT_EQ(snapshotTree(outside), before);
        }
    }
    EXPECT_GT(worked, 0) << "the link named the inside folder for part of the time";
    EXPECT_GT(refused, 0) << "and the outside folder for another part";
}

}  // namespace
}  // namespace orv::test
