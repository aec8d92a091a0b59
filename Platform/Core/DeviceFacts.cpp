/*
 * Gathers the maker, model, system name and version, and whether the machine is virtual, from
 * small text files and uname(). readFromSystem() does the reading and caches nothing; current()
 * keeps its first result for the life of the process, and prefetch() fills the same slot from a
 * background queue. An override takes precedence over that slot without erasing it. One mutex
 * guards the override, the slot and the flag of prefetch().
 */
#include "Platform/Core/DeviceFacts.hpp"

#include "Platform/Core/Dispatch.hpp"

#include <sys/utsname.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string_view>
#include <system_error>

namespace orv {
namespace fs = std::filesystem;

namespace {

// Reads up to `limit` bytes and cuts the rest off without an error. It does not ask for the file
// size, because files in /proc usually report 0. The whole limit is allocated first, hence the
// small limits of the callers.
std::optional<std::string> readText(const fs::path& file, std::size_t limit = 1 << 20) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    std::string text(limit, '\0');
    in.read(text.data(), static_cast<std::streamsize>(limit));
    text.resize(static_cast<std::size_t>(in.gcount()));
    return text;
}

std::string trimmed(std::string_view text) {
    // The cast matters: a negative char passed to isspace() is undefined behaviour.
    const auto isSpace = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
    while (!text.empty() && isSpace(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && isSpace(text.back())) {
        text.remove_suffix(1);
    }
    return std::string(text);
}

std::string lowercase(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// A missing or unreadable field becomes the empty string, which matches no vendor in
// virtualFirmware().
std::string dmiValue(const fs::path& root, const char* name) {
    auto text = readText(root / "sys/class/dmi/id" / name, 4096);
    return text ? trimmed(*text) : std::string();
}

// One value of an os-release file: unquoted, or in single or double quotes (double quotes take
// backslash escapes).
std::string osReleaseValue(std::string_view raw) {
    std::string value = trimmed(raw);
    // The length test keeps a lone quote from being taken as both the opening and the closing one.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front()) {
        const char quote = value.front();
        std::string out;
        for (std::size_t i = 1; i + 1 < value.size(); ++i) {
            // In double quotes `a\"b` gives `a"b`. A backslash directly before the closing quote
            // has nothing to escape and is kept, so the loop never reads the closing quote as
            // content.
            if (quote == '"' && value[i] == '\\' && i + 2 < value.size()) {
                ++i;
            }
            out += value[i];
        }
        return out;
    }
    return value;
}

struct OsRelease {
    std::string name;
    std::string versionId;
    std::string buildId;
};

OsRelease readOsRelease(const fs::path& root) {
    auto text = readText(root / "etc/os-release", 64 * 1024);
    // The second file is read only if the first cannot be opened; an empty first file still
    // counts.
    if (!text) {
        text = readText(root / "usr/lib/os-release", 64 * 1024);
    }
    OsRelease release;
    if (!text) {
        return release;
    }
    std::istringstream lines(*text);
    std::string line;
    while (std::getline(lines, line)) {
        // The line is split at its first `=`, so a value may contain more of them. If a key occurs
        // twice, the last line wins.
        const auto equals = line.find('=');
        if (line.empty() || line.front() == '#' || equals == std::string::npos) {
            continue;
        }
        const std::string key = trimmed(std::string_view(line).substr(0, equals));
        const std::string value = osReleaseValue(std::string_view(line).substr(equals + 1));
        if (key == "NAME") {
            release.name = value;
        } else if (key == "VERSION_ID") {
            release.versionId = value;
        } else if (key == "BUILD_ID") {
            release.buildId = value;
        }
    }
    return release;
}

bool pathExists(const fs::path& path) {
    std::error_code ec;
    // symlink_status() does not follow links, so a dangling link counts as present; an error
    // counts as absent.
    return fs::exists(fs::symlink_status(path, ec));
}

bool insideContainer(const fs::path& root) {
    if (pathExists(root / ".dockerenv") || pathExists(root / "run/.containerenv")) {
        return true;
    }
    // systemd's own mark, written by container managers that follow its interface.
    if (auto manager = readText(root / "run/systemd/container", 256); manager && !trimmed(*manager).empty()) {
        return true;
    }
    // The marks are searched anywhere in the text: a line such as `0::/docker/abc` is enough.
    if (auto cgroups = readText(root / "proc/1/cgroup", 64 * 1024)) {
        static constexpr std::array<std::string_view, 5> kMarks = {"docker", "lxc", "kubepods", "containerd",
                                                                   "libpod"};
        for (auto mark : kMarks) {
            if (cgroups->find(mark) != std::string::npos) {
                return true;
            }
        }
    }
    return false;
}

bool virtualFirmware(const fs::path& root) {
    // Must be lowercase, as the fields are lowered before the search. They match as parts of a
    // field, so `QEMU Standard PC` is found by `qemu`.
    static constexpr std::array<std::string_view, 11> kVendors = {
        "qemu",     "kvm",   "vmware",    "virtualbox", "innotek gmbh",
        "xen",      "bochs", "parallels", "bhyve",      "google compute engine",
        "openstack"};
    // The order matters: the last test of this function uses index 0 for the maker and index 1 for
    // the product.
    const std::string fields[] = {
        lowercase(dmiValue(root, "sys_vendor")), lowercase(dmiValue(root, "product_name")),
        lowercase(dmiValue(root, "board_vendor")), lowercase(dmiValue(root, "bios_vendor"))};
    for (const auto& field : fields) {
        for (auto vendor : kVendors) {
            if (field.find(vendor) != std::string::npos) {
                return true;
            }
        }
    }
    // Hyper-V: a maker that also builds real machines, so its product name decides.
    return fields[0] == "microsoft corporation" && fields[1] == "virtual machine";
}

// Looks for the whole word `hypervisor` in lines beginning with `flags`, as x86 kernels write
// them. Where cpuinfo has no such line the answer is false. The larger limit allows for machines
// with many processors, each of which repeats its flags.
bool hypervisorFlag(const fs::path& root) {
    auto cpuinfo = readText(root / "proc/cpuinfo", 4 << 20);
    if (!cpuinfo) {
        return false;
    }
    std::istringstream lines(*cpuinfo);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.rfind("flags", 0) != 0) {
            continue;
        }
        const auto colon = line.find(':');
        std::istringstream words(colon == std::string::npos ? std::string() : line.substr(colon + 1));
        std::string word;
        while (words >> word) {
            if (word == "hypervisor") {
                return true;
            }
        }
    }
    return false;
}

