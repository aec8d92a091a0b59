// Device information for the page.

#include "OrvantaLib/OrvantaVersion.hpp"
#include "Platform/Core/PropertyList.hpp"
#include "Plugins/orvanta-plugin-device/ORVDevice.hpp"
#include "tests/support/PluginFixture.hpp"

using namespace orv;

namespace {

// Replaces the facts of the real machine with fixed ones, so the answers do not depend on where
// the tests run.
class DeviceInfo : public test::PluginFixture {
  protected:
    void SetUp() override {
        PluginFixture::SetUp();
        parts.deviceFacts = facts;
    }
    // An answer without a message becomes JSON null, which the tests' checks then reject.
    Json info() { return call(*plugin("ORVDevice"), "getDeviceInfo").message.value_or(nullptr); }

    DeviceFacts facts{"Framework", "Laptop 13 (AMD Ryzen 7040Series)", "x86_64", "Fedora Linux", "40", false};
};

}  // namespace

TEST_F(DeviceInfo, AnswersTheSevenKeysFromTheDeviceFacts) {
    const Json answer = info();
    ASSERT_TRUE(answer.is_object());
    ASSERT_EQ(answer.size(), 7u) << answer.dump();
    EXPECT_EQ(answer["manufacturer"], "Framework");
    EXPECT_EQ(answer["model"], "Laptop 13 (AMD Ryzen 7040Series)");
    EXPECT_EQ(answer["platform"], "Fedora Linux");
    EXPECT_EQ(answer["version"], "40");
    EXPECT_EQ(answer["orvanta"], kOrvantaVersion);
    EXPECT_EQ(answer["isVirtual"], Json(false));
    ASSERT_TRUE(answer["uuid"].is_string());
    // The text form of a UUID has 32 hexadecimal digits and 4 hyphens.
    EXPECT_EQ(answer["uuid"].get<std::string>().size(), 36u);
    EXPECT_EQ(delegate->results().front().status, ORVCommandStatus_OK);
    // Reading the facts and writing the identifier never hold up the main thread.
    EXPECT_FALSE(delegate->results().front().onMainThread);
}

// An empty model is replaced by the machine type, here "aarch64", while an empty manufacturer is
// passed on as it is.
TEST_F(DeviceInfo, AVirtualMachineWithoutFirmwareModelNamesItsMachineType) {
    parts.deviceFacts = DeviceFacts{"", "", "aarch64", "Debian GNU/Linux", "12", true};
    const Json answer = info();
    EXPECT_EQ(answer["model"], "aarch64");
    EXPECT_EQ(answer["manufacturer"], "");
    EXPECT_EQ(answer["isVirtual"], Json(true));
}

// The identifier lives in the application's defaults under ORVUUID: the first request creates it
// and later ones read it back.
TEST_F(DeviceInfo, TheIdentifierIsMadeOnceAndSurvivesRestarts) {
    const Json first = info()["uuid"];
    EXPECT_EQ(info()["uuid"], first);
    // Written out at once, not only when the store goes away.
    EXPECT_EQ(readPropertyListFile(defaultsFile())->value("ORVUUID", ""), first);

    // Stands in for a restart: the identifier now has to come from disk.
    reopenDefaults();
    EXPECT_EQ(info()["uuid"], first);

    // Lost only with the application's data.
    defaults()->removeObjectForKey("ORVUUID");
    // With the stored value gone a new identifier is made, which must differ from the first.
    EXPECT_NE(info()["uuid"], first);
}

// The stored text is not checked for the form of a UUID and is not replaced.
TEST_F(DeviceInfo, AStoredIdentifierIsAnsweredAsItIs) {
    defaults()->setObject("ORVUUID", "not-a-uuid");
    EXPECT_EQ(info()["uuid"], "not-a-uuid");
}
