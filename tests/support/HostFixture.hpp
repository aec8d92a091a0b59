#pragma once
// A complete application around a host on the headless platform: a bundle in a temporary folder
// (Info.plist, config.xml, www/), its data container and user defaults, and the headless backend. The
// host is given a context of these (and of the stand-ins a test sets in `parts` before it makes the
// host); the backend, bundle, container and defaults are also the process's, for the platform's own
// use.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "OrvantaLib/Classes/Public/ORVViewController.hpp"
#include "Platform/Core/Bundle.hpp"
#include "Platform/Core/DataContainer.hpp"
#include "Platform/Core/UserDefaults.hpp"
#include "Platform/Headless/HeadlessBackend.hpp"
#include "tests/support/TestContext.hpp"
#include "tests/support/TestEngine.hpp"
#include "tests/support/TestSupport.hpp"

namespace orv::test {

class HostFixture : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    // Writes config.xml with these elements inside <widget> (the test engine is selected unless the
    // elements name another engine).
    void writeConfig(const std::string& elements);
    void writeInfo(const Json& info);
    // Loads the bundle and makes a host of class T with a context of the parts; loads its view when
    // `load` is set.
    template <typename T = ORVViewController>
    std::shared_ptr<T> makeHost(bool load = true) {
        loadBundle();
        auto host = ORVViewController::create<T>(context());
        if (load) {
            host->view();
        }
        return host;
    }
    // Reads the bundle anew: the parts' bundle and the process's main bundle.
    void loadBundle();
    // The user defaults of the parts.
    const std::shared_ptr<UserDefaults>& defaults() const { return parts.userDefaults; }
    // A context of the parts as they are now.
    std::shared_ptr<const ORVHostContext> context() const { return makeTestContext(parts); }
    std::shared_ptr<TestEngine> engineOf(const std::shared_ptr<ORVViewController>& host) const;

    TempDir dir;
    std::filesystem::path bundlePath;
    std::shared_ptr<HeadlessBackend> backend;
    std::shared_ptr<DataContainer> container;
    // The URL opener and the network monitor of the parts, unless a test replaces them there.
    std::shared_ptr<RecordingUrlOpener> opener = std::make_shared<RecordingUrlOpener>();
    std::shared_ptr<ManualNetworkMonitor> monitor = std::make_shared<ManualNetworkMonitor>();
    TestContextParts parts;
};

}  // namespace orv::test
