#pragma once
// What describes the device the process runs on: hardware maker and model, the machine type the
// kernel reports, the operating system's name and version, and whether it is a virtual machine or
// a container. Tests replace the facts of the whole process with fixed values (setOverride).

#include <filesystem>
#include <optional>
#include <string>

namespace orv {

struct DeviceFacts {
    std::string manufacturer;  // DMI sys_vendor ("LENOVO", "QEMU"); "" when the firmware tells none
    std::string model;         // DMI product_name ("20XW004LGE"); "" when the firmware tells none
    std::string machine;       // the kernel's machine type, uname -m ("x86_64", "aarch64")
    std::string osName;        // os-release NAME ("Debian GNU/Linux"); "Linux" when not given
    std::string osVersion;     // os-release VERSION_ID, else BUILD_ID; "" when neither is given
    bool isVirtual = false;    // inside a virtual machine or a container

    bool operator==(const DeviceFacts&) const = default;

    // The facts of this process: the override when one is set, else those read from the system
    // (read once, then kept). Thread-safe.
    static DeviceFacts current();
    // Starts reading the system's facts on a background thread unless they are read or being read,
    // so that a later current() finds them ready instead of reading files on its caller's thread.
    static void prefetch();
    // Replaces the facts that current() answers; absent restores the system's. Thread-safe.
    static void setOverride(std::optional<DeviceFacts> facts);

    // Reads the facts below `root` ("/" for the running system; another folder laid out like one
    // for tests): etc/os-release (usr/lib/os-release as fallback), sys/class/dmi/id, the container
    // marks (.dockerenv, run/.containerenv, run/systemd/container, proc/1/cgroup), proc/cpuinfo and
    // sys/hypervisor/type. `machine` is the kernel's machine type (uname when absent).
    static DeviceFacts readFromSystem(const std::filesystem::path& root = "/",
                                      std::optional<std::string> machine = std::nullopt);
};

}  // namespace orv
