#pragma once
// A plugin test's world: a data container, user defaults kept in it, a recording command delegate,
// and the context the plugins are wired with (made of these, and of the stand-ins the test sets in
// `parts` before it makes a plugin). Nothing process-wide is set for the plugins' use.

#include <gtest/gtest.h>

#include <memory>

#include "Platform/Core/Bundle.hpp"
#include "Platform/Core/DataContainer.hpp"
#include "Platform/Core/DeviceFacts.hpp"
#include "Platform/Core/Dispatch.hpp"
#include "Platform/Core/NetworkMonitor.hpp"
#include "Platform/Core/RunLoop.hpp"
#include "Platform/Core/UrlOpener.hpp"
#include "Platform/Core/UserDefaults.hpp"
#include "tests/support/RecordingCommandDelegate.hpp"
#include "tests/support/TestContext.hpp"
#include "tests/support/TestSupport.hpp"

namespace orv::test {

class PluginFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        container = std::make_shared<DataContainer>(dir / "container");
        parts.dataContainer = container;
        parts.userDefaults = std::make_shared<UserDefaults>(defaultsFile());
        parts.urlOpener = opener;
        parts.networkMonitor = monitor;
    }

    void TearDown() override {
        BackgroundQueue::waitUntilIdle();
        MainLoop::runUntilIdle();
    }

    std::filesystem::path defaultsFile() const {
        return dir / "container/Library/Preferences/org.example.app.plist";
    }

    // The user defaults the plugins made from now on are given.
    const std::shared_ptr<UserDefaults>& defaults() const { return parts.userDefaults; }

    // As after a restart of the application: the stored defaults read anew from their file, for the
    // plugins made from now on.
    void reopenDefaults() {
        parts.userDefaults.reset();  // the old store writes itself out as it goes
        parts.userDefaults = std::make_shared<UserDefaults>(defaultsFile());
    }

    // A context of the parts as they are now.
    std::shared_ptr<const ORVHostContext> context() const { return makeTestContext(parts); }

    std::shared_ptr<ORVPlugin> plugin(const std::string& className) {
        auto made = makeWiredPlugin(className, delegate, context());
        EXPECT_NE(made, nullptr) << className;
        return made;
    }

    // Runs `action` and waits for its answer.
    SentResult call(ORVPlugin& target, const std::string& action, Json arguments = Json::array()) {
        const std::string callbackId = target.className() + "." + std::to_string(++calls_);
        EXPECT_TRUE(runAction(target, action, std::move(arguments), callbackId)) << action;
        auto result = delegate->waitForResult(callbackId);
        EXPECT_TRUE(result.has_value()) << action << " answered nothing";
        return result.value_or(SentResult{callbackId, -1, std::nullopt, false, false});
    }

    TempDir dir;
    std::shared_ptr<DataContainer> container;
    std::shared_ptr<RecordingCommandDelegate> delegate = std::make_shared<RecordingCommandDelegate>();
    // The URL opener and the network monitor of the parts, unless a test replaces them there.
    std::shared_ptr<RecordingUrlOpener> opener = std::make_shared<RecordingUrlOpener>();
    std::shared_ptr<ManualNetworkMonitor> monitor = std::make_shared<ManualNetworkMonitor>();
    TestContextParts parts;

  private:
    int calls_ = 0;
};

}  // namespace orv::test
