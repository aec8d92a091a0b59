#include "Plugins/orvanta-plugin-wkwebview-engine/ORVWKWebViewEngine.hpp"

#include <fmt/format.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <vector>

#include "OrvantaLib/Classes/Public/ORVBridge.hpp"
#include "OrvantaLib/Classes/Public/ORVByteResultURLs.hpp"
#include "OrvantaLib/Classes/Public/ORVCommandDelegate.hpp"
#include "OrvantaLib/Classes/Public/ORVViewController.hpp"
#include "OrvantaLib/Classes/Public/OrvantaPreferences.hpp"
#include "Platform/Core/ApplicationRoots.hpp"
#include "Platform/Core/Bundle.hpp"
#include "Platform/Core/DataContainer.hpp"
#include "Platform/Core/Encoding.hpp"
#include "Platform/Core/Json.hpp"
#include "Platform/Core/Log.hpp"
#include "Platform/Core/NotificationCenter.hpp"
#include "Platform/Core/Notifications.hpp"
#include "Platform/Core/RootDirectory.hpp"
#include "Platform/Core/RunLoop.hpp"
#include "Platform/Core/Text.hpp"
#include "Platform/Core/UserDefaults.hpp"
#include "Platform/Ui/Backend.hpp"

namespace fs = std::filesystem;
using orv::Json;

namespace {

// The value of the exported key constant of the same name.
constexpr const char* kWebViewPreferencesKey = "kORVWebViewEngineWebViewPreferences";

// The run's token for the local origin's documents: 128 bits.
constexpr std::size_t kLocalTokenBytes = 16;

constexpr const char* kServerBasePathKey = "serverBasePath";
constexpr const char* kLastBinaryVersionCodeKey = "lastBinaryVersionCode";
constexpr const char* kLastBinaryVersionNameKey = "lastBinaryVersionName";

// Brings the page back to its origin after the keyboard went away (the page may have been pushed up
// to reveal the focused field).
constexpr const char* kScrollToOriginScript = "window.scrollTo({left: 0, top: 0, behavior: 'smooth'});";

// The one pending keyboard-displacement timer of the process, shared by every engine. Never destroyed:
// a timer must not be torn down after the run loop is gone.
std::shared_ptr<orv::Timer>& keyboardDisplacementTimer() {
    static auto* timer = new std::shared_ptr<orv::Timer>();
    return *timer;
}

std::string lowercase(std::string text) {
    return orvLowercase(text);
}

std::optional<std::string> stringSetting(const ORVSettings& settings, std::string_view key) {
    const Json* value = orvantaSettingForKey(settings, key);
    if (value == nullptr || !value->is_string() || value->get_ref<const std::string&>().empty()) {
        return std::nullopt;
    }
    return value->get<std::string>();
}

// The text of a file that must be UTF-8, or the reason it cannot be read.
orv::Result<std::string> readUtf8File(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        return orv::Error{errno, std::strerror(errno)};
    }
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) {
        return orv::Error{EIO, "read error"};
    }
    if (!orv::isValidUtf8(text)) {
        return orv::Error{EILSEQ, "the file is not UTF-8 text"};
    }
    return text;
}

// The last component of a path text ("/a/snap7/" gives "snap7").
std::string lastPathComponent(std::string_view path) {
    while (path.size() > 1 && path.back() == '/') {
        path.remove_suffix(1);
    }
    const auto slash = path.find_last_of('/');
    return std::string(slash == std::string_view::npos || path == "/" ? path : path.substr(slash + 1));
}

// The folder at `path` opened to be served, when it is the web content or a snapshot folder or lies
// inside one of them: opened beneath that folder, so ".." and links that lead out are refused by the
// kernel, and the folder stays the one checked whatever happens to its name later.
orv::Result<std::shared_ptr<const orv::RootDirectory>> openServedFolder(const ORVWKWebViewEngine& engine,
                                                                        const fs::path& path) {
    orv::ApplicationRoots roots;
    if (auto snapshots = engine.snapshotsFolder()) {
        (void)roots.addFolder(*snapshots);  // none deployed yet: nothing to serve from there
    }
    if (const auto& bundle = engine.context().bundle()) {
        if (auto www = bundle->pathForResource("www", "")) {
            (void)roots.addFolder(*www);
        }
    }
    auto location = roots.locate(path.native());
    if (!location) {
        return orv::Error::fromErrno(EXDEV, "serve " + path.string() + ": not the web content or a snapshot");
    }
    auto folder = location->root->subdirectory(location->relative);
    if (!folder) {
        return folder.error();
    }
    return std::make_shared<const orv::RootDirectory>(std::move(*folder));
}

