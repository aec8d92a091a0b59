// The bridge in a real WebKitGTK web view beside its floor: a bare WebKitGTK program whose native side
// answers each postMessage with one evaluate_javascript and nothing else, and serves files with its own
// plain scheme handler. Both run the same page script, each in a process of its own (start-up and memory
// are per process): sequential echo round trips, calls in flight (1,000 / 10,000 / 100,000), a 3 MB
// JSON argument and result, start-up to the first message (deviceready for the bridge), the asset
// server, and the memory (PSS) of the process tree. The parent prints the figures side by side with
// their ratio.
//
//   bench_webkit            runs both and prints the table (starts a private Xvfb without a display)
//   bench_webkit --floor    (internal) the bare program
//   bench_webkit --bridge   (internal) the whole application

#include <gtk/gtk.h>
#include <jsc/jsc.h>
#include <unistd.h>
#include <webkit/webkit.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "OrvantaLib/Classes/Public/ORVAppDelegate.hpp"
#include "OrvantaLib/Classes/Public/ORVPlugin.hpp"
#include "OrvantaLib/Classes/Public/ORVPluginResult.hpp"
#include "OrvantaLib/Classes/Public/ORVWebViewEngineProtocol.hpp"
#include "Platform/Core/Bundle.hpp"
#include "Platform/Core/DataContainer.hpp"
#include "Platform/Core/Json.hpp"
#include "Platform/Core/Processes.hpp"
#include "Platform/Core/PropertyList.hpp"
#include "Platform/Core/RunLoop.hpp"
#include "Platform/Core/UserDefaults.hpp"
#include "Platform/Gtk/GtkBackend.hpp"
#include "Platform/Gtk/VirtualDisplay.hpp"
#include "bench/Ratios.hpp"

namespace fs = std::filesystem;

namespace {

// Used for the printed heading only. The page script carries its own literal 2000, so the two
// numbers have to change together.
constexpr int kSequential = 2000;
// Wait between the first message and the reading of the loaded memory, in both programs. The
// start-up time is taken before it, so the wait is not part of that figure.
constexpr int kSettleMs = 1000;

// The page script both programs run; `call(kind, value)` and `report(results)` are defined per program.
constexpr const char* kBenchScript = R"(
function median(v) { const s = v.slice().sort((a, b) => a - b); return s[Math.floor(s.length / 2)]; }
async function runBenchmarks() {
  const r = {};
  for (let i = 0; i < )"
                                     "2000"
                                     R"(; i++) await call('seq', i);
  let t;
  for (const n of [1000, 10000, 100000]) {
    t = performance.now();
    const calls = [];
    for (let i = 0; i < n; i++) calls.push(call('flight', i));
    const back = await Promise.all(calls);
    r['flight_' + n + '_ms'] = performance.now() - t;
    if (back.some((v, i) => v !== i)) throw new Error('calls in flight answered out of place');
  }
  const big = {items: Array.from({length: 30000}, (_, i) => 'item-' + i + '-' + 'x'.repeat(90))};
  r.big_bytes = JSON.stringify(big).length;
  let times = [];
  for (let k = 0; k < 5; k++) {
    t = performance.now();
    const back = await call('big', big);
    if (!back || !back.items || back.items.length !== big.items.length) throw new Error('big answer lost');
    times.push(performance.now() - t);
  }
  r.big_ms = median(times);
  times = [];
  for (let k = 0; k < 20; k++) {
    t = performance.now();
    const b = await (await fetch('/big.bin')).arrayBuffer();
    if (b.byteLength !== 1048576) throw new Error('short file ' + b.byteLength);
    times.push(performance.now() - t);
  }
  r.file_ms = median(times);
  times = [];
  for (let k = 0; k < 5; k++) {
    t = performance.now();
    await Promise.all(Array.from({length: 100}, (_, i) => fetch('/small/' + i + '.txt').then(x => x.text())));
    times.push(performance.now() - t);
  }
  r.small_ms = median(times);
  report(r);
}
)";

// Microseconds to milliseconds. The monotonic clock is common to the processes of one machine, so
// a child can subtract a time its parent took.
double nowMs() {
    return static_cast<double>(g_get_monotonic_time()) / 1000.0;
}

