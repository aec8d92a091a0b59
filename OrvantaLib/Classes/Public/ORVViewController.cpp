/*
 * Shows a web application's page in a native view and connects it with native plugins.
 * initialize() wires the registry, queue, delegate and bridge and must run before the view loads.
 * viewDidLoad() then reads the configuration, creates the engine, starts the listed plugins and
 * asks for the user-agent lock; the first page load waits until that lock is granted. Later
 * application events may load the start page again and are passed to the page as document events.
 * teardown() gives back the lock and takes the parts down, leaving the engine reference until last
 * because the final steps still need it.
 */
#include "OrvantaLib/Classes/Public/ORVViewController.hpp"

// pcre2.h requires this before it is included; 8 makes the generic pcre2_ names work on strings of
// bytes.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <fmt/format.h>
#include <pcre2.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "OrvantaLib/Classes/Public/ORVAssert.hpp"
#include "OrvantaLib/Classes/Public/ORVBridge.hpp"
#include "OrvantaLib/Classes/Public/ORVCommandDelegateImpl.hpp"
#include "OrvantaLib/Classes/Public/ORVCommandQueue.hpp"
#include "OrvantaLib/Classes/Public/ORVConfigParser.hpp"
#include "OrvantaLib/Classes/Public/ORVPlugin.hpp"
#include "OrvantaLib/Classes/Public/ORVTimer.hpp"
#include "OrvantaLib/Classes/Public/ORVUserAgentUtil.hpp"
#include "OrvantaLib/Classes/Public/ORVWebViewEngineProtocol.hpp"
#include "OrvantaLib/OrvantaVersion.hpp"
#include "Platform/Core/Bundle.hpp"
#include "Platform/Core/DataContainer.hpp"
#include "Platform/Core/Errors.hpp"
#include "Platform/Core/Log.hpp"
#include "Platform/Core/NotificationCenter.hpp"
#include "Platform/Core/Notifications.hpp"
#include "Platform/Core/Text.hpp"
#include "Platform/Ui/Backend.hpp"

using orv::Json;
namespace fs = std::filesystem;

const char* const ORVViewWillAppearNotification = "ORVViewWillAppearNotification";
const char* const ORVViewDidAppearNotification = "ORVViewDidAppearNotification";
const char* const ORVViewWillDisappearNotification = "ORVViewWillDisappearNotification";
const char* const ORVViewDidDisappearNotification = "ORVViewDidDisappearNotification";
const char* const ORVViewWillLayoutSubviewsNotification = "ORVViewWillLayoutSubviewsNotification";
const char* const ORVViewDidLayoutSubviewsNotification = "ORVViewDidLayoutSubviewsNotification";
const char* const ORVViewWillTransitionToSizeNotification = "ORVViewWillTransitionToSizeNotification";

namespace {

// Used for both loads of the start page, the first one and the one in checkAndReinitViewUrl(). The
// request for the error page is made without it.
constexpr double kStartPageTimeout = 20;

}  // namespace

void ORVViewController::setContext(std::shared_ptr<const ORVHostContext> context) {
    context_ = std::move(context);
}

// Weak pointers to the host can no longer be locked here, so teardown() must not use
// shared_from_this() or count on callbacks that go through a weak pointer.
ORVViewController::~ORVViewController() {
    teardown();
}

