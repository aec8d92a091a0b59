/*
 * Controls the platform's status bar for the page: its visibility, its style, the coloured strip
 * drawn behind it and the room the web view leaves for it. Start-up reads the settings, builds the
 * strip and subscribes to platform notifications; page actions and those notifications then meet
 * in the same few helpers. Layout goes through resizeWebView, which recomputes from the window and
 * the bar's current frame. Visibility changes and taps travel to the page through sendEvent, which
 * needs the callback id stored by _ready. Whether style and visibility requests go to the host
 * controller or straight to the backend depends on one bundle flag read at start-up.
 */
#include "Plugins/orvanta-plugin-statusbar/ORVStatusBar.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <utility>

#include "OrvantaLib/Classes/Public/ORVViewController.hpp"
#include "Platform/Core/Bundle.hpp"
#include "Platform/Core/NotificationCenter.hpp"
#include "Platform/Core/Notifications.hpp"
#include "Platform/Core/RunLoop.hpp"
#include "Platform/Core/Text.hpp"
#include "Platform/Ui/WebView.hpp"

ORV_REGISTER_PLUGIN(ORVStatusBar)

using orv::Json;

namespace {

// Names point at string literals, so the views stay valid for the whole run. Colour channels run
// from 0 to 1 with alpha last, which is why "clear" ends in 0.
struct NamedColor {
    std::string_view name;
    orv::Color color;
};

// The platform's named colours, the only ones a page may name. The page's text is only ever compared
// with these names: it never chooses what code runs.
constexpr std::array<NamedColor, 15> kNamedColors{{
    {"black", {0, 0, 0, 1}},
    {"darkGray", {1.0 / 3, 1.0 / 3, 1.0 / 3, 1}},
    {"lightGray", {2.0 / 3, 2.0 / 3, 2.0 / 3, 1}},
    {"white", {1, 1, 1, 1}},
    {"gray", {0.5, 0.5, 0.5, 1}},
    {"red", {1, 0, 0, 1}},
    {"green", {0, 1, 0, 1}},
    {"blue", {0, 0, 1, 1}},
    {"cyan", {0, 1, 1, 1}},
    {"yellow", {1, 1, 0, 1}},
    {"magenta", {1, 0, 1, 1}},
    {"orange", {1, 0.5, 0, 1}},
    {"purple", {0.5, 0, 0.5, 1}},
    {"brown", {0.6, 0.4, 0.2, 1}},
    {"clear", {0, 0, 0, 0}},
}};

// Characters, not bytes, as a page counts them.
std::size_t characterCount(std::string_view text) {
    // In UTF-8 each byte after the first of a character has the form 10xxxxxx, so counting the
    // other bytes counts characters: "é" is C3 A9 and counts as 1.
    return static_cast<std::size_t>(std::count_if(
        text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

}  // namespace

// The appearance flag has to be read before the style setting is applied, because
// setStyleForStatusBar picks its route by it. shared_from_this also means the plugin must already
// be held by a shared_ptr when this runs.
void ORVStatusBar::pluginInitialize() {
    auto& backend = context().uiBackend();

    if (auto main = context().bundle()) {
        if (auto value = main->objectForInfoDictionaryKey("UIViewControllerBasedStatusBarAppearance")) {
            _uiviewControllerBasedStatusBarAppearance = orvBoolValue(*value);
        }
    }

    auto& center = context().notificationCenter();
    // The handlers capture a weak pointer, so a subscription does not keep the plugin alive; each
    // one does nothing once the plugin is gone.
    std::weak_ptr<ORVStatusBar> weak = std::static_pointer_cast<ORVStatusBar>(shared_from_this());
    const std::weak_ptr<const void> owner = weak;
    center.addObserver(owner, orv::kStatusBarHiddenDidChangeNotification, [weak](const orv::Notification& n) {
        auto self = weak.lock();
        if (!self)
            return;
        // The notification's own "hidden" value wins when it is a boolean; if it is missing or of
        // another type, the backend's current state is used. The page is told the opposite value,
        // visible.
        const Json* hidden =
            n.userInfo.is_object() && n.userInfo.contains("hidden") ? &n.userInfo["hidden"] : nullptr;
        const bool isHidden = hidden && hidden->is_boolean() ? hidden->get<bool>()
                                                             : self->context().uiBackend().statusBarHidden();
        self->updateIsVisible(!isHidden);
    });
    center.addObserver(owner, orv::kApplicationDidChangeStatusBarFrameNotification,
                       [weak](const orv::Notification&) {
                           if (auto self = weak.lock())
                               self->statusBarDidChangeFrame();
                       });
    center.addObserver(owner, ORVViewWillAppearNotification, [weak](const orv::Notification&) {
        if (auto self = weak.lock())
            self->orvantaViewWillAppear();
    });
    // The platform reports a tap on the status bar as a notification: no tap detector view is needed.
    center.addObserver(owner, orv::kStatusBarTappedNotification, [weak](const orv::Notification&) {
        if (auto self = weak.lock())
            self->statusBarTapped();
    });

    // Overlaying from the start; the web view is laid out once the page asks or the host appears.
    statusBarOverlaysWebView = true;
    initializeStatusBarBackgroundView();
    // Views here always follow their superview's size by their autoresizing masks.

    const ORVSettings empty = Json::object();
    // Without a delegate the lookups search an empty object, so no colour or style is applied and
    // scroll-to-top on tap stays off.
    auto delegate = commandDelegate();
    const ORVSettings& settings = delegate ? delegate->settings() : empty;
    const Json* color = orvantaSettingForKey(settings, "StatusBarBackgroundColor");
    if (color && color->is_string()) {
        // Taken as written: no "#" or length check, unlike the page's action.
        _backgroundColorByHexString(color->get_ref<const std::string&>());
    }
    const Json* style = orvantaSettingForKey(settings, "StatusBarStyle");
    if (style && style->is_string()) {
        setStatusBarStyle(style->get_ref<const std::string&>());
    }
    scrollsToTopOnTap_ = orvantaBoolSettingForKey(settings, "StatusBarDefaultScrollToTop", false);

    statusBarVisible = !backend.statusBarHidden();
}

// Drops the stored callback, so sendEvent stays silent until _ready supplies a new one.
void ORVStatusBar::onReset() {
    _eventsCallbackId.reset();
}

// ---- Actions ----

void ORVStatusBar::_ready(const ORVInvokedUrlCommand& command) {
    // Stored before updateIsVisible, which would otherwise find no callback and lose the first
    // visibility report.
    _eventsCallbackId = command.callbackId();
    updateIsVisible(!context().uiBackend().statusBarHidden());

    auto delegate = commandDelegate();
    if (!delegate)
        return;
    const ORVSettings& settings = delegate->settings();
    // An absent setting leaves the current overlay state alone, so the default passed below does
    // not override it.
    if (orvantaSettingForKey(settings, "StatusBarOverlaysWebView") != nullptr) {
        setStatusBarOverlaysWebView(orvantaBoolSettingForKey(settings, "StatusBarOverlaysWebView", true));
        // The setter returns early when the value is unchanged, as with true at start-up, so the
        // web view would not be laid out without this call.
        if (statusBarOverlaysWebView) {
            resizeWebView();
        }
    }
}

// A missing argument, or one that is neither boolean nor number, means overlay: 0 gives false,
// while the string "false" gives true.
void ORVStatusBar::overlaysWebView(const ORVInvokedUrlCommand& command) {
    const Json* value = command.argumentAtIndex(0);
    bool overlay = true;
    if (value && value->is_boolean()) {
        overlay = value->get<bool>();
    } else if (value && value->is_number()) {
        overlay = value->get<double>() != 0;
    }
    setStatusBarOverlaysWebView(overlay);
}

void ORVStatusBar::styleDefault(const ORVInvokedUrlCommand&) {
    setStyleForStatusBar(orv::StatusBarStyle::Default);
}

void ORVStatusBar::styleLightContent(const ORVInvokedUrlCommand&) {
    setStyleForStatusBar(orv::StatusBarStyle::LightContent);
}

// Both black styles resolve to LightContent, matching how setStatusBarStyle treats the same words
// in the settings.
void ORVStatusBar::styleBlackTranslucent(const ORVInvokedUrlCommand&) {
    setStyleForStatusBar(orv::StatusBarStyle::LightContent);
}

void ORVStatusBar::styleBlackOpaque(const ORVInvokedUrlCommand&) {
    setStyleForStatusBar(orv::StatusBarStyle::LightContent);
}

// A missing or non-string argument means black; a string that is not in the table changes nothing.
void ORVStatusBar::backgroundColorByName(const ORVInvokedUrlCommand& command) {
    const Json* value = command.argumentAtIndex(0);
    const std::string name = value && value->is_string() ? value->get<std::string>() : "black";
    if (auto color = colorNamed(name); color && _statusBarBackgroundView) {
        // The strip only: the kept colour stays the last hex colour, for new strips.
        _statusBarBackgroundView->setBackgroundColor(*color);
    }
}

void ORVStatusBar::backgroundColorByHexString(const ORVInvokedUrlCommand& command) {
    const Json* value = command.argumentAtIndex(0);
    const std::string hex = value && value->is_string() ? value->get<std::string>() : "#000000";
    // The count includes the "#", so "#fff" (4) is refused and "#ffffff" (7) passes. Digits are
    // not checked here: "#zzzzzz" passes and parses as black.
    if (hex.starts_with('#') && characterCount(hex) >= 7) {
        _backgroundColorByHexString(hex);
    }
}

void ORVStatusBar::hide(const ORVInvokedUrlCommand&) {
    // The wish is recorded even when the bar is already hidden and the rest is skipped.
    statusBarVisible = false;
    if (context().uiBackend().statusBarHidden())
        return;
    // Requested before resizeWebView, which reads the bar's height from the backend. The strip is
    // detached but kept, so show can attach it again.
    hideStatusBar();
    if (_statusBarBackgroundView) {
        _statusBarBackgroundView->removeFromSuperview();
    }
    resizeWebView();
    if (_statusBarBackgroundView) {
        _statusBarBackgroundView->setHidden(true);
    }
}

void ORVStatusBar::show(const ORVInvokedUrlCommand&) {
    statusBarVisible = true;
    if (!context().uiBackend().statusBarHidden())
        return;
    showStatusBar();
    resizeWebView();
    if (!_statusBarBackgroundView)
        return;
    // The strip is a sibling of the web view and is attached only when the web view leaves room
    // for it. It is resized first because the bar's frame may have changed while the strip was off
    // screen.
    if (!statusBarOverlaysWebView) {
        resizeStatusBarBackgroundView();
        if (auto web = webView(); web && web->superview()) {
            web->superview()->addSubview(_statusBarBackgroundView);
        }
    }
    _statusBarBackgroundView->setHidden(false);
}

// ---- Operations ----

void ORVStatusBar::setStatusBarOverlaysWebView(bool overlay) {
    // An unchanged value does no layout, so a caller that needs one must call resizeWebView
    // itself.
    if (overlay == statusBarOverlaysWebView)
        return;
    statusBarOverlaysWebView = overlay;
    resizeWebView();
    if (!overlay) {
        // Builds a new strip, so it takes the bar's current frame and the kept colour, and the
        // pointer added below is not null.
        initializeStatusBarBackgroundView();
        if (auto web = webView(); web && web->superview()) {
            web->superview()->addSubview(_statusBarBackgroundView);
        }
    } else if (_statusBarBackgroundView) {
        _statusBarBackgroundView->removeFromSuperview();
    }
}

// Replaces the strip with a new one but does not attach it; callers add it to the web view's
// superview when it should show.
void ORVStatusBar::initializeStatusBarBackgroundView() {
    auto& backend = context().uiBackend();
    orv::Rect frame = backend.statusBarFrame();
    // Upside down, the bar's frame can be reported at the bottom of the window. With a window 480
    // high, a bar at y 460 of height 20 ends at 480, so the strip is moved to y 0.
    if (backend.interfaceOrientation() == orv::OrientationPortraitUpsideDown &&
        frame.y + frame.height == hostWindowBounds().height) {
        frame.y = 0;
    }
    if (_statusBarBackgroundView) {
        // The old strip leaves the screen with its place.
        _statusBarBackgroundView->removeFromSuperview();
    }
    auto strip = std::make_shared<orv::View>(frame);
    strip->setBackgroundColor(_statusBarBackgroundColor);
    // Width follows the superview and the slack goes below, so the strip keeps its height and
    // stays at the top.
    strip->setAutoresizingMask(orv::AutoresizingFlexibleWidth | orv::AutoresizingFlexibleBottomMargin);
    _statusBarBackgroundView = std::move(strip);
}

// Takes only the bar's size; the strip keeps its own origin, including a y corrected when it was
// built.
void ORVStatusBar::resizeStatusBarBackgroundView() {
    if (!_statusBarBackgroundView)
        return;
    const orv::Rect bar = context().uiBackend().statusBarFrame();
    const orv::Rect old = _statusBarBackgroundView->frame();
    _statusBarBackgroundView->setFrame(orv::Rect{old.x, old.y, bar.width, bar.height});
}

// Lays out the host view and web view from scratch. It does nothing until both exist, so it can be
// called early.
void ORVStatusBar::resizeWebView() {
    auto hostView = loadedHostView();
    auto web = webView();
    if (!hostView || !web)
        return;
    auto& backend = context().uiBackend();
    const bool atLeast11 = orv::compareVersions(backend.systemVersion(), "11.0") >= 0;

    orv::Rect bounds = hostWindowBounds();
    // An empty rectangle is hostWindowBounds' answer when the host view is not in a hierarchy; the
    // screen's bounds stand in for it.
    if (bounds == orv::Rect{}) {
        bounds = backend.mainScreenBounds();
    }
    hostView->setFrame(bounds);
    // The full size is restored before the top is cut off, so repeated calls do not add up their
    // offsets.
    web->setFrame(bounds);

    const double h = backend.statusBarFrame().height;
    const orv::Rect f = web->frame();
    double y = 0;
    if (!statusBarOverlaysWebView) {
        y = h;
    } else if (!atLeast11) {
        // Before version 11 an overlaying web view moves down only by the height beyond the usual
        // 20: a bar of 40 gives y 20, a bar of 20 gives 0.
        y = h >= 20 ? h - 20 : 0;
    } else {
        // The web view's top safe-area inset. Screens here have no notch or sensor housing, so nothing of
        // the web view is kept out of the way at the top: the inset is 0 and an overlaying web view
        // starts at the top edge.
        const float top = 0.0F;
        if (h >= top && top > 0) {
            y = top == 40 ? 20 : h - top;
        }
    }
    // The height shrinks by the same amount as the top moves, keeping the bottom edge in place:
    // 480 high with y 20 becomes 460.
    web->setFrame(orv::Rect{f.x, y, f.width, f.height - y});
}

// With controller-based appearance the host holds the style and is then asked to refresh;
// otherwise the backend is set directly.
void ORVStatusBar::setStyleForStatusBar(orv::StatusBarStyle style) {
    if (_uiviewControllerBasedStatusBarAppearance) {
        if (auto host = this->host()) {
            host->setSb_statusBarStyle(static_cast<int>(style));
        }
        refreshStatusBarAppearance();
    } else {
        context().uiBackend().setStatusBarStyle(style);
    }
}

// Matching ignores ASCII case, and an unknown word leaves the style as it is.
void ORVStatusBar::setStatusBarStyle(std::string_view style) {
    const std::string word = orv::asciiLowercase(style);
    if (word == "default") {
        setStyleForStatusBar(orv::StatusBarStyle::Default);
    } else if (word == "lightcontent" || word == "blacktranslucent" || word == "blackopaque") {
        setStyleForStatusBar(orv::StatusBarStyle::LightContent);
    }
}

void ORVStatusBar::refreshStatusBarAppearance() {
    if (auto host = this->host()) {
        host->setNeedsStatusBarAppearanceUpdate();
    }
}

// Follows the same two routes as the style; showStatusBar is its mirror and must stay in step with
// it.
void ORVStatusBar::hideStatusBar() {
    if (_uiviewControllerBasedStatusBarAppearance) {
        if (auto host = this->host()) {
            host->setSb_hideStatusBar(true);
        }
        refreshStatusBarAppearance();
    } else {
        context().uiBackend().setStatusBarHidden(true);
    }
}

void ORVStatusBar::showStatusBar() {
    if (_uiviewControllerBasedStatusBarAppearance) {
        if (auto host = this->host()) {
            host->setSb_hideStatusBar(false);
        }
        refreshStatusBarAppearance();
    } else {
        context().uiBackend().setStatusBarHidden(false);
    }
}

// Sends a bare boolean, while taps send a dictionary on the same callback, so the page can tell
// them apart by type. It does not touch statusBarVisible.
void ORVStatusBar::updateIsVisible(bool visible) {
    sendEvent(ORVPluginResult::resultWithStatusMessageAsBool(ORVCommandStatus_OK, visible));
}

void ORVStatusBar::fireTappedEvent() {
    sendEvent(
        ORVPluginResult::resultWithStatusMessageAsDictionary(ORVCommandStatus_OK, Json{{"type", "tap"}}));
}

void ORVStatusBar::sendEvent(ORVPluginResult result) {
    if (!_eventsCallbackId)
        return;
    // Without this the callback could be finished after one result, and later events need the same
    // id.
    result.setKeepCallbackAsBool(true);
    sendPluginResult(result, _eventsCallbackId);
}

void ORVStatusBar::statusBarTapped() {
    // The page hears of the tap whether or not scrolling is switched on.
    fireTappedEvent();
    if (!scrollsToTopOnTap_)
        return;
    if (auto web = std::dynamic_pointer_cast<orv::WebView>(webView())) {
        web->scrollToTop();
    }
}

void ORVStatusBar::_backgroundColorByHexString(std::string_view hex) {
    const orv::Color color = colorFromHexString(hex);
    // Kept even when there is no strip yet, because initializeStatusBarBackgroundView paints each
    // new strip with it.
    _statusBarBackgroundColor = color;
    if (_statusBarBackgroundView) {
        _statusBarBackgroundView->setBackgroundColor(color);
    }
}

void ORVStatusBar::statusBarDidChangeFrame() {
    std::weak_ptr<ORVStatusBar> weak = std::static_pointer_cast<ORVStatusBar>(shared_from_this());
    // The new frame is read when the delayed task runs, not when the notification arrives; the
    // plugin may be gone by then, hence the weak pointer.
    orv::MainLoop::postAfter(orv::Milliseconds(kFrameChangeDelayMilliseconds), [weak] {
        if (auto self = weak.lock()) {
            self->resizeStatusBarBackgroundView();
            self->resizeWebView();
        }
    });
}

void ORVStatusBar::orvantaViewWillAppear() {
    resizeWebView();
}

// The match is exact and case-sensitive: "darkGray" is found, "darkgray" is not.
std::optional<orv::Color> ORVStatusBar::colorNamed(std::string_view name) {
    for (const NamedColor& entry : kNamedColors) {
        if (entry.name == name)
            return entry.color;
    }
    return std::nullopt;
}

// The first character is skipped whatever it is, and reading stops at the first non-hex character.
// "#FF8000" gives 255, 128, 0; the short "#fff" is read as 000FFF, giving 0, 15, 255.
orv::Color ORVStatusBar::colorFromHexString(std::string_view hex) {
    // Not ORVViewController::colorFromColorString: that one checks the whole text, widens "#rgb" and reads
    // eight digits as alpha first, while the status bar reads whatever digits follow the first character
    // and always draws opaque.
    std::uint32_t value = 0;
    for (std::size_t i = 1; i < hex.size(); ++i) {
        const int digit = orv::hexDigitValue(hex[i]);
        if (digit < 0)
            break;
        // Another shift would lose the top digit once the value passes 0FFFFFFF. The largest value
        // also exceeds that limit, so it stays put and the colour comes out white.
        if (value > (UINT32_MAX >> 4)) {
            value = UINT32_MAX;  // too many digits: the largest value, the rest of the run skipped
            continue;
        }
        value = (value << 4) | static_cast<std::uint32_t>(digit);
    }
    // Only the low 24 bits count, so "#11223344" draws as 22, 33, 44. Dividing by 255 brings each
    // channel into 0 to 1.
    return orv::Color{((value >> 16) & 0xFF) / 255.0, ((value >> 8) & 0xFF) / 255.0, (value & 0xFF) / 255.0,
                      1};
}

// Climbs from the host view to the topmost view and returns its bounds, or an empty rectangle when
// the host view is not loaded or has no superview.
orv::Rect ORVStatusBar::hostWindowBounds() const {
    auto hostView = loadedHostView();
    if (!hostView)
        return {};
    std::shared_ptr<orv::View> top = hostView->superview();
    if (!top)
        return {};
    while (auto above = top->superview()) {
        top = std::move(above);
    }
    return top->bounds();
}