std::string bundleDisplayName(const ORVHostContext& context) {
    const auto& bundle = context.bundle();
    return bundle ? bundle->stringForInfoDictionaryKey("CFBundleDisplayName").value_or("") : "";
}

}  // namespace

ORVWKWebViewEngine::ORVWKWebViewEngine() {
    ORV_ACTION(getServerBasePath);
    ORV_ACTION(setServerBasePath);
    ORV_ACTION(persistServerBasePath);
}

ORVWKWebViewEngine::~ORVWKWebViewEngine() = default;

// The contract.

bool ORVWKWebViewEngine::initWithFrame(const orv::Rect& newFrame) {
    // Every backend of this platform offers web views; the view itself is made in pluginInitialize.
    frame = newFrame;
    return true;
}

void ORVWKWebViewEngine::pluginInitialize() {
    if (auto delegate = commandDelegate()) {
        settings_ = delegate->settings();
    }

    // The local origin.
    const std::string hostName = stringSetting(settings_, "Hostname").value_or("localhost");
    scheme_ = stringSetting(settings_, "iosScheme").value_or("tavik");
    if (scheme_ == "http" || scheme_ == "https" || scheme_ == "file") {
        scheme_ = "tavik";
    }
    ORV_LOCAL_SERVER = fmt::format("{}://{}", scheme_, hostName);

    uiDelegate = std::make_shared<ORVWKWebViewUIDelegate>(bundleDisplayName(context()), sharedContext());

    // The served folder comes first: the framework script's location depends on it.
    getStartPath();
    handler = std::make_shared<TVKAssetHandler>(std::nullopt, scheme_);
    handler->setApplicationFiles(context().dataContainer(), context().bundle());
    if (basePath) {
        // A folder that cannot be opened (a missing snapshot) is served as nothing: every answer is 404.
        auto root = openServedFolder(*this, *basePath);
        handler->setAssetRoot(*basePath, root ? std::move(*root) : nullptr);
    }
    // The run's token: only the local origin's documents are given it, by the cookie script and with
    // each byte result; the asset server answers the cookies and the byte results only with it.
    const std::string token = orv::randomHexToken(kLocalTokenBytes).value_or("");
    if (token.empty()) {
        orv::log(
            "ORVWKWebViewEngine: the system made no token for the local origin's documents: "
            "document.cookie does not work on it in this run");
    }
    handler->setLocalOrigin(ORV_LOCAL_SERVER, token);
    byteResults_ = std::make_shared<ORVByteResultURLs>(ORV_LOCAL_SERVER);
    byteResults_->setRequestToken(token);
    handler->setByteResultURLs(byteResults_);

    auto self = std::static_pointer_cast<ORVWKWebViewEngine>(shared_from_this());
    auto forwarder =
        std::make_shared<ORVWKWeakScriptMessageHandler>(std::weak_ptr<ORVWKScriptMessageHandler>(self));

    // document.cookie of the local origin, kept in the data container (the engine keeps cookies of http(s)
    // origins only).
    std::optional<fs::path> cookieFile;
    if (auto container = context().dataContainer()) {
        cookieFile = container->library() / "Cookies" / "local-origin.json";
    }
    cookieStore_ = std::make_shared<TVKCookieStore>(std::move(cookieFile));
    handler->setCookieStore(cookieStore_);

    std::vector<orv::UserScript> scripts;
    orv::log("ORVWKWebViewEngine: trying to inject XHR polyfill");
    if (auto script = wkPluginScript()) {
        scripts.push_back(std::move(*script));
    }
    if (auto script = configScript()) {
        scripts.push_back(std::move(*script));
    }
    scripts.push_back(localCookieScript(token));
    if (orvantaBoolSettingForKey(settings_, "AutoInjectOrvanta", false)) {
        orv::log("ORVWKWebViewEngine: trying to inject XHR polyfill");
        if (auto script = autoOrvantify()) {
            scripts.push_back(std::move(*script));
        }
    }
    // "AudioCanMix": a desktop mixes the audio of every application; there is no audio session to set.

    orv::WebViewConfiguration configuration = createConfigurationFromSettings(&settings_);
    configuration.userScripts = std::move(scripts);
    configuration.scriptMessageHandlers["orvanta"] = forwarder->handlerForChannel("orvanta");
    configuration.scriptMessageHandlers["stopScroll"] = forwarder->handlerForChannel("stopScroll");

    configuration.schemeHandlers[lowercase(scheme_)] = [assets = handler](const orv::SchemeRequest& request) {
        return assets->startURLSchemeTask(request);
    };
    // Script focus takes the keyboard of a desktop without a tap: there is nothing to switch.

    if (engineWebView_) {
        engineWebView_->removeFromSuperview();
    }
    auto created = context().uiBackend().createWebView(frame, configuration);
    if (!created) {
        engineWebView_.reset();
        orv::log("ORVWKWebViewEngine: the web view cannot be created: {}", created.error().message);
        return;
    }
    engineWebView_ = std::move(*created);
    engineWebView_->setUIDelegate(uiDelegate);
    if (auto host = this->host()) {
        engineWebView_->setCustomUserAgent(host->userAgent());
    }
    engineWebView_->setNavigationDelegate(std::weak_ptr<orv::WebViewNavigationDelegate>(self));
    // "KeyboardAppearanceDark": keyboards take the desktop's own appearance; nothing to set here.

    updateSettings(settings_);
    orv::log("ORVWKWebViewEngine will reload WKWebView if required on resume");
    observeNotifications();
    orv::log("Using Tavik WKWebView");
}