// Proportional set size of each process of the tree (this process and every process below it), in
// MiB, by the process's name; several processes of one name add up.
std::map<std::string, double> treePssByProcess() {
    // The process itself is added by hand to its descendants, so the web view's helper processes
    // and the program are counted together.
    std::vector<int> tree = orv::descendantProcesses(::getpid());
    tree.push_back(::getpid());
    std::map<std::string, double> byName;
    for (const int pid : tree) {
        std::string name;
        // A process that ended since the list was made gives an empty name and an unreadable
        // rollup. The loop below then adds nothing for it.
        std::getline(std::ifstream("/proc/" + std::to_string(pid) + "/comm"), name);
        if (pid == ::getpid())
            name = "(the application)";
        // Lines have the form "Pss: 2048 kB", which adds 2048 / 1024 = 2 MiB. The header line
        // fails to parse as a number, and keys such as "Pss_Anon:" differ from "Pss:", so neither
        // is counted.
        std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
        std::string key;
        double value = 0;
        std::string unit;
        std::string line;
        while (std::getline(rollup, line)) {
            std::istringstream in(line);
            if (in >> key >> value >> unit && key == "Pss:")
                byName[name] += value / 1024.0;
        }
    }
    return byName;
}

double treePssMiB() {
    double total = 0;
    for (const auto& [name, mib] : treePssByProcess())
        total += mib;
    return total;
}

// Both programs serve these same files, so the asset figures compare equal work. The page checks
// the length of big.bin exactly, so its size here and in the script must agree.
void writeSite(const fs::path& root) {
    fs::create_directories(root / "small");
    std::ofstream big(root / "big.bin", std::ios::binary);
    // The bytes run from 0 to 250 and start again, so byte 251 is 0.
    for (int i = 0; i < 1048576; ++i)
        big.put(static_cast<char>(i % 251));
    // The names 0.txt to 99.txt are those the page fetches in parallel. Each file is 1024 copies
    // of one letter: file 27 holds 'b', as 27 % 26 is 1.
    for (int i = 0; i < 100; ++i) {
        std::ofstream(root / "small" / (std::to_string(i) + ".txt"))
            << std::string(1024, static_cast<char>('a' + i % 26));
    }
}

// Filled by the message handlers while the main loop runs and read by summarise once it has ended.
// An optional that was never set leaves its figure out of the result.
struct Collected {
    std::vector<double> arrivals;  // arrival times of the sequential calls (ms)
    std::optional<double> startupMs;
    std::optional<double> loadedPssMiB;  // once the page has loaded, before the workload
    std::optional<orv::Json> pageResults;
};

// Has to run while the web view still exists, because it reads the memory of the process tree
// itself, after the workload.
orv::Json summarise(Collected& c) {
    std::vector<double> trips;
    // The page sends a sequential call only after the answer to the one before, so the gap between
    // two arrivals is one full round trip. 2000 arrivals give 1999 gaps.
    for (std::size_t i = 1; i < c.arrivals.size(); ++i)
        trips.push_back(c.arrivals[i] - c.arrivals[i - 1]);
    std::sort(trips.begin(), trips.end());
    // The page's own figures are the base and the native ones are added to them. Without a report
    // the result starts as an empty object.
    orv::Json out = c.pageResults.value_or(orv::Json::object());
    if (!trips.empty()) {
        // With 1999 sorted gaps the median is at index 999 and the p99 at 1999 * 99 / 100 = 1979.
        out["echo_median_ms"] = trips[trips.size() / 2];
        out["echo_p99_ms"] = trips[std::min(trips.size() - 1, trips.size() * 99 / 100)];
    }
    if (c.startupMs)
        out["startup_ms"] = *c.startupMs;
    if (c.loadedPssMiB)
        out["pss_loaded_mib"] = *c.loadedPssMiB;
    orv::Json byProcess = orv::Json::object();
    double total = 0;
    for (const auto& [name, mib] : treePssByProcess()) {
        byProcess[name] = mib;
        total += mib;
    }
    out["pss_mib"] = total;
    out["pss_by_process"] = byProcess;
    return out;
}

// ---- The floor: WebKitGTK and nothing else. ----