// The host must already be owned by a shared_ptr, since shared_from_this() throws otherwise; this
// cannot be called from the constructor. create() takes care of that order. A second call after a
// completed one does nothing.
void ORVViewController::initialize() {
    if (initialized_) {
        return;
    }
    if (!context_) {
        context_ = ORVHostContext::ofProcess();
    }
    auto self = std::static_pointer_cast<ORVViewController>(shared_from_this());
    // The registry and the delegate refer to each other, so the registry starts with an empty
    // delegate and receives the real one two steps later. The delegate and the bridge are joined
    // in the same way.
    registry_ = std::make_shared<ORVPluginRegistry>(context_, self, std::weak_ptr<ORVCommandDelegate>());
    commandQueue_ = std::make_shared<ORVCommandQueue>(registry_);
    commandDelegate_ = std::make_shared<ORVCommandDelegateImpl>(registry_, commandQueue_, self);
    registry_->setCommandDelegate(commandDelegate_);
    bridge_ = std::make_shared<ORVBridge>(commandQueue_, commandDelegate_);
    commandDelegate_->setBridge(bridge_);

    auto& center = context_->notificationCenter();
    std::weak_ptr<ORVViewController> weak = self;
    const std::weak_ptr<const void> owner = weak;
    auto observe = [&](const char* name, void (ORVViewController::*handler)()) {
        // The handler holds the host weakly, so a subscription does not keep it alive. While a
        // handler runs, the locked pointer does.
        center.addObserver(owner, name, [weak, handler](const orv::Notification&) {
            if (auto host = weak.lock()) {
                ((*host).*handler)();
            }
        });
    };
    observe(orv::kApplicationWillTerminateNotification, &ORVViewController::onAppWillTerminate);
    observe(orv::kApplicationWillResignActiveNotification, &ORVViewController::onAppWillResignActive);
    observe(orv::kApplicationDidBecomeActiveNotification, &ORVViewController::onAppDidBecomeActive);
    observe(orv::kApplicationWillEnterForegroundNotification, &ORVViewController::onAppWillEnterForeground);
    observe(orv::kApplicationDidEnterBackgroundNotification, &ORVViewController::onAppDidEnterBackground);

    const auto& bundle = context_->bundle();
    Json orientations = Json::array();
    if (bundle) {
        orientations =
            bundle->objectForInfoDictionaryKey("UISupportedInterfaceOrientations").value_or(Json::array());
    }
    supportedOrientations_ = parseInterfaceOrientations(orientations);

    orv::log("Ostrel Orvanta native platform version {} is starting.", kOrvantaVersion);
    bool exitsOnSuspend = false;
    if (bundle) {
        if (auto value = bundle->objectForInfoDictionaryKey("UIApplicationExitsOnSuspend")) {
            exitsOnSuspend = orvBoolValue(*value);
        }
    }
    auto& backend = context_->uiBackend();
    orv::log("Multi-tasking -> Device: {}, App: {}", backend.supportsMultitasking() ? "YES" : "NO",
             exitsOnSuspend ? "NO" : "YES");
    // An older system is only reported in the log; start-up goes on.
    if (orv::compareVersions(backend.systemVersion(), "8.0") < 0) {
        orv::log(
            "CRITICAL: For Orvanta 4.0.0 and above, you will need to upgrade to at least iOS 8.0 or greater. "
            "Your "
            "current version of iOS is {}.",
            backend.systemVersion());
    }
    initialized_ = true;
}

// Needs initialize() first, because the registry is used without a null check. Values set on the
// host beforehand win over the configuration file for the start page, and over the default for the
// folder.
void ORVViewController::loadSettings() {
    const auto& bundle = context().bundle();
    if (!bundle) {
        throw orv::StartupError("ERROR: no application bundle");
    }
    ORVConfigParser parser;
    ORVParseConfigFile(ORVConfigFilePath(*bundle, configFile_), parser);
    startupPluginNames_ = parser.startupPluginNames;
    settings_ = parser.settings;
    if (wwwFolderName_.empty()) {
        wwwFolderName_ = "www";
    }
    // A page set through setStartPage() or useDevelopmentServer() is kept. Otherwise the
    // configured page is taken, and "index.html" if there is none.
    if (parser.startPage && !startPage_) {
        startPage_ = parser.startPage;
    }
    if (!startPage_) {
        startPage_ = "index.html";
    }
    registry_->reset(parser.pluginsDict);
    // Configuration errors of the mapped plugins stop start-up here, before the page loads.
    if (auto problem = registry_->settingsError(settings_)) {
        ORVFatal("-[ORVViewController loadSettings]", "OrvantaLib/Classes/Public/ORVViewController", __LINE__,
                 *problem);
    }
}

