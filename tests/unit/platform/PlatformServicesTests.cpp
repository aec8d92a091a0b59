// Device facts, version texts, the network monitor and the URL opener of the platform layer.

#include <gtest/gtest.h>
#include <sys/utsname.h>

#include <atomic>
#include <map>
#include <regex>
#include <thread>

#include "Platform/Core/DeviceFacts.hpp"
#include "Platform/Core/NetworkMonitor.hpp"
#include "Platform/Core/RunLoop.hpp"
#include "Platform/Core/SingleInstance.hpp"
#include "Platform/Core/Text.hpp"
#include "Platform/Core/UrlOpener.hpp"
#include "tests/support/TestSupport.hpp"

using namespace orv;

namespace {

using Files = std::map<std::string, std::string>;

// A folder laid out like the root of a system, with the given files.
struct FakeRoot {
    test::TempDir dir;
    // Paths in the map have no leading slash, so they land below the temporary folder and stand
    // for /etc, /sys and /proc there.
    explicit FakeRoot(const Files& files) {
        for (const auto& [path, contents] : files) {
            dir.write(path, contents);
        }
    }
    // The machine name is passed in, so the expected facts are the same on every processor.
    DeviceFacts read() const { return DeviceFacts::readFromSystem(dir.path(), "testarch"); }
};

bool hasOuterSpace(const std::string& text) {
    // The empty check comes first because front and back need a character. The casts matter
    // because isspace is undefined for negative char values, which bytes of UTF-8 text can have.
    return !text.empty() && (std::isspace(static_cast<unsigned char>(text.front())) != 0 ||
                             std::isspace(static_cast<unsigned char>(text.back())) != 0);
}

}  // namespace

TEST(DeviceFacts, ReadsMakerModelAndSystemFromTheirFiles) {
    // The distractors matter here: the comment line, PRETTY_NAME and BUILD_ID must lose to NAME
    // and VERSION_ID, and the spaces around the product name must go. The processor flags and the
    // control group are those of a plain host, so the last fact is false.
    FakeRoot root(Files{{"etc/os-release",
                         "# written by the distribution\n"
                         "PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n"
                         "NAME=\"Debian GNU/Linux\"\n"
                         "VERSION_ID=\"12\"\n"
                         "BUILD_ID=ignored-when-a-version-is-given\n"
                         "ID=debian\n"},
                        {"sys/class/dmi/id/sys_vendor", "LENOVO\n"},
                        {"sys/class/dmi/id/product_name", "  20XW004LGE \n"},
                        {"proc/cpuinfo", "processor\t: 0\nflags\t\t: fpu vme de pse\n"},
                        {"proc/1/cgroup", "0::/init.scope\n"}});
    EXPECT_EQ(root.read(),
              (DeviceFacts{"LENOVO", "20XW004LGE", "testarch", "Debian GNU/Linux", "12", false}));
}

TEST(DeviceFacts, FallsBackWhereTheSystemTellsLittle) {
    FakeRoot empty(Files{});
    // Missing files are no error. They leave the facts empty, apart from the system name, which
    // falls back to Linux.
    EXPECT_EQ(empty.read(), (DeviceFacts{"", "", "testarch", "Linux", "", false}));

    // No /etc/os-release: the vendor's copy; a rolling release has a build id and no version.
    FakeRoot rolling(Files{{"usr/lib/os-release", "NAME='Arch Linux'\nBUILD_ID=rolling\n"}});
    // The single quotes around the value are removed just like double ones.
    EXPECT_EQ(rolling.read().osName, "Arch Linux");
    EXPECT_EQ(rolling.read().osVersion, "rolling");

    // In the file itself the value reads "Say \"hi\" OS", so the outer quotes go and the inner
    // ones lose their backslash. VERSION_ID shows that a value without quotes is taken as it
    // stands.
    FakeRoot escaped(Files{{"etc/os-release", "NAME=\"Say \\\"hi\\\" OS\"\nVERSION_ID=7\n"}});
    EXPECT_EQ(escaped.read().osName, "Say \"hi\" OS");
    EXPECT_EQ(escaped.read().osVersion, "7");
}

