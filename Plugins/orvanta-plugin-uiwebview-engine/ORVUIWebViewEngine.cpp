#include "Plugins/orvanta-plugin-uiwebview-engine/ORVUIWebViewEngine.hpp"

#include <array>
#include <cerrno>
#include <string_view>

#include "OrvantaLib/Classes/Public/ORVCommandDelegate.hpp"
#include "OrvantaLib/Classes/Public/ORVViewController.hpp"
#include "OrvantaLib/Classes/Public/OrvantaPreferences.hpp"
#include "Platform/Core/Log.hpp"
#include "Platform/Core/RootDirectory.hpp"
#include "Platform/Core/RunLoop.hpp"
#include "Platform/Ui/Backend.hpp"

using orv::Json;

namespace {

constexpr const char* kWebViewPreferencesKey = "kORVWebViewEngineWebViewPreferences";

constexpr std::array<std::string_view, 2> kPaginationBreakingModes{"page", "column"};
constexpr std::array<std::string_view, 5> kPaginationModes{"unpaginated", "lefttoright", "toptobottom",
                                                           "bottomtotop", "righttoleft"};

// The lower-cased string's position in `names`; 0 when the value is absent, not a string or not listed.
template <std::size_t N>
int positionOf(const ORVSettings& settings, std::string_view key,
               const std::array<std::string_view, N>& names) {
    const Json* value = orvantaSettingForKey(settings, key);
    if (value == nullptr || !value->is_string()) {
        return 0;
    }
    const std::string lower = orvLowercase(value->get<std::string>());
    for (std::size_t i = 0; i < N; ++i) {
        if (lower == names[i]) {
            return static_cast<int>(i);
        }
    }
    return 0;
}

}  // namespace

ORVUIWebViewEngine::ORVUIWebViewEngine() = default;
ORVUIWebViewEngine::~ORVUIWebViewEngine() = default;

bool ORVUIWebViewEngine::initWithFrame(const orv::Rect& newFrame) {
    // Every backend offers web views; the view is made in pluginInitialize, once the preferences that
    // configure it can be read.
    frame = newFrame;
    orv::log("Using UIWebView");
    return true;
}

void ORVUIWebViewEngine::pluginInitialize() {
    if (auto delegate = commandDelegate()) {
        settings_ = delegate->settings();
    }
    applied_ = readSettings(settings_);

    // No script message channels, user scripts or scheme handlers: the page reaches native through
    // "lumo:" navigations only, and the content comes from its files.
    orv::WebViewConfiguration configuration;
    configuration.allowsInlineMediaPlayback = applied_.allowInlineMediaPlayback;
    configuration.mediaPlaybackRequiresUserAction = applied_.mediaPlaybackRequiresUserAction;

    if (engineWebView_) {
        engineWebView_->removeFromSuperview();
    }
    auto created = context().uiBackend().createWebView(frame, configuration);
    if (!created) {
        engineWebView_.reset();
        orv::log("ORVUIWebViewEngine: the web view cannot be created: {}", created.error().message);
        return;
    }
    engineWebView_ = std::move(*created);
    auto host = this->host();
    if (host) {
        engineWebView_->setCustomUserAgent(host->userAgent());
    }

    auto self = std::static_pointer_cast<ORVUIWebViewEngine>(shared_from_this());
    // A host that takes the load events itself is the inner delegate; otherwise the engine's own.
    std::shared_ptr<ORVUIWebViewLoadDelegate> inner =
        std::dynamic_pointer_cast<ORVUIWebViewLoadDelegate>(host);
    if (!inner) {
        navWebViewDelegate = std::make_shared<ORVUIWebViewNavigationDelegate>(self);
        inner = navWebViewDelegate;
    }
    uiWebViewDelegate = std::make_shared<ORVUIWebViewDelegate>(inner);
    engineWebView_->setNavigationDelegate(std::weak_ptr<orv::WebViewNavigationDelegate>(self));
    updateSettings(settings_);
}

bool ORVUIWebViewEngine::loadRequest(const orv::UrlRequest& request) {
    if (!engineWebView_) {
        return false;
    }
    engineWebView_->loadRequest(request);
    return true;
}

bool ORVUIWebViewEngine::loadHTMLString(const std::string& html, const std::optional<orv::Url>& baseURL) {
    if (!engineWebView_) {
        return false;
    }
    engineWebView_->loadHTMLString(html, baseURL);
    return true;
}

void ORVUIWebViewEngine::evaluateJavaScript(const std::string& script, ORVScriptCompletion completion) {
    if (engineWebView_) {
        engineWebView_->evaluateJavaScript(script, std::move(completion));
    } else if (completion) {
        orv::MainLoop::post([completion = std::move(completion)] {
            completion(orv::Error{ENODEV, "no web view"});
        });
    }
}

std::optional<orv::Url> ORVUIWebViewEngine::URL() {
    return engineWebView_ ? engineWebView_->url() : std::nullopt;
}

bool ORVUIWebViewEngine::canLoadRequest(const orv::UrlRequest& /*request*/) {
    return true;
}

