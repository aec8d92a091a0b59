#pragma once
// A file plugin wired to a recording command delegate, with its data container and bundle in a
// fresh temporary folder.

#include <gtest/gtest.h>

#include <filesystem>

#include "Platform/Core/Bundle.hpp"
#include "Platform/Core/DataContainer.hpp"
#include "Platform/Core/PhotoLibrary.hpp"
#include "Plugins/orvanta-plugin-file/ORVFile.hpp"
#include "tests/support/RecordingCommandDelegate.hpp"
#include "tests/support/TestContext.hpp"
#include "tests/support/TestSupport.hpp"

namespace orv::test {

class FilePluginTest : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    // Creates the plugin (with the settings and the photo library set so far) unless it exists.
    ORVFile& plugin();
    // The same, shared.
    std::shared_ptr<ORVFile> sharedPlugin() {
        plugin();
        return plugin_;
    }
    // Lets the plugin go: the next call makes it anew.
    void remakePlugin() { plugin_.reset(); }
    // Runs one action and waits for its (single) answer.
    SentResult call(const std::string& action, Json arguments);
    static std::string fileUrl(const std::string& fileSystem, const std::string& fullPath) {
        return "orvfile://localhost/" + fileSystem + fullPath;
    }

    std::filesystem::path documents() const { return container->documents(); }
    std::filesystem::path tmp() const { return container->tmp(); }
    std::filesystem::path library() const { return container->library(); }

    TempDir dir;
    std::shared_ptr<DataContainer> container;
    std::shared_ptr<Bundle> bundle;
    std::shared_ptr<PhotoLibrary> photoLibrary;  // none unless a test sets one
    std::shared_ptr<RecordingCommandDelegate> delegate;

  private:
    std::shared_ptr<ORVFile> plugin_;
    int nextCallback_ = 0;
};

}  // namespace orv::test
