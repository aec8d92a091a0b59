#pragma once
// The benchmarks' clocks: CPU time (user + system) of this process, every thread, together with that
// of the child processes it has waited for, beside wall-clock time; and the median of several runs.
// A machine shared with other work disturbs CPU time far less than wall-clock time.

#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <vector>

namespace orv::bench {

struct Timing {
    double cpu = 0;
    double wall = 0;
};

inline double clockSeconds(clockid_t clock) {
    timespec ts{};
    ::clock_gettime(clock, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// CPU seconds of this process and of its children that have been waited for.
inline double cpuSeconds() {
    rusage children{};
    ::getrusage(RUSAGE_CHILDREN, &children);
    auto seconds = [](const timeval& tv) {
        return static_cast<double>(tv.tv_sec) + static_cast<double>(tv.tv_usec) * 1e-6;
    };
    return clockSeconds(CLOCK_PROCESS_CPUTIME_ID) + seconds(children.ru_utime) + seconds(children.ru_stime);
}

template <typename Work>
Timing timed(Work&& work) {
    const double cpu = cpuSeconds();
    const double wall = clockSeconds(CLOCK_MONOTONIC);
    work();
    return {cpuSeconds() - cpu, clockSeconds(CLOCK_MONOTONIC) - wall};
}

inline double median(std::vector<Timing> values, double Timing::*field) {
    std::sort(values.begin(), values.end(),
              [field](const Timing& a, const Timing& b) { return a.*field < b.*field; });
    return values[values.size() / 2].*field;
}

}  // namespace orv::bench
