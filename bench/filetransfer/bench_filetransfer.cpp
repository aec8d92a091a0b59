// Downloading a 200 MiB file from a local HTTP server through the transfer plugin, beside two floors
// of the same download done by the curl command (`curl -s -o FILE URL`) in the same run:
//
//   curl -o           curl alone: its file is left in the page cache
//   curl -o + fsync   curl, then one fsync of its file: the same flush the plugin makes once a
//                     download is complete, before it answers the page
//
// The server runs in this process on 127.0.0.1 and makes the body on the fly, so both sides fetch the
// same bytes from the same server. The plugin's figure runs from the download action to its final
// result, with every progress event handed to the command delegate (which only counts them); curl's
// from the start of the process to its exit (and the end of the fsync). Each figure is the median of
// several runs, alternating.
//
// Two clocks: wall-clock time, and CPU time (user + system) of this process, every thread, the
// server's included, plus that of the curl process for the floors. A machine shared with other work
// disturbs CPU time far less; the time the disk takes to write the flushed file back shows only in
// wall-clock time.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <httplib.h>
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include "OrvantaLib/Classes/Public/ORVCommandDelegate.hpp"
#include "OrvantaLib/Classes/Public/ORVPlugin.hpp"
#include "Platform/Core/Bundle.hpp"
#include "Platform/Core/DataContainer.hpp"
#include "Platform/Core/Dispatch.hpp"
#include "bench/Ratios.hpp"
#include "bench/Timing.hpp"

extern char** environ;

namespace fs = std::filesystem;
using orv::Json;
using orv::bench::median;
using orv::bench::timed;
using orv::bench::Timing;

namespace {

constexpr std::size_t kMiB = 1024 * 1024;
constexpr std::size_t kFileSize = 200 * kMiB;
constexpr int kRuns = 5;

// Counts results; the waiting benchmark thread wakes on a final one.
class BenchDelegate : public ORVCommandDelegate {
  public:
    std::shared_ptr<ORVPlugin> filePlugin;

    std::optional<fs::path> pathForResource(const std::string&) override { return std::nullopt; }
    std::shared_ptr<ORVPlugin> getCommandInstance(const std::string& name) override {
        return name == "File" ? filePlugin : nullptr;
    }
    void sendPluginResult(const ORVPluginResult& result, const std::optional<std::string>&) override {
        std::lock_guard lock(mutex_);
        if (result.keepCallback()) {
            ++progress_;
            return;
        }
        lastStatus_ = result.status();
        ++finals_;
        changed_.notify_all();
    }
    void evalJs(const std::string&) override {}
    void evalJs(const std::string&, bool) override {}
    void runInBackground(orv::Task block) override { orv::BackgroundQueue::dispatch(std::move(block)); }
    std::string userAgent() override { return "bench"; }
    const ORVSettings& settings() override { return settings_; }
    ORVUrlTransformer urlTransformer() const override { return {}; }
    void setUrlTransformer(ORVUrlTransformer) override {}

    // Waits for the `count`th final result; answers its status.
    int waitForFinal(std::size_t count) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return finals_ >= count; });
        return lastStatus_;
    }
    std::size_t progressEvents() {
        std::lock_guard lock(mutex_);
        return progress_;
    }

  private:
    ORVSettings settings_ = Json{{"iosextrafilesystems", "library,documents,cache"}};
    std::mutex mutex_;
    std::condition_variable changed_;
    int lastStatus_ = 0;
    std::size_t finals_ = 0;
    std::size_t progress_ = 0;
};

std::shared_ptr<ORVPlugin> wired(const char* className, const std::shared_ptr<BenchDelegate>& delegate) {
    auto plugin = ORVPluginFactory::shared().create(className);
    if (!plugin) {
        std::fprintf(stderr, "bench_filetransfer: no class %s\n", className);
        std::exit(1);
    }
    plugin->setContext(ORVHostContext::ofProcess());  // the instances this program set up
    plugin->initWithWebViewEngine(nullptr);
    plugin->wire({}, delegate);
    plugin->pluginInitialize();
    return plugin;
}

void check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "bench_filetransfer: %s\n", what);
        std::exit(1);
    }
}

}  // namespace

