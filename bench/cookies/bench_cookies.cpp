// The local origin's cookie store under a burst of document.cookie writes, against the floor of the
// same writes to a store that keeps nothing on disk (the in-memory work no store can avoid).
//
// Two bursts of 10,000 writes of cookies with an expiry (so each is kept in the file): one that
// rewrites the same 100 cookies, one of 10,000 different cookies (the jar is full after the first
// ones, so every further write makes room). A kept store shows two figures: the time the writers wait
// for, and the time until the file holds the whole burst (flush()). Each burst runs `--runs` times
// (default 3) and the medians are printed.

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Plugins/orvanta-plugin-wkwebview-engine/TVKCookieStore.hpp"

namespace fs = std::filesystem;

namespace {

constexpr int kWrites = 10000;

using Seconds = std::chrono::duration<double>;

struct Burst {
    const char* name;
    std::function<std::string(int)> assignment;
};

// A fresh folder for one store's file, removed afterwards.
struct Folder {
    Folder() {
        char pattern[] = "/tmp/orv-bench-cookies-XXXXXX";
        root = ::mkdtemp(pattern);
    }
    ~Folder() {
        std::error_code ec;
        fs::remove_all(root, ec);
    }
    fs::path root;
};

struct Timing {
    double writes = 0;   // seconds until the last assignment returned
    double flushed = 0;  // seconds until the file held them all
};

// `kWrites` assignments of `burst` on a store kept in `file` (none: in memory).
Timing writeBurst(const Burst& burst, std::optional<fs::path> file) {
    TVKCookieStore store(std::move(file));
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kWrites; ++i) {
        store.setCookie(burst.assignment(i), "/");
    }
    Timing timing;
    timing.writes = Seconds(std::chrono::steady_clock::now() - start).count();
    if (!store.flush()) {
        std::fprintf(stderr, "bench_cookies: the file could not be written\n");
        std::exit(1);
    }
    timing.flushed = Seconds(std::chrono::steady_clock::now() - start).count();
    return timing;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    int runs = 3;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc) {
            runs = std::max(1, std::atoi(argv[++i]));
        }
    }
    const Burst bursts[] = {
        {"100 cookies rewritten",
         [](int i) {
             return "k" + std::to_string(i % 100) + "=" + std::to_string(i) + "; max-age=3600; path=/";
         }},
        {"10,000 different cookies",
         [](int i) { return "k" + std::to_string(i) + "=" + std::to_string(i) + "; max-age=3600; path=/"; }},
    };
    std::printf("%d document.cookie writes, medians of %d runs\n", kWrites, runs);
    for (const Burst& burst : bursts) {
        std::vector<double> floor, writes, flushed;
        for (int run = 0; run < runs; ++run) {
            floor.push_back(writeBurst(burst, std::nullopt).writes);
            Folder folder;
            const Timing kept = writeBurst(burst, folder.root / "Cookies" / "local-origin.json");
            writes.push_back(kept.writes);
            flushed.push_back(kept.flushed);
        }
        const double floorMs = median(floor) * 1000;
        const double writesMs = median(writes) * 1000;
        const double flushedMs = median(flushed) * 1000;
        std::printf("%s:\n", burst.name);
        std::printf("  in memory (floor)      %10.1f ms\n", floorMs);
        std::printf("  kept in a file         %10.1f ms  (%.1fx the floor)\n", writesMs, writesMs / floorMs);
        std::printf("  ... and on disk        %10.1f ms  (%.1fx the floor)\n", flushedMs,
                    flushedMs / floorMs);
    }
    return 0;
}