void ORVViewController::viewDidLoad() {
    orv::ViewController::viewDidLoad();
    loadSettings();

    const Json* backup = orvantaSettingForKey(settings_, "BackupWebStorage");
    const std::string backupType = backup && backup->is_string() ? backup->get<std::string>() : "cloud";
    // The effective value is written back, so code that reads the settings later finds a string
    // even when the preference was missing or had another type. This happens before the fix-up and
    // the plugins run.
    setOrvantaSetting(settings_, backupType, "BackupWebStorage");
    if (webStorageFixup_) {
        webStorageFixup_(context(), backupType);
    }

    // Comes after loadSettings(), which supplies the engine class names, and before the start-up
    // plugins, so that the engine is already in the registry when they are requested. An engine
    // that already has a view is kept.
    if (!webView()) {
        createLumoView();
    }

    // The service joins the start-up list only for the exact type "local" and only if the registry
    // knows it. It goes last, behind the configured names.
    if (backupType == "local" && registry_->hasService("localstorage")) {
        startupPluginNames_.push_back("localstorage");
    }
    if (!startupPluginNames_.empty()) {
        ORVTimer::start("TotalPluginStartup");
        for (const std::string& name : startupPluginNames_) {
            ORVTimer::start(name);
            // The returned instance is not needed here; asking the registry for it is what starts
            // the plugin. Its own timer runs inside the total one.
            getCommandInstance(name);
            ORVTimer::stop(name);
        }
        ORVTimer::stop("TotalPluginStartup");
    }

    // Worked out before the lock is requested and captured by value, so a change of start page or
    // folder while waiting does not alter the first load.
    const std::optional<orv::Url> startUrl = appUrl();
    std::weak_ptr<ORVViewController> weak = std::static_pointer_cast<ORVViewController>(shared_from_this());
    // The callback runs inside this call if the lock is free, otherwise later, out of another
    // holder's release. If the host is gone by then, the token must still be given back, or the
    // hosts queued behind it would wait forever.
    ORVUserAgentUtil::acquireLock([weak, startUrl](std::int64_t token) {
        if (auto host = weak.lock()) {
            host->lockGranted(token, startUrl);
        } else {
            std::int64_t unused = token;
            ORVUserAgentUtil::releaseLock(&unused);
        }
    });

    const Json* color = orvantaSettingForKey(settings_, "BackgroundColor");
    if (auto view = webView()) {
        view->setBackgroundColor(colorFromColorString(
            color && color->is_string() ? std::optional(color->get<std::string>()) : std::nullopt));
    }
}

// Registers the user agent first, so that it is in place before the engine gets a request. None of
// the paths below gives the lock back; the host holds it until releaseUserAgentLock() or
// teardown().
void ORVViewController::lockGranted(std::int64_t token, const std::optional<orv::Url>& startUrl) {
    setLockToken(token);
    auto engine = webViewEngine();
    if (!engine) {
        orv::log("ERROR: No web view engine could be created; the application page cannot be shown.");
        return;
    }
    if (startUrl) {
        engine->loadRequest(orv::UrlRequest{*startUrl, kStartPageTimeout});
        return;
    }
    const std::string message =
        fmt::format("ERROR: Start Page at '{}/{}' was not found.", wwwFolderName_, startPage_.value_or(""));
    orv::log("{}", message);
    if (auto error = errorURL()) {
        // A reference that consists of a query keeps the path of the error page and replaces any
        // query it had, so "error.html" becomes "error.html?error=" followed by the encoded
        // message.
        auto url = orv::Url::resolve(*error, "?error=" + orv::percentEncode(message, "/!$&'()*+,;=:@"));
        if (url) {
            orv::log("{}", url->absoluteString());
            engine->loadRequest(orv::UrlRequest{*url});
            return;
        }
    }
    // Last resort when no error page is configured, its file is not found or the address cannot be
    // built: the message itself becomes the page.
    engine->loadHTMLString(fmt::format("<html><body> {} </body></html>", message), std::nullopt);
}

