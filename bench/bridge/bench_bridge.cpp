// The bridge's throughput against the floor of doing only the JSON work it cannot avoid.
//
// A batch of 1,000 commands to an echo plugin goes the whole native path on a headless host:
// the bridge's entry, the queue's parse, dispatch to the action, the plugin result, the callback
// script and its hand-over to the engine's evaluateJavaScript. The floor parses the same batch text with
// nlohmann and serialises the same 1,000 results, with no bridge around it. The bridge parses with its own
// parse of outside text (simdjson building the same values), so a second floor does the floor's work
// with that parse: the bridge's cost beyond its JSON work. The steps in between are measured on their
// own to show where the rest of the time goes.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "OrvantaLib/Classes/Public/ORVBridge.hpp"
#include "OrvantaLib/Classes/Public/ORVCommandDelegateImpl.hpp"
#include "OrvantaLib/Classes/Public/ORVCommandQueue.hpp"
#include "OrvantaLib/Classes/Public/ORVInvokedUrlCommand.hpp"
#include "OrvantaLib/Classes/Public/ORVPlugin.hpp"
#include "OrvantaLib/Classes/Public/ORVPluginResult.hpp"
#include "OrvantaLib/Classes/Public/ORVViewController.hpp"
#include "Platform/Core/Bundle.hpp"
#include "Platform/Core/DataContainer.hpp"
#include "Platform/Core/Dispatch.hpp"
#include "Platform/Core/Log.hpp"
#include "Platform/Core/PropertyList.hpp"
#include "Platform/Core/RunLoop.hpp"
#include "Platform/Core/UserDefaults.hpp"
#include "Platform/Headless/HeadlessBackend.hpp"
#include "bench/Ratios.hpp"
#include "tests/support/TestEngine.hpp"

using orv::Json;

namespace {

constexpr int kBatchSize = 1000;

// Answers its first argument.
class BenchEchoPlugin : public ORVPlugin {
    ORV_PLUGIN_CLASS(BenchEchoPlugin)
  public:
    BenchEchoPlugin() { ORV_ACTION(echo); }
    void echo(const ORVInvokedUrlCommand& command) {
        sendPluginResult(ORVPluginResult(ORVCommandStatus_OK, command.argumentAtIndex(0, Json(nullptr))),
                         command.callbackId());
    }
};

// A call as the page's plugins make them: a callback id, and a small record as the argument.
Json commandArray(int i) {
    return Json::array({"BenchEcho" + std::to_string(100000 + i), "Echo", "echo",
                        Json::array({{{"id", i},
                                      {"name", "item " + std::to_string(i)},
                                      {"done", i % 2 == 0},
                                      {"tags", Json::array({"a", "b"})}}})});
}

const std::string& batchText() {
    static const std::string text = [] {
        Json batch = Json::array();
        for (int i = 0; i < kBatchSize; ++i) {
            batch.push_back(commandArray(i));
        }
        return batch.dump();
    }();
    return text;
}

// The same commands as the message channel carries the calls of one turn of the page: each command
// as its own JSON text.
const Json& channelBatch() {
    static const Json message = [] {
        Json texts = Json::array();
        for (int i = 0; i < kBatchSize; ++i) {
            texts.push_back(commandArray(i).dump());
        }
        return Json{{"orvantaBatch", std::move(texts)}};
    }();
    return message;
}

// A host on the headless platform with the test engine, its bundle in a temporary folder.
struct Host {
    Host() {
        orv::MainLoop::attachToCurrentThread();
        orv::setLogSink([](std::string_view) {});
        std::string pattern = (std::filesystem::temp_directory_path() / "orv-bench-bridge-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            std::perror("mkdtemp");
            std::exit(1);
        }
        root = pattern;
        const auto app = root / "App";
        write(app / "Info.plist", *orv::writePropertyList({{"CFBundleIdentifier", "org.example.bench"},
                                                           {"CFBundleVersion", "1"},
                                                           {"CFBundleExecutable", "App"}}));
        write(app / "config.xml", R"(<?xml version="1.0"?>
<widget>
<preference name="OrvantaWebViewEngine" value="TestEngine"/>
<preference name="OrvantaDefaultWebViewEngine" value="TestEngine"/>
<feature name="Echo"><param name="ios-package" value="BenchEchoPlugin"/></feature>
</widget>
)");
        write(app / "www" / "index.html", "<html></html>");
        orv::UiBackend::setCurrent(std::make_shared<orv::HeadlessBackend>());
        auto container = std::make_shared<orv::DataContainer>(root / "data");
        orv::DataContainer::setCurrent(container);
        orv::UserDefaults::setStandard(
            std::make_shared<orv::UserDefaults>(container->preferences() / "org.example.bench.plist"));
        orv::Bundle::setMain(orv::Bundle::load(app).value());
        host = ORVViewController::create();
        host->view();
        host->getCommandInstance("Echo");
        web = std::dynamic_pointer_cast<orv::test::TestEngine>(host->webViewEngine())->headless();
        orv::MainLoop::runUntilIdle();
        web->evaluations.clear();
    }
    ~Host() {
        std::error_code ec;
        std::filesystem::remove_all(root, ec);
    }
    static void write(const std::filesystem::path& file, const std::string& text) {
        std::filesystem::create_directories(file.parent_path());
        std::ofstream(file, std::ios::binary) << text;
    }