struct Floor {
    // Set before the page is loaded, so it is valid whenever a message arrives. The struct lives
    // on the stack of runFloor, and the handlers keep a plain pointer to it.
    WebKitWebView* view = nullptr;
    Collected collected;
    // The time the parent noted just before it started this process, not the time main began.
    double spawnedAt = 0;
    GMainLoop* loop = nullptr;
    fs::path site;
};

// Messages are objects {k, id, v}. "ready" leads to the memory reading and then the workload,
// "results" ends the run, and any other kind is echoed whole so that the page finds its promise by
// id.
void floorMessage(WebKitUserContentManager*, JSCValue* value, gpointer data) {
    auto* floor = static_cast<Floor*>(data);
    JSCValue* kindValue = jsc_value_object_get_property(value, "k");
    // The string belongs to the caller, so it is copied and then released with g_free, while the
    // property value is a reference to drop.
    char* kind = jsc_value_to_string(kindValue);
    g_object_unref(kindValue);
    const std::string k = kind;
    g_free(kind);
    if (k == "ready") {
        floor->collected.startupMs = nowMs() - floor->spawnedAt;
        // The memory of the loaded page is read once the processes have settled.
        g_timeout_add(
            kSettleMs,
            [](gpointer data) -> gboolean {
                auto* floor = static_cast<Floor*>(data);
                floor->collected.loadedPssMiB = treePssMiB();
                // The workload starts only after the memory was read, so the loaded figure holds
                // none of it. The -1 says the script ends at its NUL.
                webkit_web_view_evaluate_javascript(floor->view, "runBenchmarks()", -1, nullptr, nullptr,
                                                    nullptr, nullptr, nullptr);
                // Makes the timer fire once. If it stayed, the benchmark would start again every
                // second.
                return G_SOURCE_REMOVE;
            },
            floor);
        return;
    }
    if (k == "results") {
        char* text = jsc_value_to_json(value, 0);
        // The message is {k: 'results', v: figures}, and only the figures are kept.
        floor->collected.pageResults = orv::Json::parse(text)["v"];
        g_free(text);
        // Lets g_main_loop_run return in runFloor, which then prints the summary.
        g_main_loop_quit(floor->loop);
        return;
    }
    if (k == "seq")
        floor->collected.arrivals.push_back(nowMs());
    // JSON text is also a JavaScript expression, so it can stand as the argument as it is. The
    // first call becomes __replyMsg({"k":"seq","id":1,"v":0}).
    char* text = jsc_value_to_json(value, 0);
    std::string script = "__replyMsg(";
    script += text;
    script += ")";
    g_free(text);
    webkit_web_view_evaluate_javascript(floor->view, script.c_str(), static_cast<gssize>(script.size()),
                                        nullptr, nullptr, nullptr, nullptr, nullptr);
}

void floorScheme(WebKitURISchemeRequest* request, gpointer data) {
    auto* floor = static_cast<Floor*>(data);
    const std::string path = webkit_uri_scheme_request_get_path(request);
    // The leading slash has to go. Joining a folder with the absolute "/big.bin" would drop the
    // folder and give "/big.bin" alone.
    GFile* file = g_file_new_for_path((floor->site / path.substr(1)).c_str());
    GError* error = nullptr;
    GFileInfo* info =
        g_file_query_info(file, G_FILE_ATTRIBUTE_STANDARD_SIZE, G_FILE_QUERY_INFO_NONE, nullptr, &error);
    // The file is opened only when the query succeeded, so at most one of the two calls sets the
    // error, and a null stream means that it is set.
    GFileInputStream* stream = info ? g_file_read(file, nullptr, &error) : nullptr;
    if (stream == nullptr) {
        webkit_uri_scheme_request_finish_error(request, error);
        g_error_free(error);
    } else {
        // The page must be text/html to be shown as a page. The other files are only fetched as
        // bytes or text, so a general type is enough.
        const char* type = path.ends_with(".html") ? "text/html" : "application/octet-stream";
        webkit_uri_scheme_request_finish(request, G_INPUT_STREAM(stream), g_file_info_get_size(info), type);
        g_object_unref(stream);
    }
    if (info)
        g_object_unref(info);
    g_object_unref(file);
}