bool ORVWKWebViewEngine::loadRequest(const orv::UrlRequest& request) {
    if (!engineWebView_) {
        return false;
    }
    const auto filePath = request.url.filePath();
    if (!filePath) {
        engineWebView_->loadRequest(request);
        return true;
    }

    std::optional<fs::path> startFilePath;
    if (auto host = this->host(); host && host->startPage()) {
        const std::string& page = *host->startPage();
        std::string path = page.substr(0, page.find_first_of("?#"));
        if (page.find("://") != std::string::npos) {
            auto startUrl = orv::Url::parse(page);
            path = startUrl ? startUrl->path() : std::string();
        }
        if (auto delegate = commandDelegate(); delegate && !path.empty()) {
            startFilePath = delegate->pathForResource(orv::percentDecode(path).value_or(path));
        }
    }

    std::string target = ORV_LOCAL_SERVER;
    if (!(startFilePath && startFilePath->lexically_normal() == filePath->lexically_normal())) {
        target += localServerUrlForFile(*filePath).path();
    }
    std::optional<orv::Url> url = orv::Url::parse(target);
    if (url && request.url.query()) {
        url = orv::Url::resolve(*url, "?" + *request.url.query());
    }
    if (url && request.url.fragment()) {
        url = orv::Url::resolve(*url, "#" + *request.url.fragment());
    }
    if (!url) {
        return false;
    }
    engineWebView_->loadRequest(orv::UrlRequest{*url});
    return true;
}

orv::Url ORVWKWebViewEngine::localServerUrlForFile(const fs::path& file) const {
    const fs::path normal = file.lexically_normal();
    std::string path;
    const auto root = handler ? handler->assetRoot() : nullptr;
    if (auto relative = root ? root->relativePathOf(normal) : std::nullopt) {
        if (!relative->empty()) {
            path = "/" + orv::percentEncode(*relative, "/");
        }
    } else {
        path = orv::percentEncode(normal.generic_string(), "/");
    }
    auto url = orv::Url::parse(ORV_LOCAL_SERVER + path);
    return url ? *url : orv::Url::fileUrl(normal);
}

bool ORVWKWebViewEngine::loadHTMLString(const std::string& html, const std::optional<orv::Url>& baseURL) {
    if (!engineWebView_) {
        return false;
    }
    engineWebView_->loadHTMLString(html, baseURL);
    return true;
}