TEST(DeviceFacts, RecognisesVirtualMachinesAndContainers) {
    struct Case {
        const char* name;
        Files files;
        bool isVirtual;
    };
    // Cases that look alike mark the borders. An empty .dockerenv counts because it exists, while
    // the systemd mark needs some content. Microsoft as the vendor proves nothing until the
    // product is a virtual machine. The word hypervisor counts as a whole word in the flags line,
    // so neither "hypervisors" nor the model name makes a machine virtual.
    const Case cases[] = {
        {"docker mark", {{".dockerenv", ""}}, true},
        {"podman mark", {{"run/.containerenv", ""}}, true},
        {"systemd container mark", {{"run/systemd/container", "lxc\n"}}, true},
        {"empty systemd container mark", {{"run/systemd/container", "\n"}}, false},
        {"kubernetes cgroup", {{"proc/1/cgroup", "0::/kubepods/besteffort/pod1/abc\n"}}, true},
        {"docker cgroup v1", {{"proc/1/cgroup", "12:pids:/docker/0123abcd\n"}}, true},
        {"host cgroup", {{"proc/1/cgroup", "0::/init.scope\n"}}, false},
        {"QEMU firmware", {{"sys/class/dmi/id/sys_vendor", "QEMU\n"}}, true},
        {"KVM product", {{"sys/class/dmi/id/product_name", "KVM\n"}}, true},
        {"VMware", {{"sys/class/dmi/id/sys_vendor", "VMware, Inc.\n"}}, true},
        {"VirtualBox", {{"sys/class/dmi/id/sys_vendor", "innotek GmbH\n"}}, true},
        {"Xen BIOS", {{"sys/class/dmi/id/bios_vendor", "Xen\n"}}, true},
        {"Hyper-V",
         {{"sys/class/dmi/id/sys_vendor", "Microsoft Corporation\n"},
          {"sys/class/dmi/id/product_name", "Virtual Machine\n"}},
         true},
        {"Microsoft hardware",
         {{"sys/class/dmi/id/sys_vendor", "Microsoft Corporation\n"},
          {"sys/class/dmi/id/product_name", "Surface Laptop 4\n"}},
         false},
        {"real hardware", {{"sys/class/dmi/id/sys_vendor", "Dell Inc.\n"}}, false},
        {"hypervisor CPU flag",
         {{"proc/cpuinfo", "processor\t: 0\nflags\t\t: fpu vme hypervisor lahf_lm\n"}},
         true},
        {"the word elsewhere than in the flags",
         {{"proc/cpuinfo", "model name\t: hypervisor-ready CPU\nflags\t\t: fpu vme hypervisors\n"}},
         false},
        {"Xen hypervisor type", {{"sys/hypervisor/type", "xen\n"}}, true},
    };
    for (const auto& c : cases) {
        // Built anew for each case, so that no mark of an earlier one is left in the folder.
        FakeRoot root(c.files);
        EXPECT_EQ(root.read().isVirtual, c.isVirtual) << c.name;
    }
}

TEST(DeviceFacts, TheOverrideStandsForTheSystemUntilCleared) {
    // Read before the override is set, to have something to compare with once it is cleared.
    const DeviceFacts system = DeviceFacts::current();
    const DeviceFacts fixed{"Maker", "Model 1", "riscv64", "Test OS", "9.1", true};
    DeviceFacts::setOverride(fixed);
    EXPECT_EQ(DeviceFacts::current(), fixed);
    // Clearing matters beyond this test: the override is process-wide, and the next test expects
    // the real facts from current().
    DeviceFacts::setOverride(std::nullopt);
    EXPECT_EQ(DeviceFacts::current(), system);
}

TEST(DeviceFacts, ThisMachinesFactsHaveTheirShape) {
    const DeviceFacts facts = DeviceFacts::readFromSystem();
    struct utsname names {};
    ASSERT_EQ(::uname(&names), 0);
    EXPECT_EQ(facts.machine, names.machine);
    EXPECT_FALSE(facts.osName.empty());
    // Maker, model and version may well be empty on a given machine, so beyond the system name
    // only the form is checked: no outer spaces and no line break left over from the files.
    for (const auto* text : {&facts.manufacturer, &facts.model, &facts.osName, &facts.osVersion}) {
        EXPECT_FALSE(hasOuterSpace(*text)) << '"' << *text << '"';
        EXPECT_EQ(text->find('\n'), std::string::npos);
    }
    EXPECT_EQ(DeviceFacts::current(), facts);
}

TEST(Versions, CompareNumericallyPartByPart) {
    // Parts compare as numbers, so 2.10 is above 2.9. Missing parts count as zero, which makes 11
    // equal to 11.0 and an empty text equal to 0. A suffix such as -beta does not count. The long
    // row of nines does not fit into 64 bits and must still come out larger than 1.
    const std::tuple<const char*, const char*, int> cases[] = {
        {"10.3", "11.0", -1},  {"9.3.5", "11.0", -1},
        {"12.0", "11.0", 1},   {"11", "11.0", 0},
        {"11.0.1", "11.0", 1}, {"2.10", "2.9", 1},
        {"", "0", 0},          {"11.0-beta", "11.0", 0},
        {"12", "11.0", 1},     {"99999999999999999999999", "1", 1},
    };
    for (const auto& [a, b, sign] : cases) {
        SCOPED_TRACE(std::string(a) + " vs " + b);
        const int result = compareVersions(a, b);
        // Reduces the result to -1, 0 or 1, because the size of the number is not part of the
        // contract.
        EXPECT_EQ((result > 0) - (result < 0), sign);
        // Swapping the arguments has to turn the sign around, so every row also tests the opposite
        // order.
        EXPECT_EQ(-((compareVersions(b, a) > 0) - (compareVersions(b, a) < 0)), sign);
    }
}