// The token must be the one currently granted, since setUserAgent() aborts the process on a
// mismatch. The first call also builds and caches the host's user agent.
void ORVViewController::setLockToken(std::int64_t token) {
    userAgentLockToken_ = token;
    ORVUserAgentUtil::setUserAgent(context(), userAgent(), userAgentLockToken_);
}

// An absolute URL as start page makes appUrl() skip the folder and file lookup, and because it is
// set before loadSettings(), the configured page does not replace it.
void ORVViewController::useDevelopmentServer(const orv::Url& url) {
    startPage_ = url.absoluteString();
    developmentServerOrigin_ = url.origin();
}

// The first matching case decides: a page that is itself a URL, a folder that is a URL, a folder
// inside a .bundle or .framework, and last a file found through the delegate. The result is empty
// if the text does not parse or the file is not found.
std::optional<orv::Url> ORVViewController::appUrl() {
    const std::string page = startPage_.value_or("index.html");
    if (page.find("://") != std::string::npos) {
        return orv::Url::parse(page);
    }
    if (wwwFolderName_.find("://") != std::string::npos) {
        return orv::Url::parse(fmt::format("{}/{}", wwwFolderName_, page));
    }
    if (wwwFolderName_.find(".bundle") != std::string::npos ||
        wwwFolderName_.find(".framework") != std::string::npos) {
        const auto& main = context().bundle();
        if (!main)
            return std::nullopt;
        auto file = main->pathForResource(page, "", wwwFolderName_);
        return file ? std::optional(orv::Url::fileUrl(*file)) : std::nullopt;
    }
    // Query and fragment are not part of a file name. For "main.html?x=1#top" the file looked up
    // is "main.html", and "?x=1#top" is put back further down. With neither present, cut is npos
    // and the whole page is the path.
    const auto cut = page.find_first_of("?#");
    const std::string path = page.substr(0, cut);
    auto file = commandDelegate_ ? commandDelegate_->pathForResource(path) : std::nullopt;
    if (!file) {
        return std::nullopt;
    }
    orv::Url url = orv::Url::fileUrl(*file);
    if (cut != std::string::npos) {
        // If the suffix cannot be resolved against the file, the plain file URL is returned
        // instead of nothing.
        if (auto withSuffix = orv::Url::resolve(url, page.substr(cut))) {
            return withSuffix;
        }
    }
    return url;
}

// Accepts a full URL or the name of a resource file. Unlike appUrl(), it drops the query and
// fragment of a file name; lockGranted() adds its own query to the result.
std::optional<orv::Url> ORVViewController::errorURL() {
    const Json* value = orvantaSettingForKey(settings_, "ErrorUrl");
    if (value == nullptr || !value->is_string()) {
        return std::nullopt;
    }
    const std::string text = value->get<std::string>();
    if (text.find("://") != std::string::npos) {
        return orv::Url::parse(text);
    }
    const std::string path = text.substr(0, text.find_first_of("?#"));
    auto file = commandDelegate_ ? commandDelegate_->pathForResource(path) : std::nullopt;
    return file ? std::optional(orv::Url::fileUrl(*file)) : std::nullopt;
}