void ORVUIWebViewEngine::updateWithInfo(const Json& info) {
    if (!info.is_object()) {
        return;
    }
    auto preferences = info.find(kWebViewPreferencesKey);
    if (preferences != info.end() && preferences->is_object()) {
        updateSettings(*preferences);
    }
}

std::shared_ptr<orv::View> ORVUIWebViewEngine::engineWebView() {
    return engineWebView_;
}

ORVUIWebViewSettings ORVUIWebViewEngine::readSettings(const ORVSettings& settings) {
    ORVUIWebViewSettings read;
    read.enableViewportScale = orvantaBoolSettingForKey(settings, "EnableViewportScale", false);
    read.allowInlineMediaPlayback = orvantaBoolSettingForKey(settings, "AllowInlineMediaPlayback", false);
    read.mediaPlaybackRequiresUserAction =
        orvantaBoolSettingForKey(settings, "MediaPlaybackRequiresUserAction", true);
    read.mediaPlaybackAllowsAirPlay = orvantaBoolSettingForKey(settings, "MediaPlaybackAllowsAirPlay", true);
    read.keyboardDisplayRequiresUserAction =
        orvantaBoolSettingForKey(settings, "KeyboardDisplayRequiresUserAction", true);
    read.suppressesIncrementalRendering =
        orvantaBoolSettingForKey(settings, "SuppressesIncrementalRendering", false);
    read.gapBetweenPages = orvantaFloatSettingForKey(settings, "GapBetweenPages", 0);
    read.pageLength = orvantaFloatSettingForKey(settings, "PageLength", 0);
    read.disallowOverscroll = orvantaBoolSettingForKey(settings, "DisallowOverscroll", false);
    const Json* deceleration = orvantaSettingForKey(settings, "UIWebViewDecelerationSpeed");
    read.normalDeceleration =
        !(deceleration != nullptr && deceleration->is_string() && deceleration->get<std::string>() == "fast");
    read.paginationBreakingMode = positionOf(settings, "PaginationBreakingMode", kPaginationBreakingModes);
    read.paginationMode = positionOf(settings, "PaginationMode", kPaginationModes);
    return read;
}

void ORVUIWebViewEngine::updateSettings(const ORVSettings& settings) {
    // Inline media and media needing a user action configure the web view when it is made (from the
    // application's preferences). Viewport scaling, AirPlay, the keyboard's user action, incremental
    // rendering, pagination, overscroll and deceleration describe a touch device's web view and its
    // scroll view; a desktop web view draws pages as they load, scrolls as the page's style says and has
    // none of those switches. They are read and kept, not faked.
    applied_ = readSettings(settings);
}

bool ORVUIWebViewEngine::isOwnContent(const orv::Url& document) const {
    auto host = this->host();
    auto start = host ? host->appUrl() : std::nullopt;
    if (!start) {
        return false;
    }
    if (start->isFileUrl()) {
        // The start page's folder, by its name or by the path its links lead to.
        auto startFile = start->filePath();
        auto documentFile = document.filePath();
        auto folder = startFile ? orv::RootDirectory::open(startFile->parent_path())
                                : orv::Result<orv::RootDirectory>(orv::Error{ENOENT, "no start page"});
        return folder && documentFile && folder->relativePathOf(*documentFile).has_value();
    }
    // A start page served from elsewhere: its origin.
    return document.scheme() == start->scheme() &&
           orvLowercase(document.host()) == orvLowercase(start->host()) && document.port() == start->port();
}

bool ORVUIWebViewEngine::decidePolicyForNavigationAction(orv::WebView& webView,
                                                         const orv::NavigationAction& action) {
    return uiWebViewDelegate && uiWebViewDelegate->decidePolicyForNavigationAction(webView, action);
}

void ORVUIWebViewEngine::didStartProvisionalNavigation(orv::WebView& webView) {
    if (uiWebViewDelegate) {
        uiWebViewDelegate->didStartProvisionalNavigation(webView);
    }
}

void ORVUIWebViewEngine::didFinishNavigation(orv::WebView& webView) {
    if (uiWebViewDelegate) {
        uiWebViewDelegate->didFinishNavigation(webView);
    }
}

void ORVUIWebViewEngine::didFailProvisionalNavigation(orv::WebView& webView, const std::string& error,
                                                      bool cancelled) {
    if (uiWebViewDelegate) {
        uiWebViewDelegate->didFailProvisionalNavigation(webView, error, cancelled);
    }
}

void ORVUIWebViewEngine::didFailNavigation(orv::WebView& webView, const std::string& error, bool cancelled) {
    if (uiWebViewDelegate) {
        uiWebViewDelegate->didFailNavigation(webView, error, cancelled);
    }
}

void ORVUIWebViewEngine::webContentProcessDidTerminate(orv::WebView& webView) {
    // The page is gone with the process that showed it: load it again.
    webView.reload();
}

ORV_REGISTER_PLUGIN(ORVUIWebViewEngine)