// Everything is connected before the page is loaded, and the loop then runs until the page reports
// its results.
int runFloor(double spawnedAt) {
    gtk_init();
    Floor floor;
    floor.spawnedAt = spawnedAt;
    // An array and not a pointer to a literal, because g_mkdtemp writes the final name into it.
    char pattern[] = "/tmp/orv-bench-floor-XXXXXX";
    floor.site = g_mkdtemp(pattern);
    writeSite(floor.site);
    // The temporary stream closes at the end of this statement, so the page is complete on disk
    // before it is requested. Its last script statement posts "ready", when call and report are
    // defined.
    std::ofstream(floor.site / "index.html")
        << "<!doctype html><script>const pending = new Map(); let next = 0;"
           "window.__replyMsg = m => { const r = pending.get(m.id); pending.delete(m.id); r(m.v); };"
           "function call(k, v) { return new Promise(res => { const id = ++next; pending.set(id, res);"
           " window.webkit.messageHandlers.bench.postMessage({k, id, v}); }); }"
           "function report(r) { window.webkit.messageHandlers.bench.postMessage({k: 'results', v: r}); }"
        << kBenchScript << "window.webkit.messageHandlers.bench.postMessage({k: 'ready'});</script>";

    WebKitWebContext* context = webkit_web_context_get_default();
    webkit_web_context_register_uri_scheme(context, "bench", floorScheme, &floor, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    webkit_security_manager_register_uri_scheme_as_secure(security, "bench");
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "bench");
    // Website data and cache go into the temporary folder, so a run starts without those of an
    // earlier one and they are removed with the site.
    const std::string data = (floor.site / "webkit-data").string();
    WebKitNetworkSession* session = webkit_network_session_new(data.c_str(), data.c_str());
    WebKitUserContentManager* manager = webkit_user_content_manager_new();
    // The name "bench" must be the same here, in the signal detail below and in
    // messageHandlers.bench in the page, or no message arrives.
    webkit_user_content_manager_register_script_message_handler(manager, "bench", nullptr);
    g_signal_connect(manager, "script-message-received::bench", G_CALLBACK(floorMessage), &floor);
    // The context, session and manager can be set only while the view is being constructed, so
    // they are passed here.
    floor.view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "network-session",
                                              session, "user-content-manager", manager, nullptr));
    GtkWidget* window = gtk_window_new();
    gtk_window_set_default_size(GTK_WINDOW(window), 1280, 800);
    gtk_window_set_child(GTK_WINDOW(window), GTK_WIDGET(floor.view));
    gtk_window_present(GTK_WINDOW(window));
    webkit_web_view_load_uri(floor.view, "bench://app/index.html");
    // The loop is made after the load was asked for, but messages are delivered only while it
    // runs, so floorMessage always finds it set.
    floor.loop = g_main_loop_new(nullptr, FALSE);
    g_main_loop_run(floor.loop);
    // The parent looks for the "RESULT " prefix. The window is destroyed only afterwards, so the
    // web processes are still in the memory figure.
    std::printf("RESULT %s\n", summarise(floor.collected).dump().c_str());
    std::fflush(stdout);
    gtk_window_destroy(GTK_WINDOW(window));
    fs::remove_all(floor.site);
    return 0;
}

// ---- The bridge: the whole application with an echo plugin. ----

Collected* gBridge = nullptr;
// The application creates the plugin from its class name, so runBridge hands over the start time
// and the place for the figures through these globals, before the application starts.
double gSpawnedAt = 0;

}  // namespace

