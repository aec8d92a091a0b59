#pragma once
// The transfer plugin and the file plugin wired to one recording command delegate, with the data
// container and bundle in a fresh temporary folder, and an HTTP server on 127.0.0.1.
//
// File systems: "temporary" (tmp), "persistent" (Documents), "library", "documents", "cache" and the
// read-only "bundle"; the device root is not registered, so paths outside these are outside every
// file system.

#include <gtest/gtest.h>
#include <httplib.h>

#include <filesystem>
#include <thread>

#include "Platform/Core/Bundle.hpp"
#include "Platform/Core/DataContainer.hpp"
#include "Plugins/orvanta-plugin-file-transfer/ORVFileTransfer.hpp"
#include "Plugins/orvanta-plugin-file/ORVFile.hpp"
#include "tests/support/RecordingCommandDelegate.hpp"
#include "tests/support/TestContext.hpp"
#include "tests/support/TestSupport.hpp"

namespace orv::test {

// The regular files below a folder, as relative paths, sorted; hidden partial downloads included.
std::vector<std::string> filesIn(const std::filesystem::path& folder);
// The partial downloads (hidden temporaries of careful writes) left below a folder.
std::vector<std::string> partialFiles(const std::filesystem::path& folder);

class TransferTest : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    // Starts an action; answers its callback id.
    std::string start(const std::string& action, Json arguments);
    // Waits for the one result without keep-callback on `callbackId` and checks that nothing follows
    // it (a short settle on the main loop). A missing result fails the test and answers status -1.
    SentResult finalResult(const std::string& callbackId, Milliseconds timeout = Milliseconds(20000));
    // Every progress event (keep-callback) sent so far on `callbackId`.
    std::vector<Json> progressEvents(const std::string& callbackId) const;
    // Runs an action and waits for its final result.
    SentResult run(const std::string& action, Json arguments) {
        return finalResult(start(action, std::move(arguments)));
    }

    std::string serverUrl(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(port_) + path;
    }
    std::filesystem::path documents() const { return container->documents(); }

    TempDir dir;
    std::filesystem::path root;
    std::shared_ptr<DataContainer> container;
    std::shared_ptr<Bundle> bundle;
    // A context of the container and the bundle.
    std::shared_ptr<const ORVHostContext> context() const {
        return makeTestContext({.bundle = bundle, .dataContainer = container});
    }
    std::shared_ptr<RecordingCommandDelegate> delegate;
    std::shared_ptr<ORVFile> file;
    std::shared_ptr<ORVFileTransfer> transfer;
    httplib::Server server;

  private:
    int port_ = 0;
    std::thread serverThread_;
    int nextCallback_ = 0;
};

}  // namespace orv::test