    std::filesystem::path root;
    std::shared_ptr<ORVViewController> host;
    std::shared_ptr<orv::HeadlessWebView> web;
};

Host& host() {
    static Host h;
    return h;
}

// The answer to the batch's last command; answers deferred to the same turn go together, so it ends
// the last evaluation: orvanta.nativeCallbacks([..., answer]).
const std::string kLastAnswer =
    R"(["BenchEcho100999",1,{"id":999,"name":"item 999","done":false,"tags":["a","b"]},0])";

bool lastCallbackHandedOver(const orv::HeadlessWebView& web) {
    return !web.evaluations.empty() && web.evaluations.back().ends_with(kLastAnswer + "])");
}

std::size_t callbacksHandedOver(const orv::HeadlessWebView& web) {
    std::size_t count = 0;
    for (const std::string& script : web.evaluations) {
        for (auto at = script.find("[\"BenchEcho"); at != std::string::npos;
             at = script.find("[\"BenchEcho", at + 1)) {
            ++count;
        }
    }
    return count;
}

// Sends the batch to the bridge with `send` once per iteration and waits for its 1,000 answers.
template <typename Send>
void runBridgeBatches(benchmark::State& state, const Send& send) {
    Host& h = host();
    for (auto _ : state) {
        send(*h.host->bridge());
        if (!orv::MainLoop::runUntil([&] { return lastCallbackHandedOver(*h.web); },
                                     std::chrono::seconds(20))) {
            state.SkipWithError("the callbacks did not all arrive");
            break;
        }
        state.PauseTiming();
        if (callbacksHandedOver(*h.web) != kBatchSize) {
            state.SkipWithError("callbacks were lost or added");
        }
        orv::MainLoop::runUntilIdle();  // the engine's completions
        h.web->evaluations.clear();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kBatchSize);
}

// The whole path: from the batch text to 1,000 callback scripts handed to the engine.
void BM_Bridge(benchmark::State& state) {
    const std::string& text = batchText();
    runBridgeBatches(state, [&](ORVBridge& bridge) { bridge.receive(ORVPageMessage::batchText(text)); });
}

// The same through the message channel's entry: each command text read on the main thread, and the
// answers of the message handed over in one evaluation.
void BM_BridgeChannel(benchmark::State& state) {
    const Json& message = channelBatch();
    runBridgeBatches(state, [&](ORVBridge& bridge) { bridge.receive(ORVPageMessage::value(message)); });
}

// The floor: parse the batch with the JSON library, serialise each result's message.
void BM_Floor(benchmark::State& state) {
    const std::string& text = batchText();
    for (auto _ : state) {
        const Json batch = Json::parse(text);
        std::size_t bytes = 0;
        for (const Json& command : batch) {
            bytes += command[3][0].dump().size();
        }
        benchmark::DoNotOptimize(bytes);
    }
    state.SetItemsProcessed(state.iterations() * kBatchSize);
}

// The same with the bridge's parse of outside text.
void BM_FloorWithBridgeParse(benchmark::State& state) {
    const std::string& text = batchText();
    for (auto _ : state) {
        const Json batch = *orv::parseJsonText(text);
        std::size_t bytes = 0;
        for (const Json& command : batch) {
            bytes += command[3][0].dump().size();
        }
        benchmark::DoNotOptimize(bytes);
    }
    state.SetItemsProcessed(state.iterations() * kBatchSize);
}

// The parts, each over 1,000 commands.

void BM_Part_Parse(benchmark::State& state) {
    const std::string& text = batchText();
    for (auto _ : state) {
        benchmark::DoNotOptimize(orv::parseJsonText(text));
    }
    state.SetItemsProcessed(state.iterations() * kBatchSize);
}

// As the queue does it: the command takes the values of its parsed array.
void BM_Part_CommandFromJson(benchmark::State& state) {
    const Json parsed = Json::parse(batchText());
    for (auto _ : state) {
        state.PauseTiming();
        Json batch = parsed;
        state.ResumeTiming();
        for (Json& command : batch) {
            benchmark::DoNotOptimize(ORVInvokedUrlCommand::commandFromJson(std::move(command)));
        }
        state.PauseTiming();
        batch = nullptr;
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kBatchSize);
}

// Command construction, lookup and invocation of the action, without the result's way to the page.
void BM_Part_Execute(benchmark::State& state) {
    Host& h = host();
    const Json batch = Json::parse(batchText());
    std::vector<ORVInvokedUrlCommand> commands;
    for (const Json& command : batch) {
        auto c = *ORVInvokedUrlCommand::commandFromJson(command);
        commands.emplace_back(c.arguments(), "INVALID", c.className(), c.methodName());
    }
    for (auto _ : state) {
        for (const auto& command : commands) {
            h.host->commandQueue()->execute(command);
        }
    }
    state.SetItemsProcessed(state.iterations() * kBatchSize);
}

void BM_Part_ArgumentsAsJSON(benchmark::State& state) {
    const Json batch = Json::parse(batchText());
    std::vector<ORVPluginResult> results;
    for (const Json& command : batch) {
        results.emplace_back(ORVCommandStatus_OK, command[3][0]);
    }
    for (auto _ : state) {
        for (const auto& result : results) {
            benchmark::DoNotOptimize(result.argumentsAsJSON());
        }
    }
    state.SetItemsProcessed(state.iterations() * kBatchSize);
}

void BM_Part_IsValidCallbackId(benchmark::State& state) {
    Host& h = host();
    std::vector<std::optional<std::string>> ids;
    for (int i = 0; i < kBatchSize; ++i) {
        ids.emplace_back("BenchEcho" + std::to_string(100000 + i));
    }
    for (auto _ : state) {
        for (const auto& id : ids) {
            benchmark::DoNotOptimize(h.host->commandDelegate()->isValidCallbackId(id));
        }
    }
    state.SetItemsProcessed(state.iterations() * kBatchSize);
}

// sendPluginResult outside a pass: the script is built and handed to the engine at once.
void BM_Part_SendPluginResult(benchmark::State& state) {
    Host& h = host();
    const Json batch = Json::parse(batchText());
    std::vector<std::pair<ORVPluginResult, std::string>> results;
    for (const Json& command : batch) {
        results.emplace_back(ORVPluginResult(ORVCommandStatus_OK, command[3][0]),
                             command[0].get<std::string>());
    }
    for (auto _ : state) {
        for (const auto& [result, id] : results) {
            h.host->commandDelegate()->sendPluginResult(result, id);
        }
        state.PauseTiming();
        orv::MainLoop::runUntilIdle();
        h.web->evaluations.clear();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kBatchSize);
}

// The two compared are each taken five times and their medians compared: a shared machine slows
// single runs by a third now and then.
BENCHMARK(BM_Bridge)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime()
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_Floor)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime()
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_FloorWithBridgeParse)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime()
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK(BM_BridgeChannel)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
BENCHMARK(BM_Part_Parse)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Part_CommandFromJson)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Part_Execute)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Part_ArgumentsAsJSON)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Part_IsValidCallbackId)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Part_SendPluginResult)->Unit(benchmark::kMillisecond)->UseRealTime();

