// Reading and writing a 64 MiB file through the file plugin, beside the floor of the same reads and
// writes done directly with pread/pwrite.
//
//   read:  one readAsArrayBuffer of the whole file, until the command delegate has made its callback
//          script (the bytes kept under a single-use URL of the local origin, as for a page of that
//          origin in the WebKit engine)
//   write: 64 writes of 1 MiB at increasing offsets, each waited for before the next; beside two
//          floors: pwrite alone, and pwrite with the flushes the plugin makes (one fsync at the end of
//          each write call, as each call is one write of the page)
//
//   bench_file            the figures above
//   bench_file --growth   one readAsArrayBuffer of 1 / 64 / 512 MiB: CPU time, throughput and the peak
//                         memory the answer added to the process
//
// Each figure is the median of several runs; the file stays in the page cache throughout, so both
// sides measure the same memory-to-memory work. Times are CPU time of the whole process (every
// thread), which a machine shared with other work disturbs far less than wall-clock time; the
// wall-clock figures are printed too.

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <functional>
#include <mutex>
#include <random>
#include <string_view>
#include <vector>

#include "OrvantaLib/Classes/Public/ORVByteResultURLs.hpp"
#include "OrvantaLib/Classes/Public/ORVCommandDelegate.hpp"
#include "OrvantaLib/Classes/Public/ORVCommandDelegateImpl.hpp"
#include "OrvantaLib/Classes/Public/ORVPlugin.hpp"
#include "Platform/Core/Bundle.hpp"
#include "Platform/Core/DataContainer.hpp"
#include "Platform/Core/Dispatch.hpp"
#include "Platform/Core/Encoding.hpp"
#include "bench/PeakMemory.hpp"
#include "bench/Ratios.hpp"
#include "bench/Timing.hpp"

namespace fs = std::filesystem;
using orv::Json;
using orv::bench::median;
using orv::bench::timed;
using orv::bench::Timing;

namespace {

constexpr std::size_t kMiB = 1024 * 1024;
constexpr std::size_t kFileSize = 64 * kMiB;
constexpr std::size_t kChunk = kMiB;
constexpr int kRuns = 7;

// Hands results to the waiting benchmark thread; background work goes to the real pool.
class BenchDelegate : public ORVCommandDelegate {
  public:
    std::optional<fs::path> pathForResource(const std::string&) override { return std::nullopt; }
    std::shared_ptr<ORVPlugin> getCommandInstance(const std::string&) override { return nullptr; }
    // Makes the callback script the host's delegate makes; keeps the status and the number of bytes
    // of an array-buffer result (the bytes are taken from their URL, as the page would, after the
    // measured work).
    void sendPluginResult(const ORVPluginResult& result,
                          const std::optional<std::string>& callbackId) override {
        const std::string script =
            ORVCommandDelegateImpl::callbackScript(result, callbackId.value_or("r"), urls_.get());
        std::size_t size = 0;
        if (auto bytes = result.arrayBufferBytes()) {
            size = bytes->size();
        }
        lastScriptSize_ = script.size();
        std::lock_guard lock(mutex_);
        lastStatus_ = result.status();
        lastSize_ = size;
        ++count_;
        changed_.notify_all();
    }
    void evalJs(const std::string&) override {}
    void evalJs(const std::string&, bool) override {}
    void runInBackground(orv::Task block) override { orv::BackgroundQueue::dispatch(std::move(block)); }
    std::string userAgent() override { return "bench"; }
    const ORVSettings& settings() override { return settings_; }
    ORVUrlTransformer urlTransformer() const override { return {}; }
    void setUrlTransformer(ORVUrlTransformer) override {}

    // Waits for the `count`th result; answers its status and message size.
    std::pair<int, std::size_t> waitForCount(std::size_t count) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return count_ >= count; });
        return {lastStatus_, lastSize_};
    }
    std::size_t count() {
        std::lock_guard lock(mutex_);
        return count_;
    }
    std::size_t lastScriptSize() {
        std::lock_guard lock(mutex_);
        return lastScriptSize_;
    }
    // What the page would fetch: drops every kept result.
    void fetchAll() { urls_->clear(); }
    ORVByteResultURLs& urls() { return *urls_; }

  private:
    ORVSettings settings_ = Json::object();
    std::mutex mutex_;
    std::condition_variable changed_;
    int lastStatus_ = 0;
    std::size_t lastSize_ = 0;
    std::size_t count_ = 0;
    std::size_t lastScriptSize_ = 0;
    std::shared_ptr<ORVByteResultURLs> urls_ = std::make_shared<ORVByteResultURLs>("tavik://localhost");
};

