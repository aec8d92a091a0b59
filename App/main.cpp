// The `orvanta` command: runs an application bundle in a window (GTK 4 + WebKitGTK), on a private virtual
// display with --headless, or on the headless platform when no display can be opened.

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "App/CommandSupport.hpp"
#include "App/CreateCommand.hpp"
#include "App/PackageCommand.hpp"
#include "OrvantaLib/Classes/Private/Plugins/ORVLocalStorage/ORVLocalStorage.hpp"
#include "OrvantaLib/Classes/Public/ORVAppDelegate.hpp"
#include "OrvantaLib/Classes/Public/ORVConfigParser.hpp"
#include "OrvantaLib/Classes/Public/ORVLiveReload.hpp"
#include "OrvantaLib/Classes/Public/ORVPlugin.hpp"
#include "OrvantaLib/Classes/Public/ORVPluginModules.hpp"
#include "OrvantaLib/OrvantaVersion.hpp"
#include "Platform/Core/Bundle.hpp"
#include "Platform/Core/DataContainer.hpp"
#include "Platform/Core/Errors.hpp"
#include "Platform/Core/Locale.hpp"
#include "Platform/Core/Log.hpp"
#include "Platform/Core/NotificationCenter.hpp"
#include "Platform/Core/Notifications.hpp"
#include "Platform/Core/PhotoLibrary.hpp"
#include "Platform/Core/RunLoop.hpp"
#include "Platform/Core/SingleInstance.hpp"
#include "Platform/Core/Url.hpp"
#include "Platform/Core/UserDefaults.hpp"
#include "Platform/Gtk/GtkBackend.hpp"
#include "Platform/Gtk/QuitSignals.hpp"
#include "Platform/Gtk/VirtualDisplay.hpp"
#include "Platform/Headless/HeadlessBackend.hpp"
#include "Platform/Ui/DeviceProfile.hpp"

namespace fs = std::filesystem;

