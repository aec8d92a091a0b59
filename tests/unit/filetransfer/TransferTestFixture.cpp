/*
 * Gives each transfer test a fresh data container and bundle in a temporary directory, the file
 * and transfer plugins wired to a recording delegate, and a local HTTP server on its own thread.
 * Tests start an action, which yields a callback id, and then use that id to pick its progress
 * events and final result out of everything the delegate recorded. Waiting is done by running the
 * main loop.
 */
#include "tests/unit/filetransfer/TransferTestFixture.hpp"

#include <algorithm>

#include "Platform/Core/CarefulWrite.hpp"
#include "Platform/Core/Dispatch.hpp"

namespace orv::test {

void TransferTest::SetUp() {
    root = std::filesystem::canonical(dir.path());
    container = std::make_shared<DataContainer>(root / "container");
    std::filesystem::create_directories(root / "App.app" / "www");
    bundle = std::make_shared<Bundle>(root / "App.app", Json{{"CFBundleIdentifier", "com.example.transfer"}});
    delegate = std::make_shared<RecordingCommandDelegate>();
    delegate->settingsValue = Json{{"iosextrafilesystems", "library,documents,cache,bundle"}};
    file = std::static_pointer_cast<ORVFile>(makeWiredPlugin("ORVFile", delegate, context()));
    delegate->instances["file"] = file;
    transfer =
        std::static_pointer_cast<ORVFileTransfer>(makeWiredPlugin("ORVFileTransfer", delegate, context()));
    transfer->timeoutInterval = 5;

    // Binding happens on this thread so that the port is known before the server thread starts;
    // the loop below then holds the test back until the server is running.
    port_ = server.bind_to_any_port("127.0.0.1");
    ASSERT_GT(port_, 0);
    serverThread_ = std::thread([this] { server.listen_after_bind(); });
    while (!server.is_running()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

void TransferTest::TearDown() {
    // The order matters: transfers end while their server still exists, then background work
    // drains, then the main loop runs what that work posted, and only then are the plugins,
    // container and bundle let go.
    transfer.reset();  // stops its queue: every transfer still running ends here
    server.stop();
    // There is no thread to join if SetUp stopped at the port check, as TearDown runs even then.
    if (serverThread_.joinable()) {
        serverThread_.join();
    }
    BackgroundQueue::waitUntilIdle();
    MainLoop::runUntilIdle();
    delegate->instances.clear();
    file.reset();
    DataContainer::setCurrent(nullptr);
    Bundle::setMain(nullptr);
}

std::string TransferTest::start(const std::string& action, Json arguments) {
    const std::string callbackId = "FileTransfer" + std::to_string(++nextCallback_);
    EXPECT_TRUE(runAction(*transfer, action, std::move(arguments), callbackId)) << action;
    return callbackId;
}

SentResult TransferTest::finalResult(const std::string& callbackId, Milliseconds timeout) {
    auto finals = [&] {
        std::vector<SentResult> found;
        for (const auto& r : delegate->results()) {
            if (r.callbackId == callbackId && !r.keepCallback) {
                found.push_back(r);
            }
        }
        return found;
    };
    MainLoop::runUntil([&] { return !finals().empty(); }, timeout);
    // Every call therefore takes at least 50 ms, even when the result is already there.
    MainLoop::runFor(Milliseconds(50));  // anything sent after the final result would show now
    const auto found = finals();
    EXPECT_EQ(found.size(), 1u) << "exactly one final result on " << callbackId;
    if (found.empty()) {
        // After a timeout the caller gets status -1 and no message.
        return SentResult{callbackId, -1, std::nullopt, false, false};
    }
    std::size_t index = 0;
    const auto all = delegate->results();
    // Finds the last entry on this callback. For progress, progress, final the index ends on the
    // final result; for final, progress it ends on the progress event and the check below fails.
    for (std::size_t i = 0; i < all.size(); ++i) {
        if (all[i].callbackId == callbackId) {
            index = i;
        }
    }
    EXPECT_FALSE(all[index].keepCallback) << "the final result is the last one on " << callbackId;
    return found.front();
}

std::vector<Json> TransferTest::progressEvents(const std::string& callbackId) const {
    std::vector<Json> events;
    for (const auto& r : delegate->results()) {
        if (r.callbackId == callbackId && r.keepCallback && r.message) {
            events.push_back(*r.message);
        }
    }
    return events;
}

std::vector<std::string> filesIn(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    // Errors go to ec instead of being thrown: a folder that does not exist gives an empty list,
    // and an error on the way ends the walk with the names found so far.
    for (std::filesystem::recursive_directory_iterator it(folder, ec), end; !ec && it != end;
         it.increment(ec)) {
        if (it->is_regular_file()) {
            names.push_back(std::filesystem::relative(it->path(), folder).string());
        }
    }
    // Directory order is unspecified, so sorting makes lists comparable.
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<std::string> partialFiles(const std::filesystem::path& folder) {
    std::vector<std::string> found;
    for (const auto& name : filesIn(folder)) {
        // Only the last path component is tested, so a folder's name does not make its files count
        // as partial.
        if (isTemporaryName(std::filesystem::path(name).filename().string())) {
            found.push_back(name);
        }
    }
    return found;
}

}  // namespace orv::test