// Keeps each benchmark's mean times per iteration for the summary.
class SummaryReporter : public benchmark::ConsoleReporter {
  public:
    struct Times {
        double real = 0;  // milliseconds per 1,000 commands
        double cpu = 0;   // the same in CPU time: the whole process for the bridge and the floor
    };
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const auto& run : runs) {
            const bool kept = run.run_type == Run::RT_Iteration ||
                              (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median");
            if (kept && !run.error_occurred) {
                std::string name = run.benchmark_name();
                times[name.substr(0, name.find('/'))] = {run.GetAdjustedRealTime(), run.GetAdjustedCPUTime()};
            }
        }
    }
    std::map<std::string, Times> times;
};

}  // namespace

ORV_REGISTER_PLUGIN(BenchEchoPlugin)

// Figures in CPU time (the bridge's includes its background parse); wall-clock time as well, which
// a busy machine inflates.
int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    SummaryReporter reporter;
    host();
    batchText();
    channelBatch();
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const auto bridge = reporter.times.find("BM_Bridge");
    const auto floor = reporter.times.find("BM_Floor");
    if (bridge != reporter.times.end() && floor != reporter.times.end()) {
        const double perSecond = 1000.0 * kBatchSize;
        const auto& b = bridge->second;
        const auto& f = floor->second;
        std::printf(
            "\nbatch of %d commands   bridge %9.0f commands/s   floor %9.0f commands/s   "
            "bridge/floor CPU time %.2f   (wall clock: %.0f vs %.0f commands/s, %.2f)\n",
            kBatchSize, perSecond / b.cpu, perSecond / f.cpu, b.cpu / f.cpu, perSecond / b.real,
            perSecond / f.real, b.real / f.real);
        orv::bench::reportRatio("bridge_batch", b.cpu / f.cpu);
        const auto floorWithBridgeParse = reporter.times.find("BM_FloorWithBridgeParse");
        if (floorWithBridgeParse != reporter.times.end()) {
            const auto& q = floorWithBridgeParse->second;
            std::printf(
                "  the floor's work with the bridge's parse %9.0f commands/s   bridge/that CPU time %.2f\n",
                perSecond / q.cpu, b.cpu / q.cpu);
        }
        const auto channel = reporter.times.find("BM_BridgeChannel");
        if (channel != reporter.times.end()) {
            const auto& c = channel->second;
            std::printf(
                "  as one message of the channel, a text per command %9.0f commands/s   channel/floor CPU "
                "time %.2f\n",
                perSecond / c.cpu, c.cpu / f.cpu);
        }
        for (const auto& [name, t] : reporter.times) {
            if (name.starts_with("BM_Part_")) {
                std::printf("  %-22s %7.3f ms CPU per 1,000 commands (%3.0f%% of the bridge's CPU time)\n",
                            name.substr(8).c_str(), t.cpu, 100.0 * t.cpu / b.cpu);
            }
        }
    }
    benchmark::Shutdown();
    return 0;
}