bool xenHypervisor(const fs::path& root) {
    auto type = readText(root / "sys/hypervisor/type", 256);
    // Any text counts; the value is not compared.
    return type && !trimmed(*type).empty();
}

std::string unameMachine() {
    struct utsname names {};
    if (::uname(&names) != 0) {
        return {};
    }
    return names.machine;
}

std::mutex& factsMutex() {
    static std::mutex m;
    return m;
}
std::optional<DeviceFacts>& deviceFactsOverride() {
    static std::optional<DeviceFacts> slot;
    return slot;
}
std::optional<DeviceFacts>& systemSlot() {
    static std::optional<DeviceFacts> slot;
    return slot;
}
bool& prefetchStarted() {
    static bool started = false;
    return started;
}

}  // namespace

// The file names are joined as relative paths, since an absolute one would replace `root`.
// `machine`, when given, is used instead of uname(), which would describe the running system
// whatever `root` is.
DeviceFacts DeviceFacts::readFromSystem(const fs::path& root, std::optional<std::string> machine) {
    DeviceFacts facts;
    facts.manufacturer = dmiValue(root, "sys_vendor");
    facts.model = dmiValue(root, "product_name");
    facts.machine = machine ? *machine : unameMachine();
    const OsRelease release = readOsRelease(root);
    facts.osName = release.name.empty() ? "Linux" : release.name;
    // Without VERSION_ID the build takes its place: a system with just BUILD_ID=rolling gets the
    // version `rolling`. With neither it stays empty.
    facts.osVersion = !release.versionId.empty() ? release.versionId : release.buildId;
    // Evaluation stops at the first sign found, so cpuinfo is read only if neither a container nor
    // the firmware gave one.
    facts.isVirtual =
        insideContainer(root) || virtualFirmware(root) || hypervisorFlag(root) || xenHypervisor(root);
    return facts;
}

DeviceFacts DeviceFacts::current() {
    // Held during the reading too, so callers arriving together wait for one result instead of
    // each reading the system. The override is tested first and needs no reading.
    std::lock_guard lock(factsMutex());
    if (deviceFactsOverride()) {
        return *deviceFactsOverride();
    }
    if (!systemSlot()) {
        systemSlot() = readFromSystem();
    }
    return *systemSlot();
}

void DeviceFacts::prefetch() {
    {
        std::lock_guard lock(factsMutex());
        // Test and set happen under one lock, so at most one task is queued, however many threads
        // call. The flag is never reset.
        if (systemSlot() || prefetchStarted()) {
            return;
        }
        prefetchStarted() = true;
    }
    BackgroundQueue::dispatch([] {
        DeviceFacts facts = readFromSystem();  // read outside the lock: current() may answer an override
        std::lock_guard lock(factsMutex());
        // current() may have filled the slot during the reading; its result is kept, so later
        // callers see the same facts as earlier ones.
        if (!systemSlot()) {
            systemSlot() = std::move(facts);
        }
    });
}

// nullopt ends the override, and current() answers the system's facts again.
void DeviceFacts::setOverride(std::optional<DeviceFacts> facts) {
    std::lock_guard lock(factsMutex());
    deviceFactsOverride() = std::move(facts);
}

}  // namespace orv