std::shared_ptr<orv::View> ORVViewController::newOrvantaViewWithFrame(const orv::Rect& frame) {
    const Json* defaultSetting = orvantaSettingForKey(settings_, "OrvantaDefaultWebViewEngine");
    const std::string defaultClass = defaultSetting && defaultSetting->is_string()
                                         ? defaultSetting->get<std::string>()
                                         : "ORVUIWebViewEngine";
    const Json* wantedSetting = orvantaSettingForKey(settings_, "OrvantaWebViewEngine");
    const std::string wantedClass =
        wantedSetting && wantedSetting->is_string() ? wantedSetting->get<std::string>() : defaultClass;

    auto& factory = context().pluginFactory();
    // Gives null if the factory's object is not a web view engine or if it refuses the frame, and
    // the caller then falls back. The context goes in before initWithFrame(), which receives only
    // the frame.
    auto make = [&](const std::string& name) -> std::shared_ptr<ORVWebViewEngineProtocol> {
        auto engine = std::dynamic_pointer_cast<ORVWebViewEngineProtocol>(factory.create(name));
        if (!engine) {
            return nullptr;
        }
        engine->setContext(context_);
        if (!engine->initWithFrame(frame)) {
            return nullptr;
        }
        // The engine is a plugin too, so it goes through the plugin set-up with itself as its web
        // view engine.
        engine->initWithWebViewEngine(engine);
        engine->setBridge(bridge_);
        return engine;
    };

    std::shared_ptr<ORVWebViewEngineProtocol> engine;
    if (factory.hasClass(wantedClass)) {
        engine = make(wantedClass);
        const auto start = appUrl();
        // The wanted engine stays only if there is a start URL and it can load it. Without a start
        // URL it is discarded as well, and the default class is created below without this test,
        // so that an error page can still be shown.
        if (engine && !(start && engine->canLoadRequest(orv::UrlRequest{*start}))) {
            engine.reset();
        }
    }
    if (!engine) {
        engine = make(defaultClass);
    }
    // Also done with a null engine, so that the registry and the bridge do not keep pointing at an
    // earlier one.
    registry_->setWebViewEngine(engine);
    bridge_->setPagePort(engine);
    if (!engine) {
        orv::log("ERROR: Neither the web view engine '{}' nor the default engine '{}' could be created.",
                 wantedClass, defaultClass);
        return nullptr;
    }
    registerPluginWithClassName(engine, wantedClass);
    return engine->engineWebView();
}

// The web view fills the host view, follows its size and lies behind the subviews already there,
// so native views stay visible above the page. If no engine could be made, the host view is left
// as it was.
void ORVViewController::createLumoView() {
    auto hostView = view();
    auto engineView = newOrvantaViewWithFrame(hostView->bounds());
    if (!engineView) {
        return;
    }
    engineView->setAutoresizingMask(orv::AutoresizingFlexibleWidth | orv::AutoresizingFlexibleHeight);
    hostView->insertSubviewAtBack(engineView);
}

// Reads #RGB, or six or eight hex digits after "#" or "0x", where eight digits begin with alpha.
// Example: "#f80" grows to "#ff8800", then "0xff8800", then "0xFFff8800", which gives red 1, green
// 136/255, blue 0 and alpha 1. Text of another form gives no colour.
std::optional<orv::Color> ORVViewController::colorFromColorString(
    const std::optional<std::string>& colorString) {
    if (!colorString) {
        return std::nullopt;
    }
    // Compiled on first use and kept for the life of the process, so it is not freed. If compiling
    // fails, the null stays and the function returns no colour from then on.
    static pcre2_code* pattern = [] {
        int error = 0;
        PCRE2_SIZE offset = 0;
        return pcre2_compile(reinterpret_cast<PCRE2_SPTR>("^(#[0-9A-F]{3}|(0x|#)([0-9A-F]{2})?[0-9A-F]{6})$"),
                             PCRE2_ZERO_TERMINATED, PCRE2_CASELESS, &error, &offset, nullptr);
    }();
    if (pattern == nullptr) {
        return std::nullopt;
    }
    pcre2_match_data* match = pcre2_match_data_create_from_pattern(pattern, nullptr);
    const int rc = pcre2_match(pattern, reinterpret_cast<PCRE2_SPTR>(colorString->data()),
                               colorString->size(), 0, 0, match, nullptr);
    pcre2_match_data_free(match);
    // A negative result covers both "no match" and a matching error.
    if (rc < 0) {
        return std::nullopt;
    }
    std::string text = *colorString;
    if (text.size() == 4 && text[0] == '#') {
        // The short form doubles its digits: "#1af" becomes "#11aaff".
        text = {'#', text[1], text[1], text[2], text[2], text[3], text[3]};
    }
    std::string replaced;
    for (char c : text) {
        if (c == '#') {
            replaced += "0x";
        } else {
            replaced += c;
        }
    }
    text = replaced;
    // Eight characters are "0x" and six digits, so no alpha was given. FF is put in front;
    // otherwise the top byte would be 0 and the colour fully transparent.
    if (text.starts_with("0x") && text.size() == 8) {
        text = "0xFF" + text.substr(2);
    }
    char* end = nullptr;
    const unsigned long long v = std::strtoull(text.c_str(), &end, 16);
    // Still needed after the pattern, whose $ also matches before a final newline: "#FF8800\n"
    // gets this far, strtoull stops at the newline, and the text is refused.
    if (end == text.c_str() || *end != '\0' || v > 0xFFFFFFFFull) {
        return std::nullopt;
    }
    const auto value = static_cast<std::uint32_t>(v);
    // The text has alpha in its top byte, but Color takes it last, after red, green and blue.
    // Dividing by 255.0 maps 0 to 255 onto 0 to 1.
    return orv::Color{((value >> 16) & 255) / 255.0, ((value >> 8) & 255) / 255.0, (value & 255) / 255.0,
                      (value >> 24) / 255.0};
}

