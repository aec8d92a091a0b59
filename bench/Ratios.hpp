#pragma once
// The benchmarks' headline figures in a form that scripts/bench.sh reads: one line per figure,
// "ratio <key> <value>", printed beside the benchmark's own table. The key names the row of the
// summary table; the value is the benchmark's figure divided by its floor's (for speeds, the
// benchmark's speed divided by the floor's, so that above 1 is faster).

#include <cstdio>

namespace orv::bench {

inline void reportRatio(const char* key, double value) {
    std::printf("ratio %s %.4f\n", key, value);
    std::fflush(stdout);
}

}  // namespace orv::bench