// The counterpart of floorMessage: the page's kinds are the action names, and the bridge itself
// matches an answer to its call by the callback id.
class BenchEcho : public ORVPlugin {
    ORV_PLUGIN_CLASS(BenchEcho)
  public:
    BenchEcho() {
        ORV_ACTION(ready);
        ORV_ACTION(seq);
        ORV_ACTION(flight);
        ORV_ACTION(big);
        ORV_ACTION(results);
    }
    void ready(const ORVInvokedUrlCommand&) {
        gBridge->startupMs = nowMs() - gSpawnedAt;
        // The engine is held weakly, so the waiting timer does not keep it alive. If it is gone by
        // then, the memory is still noted but no workload starts.
        orv::MainLoop::postAfter(orv::Milliseconds(kSettleMs),
                                 [engine = std::weak_ptr<ORVWebViewEngineProtocol>(engine())] {
                                     gBridge->loadedPssMiB = treePssMiB();
                                     if (auto e = engine.lock())
                                         e->evaluateJavaScript("runBenchmarks()", nullptr);
                                 });
    }
    void seq(const ORVInvokedUrlCommand& command) {
        // Noted before the answer is sent, as in the floor, so the gaps of both programs measure
        // the same thing.
        gBridge->arrivals.push_back(nowMs());
        answer(command);
    }
    void flight(const ORVInvokedUrlCommand& command) { answer(command); }
    void big(const ORVInvokedUrlCommand& command) {
        // Null when the argument is not an object. The empty object sent instead has no items, and
        // the page then throws "big answer lost".
        const orv::Json* value = command.dictionaryArgument(0);
        sendPluginResult(ORVPluginResult::resultWithStatusMessageAsDictionary(
                             ORVCommandStatus_OK, value ? *value : orv::Json::object()),
                         command.callbackId());
    }
    void results(const ORVInvokedUrlCommand& command) {
        gBridge->pageResults = command.argumentAtIndex(0, orv::Json::object());
        // Ends MainLoop::run in runBridge, where the figures are summarised.
        orv::MainLoop::quit();
    }

  private:
    // The number goes back as a number, because the page compares the answers to the calls in
    // flight with !== against their index.
    void answer(const ORVInvokedUrlCommand& command) {
        sendPluginResult(
            ORVPluginResult::resultWithStatusMessageAsNSInteger(
                ORVCommandStatus_OK, command.argumentAtIndex(0, orv::Json(0)).get<std::int64_t>()),
            command.callbackId());
    }
};
ORV_REGISTER_PLUGIN(BenchEcho)

namespace {

// Builds a whole application folder on disk, points the process-wide objects at it and runs the
// application until the page has reported.
int runBridge(double spawnedAt) {
    Collected collected;
    gBridge = &collected;
    gSpawnedAt = spawnedAt;
    char pattern[] = "/tmp/orv-bench-bridge-XXXXXX";
    const fs::path root = g_mkdtemp(pattern);
    const fs::path app = root / "App";
    writeSite(app / "www");
    // Read from the source tree at run time, so the benchmark needs that tree in place. A missing
    // file throws here.
    fs::copy_file(fs::path(ORV_SOURCE_DIR) / "js/orvanta.js", app / "www/orvanta.js");
    // Defines the same call and report as the floor's page, but over the bridge, and sends "ready"
    // only on deviceready.
    std::ofstream(app / "www/index.html")
        << "<!doctype html><script src='orvanta.js'></script><script>"
           "const call = (k, v) => orvanta.execPromise('BenchEcho', k, [v]);"
           "const report = r => orvanta.exec(null, null, 'BenchEcho', 'results', [r]);"
        << kBenchScript
        << "document.addEventListener('deviceready', () => orvanta.exec(null, null, 'BenchEcho', 'ready', "
           "[]));"
           "</script>";
    std::ofstream(app / "Info.plist")
        << *orv::writePropertyList(orv::Json{{"CFBundleIdentifier", "org.orvanta.bench"},
                                             {"CFBundleDisplayName", "Bench"},
                                             {"CFBundleVersion", "1"},
                                             {"CFBundleShortVersionString", "1.0"}});
    // The feature name BenchEcho is the service name in the page's exec calls, and its package
    // value is the class registered above.
    std::ofstream(app / "config.xml") << R"(<?xml version="1.0" encoding="UTF-8"?>
<widget id="org.orvanta.bench" version="1.0.0">
  <content src="index.html"/>
  <preference name="OrvantaWebViewEngine" value="ORVWKWebViewEngine"/>
  <preference name="OrvantaDefaultWebViewEngine" value="ORVWKWebViewEngine"/>
  <feature name="ORVWKWebViewEngine"><param name="ios-package" value="ORVWKWebViewEngine"/></feature>
  <feature name="IntentAndNavigationFilter">
    <param name="ios-package" value="ORVIntentAndNavigationFilter"/><param name="onload" value="true"/>
  </feature>
  <feature name="BenchEcho"><param name="ios-package" value="BenchEcho"/></feature>
  <allow-navigation href="tavik://localhost/*"/>
</widget>
)";