// Turns names into UIKit's orientation numbers, in which landscape left is 4 and landscape right
// is 3. Unknown names and entries that are not strings are skipped, while repeated names stay
// repeated.
std::vector<int> ORVViewController::parseInterfaceOrientations(const Json& orientations) {
    std::vector<int> result;
    if (orientations.is_array()) {
        for (const Json& name : orientations) {
            if (!name.is_string())
                continue;
            const std::string& n = name.get_ref<const std::string&>();
            if (n == "UIInterfaceOrientationPortrait")
                result.push_back(1);
            else if (n == "UIInterfaceOrientationPortraitUpsideDown")
                result.push_back(2);
            else if (n == "UIInterfaceOrientationLandscapeLeft")
                result.push_back(4);
            else if (n == "UIInterfaceOrientationLandscapeRight")
                result.push_back(3);
        }
    }
    // The result is never empty: a missing, malformed or wholly unknown list means portrait.
    if (result.empty()) {
        result.push_back(1);
    }
    return result;
}

bool ORVViewController::supportsOrientation(int orientation) const {
    return std::find(supportedOrientations_.begin(), supportedOrientations_.end(), orientation) !=
           supportedOrientations_.end();
}

// Orientation n sets bit n, as in UIKit's masks, so bit 0 stays clear. Portrait alone gives 2; all
// four give 2 + 4 + 8 + 16 = 30.
unsigned ORVViewController::supportedInterfaceOrientations() const {
    unsigned mask = 0;
    for (int n = 1; n <= 4; ++n) {
        if (supportsOrientation(n)) {
            mask |= 1u << n;
        }
    }
    return mask;
}

void ORVViewController::setNeedsStatusBarAppearanceUpdate() {
    auto& backend = context().uiBackend();
    backend.setStatusBarHidden(prefersStatusBarHidden());
    backend.setStatusBarStyle(static_cast<orv::StatusBarStyle>(preferredStatusBarStyle()));
}

// Built once and then cached, so a base agent or preference changed after the first call has no
// effect. The base is the one set on the host, else the OverrideUserAgent preference, else the
// platform's own; AppendUserAgent follows after a space whichever base was used.
std::string ORVViewController::userAgent() {
    if (!userAgent_) {
        std::string base;
        const Json* override = orvantaSettingForKey(settings_, "OverrideUserAgent");
        if (baseUserAgent_) {
            base = *baseUserAgent_;
        } else if (override && override->is_string()) {
            base = override->get<std::string>();
        } else {
            base = ORVUserAgentUtil::originalUserAgent(context());
        }
        const Json* append = orvantaSettingForKey(settings_, "AppendUserAgent");
        userAgent_ =
            append && append->is_string() ? fmt::format("{} {}", base, append->get<std::string>()) : base;
    }
    return *userAgent_;
}

bool ORVViewController::isUrlEmpty(const std::optional<orv::Url>& url) {
    return !url || url->absoluteString().empty() || url->absoluteString() == "about:blank";
}

