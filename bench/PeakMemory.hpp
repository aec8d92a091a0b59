#pragma once
// The benchmarks' memory figures: the resident set of this process and its peak since a reset.

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

namespace orv::bench {

// A field of /proc/self/status in kB (VmRSS, VmHWM); -1 when absent.
inline long statusKb(const char* field) {
    std::ifstream in("/proc/self/status");
    std::string line;
    const std::size_t length = std::strlen(field);
    while (std::getline(in, line)) {
        if (line.compare(0, length, field) == 0 && line.size() > length && line[length] == ':') {
            return std::atol(line.c_str() + length + 1);
        }
    }
    return -1;
}

// Starts a new peak of the resident set (VmHWM) from its current size.
inline void resetPeakMemory() {
    std::ofstream("/proc/self/clear_refs") << "5";
}

// Runs `work`; answers how many MiB the peak of the resident set rose above the size before it.
template <typename Work>
double peakAddedMiB(Work&& work) {
    const long before = statusKb("VmRSS");
    resetPeakMemory();
    work();
    return static_cast<double>(statusKb("VmHWM") - before) / 1024.0;
}

}  // namespace orv::bench
