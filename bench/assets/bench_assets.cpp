// The asset server's throughput against the floor of reading the same files directly:
// one 1 MiB file, and 100 small files per iteration.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "Plugins/orvanta-plugin-wkwebview-engine/TVKAssetHandler.hpp"
#include "bench/Ratios.hpp"

namespace fs = std::filesystem;

namespace {

// Measures reads of a temporary site's files in two ways, through TVKAssetHandler and through
// plain system calls, and prints the ratio of their times. main builds the shared site first, then
// runs the registered benchmarks, which all read from that one folder. SummaryReporter collects
// the times by benchmark name during the run, and printRow afterwards looks up pairs of names to
// print the rates and hand each ratio to reportRatio.
constexpr std::size_t kLargeSize = 1 << 20;
constexpr int kSmallCount = 100;
constexpr std::size_t kSmallSize = 2048;

struct Site {
    Site() {
        // mkdtemp writes the generated name over the X's, so the pattern has to be a writable
        // array.
        char pattern[] = "/tmp/orv-bench-assets-XXXXXX";
        root = ::mkdtemp(pattern);
        www = root / "www";
        // Creates www and js in one call; it comes before the writes because ofstream does not
        // create missing folders.
        fs::create_directories(www / "js");
        write(www / "large.bin", kLargeSize);
        for (int i = 0; i < kSmallCount; ++i) {
            write(www / "js" / ("m" + std::to_string(i) + ".js"), kSmallSize);
        }
    }
    ~Site() {
        std::error_code ec;
        // The error_code overload reports a failure through ec, so failed cleanup does not throw
        // out of the destructor.
        fs::remove_all(root, ec);
    }
    static void write(const fs::path& file, std::size_t size) {
        std::ofstream out(file, std::ios::binary);
        std::string data(size, 'x');
        out.write(data.data(), static_cast<std::streamsize>(data.size()));
    }
    fs::path root;
    fs::path www;
};

Site& site() {
    // Built on the first call and destroyed at normal program exit, which removes the folder.
    static Site s;
    return s;
}

// The floor: open, size and read a file whole into memory.
orv::Bytes readDirectly(const fs::path& file) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat info {};
    ::fstat(fd, &info);
    orv::Bytes data(static_cast<std::size_t>(info.st_size));
    std::size_t done = 0;
    // read may return fewer bytes than asked for, so each pass continues at offset done; a return
    // of 0 ends the loop if the file stops early.
    while (done < data.size()) {
        const ssize_t n = ::read(fd, data.data() + done, data.size() - done);
        if (n <= 0) {
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    ::close(fd);
    return data;
}

// One request as the web view hands it over: its URL parsed once, as the backend does, then answered
// and its body read.
orv::Bytes serve(const TVKAssetHandler& handler, const std::string& url) {
    const orv::SchemeResponse response =
        handler.startURLSchemeTask(orv::SchemeRequest{*orv::Url::parse(url), "GET", {}});
    // A body that cannot be read becomes an empty one, which the callers' size checks reject
    // because no file of the site is empty.
    return response.readBody().value_or(orv::Bytes{});
}

void BM_LargeFile_Direct(benchmark::State& state) {
    const fs::path file = site().www / "large.bin";
    for (auto _ : state) {
        benchmark::DoNotOptimize(readDirectly(file));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kLargeSize));
}

void BM_LargeFile_Handler(benchmark::State& state) {
    const TVKAssetHandler handler(site().www, "tavik");
    for (auto _ : state) {
        auto body = serve(handler, "tavik://localhost/large.bin");
        // Without this check, a short error answer would count as a very fast read.
        if (body.size() != kLargeSize) {
            state.SkipWithError("wrong body");
        }
        benchmark::DoNotOptimize(body);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kLargeSize));
}

void BM_SmallFiles_Direct(benchmark::State& state) {
    // The paths are joined before the timed loop, so only opening and reading the files is
    // measured.
    std::vector<fs::path> files;
    for (int i = 0; i < kSmallCount; ++i) {
        files.push_back(site().www / "js" / ("m" + std::to_string(i) + ".js"));
    }
    for (auto _ : state) {
        for (const auto& file : files) {
            benchmark::DoNotOptimize(readDirectly(file));
        }
    }
    // An item is one file, not one iteration, so the reported item rate is files per second.
    state.SetItemsProcessed(state.iterations() * kSmallCount);
}

void BM_SmallFiles_Handler(benchmark::State& state) {
    const TVKAssetHandler handler(site().www, "tavik");
    std::vector<std::string> urls;
    for (int i = 0; i < kSmallCount; ++i) {
        urls.push_back("tavik://localhost/js/m" + std::to_string(i) + ".js");
    }
    for (auto _ : state) {
        for (const auto& url : urls) {
            auto body = serve(handler, url);
            if (body.size() != kSmallSize) {
                state.SkipWithError("wrong body");
            }
            benchmark::DoNotOptimize(body);
        }
    }
    state.SetItemsProcessed(state.iterations() * kSmallCount);
}

BENCHMARK(BM_LargeFile_Direct)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LargeFile_Handler)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SmallFiles_Direct)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SmallFiles_Handler)->Unit(benchmark::kMicrosecond);

// Keeps each benchmark's mean time per iteration for the summary.
class SummaryReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const auto& run : runs) {
            // Aggregate rows such as mean or median are left out; if a benchmark is repeated under
            // one name, the last repetition's time stays.
            if (run.run_type == Run::RT_Iteration && !run.error_occurred) {
                times[run.benchmark_name()] = run.GetAdjustedRealTime();
            }
        }
    }
    std::map<std::string, double> times;  // in the benchmark's time unit (microseconds)
};

void printRow(const SummaryReporter& reporter, const char* label, const char* key, const std::string& handler,
              const std::string& direct, double megabytes, double files) {
    const auto h = reporter.times.find(handler);
    const auto d = reporter.times.find(direct);
    // A benchmark filter can leave out either side; the row and its ratio are then skipped.
    if (h == reporter.times.end() || d == reporter.times.end()) {
        return;
    }
    // The stored times are microseconds, as set by Unit at registration; changing that unit means
    // changing this divisor. For example, 500 becomes 0.0005 s, so 1 MiB gives 2000 MiB/s and 100
    // files give 200000 files/s.
    const double hs = h->second / 1e6;
    const double ds = d->second / 1e6;
    // A positive megabytes selects the MiB/s row; callers pass 0 there to get files per second.
    if (megabytes > 0) {
        std::printf("%-22s handler %9.1f MiB/s   floor %9.1f MiB/s   handler/floor time %.2f\n", label,
                    megabytes / hs, megabytes / ds, h->second / d->second);
    } else {
        std::printf("%-22s handler %9.0f files/s floor %9.0f files/s handler/floor time %.2f\n", label,
                    files / hs, files / ds, h->second / d->second);
    }
    orv::bench::reportRatio(key, h->second / d->second);
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    SummaryReporter reporter;
    // Creates the files before any benchmark starts.
    site();
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\n");
    // The names must match the registered functions exactly, or the lookup finds nothing and no
    // row appears.
    printRow(reporter, "1 MiB file", "assets_large", "BM_LargeFile_Handler", "BM_LargeFile_Direct", 1.0, 0);
    printRow(reporter, "100 small files (2 KiB)", "assets_small", "BM_SmallFiles_Handler",
             "BM_SmallFiles_Direct", 0, kSmallCount);
    benchmark::Shutdown();
    return 0;
}