    orv::MainLoop::attachToCurrentThread();
    orv::Bundle::setMain(orv::Bundle::load(app).value());
    // Data and defaults live under the temporary folder, so no run sees the state of another.
    orv::DataContainer::setCurrent(std::make_shared<orv::DataContainer>(root / "data"));
    orv::UserDefaults::setStandard(std::make_shared<orv::UserDefaults>(root / "defaults.plist"));
    auto created = orv::GtkBackend::create();
    if (!created) {
        std::fprintf(stderr, "bench_webkit: %s\n", created.error().message.c_str());
        return 1;
    }
    std::shared_ptr<orv::GtkBackend> backend = std::move(*created);
    orv::UiBackend::setCurrent(backend);
    {
        // The inner block destroys the delegate before the backend is unset and released below.
        // The summary is printed inside it, while the web view's processes still run.
        auto delegate = std::make_unique<ORVAppDelegate>();
        delegate->applicationDidFinishLaunchingWithOptions(orv::Json::object());
        orv::MainLoop::run();
        std::printf("RESULT %s\n", summarise(collected).dump().c_str());
        std::fflush(stdout);
    }
    orv::UiBackend::setCurrent(nullptr);
    backend.reset();
    fs::remove_all(root);
    return 0;
}

// Runs this program in `mode` (no shell in between) and answers the figures it printed.
std::optional<orv::Json> runChild(const std::string& self, const char* mode) {
    // Taken before the process is created, so the start-up figure includes launching the program
    // and loading its libraries.
    std::string spawned = std::to_string(nowMs());
    // The argument list needs writable pointers and a null at its end. The strings outlive it
    // because g_spawn_sync returns only when the child has ended.
    std::vector<char*> argv = {const_cast<char*>(self.c_str()), const_cast<char*>(mode),
                               const_cast<char*>("--spawned-at"), spawned.data(), nullptr};
    gchar* out = nullptr;
    gint status = 0;
    GError* error = nullptr;
    // The null environment means the child inherits this one. Its standard output is captured and
    // its error output dropped.
    if (!g_spawn_sync(nullptr, argv.data(), nullptr, G_SPAWN_STDERR_TO_DEV_NULL, nullptr, nullptr, &out,
                      nullptr, &status, &error)) {
        std::fprintf(stderr, "bench_webkit: cannot start %s: %s\n", mode, error->message);
        g_error_free(error);
        return std::nullopt;
    }
    // Stays empty when the child printed no result line, which is how a failed run reaches main.
    std::optional<orv::Json> result;
    std::istringstream lines(out != nullptr ? out : "");
    g_free(out);
    for (std::string line; std::getline(lines, line);) {
        // The prefix is 7 characters long, so the JSON starts at index 7. Other output is passed
        // over.
        if (line.rfind("RESULT ", 0) == 0)
            result = orv::Json::parse(line.substr(7));
    }
    return result;
}

}  // namespace