TEST(NetworkManagerValues, OnlyMobileBroadbandIsCellular) {
    for (const char* type : {"gsm", "cdma"}) {
        EXPECT_TRUE(network_manager::isCellularConnectionType(type)) << type;
    }
    // The empty text stands for a type that is not known, and that must not pass for cellular.
    for (const char* type :
         {"802-11-wireless", "802-3-ethernet", "bluetooth", "vpn", "wireguard", "bond", ""}) {
        EXPECT_FALSE(network_manager::isCellularConnectionType(type)) << type;
    }
}

TEST(NetworkManagerValues, AccessTechnologyBitsGiveTheMostAdvancedTechnology) {
    using T = RadioAccessTechnology;
    // Several bits can be set together, and the most advanced one wins: bits 14, 5 and 4 give LTE,
    // bits 15 and 14 give NR. No bits at all mean None, whereas a set bit without a matching
    // technology, such as 20, means Other.
    const std::pair<std::uint32_t, T> cases[] = {
        {0, T::None},
        {1u << 0, T::Other},  // POTS
        {1u << 1, T::GPRS},   // GSM
        {1u << 2, T::GPRS},   // GSM Compact
        {1u << 3, T::GPRS},
        {1u << 4, T::Edge},
        {(1u << 3) | (1u << 4), T::Edge},
        {1u << 5, T::WCDMA},  // UMTS
        {1u << 6, T::HSDPA},
        {1u << 7, T::HSUPA},
        {(1u << 6) | (1u << 7), T::HSUPA},
        {1u << 8, T::HSDPA},  // HSPA
        {1u << 9, T::HSDPA},  // HSPA+
        {1u << 10, T::CDMA1x},
        {1u << 11, T::CDMAEVDORev0},
        {1u << 12, T::CDMAEVDORevA},
        {1u << 13, T::CDMAEVDORevB},
        {(1u << 10) | (1u << 13), T::CDMAEVDORevB},
        {1u << 14, T::LTE},
        {(1u << 14) | (1u << 5) | (1u << 4), T::LTE},
        {1u << 16, T::LTE},  // LTE Cat-M
        {1u << 17, T::LTE},  // NB-IoT
        {(1u << 15) | (1u << 14), T::NR},
        {1u << 20, T::Other},
    };
    for (const auto& [bits, technology] : cases) {
        EXPECT_EQ(network_manager::technologyFromAccessTechnologies(bits), technology) << "bits " << bits;
    }
}

TEST(ManualNetworkMonitor, ObserversHearABurstOfChangesOnceOnTheMainThread) {
    auto monitor = std::make_shared<ManualNetworkMonitor>();
    // Atomic because a faulty delivery could call the observer from another thread, and the test
    // should then fail on its checks and not on a data race in these two.
    std::atomic<int> calls = 0;
    std::atomic<bool> offMain = false;
    NetworkState seen;
    // The callback gets no state and asks the monitor for it. That is why one call is enough for
    // several changes: it reads the latest.
    auto token = monitor->observe([&] {
        offMain = offMain || !MainLoop::isMainThread();
        seen = monitor->currentState();
        ++calls;
    });
    // The main thread waits in join and runs no loop meanwhile, so both changes are made before
    // either can be delivered. This makes the single call certain and not a matter of timing.
    std::thread([&] {
        monitor->setState({NetworkStatus::ReachableViaWiFi, false, RadioAccessTechnology::None});
        monitor->setState({NetworkStatus::ReachableViaWWAN, false, RadioAccessTechnology::LTE});
    }).join();
    MainLoop::runUntilIdle();
    EXPECT_EQ(calls, 1);
    EXPECT_FALSE(offMain);
    EXPECT_EQ(seen, (NetworkState{NetworkStatus::ReachableViaWWAN, false, RadioAccessTechnology::LTE}));

    // A later change has to be announced again, so merging a burst must not leave the monitor
    // silent after the first delivery.
    monitor->setState({});
    MainLoop::runUntilIdle();
    EXPECT_EQ(calls, 2);

    // A released token hears nothing more, even of a change already on its way.
    monitor->setState({NetworkStatus::ReachableViaWiFi, true, RadioAccessTechnology::None});
    // Released before the loop runs, while the delivery is still queued. The count therefore stays
    // at 2.
    token.reset();
    MainLoop::runUntilIdle();
    EXPECT_EQ(calls, 2);
}

