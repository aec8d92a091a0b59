#pragma once
// A complete application around a host on the headless platform: a bundle in a temporary folder
// (Info.plist, config.xml, www/), its data container and user defaults, and the headless backend.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "OrvantaLib/Classes/Public/ORVViewController.hpp"
#include "Platform/Core/Bundle.hpp"
#include "Platform/Core/DataContainer.hpp"
#include "Platform/Core/UserDefaults.hpp"
#include "Platform/Headless/HeadlessBackend.hpp"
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
    // Makes the bundle the main bundle and a host of class T; loads its view when `load` is set.
    template <typename T = ORVViewController>
    std::shared_ptr<T> makeHost(bool load = true) {
        loadBundle();
        auto host = ORVViewController::create<T>();
        if (load) {
            host->view();
        }
        return host;
    }
    void loadBundle();
    std::shared_ptr<TestEngine> engineOf(const std::shared_ptr<ORVViewController>& host) const;

    TempDir dir;
    std::filesystem::path bundlePath;
    std::shared_ptr<HeadlessBackend> backend;
    std::shared_ptr<DataContainer> container;
};

}  // namespace orv::test