int main() {
    orv::MainLoop::attachToCurrentThread();
    std::string pattern = (fs::temp_directory_path() / "orv-bench-transfer-XXXXXX").string();
    check(::mkdtemp(pattern.data()) != nullptr, "mkdtemp failed");
    const fs::path base = fs::canonical(pattern);
    orv::DataContainer::setCurrent(std::make_shared<orv::DataContainer>(base / "container"));
    fs::create_directories(base / "App.app");
    orv::Bundle::setMain(
        std::make_shared<orv::Bundle>(base / "App.app", Json{{"CFBundleIdentifier", "bench"}}));

    std::string block(64 * 1024, '\0');
    for (std::size_t i = 0; i < block.size(); ++i) {
        block[i] = static_cast<char>((i * 2654435761u) >> 13);
    }
    httplib::Server server;
    server.Get("/big.bin", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content_provider(kFileSize, "application/octet-stream",
                                 [&](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                     const std::size_t at = offset % block.size();
                                     return sink.write(block.data() + at,
                                                       std::min(length, block.size() - at));
                                 });
    });
    const int port = server.bind_to_any_port("127.0.0.1");
    std::thread serverThread([&] { server.listen_after_bind(); });
    while (!server.is_running()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/big.bin";

    auto delegate = std::make_shared<BenchDelegate>();
    delegate->filePlugin = wired("ORVFile", delegate);
    auto transfer = wired("ORVFileTransfer", delegate);

    const fs::path pluginFile = orv::DataContainer::current()->documents() / "big.bin";
    const fs::path curlFile = base / "curl.bin";
    std::size_t finals = 0;
    auto pluginDownload = [&] {
        const ORVInvokedUrlCommand command(
            Json::array({url, "orvfile://localhost/persistent/big.bin", false, "bench", nullptr}), "d",
            "FileTransfer", "download");
        transfer->invokeAction("download", command);
        check(delegate->waitForFinal(++finals) == ORVCommandStatus_OK, "plugin download failed");
    };
    auto curlDownload = [&] {
        std::vector<std::string> args = {"curl", "-s", "-o", curlFile.string(), url};
        std::vector<char*> argv;
        for (auto& a : args) {
            argv.push_back(a.data());
        }
        argv.push_back(nullptr);
        pid_t pid = 0;
        check(::posix_spawnp(&pid, "curl", nullptr, nullptr, argv.data(), environ) == 0, "cannot start curl");
        int status = 0;
        ::waitpid(pid, &status, 0);
        check(WIFEXITED(status) && WEXITSTATUS(status) == 0, "curl failed");
    };
    auto curlDownloadFlushed = [&] {
        curlDownload();
        const int fd = ::open(curlFile.c_str(), O_WRONLY | O_CLOEXEC);
        check(fd >= 0 && ::fsync(fd) == 0, "fsync failed");
        ::close(fd);
    };

    std::vector<Timing> plugin;
    std::vector<Timing> floor;
    std::vector<Timing> flushedFloor;
    for (int run = 0; run < kRuns; ++run) {
        fs::remove(pluginFile);
        fs::remove(curlFile);
        plugin.push_back(timed(pluginDownload));
        fs::remove(curlFile);
        floor.push_back(timed(curlDownload));
        fs::remove(curlFile);
        flushedFloor.push_back(timed(curlDownloadFlushed));
    }
    check(fs::file_size(pluginFile) == kFileSize && fs::file_size(curlFile) == kFileSize, "short download");
    const std::size_t events = delegate->progressEvents() / kRuns;

    const double mib = static_cast<double>(kFileSize) / kMiB;
    std::printf(
        "file transfer, 200 MiB download from 127.0.0.1 (median of %d runs; a ratio above 1 is faster"
        " than the floor)\n",
        kRuns);
    for (const auto& [name, field] :
         {std::pair{"CPU time", &Timing::cpu}, std::pair{"wall clock", &Timing::wall}}) {
        const double pluginRate = mib / median(plugin, field);
        const double floorRate = mib / median(floor, field);
        const double flushedRate = mib / median(flushedFloor, field);
        std::printf(
            "%-11s plugin %7.0f MiB/s   curl -o %7.0f MiB/s (ratio %.2fx)   curl -o + fsync %7.0f MiB/s"
            " (ratio %.2fx)\n",
            name, pluginRate, floorRate, pluginRate / floorRate, flushedRate, pluginRate / flushedRate);
    }
    std::printf("progress events per download: %zu\n", events);
    // Wall clock: the floor's curl process and the server run beside the plugin.
    orv::bench::reportRatio("download_speed", median(floor, &Timing::wall) / median(plugin, &Timing::wall));
    orv::bench::reportRatio("download_speed_flushed",
                            median(flushedFloor, &Timing::wall) / median(plugin, &Timing::wall));
    orv::bench::reportRatio("progress_per_second",
                            static_cast<double>(events) / median(plugin, &Timing::wall));

    transfer->dispose();
    transfer.reset();
    delegate->filePlugin.reset();
    server.stop();
    serverThread.join();
    fs::remove_all(base);
    return 0;
}