void ORVWKWebViewEngine::evaluateJavaScript(const std::string& script, ORVScriptCompletion completion) {
    if (engineWebView_) {
        engineWebView_->evaluateJavaScript(script, std::move(completion));
    } else if (completion) {
        orv::MainLoop::post([completion = std::move(completion)] {
            completion(orv::Error{ENODEV, "no web view"});
        });
    }
}

std::optional<orv::Url> ORVWKWebViewEngine::URL() {
    return engineWebView_ ? engineWebView_->url() : std::nullopt;
}

bool ORVWKWebViewEngine::canLoadRequest(const orv::UrlRequest& /*request*/) {
    return true;
}

void ORVWKWebViewEngine::updateWithInfo(const Json& info) {
    if (!info.is_object()) {
        return;
    }
    auto preferences = info.find(kWebViewPreferencesKey);
    if (preferences != info.end() && preferences->is_object()) {
        updateSettings(*preferences);
    }
}

std::shared_ptr<orv::View> ORVWKWebViewEngine::engineWebView() {
    return engineWebView_;
}

// Configuration and start-up.

orv::WebViewConfiguration ORVWKWebViewEngine::createConfigurationFromSettings(
    const ORVSettings* settings) const {
    orv::WebViewConfiguration configuration;
    configuration.mediaPlaybackRequiresUserAction = false;
    if (settings != nullptr) {
        configuration.allowsInlineMediaPlayback =
            orvantaBoolSettingForKey(*settings, "AllowInlineMediaPlayback", true);
    }
    // "WKSuspendInBackground", "SuppressesIncrementalRendering" and "MediaPlaybackAllowsAirPlay": a desktop
    // engine throttles the page of a hidden window on its own, draws pages as they load and has no AirPlay;
    // there is nothing to set.
    return configuration;
}

void ORVWKWebViewEngine::updateSettings(const ORVSettings& settings) {
    if (!engineWebView_) {
        return;
    }
    orv::WebView::Preferences preferences = engineWebView_->preferences();
    // "DisallowOverscroll", "ScrollEnabled" and "AllowLinkPreview": a desktop web view has no scroll view
    // of its own to switch (the page scrolls as its style says) and no link previews; nothing to set.
    preferences.minimumFontSize = orvantaFloatSettingForKey(settings, "MinimumFontSize", 0.0);
    preferences.allowsBackForwardNavigationGestures =
        orvantaBoolSettingForKey(settings, "AllowBackForwardNavigationGestures", false);
    engineWebView_->setPreferences(preferences);
}

std::optional<fs::path> ORVWKWebViewEngine::snapshotsFolder() const {
    auto container = context().dataContainer();
    if (!container) {
        return std::nullopt;
    }
    return container->library() / "NoCloud" / "tavik_built_snapshots";
}

std::optional<fs::path> ORVWKWebViewEngine::getStartPath() {
    std::optional<fs::path> path;
    if (auto bundle = context().bundle()) {
        path = bundle->pathForResource("www", "");
    }
    auto defaults = context().userDefaults();
    const std::optional<std::string> saved =
        defaults ? defaults->stringForKey(kServerBasePathKey) : std::nullopt;
    if (!isDeployDisabled() && !isNewBinary() && saved && !saved->empty()) {
        // Only a snapshot's own folder name is taken, never a way out of the snapshots folder.
        const std::string name = lastPathComponent(*saved);
        auto snapshots = snapshotsFolder();
        if (snapshots && !name.empty() && name != "." && name != ".." && name != "/") {
            const fs::path snapshot = *snapshots / name;
            if (auto opened = openServedFolder(*this, snapshot)) {
                path = snapshot;
            } else {
                // A snapshot removed (or made unusable) since it was stored would leave a blank page: the
                // built-in content is served and the stale name forgotten.
                orv::log(
                    "ORVWKWebViewEngine: the stored server base path '{}' cannot be served ({}); serving "
                    "the built-in web content and forgetting it",
                    snapshot.string(), opened.error().message);
                defaults->removeObjectForKey(kServerBasePathKey);
                if (auto saved = defaults->synchronize(); !saved) {
                    orv::log("User defaults could not be written: {}", saved.error().message);
                }
            }
        }
    }
    basePath = path;
    return path;
}