// Brings the start page back when the web view shows nothing or "about:blank". Returns true only
// if a load was begun; a page that is already showing is left alone.
bool ORVViewController::checkAndReinitViewUrl() {
    auto engine = webViewEngine();
    if (!engine) {
        return false;
    }
    auto start = appUrl();
    if (isUrlEmpty(engine->URL()) && !isUrlEmpty(start)) {
        engine->loadRequest(orv::UrlRequest{*start, kStartPageTimeout});
        return true;
    }
    return false;
}

// Looks only at the first URL type and the first of its schemes. A level that is missing, empty or
// of the wrong type gives no scheme.
std::optional<std::string> ORVViewController::appURLScheme() const {
    const auto& bundle = context().bundle();
    if (!bundle)
        return std::nullopt;
    auto types = bundle->objectForInfoDictionaryKey("CFBundleURLTypes");
    if (!types || !types->is_array() || types->empty() || !(*types)[0].is_object())
        return std::nullopt;
    auto schemes = (*types)[0].find("CFBundleURLSchemes");
    if (schemes == (*types)[0].end() || !schemes->is_array() || schemes->empty() ||
        !(*schemes)[0].is_string()) {
        return std::nullopt;
    }
    return (*schemes)[0].get<std::string>();
}

std::shared_ptr<orv::View> ORVViewController::webView() const {
    auto engine = webViewEngine();
    return engine ? engine->engineWebView() : nullptr;
}

// The registry.

std::shared_ptr<ORVWebViewEngineProtocol> ORVViewController::webViewEngine() const {
    // Null before initialize() and after teardown(), so callers must check it. webView() relies on
    // this as well.
    return registry_ ? registry_->webViewEngine() : nullptr;
}

// Unlike webViewEngine(), this and the registry calls below do not check for a missing registry,
// so they need initialize() to have run.
const ORVPluginRegistry::PluginsMap& ORVViewController::pluginsMap() const {
    return registry_->pluginsMap();
}

const ORVPluginRegistry::PluginObjects& ORVViewController::pluginObjects() const {
    return registry_->pluginObjects();
}

std::shared_ptr<ORVPlugin> ORVViewController::getCommandInstance(const std::string& pluginName) {
    return registry_->getCommandInstance(pluginName);
}

void ORVViewController::registerPluginWithClassName(const std::shared_ptr<ORVPlugin>& plugin,
                                                    const std::string& className) {
    registry_->registerPluginWithClassName(plugin, className);
}

void ORVViewController::registerPluginWithPluginName(const std::shared_ptr<ORVPlugin>& plugin,
                                                     const std::string& pluginName) {
    registry_->registerPluginWithPluginName(plugin, pluginName);
}

void ORVViewController::setSetting(Json value, std::string_view key) {
    setOrvantaSetting(settings_, std::move(value), key);
}

// releaseLock() sets the member to 0 through the pointer, so calling this again, or without
// holding the lock, does nothing. A waiting host may begin its page load inside this call.
void ORVViewController::releaseUserAgentLock() {
    ORVUserAgentUtil::releaseLock(&userAgentLockToken_);
}

// Events.

void ORVViewController::onAppWillResignActive() {
    checkAndReinitViewUrl();
    commandDelegate_->evalJs("orvanta.fireDocumentEvent('resign');", false);
}

void ORVViewController::onAppDidEnterBackground() {
    checkAndReinitViewUrl();
    commandDelegate_->evalJs("orvanta.fireDocumentEvent('pause', null, true);", false);
}

void ORVViewController::onAppWillEnterForeground() {
    checkAndReinitViewUrl();
    commandDelegate_->evalJs("orvanta.fireDocumentEvent('resume');");
}

void ORVViewController::onAppDidBecomeActive() {
    checkAndReinitViewUrl();
    commandDelegate_->evalJs("orvanta.fireDocumentEvent('active');");
}