TEST(NetworkMonitor, TheOverrideStandsForTheSystemMonitorUntilCleared) {
    auto manual = std::make_shared<ManualNetworkMonitor>();
    NetworkMonitor::setOverride(manual);
    EXPECT_EQ(NetworkMonitor::shared(), manual);
    // Null takes the override away. The comparison that follows is by pointer, so system() has to
    // answer the same monitor each time.
    NetworkMonitor::setOverride(nullptr);
    EXPECT_EQ(NetworkMonitor::shared(), NetworkMonitor::system());
}

TEST(NetworkMonitor, ThisMachinesStateHasItsShape) {
    auto monitor = NetworkMonitor::system();
    ASSERT_NE(monitor, nullptr);
    auto token = monitor->observe([] {});
    // Holds for any machine, since it checks how the fields fit together and not their values: a
    // radio technology belongs to a WWAN connection alone, and a network that is not reachable
    // cannot also require a connection.
    auto checkShape = [](const NetworkState& state) {
        const int status = static_cast<int>(state.status);
        EXPECT_TRUE(status == 0 || status == 1 || status == 2) << status;
        if (state.status != NetworkStatus::ReachableViaWWAN) {
            EXPECT_EQ(state.radioAccessTechnology, RadioAccessTechnology::None);
        }
        if (state.status == NetworkStatus::NotReachable) {
            EXPECT_FALSE(state.connectionRequired);
        }
    };
    // The state must be consistent from the start, before any answer from the system bus has been
    // handled, and again after the loop has run.
    checkShape(monitor->currentState());
    // Whatever the system bus answers (NetworkManager, nobody, no bus at all) arrives meanwhile.
    MainLoop::runFor(Milliseconds(300));
    checkShape(monitor->currentState());
}

TEST(UrlOpener, TheSystemOpenerHandsOverNothingForASchemeNobodyHandles) {
    auto opener = UrlOpener::system();
    const auto url = Url::parse("x-orvanta-nobody-handles-this:12345");
    ASSERT_TRUE(url);
    // Asking and opening have to agree: both say no for a URL that parses well but whose scheme
    // has no handler.
    EXPECT_FALSE(opener->canOpenUrl(*url));
    EXPECT_FALSE(opener->openUrl(*url));
    // With no override set, the shared opener is the very object that system() gives.
    EXPECT_EQ(UrlOpener::shared(), opener);
}

TEST(SingleInstance, ApplicationIdsAreBusNamesThatSeparateDataFolders) {
    struct Case {
        const char* identifier;
        const char* dataFolder;
        const char* id;  // without a data folder; with one, this plus a mark of the folder
    };
    // An element that starts with a digit gets an underscore (9lives becomes _9lives), empty
    // elements are dropped, and a character outside the set becomes an underscore. A bus name
    // needs at least two elements, so a single word is put behind a fixed prefix, and an empty
    // identifier becomes "unnamed" there.
    const Case cases[] = {
        {"org.example.app", "", "org.example.app"},   {"org.example.my_app-2", "", "org.example.my_app-2"},
        {"com.9lives.app", "", "com._9lives.app"},    {"org.example..odd.", "", "org.example.odd"},
        {"single", "", "org.orvanta.app.single"},     {"", "", "org.orvanta.app.unnamed"},
        {"org.ex+ample.app", "", "org.ex_ample.app"},
    };
    // A bus name: two or more dot-separated elements of [A-Za-z0-9_-], none starting with a digit.
    const std::regex busName("^[A-Za-z_-][A-Za-z0-9_-]*(\\.[A-Za-z_-][A-Za-z0-9_-]*)+$");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.identifier);
        const std::string id = orv::SingleInstance::applicationIdFor(c.identifier, c.dataFolder);
        EXPECT_EQ(id, c.id);
        EXPECT_TRUE(std::regex_match(id, busName)) << id;
        const std::string withData = orv::SingleInstance::applicationIdFor(c.identifier, "/home/u/data");
        // The mark of the folder follows the plain id as a further element, and the whole must
        // still be a valid bus name.
        EXPECT_TRUE(withData.starts_with(id + ".data")) << withData;
        EXPECT_TRUE(std::regex_match(withData, busName)) << withData;
    }
    // The same identifier and folder must always give the same id, or two starts over one folder
    // would not meet under one name. Different folders must give different ids, so that their
    // instances stay apart.
    EXPECT_EQ(orv::SingleInstance::applicationIdFor("org.a.b", "/x"),
              orv::SingleInstance::applicationIdFor("org.a.b", "/x"));
    EXPECT_NE(orv::SingleInstance::applicationIdFor("org.a.b", "/x"),
              orv::SingleInstance::applicationIdFor("org.a.b", "/y"));
}