bool ORVWKWebViewEngine::isNewBinary() {
    auto bundle = context().bundle();
    // A version key missing from the bundle reads as "", so that such a bundle is not new at every start.
    const std::string code = bundle ? bundle->stringForInfoDictionaryKey("CFBundleVersion").value_or("") : "";
    const std::string name =
        bundle ? bundle->stringForInfoDictionaryKey("CFBundleShortVersionString").value_or("") : "";
    auto defaults = context().userDefaults();
    if (!defaults) {
        return true;
    }
    if (defaults->stringForKey(kLastBinaryVersionCodeKey) == code &&
        defaults->stringForKey(kLastBinaryVersionNameKey) == name) {
        return false;
    }
    defaults->setObject(kLastBinaryVersionCodeKey, code);
    defaults->setObject(kLastBinaryVersionNameKey, name);
    defaults->setObject(kServerBasePathKey, "");
    if (auto saved = defaults->synchronize(); !saved) {
        orv::log("User defaults could not be written: {}", saved.error().message);
    }
    return true;
}

bool ORVWKWebViewEngine::isDeployDisabled() const {
    const Json* value = orvantaSettingForKey(settings_, "DisableDeploy");
    return value != nullptr && orvBoolValue(*value);
}

std::optional<orv::UserScript> ORVWKWebViewEngine::wkPluginScript() const {
    auto bundle = context().bundle();
    auto file = bundle ? bundle->pathForResource("wk-plugin", "js", "www") : std::nullopt;
    if (!file) {
        orv::log("ORVWKWebViewEngine: WK plugin was not found");
        return std::nullopt;
    }
    auto text = readUtf8File(*file);
    if (!text) {
        orv::log("ORVWKWebViewEngine: WK plugin can not be loaded: {}", text.error().message);
        return std::nullopt;
    }
    return orv::UserScript{*text + fmt::format("window.WEBVIEW_SERVER_URL = '{}';", ORV_LOCAL_SERVER), true,
                           true};
}

std::optional<orv::UserScript> ORVWKWebViewEngine::configScript() const {
    if (!context().pluginFactory().hasClass("ORVTavikKeyboard")) {
        return std::nullopt;
    }
    const bool resizes = orvantaBoolSettingForKey(settings_, "KeyboardResize", true);
    return orv::UserScript{
        fmt::format("window.Tavik = window.Tavik || {{}};window.Tavik.keyboardPlugin=true;window.Tavik."
                    "keyboardResizes={}",
                    resizes ? "true" : "false"),
        true, true};
}

orv::UserScript ORVWKWebViewEngine::localCookieScript(const std::string& token) const {
    // Every frame whose document is of the local origin reads (GET) and writes (POST) its cookies
    // through the reserved path, synchronously as document.cookie must, with the run's token; documents
    // of other origins keep the engine's own cookies and never see the token (the script ends before it).
    static constexpr const char* kTemplate = R"((function () {{
  var origin = {};
  if (location.protocol + '//' + location.host !== origin) return;
  var endpoint = origin + '{}';
  var token = {};
  function ask(method, query) {{
    try {{
      var request = new XMLHttpRequest();
      request.open(method, endpoint + '?path=' + encodeURIComponent(location.pathname) + query, false);
      request.setRequestHeader({}, token);
      request.send();
      return request.status === 200 ? JSON.parse(request.responseText) : '';
    }} catch (e) {{
      return '';
    }}
  }}
  Object.defineProperty(document, 'cookie', {{
    configurable: true,
    enumerable: true,
    get: function () {{ return ask('GET', ''); }},
    set: function (value) {{ ask('POST', '&set=' + encodeURIComponent(String(value))); }}
  }});
}})();)";
    return orv::UserScript{
        fmt::format(kTemplate, Json(lowercase(ORV_LOCAL_SERVER)).dump(), TVKCookieStore::kPath,
                    Json(token).dump(), Json(TVKAssetHandler::kTokenHeader).dump()),
        true, false};
}