// Empties the container's temporary directory but keeps the directory itself.
void ORVViewController::onAppWillTerminate() {
    const auto& container = context().dataContainer();
    if (!container) {
        return;
    }
    const fs::path tmp = container->tmp();
    std::error_code ec;
    // The error-code forms do not throw on file system errors: a directory that cannot be opened
    // or read further just ends the loop.
    for (fs::directory_iterator it(tmp, ec), end; !ec && it != end; it.increment(ec)) {
        // Kept apart from ec, so that an entry that cannot be deleted is logged and the loop moves
        // on to the next.
        std::error_code removeError;
        fs::remove_all(it->path(), removeError);
        if (removeError) {
            orv::log("Failed to delete: {} (error: {})", it->path().string(), removeError.message());
        }
    }
}

// A single plugin with a pending operation holds back the platform's handling of this warning. The
// loop does not stop at the first, so the log names all of them.
void ORVViewController::didReceiveMemoryWarning() {
    bool pending = false;
    for (const auto& [name, plugin] : registry_->pluginObjects()) {
        if (plugin->hasPendingOperation) {
            pending = true;
            orv::log(
                "Plugin '{}' has a pending operation, memory purge is delayed for didReceiveMemoryWarning.",
                plugin->className());
        }
    }
    if (!pending) {
        ++memoryWarningsPassedOn_;
        orv::ViewController::didReceiveMemoryWarning();
    }
}

// As in the view events below, the base class handles the event first and observers are told
// afterwards.
void ORVViewController::viewWillAppear(bool animated) {
    orv::ViewController::viewWillAppear(animated);
    context().notificationCenter().post(ORVViewWillAppearNotification);
}
void ORVViewController::viewDidAppear(bool animated) {
    orv::ViewController::viewDidAppear(animated);
    context().notificationCenter().post(ORVViewDidAppearNotification);
}
void ORVViewController::viewWillDisappear(bool animated) {
    orv::ViewController::viewWillDisappear(animated);
    context().notificationCenter().post(ORVViewWillDisappearNotification);
}
void ORVViewController::viewDidDisappear(bool animated) {
    orv::ViewController::viewDidDisappear(animated);
    context().notificationCenter().post(ORVViewDidDisappearNotification);
}
void ORVViewController::viewWillLayoutSubviews() {
    orv::ViewController::viewWillLayoutSubviews();
    context().notificationCenter().post(ORVViewWillLayoutSubviewsNotification);
}
void ORVViewController::viewDidLayoutSubviews() {
    orv::ViewController::viewDidLayoutSubviews();
    context().notificationCenter().post(ORVViewDidLayoutSubviewsNotification);
}
void ORVViewController::viewWillTransitionToSize(const orv::Size& size) {
    orv::ViewController::viewWillTransitionToSize(size);
    // This is the one view notification that carries data: the new size.
    context().notificationCenter().post(ORVViewWillTransitionToSizeNotification, size);
}

// Runs its steps once and copes with a host that was never initialised, whose context, queue and
// registry are null.
void ORVViewController::teardown() {
    if (tornDown_) {
        return;
    }
    tornDown_ = true;
    if (context_ && context_->hasNotificationCenter()) {
        context_->notificationCenter().removeObserver(this);
    }
    // Done even without a registry, so that hosts waiting for the lock are not held up by one that
    // is going away.
    releaseUserAgentLock();
    if (commandQueue_) {
        // The queue goes before the plugins, since it works through the registry that holds them.
        commandQueue_->dispose();
    }
    if (!registry_) {
        return;
    }
    registry_->disposePlugins();
    if (auto engine = webViewEngine()) {
        // Replaces the running page while the engine is still registered; after
        // setWebViewEngine(nullptr) below it could no longer be reached from here.
        engine->loadHTMLString("about:blank", std::nullopt);
    }
    registry_->clearPlugins();
    // webView() finds the view through the registry's engine, so the view must be detached before
    // that reference is cleared.
    if (auto view = webView()) {
        view->removeFromSuperview();
    }
    registry_->setWebViewEngine(nullptr);
    if (bridge_) {
        // The bridge is shared and may outlive the host, so its link to the engine is cut
        // explicitly.
        bridge_->setPagePort({});
    }
}