namespace {

// Goes to stderr with status 2 on a usage error and to stdout for --help. Options are parsed by
// hand in main, so an option added or renamed there has to be changed in this text as well.
constexpr const char* kUsage =
    "usage: orvanta run [APP_DIR] [URL] [options]\n"
    "\n"
    "Runs the application bundle APP_DIR (default: the example application) and hands\n"
    "it URL, of a scheme its Info.plist declares (CFBundleURLSchemes), as a link from\n"
    "another application would. One instance of an application runs at a time (per\n"
    "data folder): another start hands its URL to the running one, which comes to\n"
    "the front, and ends.\n"
    "\n"
    "options:\n"
    "  --data-dir DIR        keep the application's data in DIR\n"
    "                        (default: $XDG_DATA_HOME/orvanta/<bundle identifier>)\n"
    "  --pictures-dir DIR    the photo library is the pictures in DIR (default: the\n"
    "                        user's Pictures folder)\n"
    "  --headless            without a display, show the window on a private virtual\n"
    "                        display (Xvfb) that is stopped at exit\n"
    "  --screenshot FILE     write a PNG picture of the page once the first page has\n"
    "                        loaded; without --exit-after, quit once it is written\n"
    "  --screenshot-after SECONDS\n"
    "                        take that picture this long after the first page\n"
    "                        finished loading (default 0: as soon as it settles),\n"
    "                        for pages that render asynchronously\n"
    "  --exit-after SECONDS  quit cleanly, with termination events, after that long\n"
    "  --device NAME         the device the window plays: desktop (a plain window),\n"
    "                        phone (375 x 667) or tablet (768 x 1024), with a status\n"
    "                        bar and an on-screen keyboard (default: the Device\n"
    "                        preference of config.xml, else desktop)\n"
    "  --orientation WHICH   portrait or landscape, for a phone or a tablet\n"
    "                        (Ctrl+Shift+R turns it; Ctrl+Shift+K shows the keyboard)\n"
    "  --lang TAG            the user's language, a BCP 47 language tag such as de-DE\n"
    "                        (default: from LC_ALL, LC_MESSAGES, LANG and LANGUAGE; en-US\n"
    "                        for the C locale)\n"
    "  --live                reload the page when a file of the application's www\n"
    "                        folder changes (plugins are reset as for any new page)\n"
    "  --server-url URL      load the page from a development server (http or https)\n"
    "                        instead of www; that origin alone, besides the\n"
    "                        application's own, may navigate and use the bridge\n"
    "  --inspect             enable the web inspector (right-click, Inspect Element)\n"
    "  --verbose             log each request of the application's origin\n"
    "                        (\"GET /index.html 200 1234\": method, path, status, bytes)\n"
    "                        and each failed page load\n"
    "  --version             print the version and exit\n"
    "  --help                print this text and exit\n";

// What main gathered from the command line; run only reads it. An absent optional means "not
// given", which differs from a given value: exitAfter holding 0 quits as soon as the loop gets to
// it, while an absent one lets the application run until something else ends it.
struct Options {
    fs::path appDir;
    std::optional<orv::Url> url;
    std::optional<fs::path> dataDir;
    std::optional<fs::path> picturesDir;
    std::optional<double> exitAfter;
    std::optional<fs::path> screenshot;
    std::optional<std::string> language;
    std::optional<orv::DeviceProfile> device;
    std::optional<int> orientation;
    bool headless = false;
    // Developer options.
    double screenshotAfter = 0;
    bool live = false;
    std::optional<orv::Url> serverUrl;
    bool inspect = false;
    bool verbose = false;
};

// The device of the run: the command line's, else the Device preference of the bundle's config.xml, else
// the desktop.
orv::DeviceProfile chosenDevice(const Options& options, const orv::Bundle& bundle) {
    // The command line wins outright: config.xml is not even parsed for the device then.
    if (options.device)
        return *options.device;
    // A parse of its own, because the device is needed to size the virtual display, long before
    // the application delegate exists.
    ORVConfigParser config;
    ORVParseConfigFile(ORVConfigFilePath(bundle, std::nullopt), config);
    const orv::Json* preference = orvantaSettingForKey(config.settings, "Device");
    // A missing preference, or one that is not a string, falls through to the desktop silently; a
    // string that names no device does so with a log line.
    if (preference != nullptr && preference->is_string()) {
        if (auto profile = orv::DeviceProfile::named(preference->get<std::string>()))
            return *profile;
        orv::log(
            "orvanta: the Device preference '{}' names no device (desktop, phone or tablet): the window "
            "is a desktop one",
            preference->get<std::string>());
    }
    return orv::DeviceProfile::desktop();
}

// Finds the example application by climbing from the folder of the executable. For
// /work/build/bin/orvanta it tries /work/build/bin, /work/build, /work and then /, and takes the
// first that holds examples/hello/Info.plist.
fs::path defaultAppDir(const char* argv0) {
    std::error_code ec;
    // With the error code the call reports failure instead of throwing; the folder part of argv[0]
    // then serves as the start. That part is empty for a bare command name, in which case the loop
    // does not run at all.
    const fs::path self = fs::canonical("/proc/self/exe", ec);
    for (fs::path dir = ec ? fs::path(argv0).parent_path() : self.parent_path(); !dir.empty();
         dir = dir.parent_path()) {
        if (fs::exists(dir / "examples/hello/Info.plist")) {
            return dir / "examples/hello";
        }
        // The parent of the root is the root itself, so without this stop the climb would never
        // reach an empty path and never end.
        if (dir == dir.root_path())
            break;
    }
    // Nothing was found: a path relative to the working directory is the last resort, and loading
    // the bundle reports it if it is not there either.
    return "examples/hello";
}

// A number of seconds given on the command line (0 or more), or absent when the text is not one.
std::optional<double> secondsValue(const std::optional<std::string>& text) {
    char* end = nullptr;
    // A missing text never reaches strtod, and the test below returns before end, still null, is
    // looked at.
    const double seconds = text ? std::strtod(text->c_str(), &end) : -1;
    // Rejects a text without a number at its start (end has not moved), one with something after
    // the number, such as "5s", and negative values. Writing the range as !(seconds >= 0) also
    // turns down NaN, which "seconds < 0" would let through.
    if (!text || end == text->c_str() || *end != '\0' || !(seconds >= 0)) {
        return std::nullopt;
    }
    return seconds;
}

// Returns the status so that main can write "return usageError(...)". Status 2 marks a wrong
// command line, as opposed to 1 for a run that failed.
int usageError(const std::string& message) {
    std::fprintf(stderr, "orvanta: %s\n\n%s", message.c_str(), kUsage);
    return 2;
}

// The way out when there is no GTK backend to do it: the notifications go out in the order of
// leaving the foreground, entering the background and terminating, then the preferences are
// written and the loop is told to stop. A failed write is logged and does not hold up the quit.
void quitCleanly() {
    auto& center = orv::NotificationCenter::defaultCenter();
    center.post(orv::kApplicationWillResignActiveNotification);
    center.post(orv::kApplicationDidEnterBackgroundNotification);
    center.post(orv::kApplicationWillTerminateNotification);
    if (auto defaults = orv::UserDefaults::standard()) {
        if (auto saved = defaults->synchronize(); !saved) {
            orv::log("User defaults could not be written: {}", saved.error().message);
        }
    }
    orv::MainLoop::quit();
}

// The picture asked for with --screenshot: taken a moment after the first page has loaded (for its
// scripts to run), once the page has been painted.
struct Screenshot {
    // The observer, the delayed task, the completion callback and the end of run share one
    // instance through a shared_ptr, since they run at different times.
    fs::path file;
    bool quitWhenWritten = false;
    // Set at the first page load, so later loads (a reload by --live, say) do not ask for a second
    // picture.
    bool requested = false;
    // Decides the exit status at the end of run.
    bool written = false;
    std::string failure;  // why it was not written, once that is known
};

// Null when the delegate has no view controller yet, or when the engine's view is not an
// orv::WebView, which the dynamic cast finds out. The caller has to handle both.
std::shared_ptr<orv::WebView> hostWebView(const ORVAppDelegate& delegate) {
    return delegate.viewController
               ? std::dynamic_pointer_cast<orv::WebView>(delegate.viewController->webView())
               : nullptr;
}

// Does the whole run and returns the exit status of the process. Problems of the bundle itself are
// thrown as StartupError and turned into a message by main; other failures print their own line
// and return 1. The set-up goes from bundle to instance, display, data, backend and delegate, and
// the teardown after the loop has an order of its own that must be kept.
int run(const Options& options) {
    // What GTK and WebKit need in this process, before either starts.
    orv::prepareGtkEnvironment();
    auto loaded = orv::Bundle::load(options.appDir);
    if (!loaded) {
        throw orv::StartupError(loaded.error().message);
    }
    const std::shared_ptr<orv::Bundle> bundle = std::move(*loaded);
    // The data container and the preferences file are named after the identifier.
    if (const std::string identifier = bundle->bundleIdentifier();
        !orv::app::isBundleIdentifier(identifier)) {
        // The identifier is quoted only if there is one; it comes from the bundle, so it is
        // escaped before it reaches the terminal.
        throw orv::StartupError(fmt::format(
            "ERROR: {} needs a CFBundleIdentifier, a reverse-DNS identifier such as org.example.myapp{}",
            (bundle->bundlePath() / "Info.plist").string(),
            identifier.empty() ? "" : fmt::format(", not '{}'", orv::escapedForLog(identifier))));
    }
    // Another start of the same application (and data) gets this start's URL, and this start ends.
    const fs::path dataFolder =
        options.dataDir.value_or(orv::DataContainer::defaultRoot(bundle->bundleIdentifier()));
    // The data folder becomes part of the instance's identity only when --data-dir is given, so
    // one application can run twice on two folders. It is made absolute and normalized first: from
    // /work, "data" and "x/../data" both give /work/data and thus meet the same instance.
    auto instance = orv::SingleInstance::claim(orv::SingleInstance::applicationIdFor(
        bundle->bundleIdentifier(),
        options.dataDir ? fs::absolute(dataFolder).lexically_normal().string() : ""));
    // Not fatal: the application still starts, it just cannot receive links from later starts.
    if (!instance) {
        orv::log("orvanta: other starts of the application will not reach this one: {}",
                 instance.error().message);
    } else if (!(*instance)->isPrimary()) {
        // Holds one URL at most. An empty list is handed over too, which asks the running instance
        // only to come to the front.
        std::vector<std::string> urls;
        if (options.url)
            urls.push_back(options.url->absoluteString());
        // This start ends either way, before it has touched the display, the data folder or the
        // preferences: with 1 if the running instance could not be reached, with 0 if it took the
        // request.
        if (auto handed = (*instance)->handOver(urls); !handed) {
            orv::log("orvanta: {} runs already, and {}", bundle->bundleIdentifier(), handed.error().message);
            return 1;
        }
        orv::log("orvanta: {} runs already: {}", bundle->bundleIdentifier(),
                 urls.empty() ? std::string("its window was brought to the front")
                              : "handed it " + orv::escapedForLog(urls.front()));
        return 0;
    }
    orv::Bundle::setMain(bundle);
    // The bundle's own plugin libraries register their classes before config.xml's features are read.
    ORVLoadPluginModules(bundle->bundlePath());
    // Resolved ahead of the display, whose size depends on it.
    const orv::DeviceProfile device = chosenDevice(options, *bundle);
    std::unique_ptr<orv::VirtualDisplay> display;
    if (options.headless) {
        // Room for the device's screen in either orientation.
        const int side = static_cast<int>(std::max(device.portraitSize.width, device.portraitSize.height));
        // At least 1280 x 800, widened by the device's longer edge. A tablet of 768 x 1024 has
        // side 1024, giving 1280 x 1024; a phone of 375 x 667 has side 667 and leaves 1280 x 800.
        auto started = orv::VirtualDisplay::startIfNeeded(std::max(1280, side), std::max(800, side));
        if (!started) {
            std::fprintf(stderr, "orvanta: cannot start a virtual display: %s\n",
                         started.error().message.c_str());
            return 1;
        }
        // Kept in a variable of run, because the display has to outlast the GTK backend that draws
        // on it.
        display = std::move(*started);
    }
    // Binds the loop to this thread ahead of the delayed tasks posted below and of MainLoop::run.
    orv::MainLoop::attachToCurrentThread();
    // Applied before the delegate and its page exist, so that they start with the chosen language.
    if (options.language) {
        orv::setPreferredLanguages({*options.language});
    }
    auto container = std::make_shared<orv::DataContainer>(dataFolder);
    orv::DataContainer::setCurrent(container);
    // Flushed at once because stdout is block-buffered when it is a pipe or a file; a program
    // reading the folder from this line would otherwise wait for it until the exit.
    std::printf("orvanta: the application's data is in %s\n", fs::absolute(container->root()).c_str());
    std::fflush(stdout);
    // The file is named after the identifier, for instance org.example.myapp.plist, inside the
    // container's preferences folder. It has to be in place before the delegate launches, as it
    // replaces the standard defaults of the process.
    orv::UserDefaults::setStandard(std::make_shared<orv::UserDefaults>(
        container->preferences() /
        (bundle->bundleIdentifier().empty() ? "app.plist" : bundle->bundleIdentifier() + ".plist")));
    orv::PhotoLibrary::setCurrent(orv::PhotoLibrary::open(
        options.picturesDir ? options.picturesDir : orv::PhotoLibrary::userPicturesFolder(), *container));

    // A failure here is fatal only with --headless. Otherwise gtk stays null and the rest of run
    // copes with that through weak pointers that do not lock.
    auto created = orv::GtkBackend::create();
    std::shared_ptr<orv::GtkBackend> gtk = created ? std::move(*created) : nullptr;
    if (gtk) {
        orv::UiBackend::setCurrent(gtk);
    } else if (options.headless) {
        // With --headless the display was started for GTK alone, so falling back to a platform
        // without a window would not give what was asked for.
        std::fprintf(stderr, "orvanta: GTK cannot start on the virtual display: %s\n",
                     created.error().message.c_str());
        return 1;
    } else {
        std::fprintf(
            stderr,
            "orvanta: %s: running on the headless platform, no window is shown and no page is loaded "
            "(use --headless to run on a virtual display)\n",
            created.error().message.c_str());
        orv::UiBackend::setCurrent(std::make_shared<orv::HeadlessBackend>());
    }
    // Set on whichever backend was chosen, and before the delegate is created, so that its web
    // view is made with these options.
    orv::UiBackend::current().setWebViewDeveloperOptions(
        orv::WebViewDeveloperOptions{.inspector = options.inspect, .logRequests = options.verbose});
    // The orientation is portrait unless the command line names one.
    orv::UiBackend::current().setDeviceProfile(device,
                                               options.orientation.value_or(orv::OrientationPortrait));
    // Only a remark: the run goes on with the desktop window.
    if (options.orientation && !device.hasScreenSize())
        orv::log("orvanta: a desktop window has no orientation: --orientation is for a phone or a tablet");
    // The window must be gone before the virtual display stops, so nothing but `gtk` owns the backend.
    auto quit = [weakGtk = std::weak_ptr<orv::GtkBackend>(gtk)] {
        // The lock fails when GTK never started, or once the backend is gone; quitCleanly then
        // sends the notifications and writes the preferences itself.
        if (auto backend = weakGtk.lock()) {
            backend->terminate();  // posts the state and termination notifications, then quits the loop
        } else {
            quitCleanly();
        }
    };
    // A signal takes the same route as --exit-after and the screenshot, so termination events are
    // sent in each case. The handler is removed again right after the loop ends.
    orv::onQuitSignal(quit);

    // A delegate class registered under this name takes precedence over the stock one. The lookup
    // has to follow the loading of the plugin libraries, which may register classes.
    auto delegate = ORVAppDelegateRegistry::create("AppDelegate");
    if (!delegate) {
        delegate = std::make_unique<ORVAppDelegate>();
    }
    // Has to be set before the launch call below, during which the view controller is set up.
    delegate->developmentServer = options.serverUrl;
    // The host runs the web storage fix-up (and the restore of web storage) while its view loads,
    // before the engine opens its stores.
    delegate->webStorageFixup = &ORVLocalStorage::__fixupDatabaseLocationsWithBackupType;

    auto screenshot = std::make_shared<Screenshot>();
    // A token whose lifetime bounds the page-load observer; the number in it is not used.
    // Resetting it after the loop ends the observation.
    auto observerOwner = std::make_shared<int>(0);
    if (options.screenshot) {
        screenshot->file = *options.screenshot;
        // With --exit-after the timer ends the run, so the picture must not cut it short.
        screenshot->quitWhenWritten = !options.exitAfter;
        // The callbacks below hold this plain pointer. That works because they run from the loop,
        // and the delegate is destroyed only after the loop has returned.
        ORVAppDelegate* app = delegate.get();
        orv::NotificationCenter::defaultCenter().addObserver(
            observerOwner, ORVPageDidLoadNotification,
            [screenshot, app, quit, weakGtk = std::weak_ptr<orv::GtkBackend>(gtk),
             screenshotAfter = options.screenshotAfter](const orv::Notification&) {
                if (screenshot->requested)
                    return;
                screenshot->requested = true;
                // A moment for the page's scripts to run, and the time the developer asked for; the
                // picture itself then waits until the page has been painted.
                const auto delay = orv::Milliseconds(1000 + static_cast<long long>(screenshotAfter * 1000));
                // The wait is one second plus the requested time, in whole milliseconds:
                // --screenshot-after 2.5 gives 1000 + 2500 = 3500, and the default gives 1000.
                orv::MainLoop::postAfter(delay, [screenshot, app, quit, weakGtk] {
                    // Looked up now rather than at the page load, since the view may have changed
                    // during the wait.
                    auto webView = hostWebView(*app);
                    if (!webView) {
                        // Kept for the closing message of run, which explains why there is no
                        // picture.
                        screenshot->failure = "there is no web view to take a picture of";
                        orv::log("orvanta: no web view to take a picture of");
                        if (screenshot->quitWhenWritten)
                            quit();
                        return;
                    }
                    // Runs when the picture has been saved or has failed, for both kinds of
                    // snapshot. It quits on failure too; otherwise a run without --exit-after
                    // would go on with nothing left to wait for.
                    auto written = [screenshot, quit](orv::Result<void> saved) {
                        screenshot->written = saved.ok();
                        if (saved) {
                            orv::log("orvanta: wrote the screenshot {}", screenshot->file.string());
                        } else {
                            screenshot->failure = saved.error().message;
                            orv::log("orvanta: could not write the screenshot {}: {}",
                                     screenshot->file.string(), saved.error().message);
                        }
                        if (screenshot->quitWhenWritten)
                            quit();
                    };
                    // A device's picture shows its whole screen (status bar, keyboard); a desktop's the page.
                    if (auto backend = weakGtk.lock(); backend && backend->deviceProfile().hasScreenSize()) {
                        backend->takeWindowSnapshot(screenshot->file, written);
                    } else {
                        // Also the path when there is no GTK backend to lock.
                        webView->takeSnapshot(screenshot->file, written);
                    }
                });
            });
    }

    // The launch options are empty on purpose of the order here: the start's URL is not passed
    // with them but through openURL below, after the application has become active.
    delegate->applicationDidFinishLaunchingWithOptions(orv::Json::object());
    orv::NotificationCenter::defaultCenter().post(orv::kApplicationDidBecomeActiveNotification);
    // Links: the start's URL, and those later starts hand over. The page gets them once it is ready.
    const std::vector<std::string> schemes = bundle->urlSchemes();
    // The one gate for links, used for this start's URL and for those handed over. The delegate is
    // held as a plain pointer, so the instance handlers that copy this lambda must be gone before
    // the delegate is.
    auto openURL = [app = delegate.get(), schemes](const orv::Url& url) {
        // An exact comparison with the declared schemes. With only "myapp" declared, a link of
        // scheme "other" is logged and dropped, and a bundle that declares none receives no links.
        if (std::find(schemes.begin(), schemes.end(), url.scheme()) == schemes.end()) {
            orv::log(
                "orvanta: {} is not handed to the application: it declares no URL scheme '{}' "
                "(CFBundleURLSchemes of Info.plist)",
                orv::escapedForLog(url.absoluteString()), orv::escapedForLog(url.scheme()));
            return;
        }
        app->applicationOpenURL(url, ORVOpenURLOptions{});
    };
    if (instance && (*instance)->isPrimary()) {
        (*instance)->setHandlers(
            [openURL, weakGtk = std::weak_ptr<orv::GtkBackend>(gtk)](const std::string& text) {
                // The window comes forward before the text is parsed, so the user sees a reaction
                // even if the text turns out to be no URL.
                if (auto backend = weakGtk.lock())
                    backend->presentWindow();
                // The text arrives from another process, so it is parsed again here and escaped
                // before it is logged.
                if (auto url = orv::Url::parse(text)) {
                    openURL(*url);
                } else {
                    orv::log("orvanta: another start handed over '{}', which is no URL",
                             orv::escapedForLog(text));
                }
            },
            [weakGtk = std::weak_ptr<orv::GtkBackend>(gtk)] {
                // Called when the other start had no URL to hand over.
                if (auto backend = weakGtk.lock())
                    backend->presentWindow();
            });
    }
    // The start's own URL passes the same scheme check as one from another start.
    if (options.url)
        openURL(*options.url);
    // Declared outside the condition so that the watcher lives as long as the loop runs.
    std::unique_ptr<ORVLiveReload> live;
    if (options.live) {
        const fs::path www = bundle->bundlePath() / delegate->viewController->wwwFolderName();
        // Needs the delegate's view controller, so it can only follow the launch. If the folder
        // cannot be watched the run ends with 1 rather than going on without the reload that was
        // asked for.
        auto started = ORVLiveReload::start(delegate->viewController, www);
        if (!started) {
            std::fprintf(stderr, "orvanta: --live cannot watch the web content: %s\n",
                         started.error().message.c_str());
            return 1;
        }
        live = std::move(*started);
        orv::log("orvanta: watching {} for changes", www.string());
    }
    if (options.exitAfter) {
        // Counted from here, not from the page load: 2.5 becomes 2500 ms. If that passes before
        // the first page has loaded and been pictured, a requested screenshot is missing and the
        // status is 1.
        orv::MainLoop::postAfter(orv::Milliseconds(static_cast<long long>(*options.exitAfter * 1000)), quit);
    }
    // Blocks until a quit route stops the loop; what follows is teardown, in which each step
    // releases something the later ones no longer need.
    orv::MainLoop::run();
    orv::onQuitSignal(nullptr);
    // Drops the instance and with it the handlers that point at the delegate, well before the
    // delegate is destroyed.
    if (instance)
        instance->reset();
    // Released ahead of the delegate, whose view controller it was started with.
    live.reset();
    observerOwner.reset();
    // Destroyed while the backend is still current, since its views belong to that backend.
    delegate.reset();
    // Written once more after the delegate is gone, so that values changed during the quit or its
    // destruction are kept too.
    if (auto defaults = orv::UserDefaults::standard()) {
        if (auto saved = defaults->synchronize(); !saved) {
            orv::log("User defaults could not be written: {}", saved.error().message);
        }
    }
    // Gives up the global reference first; the reset of gtk then drops the last one and closes the
    // window, and only after that may the display stop.
    orv::UiBackend::setCurrent(nullptr);
    gtk.reset();
    display.reset();
    // A run that was asked for a picture and has none counts as failed, even if it quit normally.
    // An empty failure text means no attempt got as far as a result.
    if (options.screenshot && !screenshot->written) {
        std::fprintf(
            stderr, "orvanta: no screenshot was written (%s)\n",
            screenshot->failure.empty() ? "the page did not finish loading" : screenshot->failure.c_str());
        return 1;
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
    // "create" and "package" count only as the very first word. They get the remaining arguments
    // unparsed, so the options below do not apply to them.
    if (args.front() == "create")
        return orv::app::runCreateCommand({args.begin() + 1, args.end()});
    if (args.front() == "package")
        return orv::app::runPackageCommand({args.begin() + 1, args.end()});
    Options options;
    // The first word that is no option; the next two are APP_DIR and URL. Options may stand
    // between them, as in "run --headless demo".
    std::optional<std::string> command;
    for (std::size_t i = 0; i < args.size(); ++i) {
        // Stays a reference to the option itself while value() moves i on, because args is not
        // resized during the loop.
        const std::string& a = args[i];
        // Takes the next argument and skips it in the loop, whatever it looks like: after
        // "--data-dir --live" the folder is "--live". Absent at the end of the line.
        auto value = [&]() -> std::optional<std::string> {
            if (i + 1 >= args.size())
                return std::nullopt;
            return args[++i];
        };
        // Acts as soon as it is reached, so later arguments are not checked, while a mistake
        // before it is still reported.
        if (a == "--help" || a == "-h") {
            std::fputs(kUsage, stdout);
            std::fputs(orv::app::kMoreCommandsUsage, stdout);
            return 0;
        } else if (a == "--version") {
            std::printf("orvanta %s\n", kOrvantaVersion);
            return 0;
        } else if (a == "--headless") {
            options.headless = true;
        } else if (a == "--data-dir") {
            auto v = value();
            if (!v)
                return usageError("--data-dir needs a folder");
            options.dataDir = *v;
        } else if (a == "--pictures-dir") {
            auto v = value();
            if (!v || v->empty())
                return usageError("--pictures-dir needs a folder");
            options.picturesDir = *v;
        } else if (a == "--screenshot") {
            auto v = value();
            if (!v || v->empty())
                return usageError("--screenshot needs a file");
            options.screenshot = *v;
        } else if (a == "--exit-after") {
            // An absent value passes through secondsValue as absent, so a missing and a malformed
            // number share one message.
            options.exitAfter = secondsValue(value());
            if (!options.exitAfter) {
                return usageError("--exit-after needs a number of seconds");
            }
        } else if (a == "--device") {
            auto v = value();
            // Absent both for a missing value and for an unknown name; the message quotes the text
            // only if there was one.
            options.device = v ? orv::DeviceProfile::named(*v) : std::nullopt;
            if (!options.device) {
                return usageError("--device needs desktop, phone or tablet" +
                                  (v ? std::string(", not '") + *v + "'" : std::string()));
            }
        } else if (a == "--orientation") {
            auto v = value();
            options.orientation = v ? orv::orientationNamed(*v) : std::nullopt;
            if (!options.orientation) {
                return usageError("--orientation needs portrait or landscape" +
                                  (v ? std::string(", not '") + *v + "'" : std::string()));
            }
        } else if (a == "--screenshot-after") {
            const auto seconds = secondsValue(value());
            if (!seconds) {
                return usageError("--screenshot-after needs a number of seconds");
            }
            options.screenshotAfter = *seconds;
        } else if (a == "--live") {
            options.live = true;
        } else if (a == "--inspect") {
            options.inspect = true;
        } else if (a == "--verbose") {
            options.verbose = true;
        } else if (a == "--server-url") {
            auto v = value();
            auto url = v ? orv::Url::parse(*v) : std::nullopt;
            // The host is required as well as the scheme, since the page's origin is built from
            // both.
            if (!url || (url->scheme() != "http" && url->scheme() != "https") || url->host().empty()) {
                return usageError("--server-url needs an http or https URL such as http://127.0.0.1:5173/" +
                                  (v ? std::string(", not '") + *v + "'" : std::string()));
            }
            options.serverUrl = *url;
        } else if (a == "--lang") {
            auto v = value();
            if (!v || !orv::isLanguageTag(*v)) {
                return usageError("--lang needs a language tag such as en-US or sr-Latn-RS" +
                                  (v ? std::string(", not '") + *v + "'" : std::string()));
            }
            options.language = *v;
        } else if (a.starts_with("--")) {
            // Only a double dash marks an unknown option; a word such as "-x" goes on to the
            // positional arguments below.
            return usageError("unknown option " + a);
        } else if (!command) {
            command = a;
        } else if (options.appDir.empty()) {
            // Being empty is what marks the folder as not given, so a URL can only follow an
            // explicit APP_DIR.
            options.appDir = a;
        } else if (!options.url) {
            options.url = orv::Url::parse(a);
            if (!options.url)
                return usageError(
                    "the URL to hand the application must be absolute, such as myapp://path, not '" + a +
                    "'");
        } else {
            return usageError("unexpected argument " + a);
        }
    }
    // An absent command compares unequal to "run", so both a missing and an unknown one end up
    // here.
    if (command != "run") {
        return usageError(command ? "unknown command " + *command : "no command");
    }
    if (options.appDir.empty()) {
        options.appDir = defaultAppDir(argv[0]);
    }
    // Checked after the loop so that the two options may come in either order.
    if (options.screenshotAfter > 0 && !options.screenshot) {
        return usageError("--screenshot-after needs --screenshot");
    }
    try {
        return run(options);
    } catch (const orv::StartupError& e) {
        // Caught ahead of the general handler, to tell a bundle that cannot start from an
        // application that failed later on.
        orv::log("orvanta: the application cannot start: {}", e.what());
        return 1;
    } catch (const std::exception& e) {
        // Not a fault of the bundle that start-up names itself: still one line and a failure status.
        orv::log("orvanta: the application stopped: {}", e.what());
        return 1;
    }
}
