#pragma once
// A plugin test's world: a data container, user defaults kept in it, a recording command delegate,
// and every process-wide provider put back afterwards.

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
#include "tests/support/TestSupport.hpp"

namespace orv::test {

class PluginFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        container = std::make_shared<DataContainer>(dir / "container");
        DataContainer::setCurrent(container);
        UserDefaults::setStandard(std::make_shared<UserDefaults>(defaultsFile()));
    }

    void TearDown() override {
        BackgroundQueue::waitUntilIdle();
        MainLoop::runUntilIdle();
        UserDefaults::setStandard(nullptr);
        DataContainer::setCurrent(nullptr);
        Bundle::setMain(nullptr);
        DeviceFacts::setOverride(std::nullopt);
        NetworkMonitor::setOverride(nullptr);
        UrlOpener::setOverride(nullptr);
    }

    std::filesystem::path defaultsFile() const {
        return dir / "container/Library/Preferences/org.example.app.plist";
    }

    // As after a restart of the application: the stored defaults read anew from their file.
    void reopenDefaults() {
        UserDefaults::setStandard(nullptr);  // the old store writes itself out as it goes
        UserDefaults::setStandard(std::make_shared<UserDefaults>(defaultsFile()));
    }

    std::shared_ptr<ORVPlugin> plugin(const std::string& className) {
        auto made = makeWiredPlugin(className, delegate);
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

  private:
    int calls_ = 0;
};

}  // namespace orv::test