double mibPerSecond(double secs) {
    return static_cast<double>(kFileSize) / kMiB / secs;
}

void check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "bench_file: %s\n", what);
        std::exit(1);
    }
}

}  // namespace

// One whole-file read of each size through the plugin, until its answer is handed to the delegate.
void growth(ORVPlugin& plugin, BenchDelegate& delegate, const fs::path& file) {
    std::printf("file plugin, readAsArrayBuffer of a whole file (page cache warm)\n");
    std::printf("%8s %10s %10s %14s %16s\n", "MiB", "CPU ms", "MiB/s", "script MB", "peak added MiB");
    const ORVInvokedUrlCommand read(Json::array({"orvfile://localhost/persistent/big.bin", 0, -1}), "r",
                                    "File", "readAsArrayBuffer");
    const orv::Bytes chunk(kMiB, 0x5a);
    for (const std::size_t mib : {1, 64, 512}) {
        {
            const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            for (std::size_t i = 0; i < mib; ++i) {
                check(::write(fd, chunk.data(), kMiB) == static_cast<ssize_t>(kMiB), "write");
            }
            ::close(fd);
        }
        orv::BackgroundQueue::waitUntilIdle();
        Timing timing;
        std::size_t size = 0;
        const double peak = orv::bench::peakAddedMiB([&] {
            timing = timed([&] {
                const std::size_t before = delegate.count();
                plugin.invokeAction("readAsArrayBuffer", read);
                const auto answer = delegate.waitForCount(before + 1);
                check(answer.first == ORVCommandStatus_OK, "read failed");
                size = answer.second;
            });
            orv::BackgroundQueue::waitUntilIdle();
            delegate.fetchAll();
        });
        std::printf("%8zu %10.1f %10.0f %14.1f %16.1f\n", mib, timing.cpu * 1e3,
                    static_cast<double>(mib) / timing.cpu,
                    static_cast<double>(delegate.lastScriptSize()) / 1e6, peak);
        (void)size;
    }
}

