/*
 * Builds a fresh data container and bundle for each test, and sends the plugin its actions through
 * a recording delegate under numbered callback ids. The plugin is made on first use, so a test can
 * still change the bundle or set a photo library after set-up. Tear-down drains queued work before
 * it lets the plugin go.
 */
#include "tests/unit/file/FileTestFixture.hpp"

#include "Platform/Core/Dispatch.hpp"

namespace orv::test {

void FilePluginTest::SetUp() {
    // Resolved, so that paths compare equal to what the file systems report.
    const auto root = std::filesystem::canonical(dir.path());
    container = std::make_shared<DataContainer>(root / "container");
    std::filesystem::create_directories(root / "App.app" / "www");
    bundle = std::make_shared<Bundle>(root / "App.app", Json{{"CFBundleIdentifier", "com.example.files"}});
    delegate = std::make_shared<RecordingCommandDelegate>();
}

void FilePluginTest::TearDown() {
    // The background queue goes first: whatever it hands to the main loop then still runs, while
    // the plugin exists.
    BackgroundQueue::waitUntilIdle();
    MainLoop::runUntilIdle();
    plugin_.reset();
}

ORVFile& FilePluginTest::plugin() {
    if (!plugin_) {
        plugin_ = std::static_pointer_cast<ORVFile>(makeWiredPlugin(
            "ORVFile", delegate,
            makeTestContext({.bundle = bundle, .dataContainer = container, .photoLibrary = photoLibrary})));
    }
    return *plugin_;
}

SentResult FilePluginTest::call(const std::string& action, Json arguments) {
    // A fresh id ("File1", "File2") keeps this call's answers apart from earlier ones in the count
    // below.
    const std::string callbackId = "File" + std::to_string(++nextCallback_);
    EXPECT_TRUE(runAction(plugin(), action, std::move(arguments), callbackId)) << action;
    auto result = delegate->waitForResult(callbackId);
    EXPECT_TRUE(result) << action << " answered nothing";
    std::size_t answers = 0;
    for (const auto& r : delegate->results()) {
        answers += r.callbackId == callbackId ? 1 : 0;
    }
    EXPECT_EQ(answers, 1u) << action << " must answer exactly once";
    return result.value_or(SentResult{callbackId, -1, std::nullopt, false, false});
}

}  // namespace orv::test
