// The `orvanta` command: runs an application bundle.

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "OrvantaLib/Classes/Public/ORVAppDelegate.hpp"
#include "Platform/Core/Bundle.hpp"
#include "Platform/Core/DataContainer.hpp"
#include "Platform/Core/Errors.hpp"
#include "Platform/Core/Log.hpp"
#include "Platform/Core/NotificationCenter.hpp"
#include "Platform/Core/Notifications.hpp"
#include "Platform/Core/RunLoop.hpp"
#include "Platform/Core/UserDefaults.hpp"
#include "Platform/Headless/HeadlessBackend.hpp"

namespace fs = std::filesystem;

namespace {

constexpr const char* kUsage =
    "usage: orvanta run [APP_DIR] [options]\n"
    "\n"
    "Runs the application bundle APP_DIR (default: the example application).\n"
    "\n"
    "options:\n"
    "  --data-dir DIR        keep the application's data in DIR\n"
    "                        (default: $XDG_DATA_HOME/orvanta/<bundle identifier>)\n"
    "  --headless            run without a window\n"
    "  --exit-after SECONDS  quit cleanly, with termination events, after that long\n"
    "  --version             print the version and exit\n"
    "  --help                print this text and exit\n";

struct Options {
    fs::path appDir;
    std::optional<fs::path> dataDir;
    std::optional<double> exitAfter;
    bool headless = false;
};

fs::path defaultAppDir(const char* argv0) {
    std::error_code ec;
    const fs::path self = fs::canonical("/proc/self/exe", ec);
    for (fs::path dir = ec ? fs::path(argv0).parent_path() : self.parent_path(); !dir.empty(); dir = dir.parent_path()) {
        if (fs::exists(dir / "examples/hello/Info.plist")) {
            return dir / "examples/hello";
        }
        if (dir == dir.root_path()) break;
    }
    return "examples/hello";
}

int usageError(const std::string& message) {
    std::fprintf(stderr, "orvanta: %s\n\n%s", message.c_str(), kUsage);
    return 2;
}

void quitCleanly() {
    auto& center = orv::NotificationCenter::defaultCenter();
    center.post(orv::kApplicationWillResignActiveNotification);
    center.post(orv::kApplicationDidEnterBackgroundNotification);
    center.post(orv::kApplicationWillTerminateNotification);
    if (auto defaults = orv::UserDefaults::standard()) {
        defaults->synchronize();
    }
    orv::MainLoop::quit();
}

int run(const Options& options) {
    orv::MainLoop::attachToCurrentThread();
    auto bundle = orv::Bundle::load(options.appDir);
    orv::Bundle::setMain(bundle);
    auto container = std::make_shared<orv::DataContainer>(
        options.dataDir.value_or(orv::DataContainer::defaultRoot(bundle->bundleIdentifier())));
    orv::DataContainer::setCurrent(container);
    orv::UserDefaults::setStandard(std::make_shared<orv::UserDefaults>(
        container->preferences() / (bundle->bundleIdentifier().empty() ? "app.plist" : bundle->bundleIdentifier() + ".plist")));
    orv::UiBackend::setCurrent(std::make_shared<orv::HeadlessBackend>());

    auto delegate = ORVAppDelegateRegistry::create("AppDelegate");
    if (!delegate) {
        delegate = std::make_unique<ORVAppDelegate>();
    }
    delegate->applicationDidFinishLaunchingWithOptions(orv::Json::object());
    orv::NotificationCenter::defaultCenter().post(orv::kApplicationDidBecomeActiveNotification);
    if (options.exitAfter) {
        orv::MainLoop::postAfter(orv::Milliseconds(static_cast<long long>(*options.exitAfter * 1000)), quitCleanly);
    }
    orv::MainLoop::run();
    delegate.reset();
    if (auto defaults = orv::UserDefaults::standard()) {
        defaults->synchronize();
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty()) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    Options options;
    std::optional<std::string> command;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        auto value = [&]() -> std::optional<std::string> {
            if (i + 1 >= args.size()) return std::nullopt;
            return args[++i];
        };
        if (a == "--help" || a == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        } else if (a == "--version") {
            std::printf("orvanta 5.1.1\n");
            return 0;
        } else if (a == "--headless") {
            options.headless = true;
        } else if (a == "--data-dir") {
            auto v = value();
            if (!v) return usageError("--data-dir needs a folder");
            options.dataDir = *v;
        } else if (a == "--exit-after") {
            auto v = value();
            char* end = nullptr;
            const double seconds = v ? std::strtod(v->c_str(), &end) : -1;
            if (!v || end == v->c_str() || *end != '\0' || seconds < 0) {
                return usageError("--exit-after needs a number of seconds");
            }
            options.exitAfter = seconds;
        } else if (a.starts_with("--")) {
            return usageError("unknown option " + a);
        } else if (!command) {
            command = a;
        } else if (options.appDir.empty()) {
            options.appDir = a;
        } else {
            return usageError("unexpected argument " + a);
        }
    }
    if (command != "run") {
        return usageError(command ? "unknown command " + *command : "no command");
    }
    if (options.appDir.empty()) {
        options.appDir = defaultAppDir(argv[0]);
    }
    try {
        return run(options);
    } catch (const orv::StartupError& e) {
        orv::log("orvanta: the application cannot start: {}", e.what());
        return 1;
    }
}