int main(int argc, char** argv) {
    const bool growthOnly = argc > 1 && std::string_view(argv[1]) == "--growth";
    orv::MainLoop::attachToCurrentThread();
    std::string pattern = (fs::temp_directory_path() / "orv-bench-file-XXXXXX").string();
    check(::mkdtemp(pattern.data()) != nullptr, "mkdtemp failed");
    const fs::path base = fs::canonical(pattern);
    orv::DataContainer::setCurrent(std::make_shared<orv::DataContainer>(base / "container"));
    fs::create_directories(base / "App.app");
    orv::Bundle::setMain(
        std::make_shared<orv::Bundle>(base / "App.app", Json{{"CFBundleIdentifier", "bench"}}));

    auto delegate = std::make_shared<BenchDelegate>();
    auto plugin = ORVPluginFactory::shared().create("ORVFile");
    check(plugin != nullptr, "no ORVFile class");
    plugin->setContext(ORVHostContext::ofProcess());  // the instances this program set up
    plugin->initWithWebViewEngine(nullptr);
    plugin->wire({}, delegate);
    plugin->pluginInitialize();

    const fs::path file = orv::DataContainer::current()->documents() / "big.bin";
    if (growthOnly) {
        growth(*plugin, *delegate, file);
        plugin->dispose();
        plugin.reset();
        orv::BackgroundQueue::waitUntilIdle();
        fs::remove_all(base);
        return 0;
    }
    const std::string url = "orvfile://localhost/persistent/big.bin";
    std::vector<orv::Bytes> chunks(kFileSize / kChunk, orv::Bytes(kChunk));
    std::mt19937 random(42);
    for (auto& chunk : chunks) {
        for (auto& b : chunk) {
            b = static_cast<std::uint8_t>(random());
        }
    }
    // The commands are built beforehand: the bridge's decoding of the page's Base64 is not counted.
    std::vector<ORVInvokedUrlCommand> writes;
    for (std::size_t i = 0; i < chunks.size(); ++i) {
        writes.emplace_back(Json::array({url, orv::bytesValue(chunks[i]), i * kChunk}), "w", "File", "write");
    }
    const ORVInvokedUrlCommand read(Json::array({url, 0, -1}), "r", "File", "readAsArrayBuffer");

    // Floors: the same chunks with pwrite, the whole file with pread into one buffer.
    auto floorWrite = [&] {
        const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        for (std::size_t i = 0; i < chunks.size(); ++i) {
            check(::pwrite(fd, chunks[i].data(), kChunk, static_cast<off_t>(i * kChunk)) == kChunk, "pwrite");
        }
        ::close(fd);
    };
    auto floorWriteFlushed = [&] {
        const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        for (std::size_t i = 0; i < chunks.size(); ++i) {
            check(::pwrite(fd, chunks[i].data(), kChunk, static_cast<off_t>(i * kChunk)) == kChunk, "pwrite");
            check(::fsync(fd) == 0, "fsync");
        }
        ::close(fd);
    };
    // Into fresh memory each time (what the plugin does for every answer, and any reader of a whole
    // file into a new buffer), and into a buffer whose pages are already mapped (the copy alone).
    orv::Bytes warmBuffer(kFileSize);
    auto readInto = [&](std::uint8_t* buffer) {
        const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
        std::size_t got = 0;
        while (got < kFileSize) {
            const ssize_t n = ::pread(fd, buffer + got, kFileSize - got, static_cast<off_t>(got));
            check(n > 0, "pread");
            got += static_cast<std::size_t>(n);
        }
        ::close(fd);
    };
    auto floorRead = [&] {
        orv::Bytes fresh(kFileSize);
        readInto(fresh.data());
    };
    auto copyRead = [&] { readInto(warmBuffer.data()); };
    auto pluginWrite = [&] {
        fs::remove(file);
        for (const auto& command : writes) {
            const std::size_t before = delegate->count();
            plugin->invokeAction("write", command);
            check(delegate->waitForCount(before + 1).first == ORVCommandStatus_OK, "write failed");
        }
    };
    std::size_t encodedLength = 0;
    auto pluginRead = [&] {
        const std::size_t before = delegate->count();
        plugin->invokeAction("readAsArrayBuffer", read);
        const auto [status, size] = delegate->waitForCount(before + 1);
        check(status == ORVCommandStatus_OK, "read failed");
        encodedLength = size;
        delegate->fetchAll();
    };

    // What the write action does on the calling thread before the file work: a copy of the page's
    // bytes out of the command, which the bridge owns, for the file queue. Its cost lies between two
    // bounds: each copy into the memory the one before it left (warm), and every copy into new
    // memory, whose pages are touched for the first time.
    auto copyOutWarm = [&] {
        for (const auto& command : writes) {
            const auto bytes = std::make_shared<const orv::Bytes>(command.argumentAtIndex(1)->get_binary());
            check(bytes->back() == command.argumentAtIndex(1)->get_binary().back(), "copy");
        }
    };
    auto copyOutNew = [&] {
        std::vector<std::shared_ptr<const orv::Bytes>> copies;
        for (const auto& command : writes) {
            copies.push_back(std::make_shared<const orv::Bytes>(command.argumentAtIndex(1)->get_binary()));
        }
        check(copies.back()->back() == chunks.back().back(), "copy");
    };
    std::vector<Timing> fw, fws, fr, cr, pw, pr, cw, cn, b64, json;
    for (int run = 0; run < kRuns; ++run) {
        fw.push_back(timed(floorWrite));
        fws.push_back(timed(floorWriteFlushed));
        fr.push_back(timed(floorRead));
        cr.push_back(timed(copyRead));
        pw.push_back(timed(pluginWrite));
        cw.push_back(timed(copyOutWarm));
        cn.push_back(timed(copyOutNew));
        pr.push_back(timed(pluginRead));
        // Parts of the read answer: the callback script with the bytes under a single-use URL, and
        // (not in the figure) the script with the bytes as Base64, as a page of another origin or the
        // legacy engine gets them.
        b64.push_back(timed([&] {
            const auto result = ORVPluginResult::resultWithStatusMessageAsArrayBuffer(ORVCommandStatus_OK,
                                                                                      orv::Bytes(warmBuffer));
            check(ORVCommandDelegateImpl::callbackScript(result, "r", &delegate->urls()).size() < 200, "url");
            delegate->fetchAll();
        }));
        json.push_back(timed([&] {
            const auto result = ORVPluginResult::resultWithStatusMessageAsArrayBuffer(ORVCommandStatus_OK,
                                                                                      orv::Bytes(warmBuffer));
            check(ORVCommandDelegateImpl::callbackScript(result, "r", nullptr).size() > kFileSize, "json");
        }));
    }
    check(encodedLength == kFileSize, "short read");
    check(fs::file_size(file) == kFileSize, "short write");

    const auto cpu = &Timing::cpu;
    const auto wall = &Timing::wall;
    std::printf("file plugin, 64 MiB file (median of %d runs, page cache warm; CPU time of all threads)\n",
                kRuns);
    std::printf("%-40s %7.0f MiB/s   floor pread  %7.0f MiB/s   ratio %.2fx   (wall: %.0f vs %.0f MiB/s)\n",
                "read  readAsArrayBuffer, whole file", mibPerSecond(median(pr, cpu)),
                mibPerSecond(median(fr, cpu)), median(pr, cpu) / median(fr, cpu),
                mibPerSecond(median(pr, wall)), mibPerSecond(median(fr, wall)));
    std::printf("%-40s %7.0f MiB/s   floor pwrite %7.0f MiB/s   ratio %.2fx   (wall: %.0f vs %.0f MiB/s)\n",
                "write 64 x 1 MiB at increasing offsets", mibPerSecond(median(pw, cpu)),
                mibPerSecond(median(fw, cpu)), median(pw, cpu) / median(fw, cpu),
                mibPerSecond(median(pw, wall)), mibPerSecond(median(fw, wall)));
    std::printf(
        "%-40s %7.0f MiB/s   floor pwrite + fsync per write %7.0f MiB/s   ratio %.2fx   (wall: %.0f vs"
        " %.0f MiB/s, ratio %.2fx)\n",
        "write, beside the same flushes", mibPerSecond(median(pw, cpu)), mibPerSecond(median(fws, cpu)),
        median(pw, cpu) / median(fws, cpu), mibPerSecond(median(pw, wall)), mibPerSecond(median(fws, wall)),
        median(pw, wall) / median(fws, wall));
    std::printf(
        "write, where the time goes (CPU ms): the plugin %.1f, of which the copy of the bytes out of the"
        " commands takes between %.1f (into warm memory) and %.1f (into new memory); the floor with the"
        " same flushes %.1f\n",
        median(pw, cpu) * 1e3, median(cw, cpu) * 1e3, median(cn, cpu) * 1e3, median(fws, cpu) * 1e3);
    std::printf(
        "read, where the time goes (CPU ms): file read into new memory %.1f (the copy alone %.1f,"
        " the rest is the first touch of new pages) + the rest (plugin, result, callback script with a"
        " single-use URL) %.1f = %.1f\n",
        median(fr, cpu) * 1e3, median(cr, cpu) * 1e3, (median(pr, cpu) - median(fr, cpu)) * 1e3,
        median(pr, cpu) * 1e3);
    std::printf(
        "for comparison: a copy of the bytes into a result + its callback script with a single-use URL"
        " %.1f CPU ms; with Base64 instead (another origin, the legacy engine) %.1f CPU ms\n",
        median(b64, cpu) * 1e3, median(json, cpu) * 1e3);
    orv::bench::reportRatio("file_write", median(pw, cpu) / median(fw, cpu));
    orv::bench::reportRatio("file_write_flushed", median(pw, cpu) / median(fws, cpu));

    plugin->dispose();
    plugin.reset();
    orv::BackgroundQueue::waitUntilIdle();
    fs::remove_all(base);
    return 0;
}