std::optional<orv::UserScript> ORVWKWebViewEngine::autoOrvantify() const {
    auto bundle = context().bundle();
    auto file = bundle ? bundle->pathForResource("orvanta", "js", "www") : std::nullopt;
    if (!file) {
        orv::log("ORVWKWebViewEngine: orvanta.js WAS NOT FOUND");
        return std::nullopt;
    }
    auto text = readUtf8File(*file);
    if (!text) {
        orv::log("ORVWKWebViewEngine: orvanta.js can not be loaded: {}", text.error().message);
        return std::nullopt;
    }
    orv::log("ORVWKWebViewEngine: auto injecting orvanta");
    // The script learns where it lives from this line, since an injected script has no URL of its own.
    const std::string folder = localServerUrlForFile(file->parent_path()).absoluteString();
    const std::string replacement = fmt::format("var pathPrefix = '{}/';", folder);
    const std::string original = "var pathPrefix = findOrvantaPath();";
    std::string source = std::move(*text);
    for (auto at = source.find(original); at != std::string::npos;
         at = source.find(original, at + replacement.size())) {
        source.replace(at, original.size(), replacement);
    }
    return orv::UserScript{std::move(source), true, true};
}

void ORVWKWebViewEngine::observeNotifications() {
    auto& center = context().notificationCenter();
    std::weak_ptr<ORVPlugin> weak = weak_from_this();
    const std::weak_ptr<const void> owner = weak;
    auto observe = [&](const char* name, void (ORVWKWebViewEngine::*method)()) {
        center.addObserver(owner, name, [weak, method](const orv::Notification&) {
            if (auto self = std::static_pointer_cast<ORVWKWebViewEngine>(weak.lock())) {
                ((*self).*method)();
            }
        });
    };
    observe(orv::kApplicationWillEnterForegroundNotification, &ORVWKWebViewEngine::onAppWillEnterForeground);
    observe(orv::kKeyboardWillHideNotification, &ORVWKWebViewEngine::keyboardWillHide);
    observe(orv::kKeyboardWillShowNotification, &ORVWKWebViewEngine::keyboardWillShow);
}

// Page actions.

void ORVWKWebViewEngine::getServerBasePath(const ORVInvokedUrlCommand& command) {
    sendPluginResult(ORVPluginResult::resultWithStatusMessageAsString(
                         ORVCommandStatus_OK, basePath ? basePath->string() : std::string()),
                     command.callbackId());
}

void ORVWKWebViewEngine::setServerBasePath(const ORVInvokedUrlCommand& command) {
    // The page may serve the built-in web content or a deployed snapshot, nothing else of the device.
    const std::optional<std::string> requested = command.stringArgument(0);
    std::optional<fs::path> folder;
    std::shared_ptr<const orv::RootDirectory> servedRoot;
    if (requested && fs::path(*requested).is_absolute()) {
        if (auto opened = openServedFolder(*this, *requested)) {
            folder = fs::path(*requested).lexically_normal();
            servedRoot = std::move(*opened);
        }
    }
    if (!folder) {
        const std::string message = fmt::format(
            "ORVWKWebViewEngine: setServerBasePath refused '{}': not the web content or a snapshot",
            requested.value_or("(null)"));
        orv::log("{}", message);
        sendPluginResult(ORVPluginResult::resultWithStatusMessageAsString(ORVCommandStatus_ERROR, message),
                         command.callbackId());
        return;
    }
    basePath = folder;
    if (handler) {
        handler->setAssetRoot(*folder, std::move(servedRoot));
    }
    if (auto root = orv::Url::parse(ORV_LOCAL_SERVER); root && engineWebView_) {
        engineWebView_->loadRequest(orv::UrlRequest{*root});
    }
}

void ORVWKWebViewEngine::persistServerBasePath(const ORVInvokedUrlCommand& /*command*/) {
    auto defaults = context().userDefaults();
    if (!defaults) {
        return;
    }
    // Only a snapshot (a folder right inside the snapshots folder) survives a restart, by its folder
    // name; anything else is remembered as the built-in web content.
    std::string name;
    auto snapshots = snapshotsFolder();
    if (basePath && snapshots) {
        fs::path folder = basePath->lexically_normal();
        if (folder.filename().empty()) {
            folder = folder.parent_path();
        }
        if (folder.parent_path() == snapshots->lexically_normal()) {
            name = folder.filename().string();
        }
    }
    defaults->setObject(kServerBasePathKey, name);
    if (auto saved = defaults->synchronize(); !saved) {
        orv::log("User defaults could not be written: {}", saved.error().message);
    }
}