int main(int argc, char** argv) {
    orv::prepareGtkEnvironment();
    // The value used when a mode is started by hand, without --spawned-at.
    double spawnedAt = nowMs();
    std::string mode;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--spawned-at" && i + 1 < argc)
            spawnedAt = std::stod(argv[++i]);
        else
            mode = a;
    }
    if (mode == "--floor")
        return runFloor(spawnedAt);
    if (mode == "--bridge")
        return runBridge(spawnedAt);

    // Only the parent gets here, as both child modes have returned above.
    auto started = orv::VirtualDisplay::startIfNeeded();
    if (!started) {
        std::fprintf(stderr, "bench_webkit: cannot start a virtual display: %s\n",
                     started.error().message.c_str());
        return 1;
    }
    // Held to the end of main, so that a display started here outlasts all the child runs.
    std::unique_ptr<orv::VirtualDisplay> display = std::move(*started);
    // The resolved path of the running program, which depends neither on argv[0] nor on the
    // working directory.
    const std::string self = fs::canonical("/proc/self/exe").string();
    // A warm-up start so that both measured starts find the libraries in the page cache.
    runChild(self, "--floor");
    // The two runs follow one another, so neither takes processor time from the other.
    const auto floor = runChild(self, "--floor");
    const auto bridge = runChild(self, "--bridge");
    // Without the floor there is nothing to compare with. A missing bridge still gets its table,
    // with dashes, and exit code 1.
    if (!floor) {
        std::fprintf(stderr, "bench_webkit: the bare WebKitGTK program gave no figures\n");
        return 1;
    }
    struct Row {
        // Name of the figure in the result object; a key that neither program reports shows no
        // ratio.
        const char* key;
        const char* label;
    };
    // The headline rows of scripts/bench.sh.
    const Row summary[] = {
        {"echo_median_ms", "echo_median"}, {"echo_p99_ms", "echo_p99"}, {"big_ms", "big_json"},
        {"startup_ms", "startup"},         {"pss_mib", "memory_after"}, {"flight_10000_ms", "flight_10000"},
    };
    const Row rows[] = {
        {"echo_median_ms", "echo round trip, median (ms)"},
        {"echo_p99_ms", "echo round trip, p99 (ms)"},
        {"flight_10000_ms", "10,000 calls in flight (ms)"},
        {"big_ms", "3 MB JSON argument and result (ms)"},
        {"startup_ms", "start to first message / deviceready (ms)"},
        {"file_ms", "asset server: 1 MiB file (ms)"},
        {"small_ms", "asset server: 100 small files (ms)"},
        {"pss_loaded_mib", "memory: PSS of the process tree, loaded (MiB)"},
        {"pss_mib", "memory: PSS after the workload (MiB)"},
        // How the calls in flight grow: linear growth keeps the ratio.
        {"flight_1000_ms", "growth: 1,000 calls in flight (ms)"},
        {"flight_10000_ms", "growth: 10,000 calls in flight (ms)"},
        {"flight_100000_ms", "growth: 100,000 calls in flight (ms)"},
    };
    std::printf("WebKitGTK bridge benchmark (%d sequential echoes; JSON of %s bytes)\n", kSequential,
                floor->contains("big_bytes") ? (*floor)["big_bytes"].dump().c_str() : "?");
    std::printf("%-44s %12s %12s %8s\n", "", "floor", "bridge", "ratio");
    for (const Row& row : rows) {
        // Measured figures are never negative, so -1 marks a missing one.
        const double f = floor->value(row.key, -1.0);
        const double b = bridge ? bridge->value(row.key, -1.0) : -1.0;
        // A floor of zero is kept out of the division. A floor of 0.50 and a bridge of 0.75 print
        // 1.50x.
        if (b >= 0 && f > 0) {
            std::printf("%-44s %12.2f %12.2f %7.2fx\n", row.label, f, b, b / f);
        } else {
            std::printf("%-44s %12.2f %12s %8s\n", row.label, f, b >= 0 ? std::to_string(b).c_str() : "-",
                        "-");
        }
    }
    // Where the memory after the workload is, process by process.
    if (bridge && floor->contains("pss_by_process") && bridge->contains("pss_by_process")) {
        // First is the floor and second the bridge. A process name found in only one of them keeps
        // 0 for the other.
        std::map<std::string, std::pair<double, double>> byName;
        for (const auto& [name, mib] : (*floor)["pss_by_process"].items())
            byName[name].first = mib.get<double>();
        for (const auto& [name, mib] : (*bridge)["pss_by_process"].items())
            byName[name].second = mib.get<double>();
        for (const auto& [name, mib] : byName) {
            const std::string label = "  PSS after the workload: " + name + " (MiB)";
            std::printf("%-44s %12.2f %12.2f\n", label.c_str(), mib.first, mib.second);
        }
    }
    // Hands on only the ratios, and skips a row when either side has no usable figure.
    for (const Row& row : summary) {
        const double f = floor->value(row.key, -1.0);
        const double b = bridge ? bridge->value(row.key, -1.0) : -1.0;
        if (b >= 0 && f > 0) {
            orv::bench::reportRatio(row.label, b / f);
        }
    }
    return bridge ? 0 : 1;
}