// The bridge.

bool ORVWKWebViewEngine::pageReachesTheBridge() const {
    auto host = this->host();
    if (!host || !host->developmentServerOrigin()) {
        return true;
    }
    const auto url = engineWebView_ ? engineWebView_->url() : std::nullopt;
    const std::string origin = url ? url->origin() : std::string();
    if (origin == lowercase(ORV_LOCAL_SERVER) || origin == *host->developmentServerOrigin()) {
        return true;
    }
    orv::log(
        "ORVWKWebViewEngine: refused a message of the page of {}: only the application's origin and "
        "its development server {} reach the bridge",
        origin.empty() ? std::string("(no origin)") : origin, *host->developmentServerOrigin());
    return false;
}

void ORVWKWebViewEngine::userContentControllerDidReceiveScriptMessage(const ORVWKScriptMessage& message) {
    if (message.name == "orvanta") {
        auto bridge = this->bridge();
        if (!bridge || !pageReachesTheBridge()) {
            return;
        }
        bridge->receive(message.refusal ? ORVPageMessage::refused(message.body, *message.refusal)
                                        : ORVPageMessage::value(message.body));
    } else if (message.name == "stopScroll") {
        handleStopScroll();
    }
}

void ORVWKWebViewEngine::handleStopScroll() {
    orv::log("ORVWKWebViewEngine: handleStopScroll");
    if (!engineWebView_) {
        return;
    }
    engineWebView_->stopScrolling();
    engineWebView_->evaluateJavaScript("window.TavikStopScroll.fire()", nullptr);
}

// Navigation and loads.

bool ORVWKWebViewEngine::decidePolicyForNavigationAction(orv::WebView& /*webView*/,
                                                         const orv::NavigationAction& action) {
    const orv::Url& url = action.request.url;
    orv::NavigationAction navigation = action;
    orv::UrlRequest& request = navigation.request;
    if (!request.mainDocumentURL && action.mainFrame) {
        request.mainDocumentURL = request.url;  // a main-frame navigation is its own main document
    }

    auto host = this->host();
    return ORVDecideNavigationWithPlugins(context(), host ? host->pluginRegistry() : nullptr, navigation,
                                          defaultResourcePolicyForURL(url));
}

bool ORVWKWebViewEngine::defaultResourcePolicyForURL(const orv::Url& url) {
    return url.isFileUrl();
}

void ORVWKWebViewEngine::postWebViewNotification(const char* name) {
    std::shared_ptr<orv::View> view = engineWebView_;
    const void* sender = view.get();
    context().notificationCenter().post(name, view, sender);
}

void ORVWKWebViewEngine::didStartProvisionalNavigation(orv::WebView& /*webView*/) {
    postWebViewNotification(ORVPluginResetNotification);
}

void ORVWKWebViewEngine::didCommitNavigation(orv::WebView& /*webView*/) {
    // A new document replaces the page: it has no bridge until its own announces itself.
    if (auto bridge = this->bridge()) {
        bridge->pageReplaced();
        offerByteResultURLs(*bridge);
    }
}

void ORVWKWebViewEngine::offerByteResultURLs(ORVBridge& bridge) {
    // Bytes kept for the page that is gone are never fetched. Only a page of the local origin can
    // fetch from it; any other (a development server, a remote page) gets its bytes as Base64.
    if (!byteResults_) {
        return;
    }
    byteResults_->clear();
    const auto url = engineWebView_ ? engineWebView_->url() : std::nullopt;
    const bool local = url && url->origin() == lowercase(byteResults_->origin());
    bridge.offerByteResultURLs(local ? byteResults_ : nullptr);
}

void ORVWKWebViewEngine::didFinishNavigation(orv::WebView& /*webView*/) {
    releaseUserAgentLock();
    postWebViewNotification(ORVPageDidLoadNotification);
}

void ORVWKWebViewEngine::didFailProvisionalNavigation(orv::WebView& webView, const std::string& error,
                                                      bool cancelled) {
    failLoad(webView, error, cancelled);
}

void ORVWKWebViewEngine::didFailNavigation(orv::WebView& webView, const std::string& error, bool cancelled) {
    failLoad(webView, error, cancelled);
}

void ORVWKWebViewEngine::releaseUserAgentLock() {
    if (auto host = this->host()) {
        host->releaseUserAgentLock();
    }
}

void ORVWKWebViewEngine::failLoad(orv::WebView& webView, const std::string& error, bool cancelled) {
    releaseUserAgentLock();
    // A load given up for another one (or cancelled by a navigation decision) is no failure: the page
    // that replaces it must not be replaced in turn by the error page.
    if (cancelled) {
        return;
    }
    const std::string message = fmt::format("Failed to load webpage with error: {}", error);
    orv::log("{}", message);
    auto host = this->host();
    if (auto errorUrl = host ? host->errorURL() : std::nullopt) {
        if (auto url = orv::Url::resolve(*errorUrl, "?error=" + orv::percentEncode(message))) {
            orv::log("{}", url->absoluteString());
            webView.loadRequest(orv::UrlRequest{*url});
        }
    }
    context().uiBackend().showAlert(bundleDisplayName(context()), message, {context().localizedTitle("OK")},
                                    [](int) {});
}

void ORVWKWebViewEngine::webContentProcessDidTerminate(orv::WebView& webView) {
    webView.reload();
}

// Lifecycle.

void ORVWKWebViewEngine::onAppWillEnterForeground() {
    if (engineWebView_ && shouldReloadWebView()) {
        orv::log("ORVWKWebViewEngine reloading!");
        engineWebView_->reload();
    }
}

void ORVWKWebViewEngine::onAppTerminate() {
    flushCookies();
}

void ORVWKWebViewEngine::dispose() {
    flushCookies();
    ORVPlugin::dispose();
}

void ORVWKWebViewEngine::flushCookies() {
    if (cookieStore_) {
        (void)cookieStore_->flush();  // a failed write is logged by the store
    }
}

bool ORVWKWebViewEngine::shouldReloadWebView() {
    if (!engineWebView_) {
        return false;
    }
    const std::optional<orv::Url> location = engineWebView_->url();
    // A web view that shows no page has no title either.
    const std::optional<std::string> title = location ? std::optional(engineWebView_->title()) : std::nullopt;
    return shouldReloadWebView(location, title);
}

bool ORVWKWebViewEngine::shouldReloadWebView(const std::optional<orv::Url>& location,
                                             const std::optional<std::string>& title) {
    const bool reload = !title || (location && location->absoluteString() == "about:blank");
    orv::log("ORVWKWebViewEngine shouldReloadWebView::");
    orv::log("ORVWKWebViewEngine shouldReloadWebView title: {}", title.value_or("(null)"));
    orv::log("ORVWKWebViewEngine shouldReloadWebView location: {}",
             location ? location->absoluteString() : std::string("(null)"));
    orv::log("ORVWKWebViewEngine shouldReloadWebView reload: {}", reload ? 1 : 0);
    return reload;
}

void ORVWKWebViewEngine::keyboardWillHide() {
    std::weak_ptr<ORVPlugin> weak = weak_from_this();
    keyboardDisplacementTimer() = orv::Timer::schedule(std::chrono::milliseconds(0), false, [weak] {
        if (auto self = std::static_pointer_cast<ORVWKWebViewEngine>(weak.lock())) {
            self->keyboardDisplacementFix();
        }
    });
}

void ORVWKWebViewEngine::keyboardWillShow() {
    if (auto& timer = keyboardDisplacementTimer()) {
        timer->invalidate();
        timer.reset();
    }
}

void ORVWKWebViewEngine::keyboardDisplacementFix() {
    if (engineWebView_) {
        engineWebView_->evaluateJavaScript(kScrollToOriginScript, nullptr);
    }
}

ORV_REGISTER_PLUGIN(ORVWKWebViewEngine)
