#pragma once
// The page's control of the device's status bar: the style of its text, a coloured strip behind it,
// whether the web view runs under it ("overlays") or starts below it, and whether it is shown. Over
// one kept callback the page hears when the bar is shown or hidden and when the user taps it. The web
// view's frame follows the bar's frame, and is laid out again whenever the host view is about to
// appear.
//
// When the application lets view controllers decide the bar's look (the Info.plist value
// "UIViewControllerBasedStatusBarAppearance", on when absent), the plugin stores its wishes on the host
// (sb_hideStatusBar, sb_statusBarStyle) and asks the host to pass them on; otherwise it sets the
// platform's status bar directly. On a desktop there is no status bar: the state is kept and
// reported, the strip is empty and nothing is drawn.
//
// Threads: main thread only; the delayed work after a change of the bar's frame runs on the main loop
// and holds the plugin weakly. Ownership: the plugin owns its strip view; while it does not overlay,
// the web view's superview (the host view) holds the strip as a subview too.

#include <optional>
#include <string>
#include <string_view>

#include "OrvantaLib/Classes/Public/ORVPlugin.hpp"
#include "Platform/Ui/Backend.hpp"
#include "Platform/Ui/Geometry.hpp"
#include "Platform/Ui/View.hpp"

class ORVStatusBar : public ORVPlugin {
    ORV_PLUGIN_CLASS(ORVStatusBar)

  public:
    ORVStatusBar() {
        ORV_ACTION(_ready);
        ORV_ACTION(overlaysWebView);
        ORV_ACTION(styleDefault);
        ORV_ACTION(styleLightContent);
        ORV_ACTION(styleBlackTranslucent);
        ORV_ACTION(styleBlackOpaque);
        ORV_ACTION(backgroundColorByName);
        ORV_ACTION(backgroundColorByHexString);
        ORV_ACTION(hide);
        ORV_ACTION(show);
    }

    void pluginInitialize() override;
    // A new page starts loading: its events callback is forgotten until it calls _ready.
    void onReset() override;

    // ---- Page actions (none answers; _ready keeps its callback for the events) ----
    // Keeps the callback, sends the current visibility on it, then applies the preference
    // "StatusBarOverlaysWebView" when present.
    void _ready(const ORVInvokedUrlCommand& command);
    // 0: whether the web view runs under the bar (a value that is not a number or boolean counts as
    // true).
    void overlaysWebView(const ORVInvokedUrlCommand& command);
    void styleDefault(const ORVInvokedUrlCommand& command);
    void styleLightContent(const ORVInvokedUrlCommand& command);
    void styleBlackTranslucent(const ORVInvokedUrlCommand& command);
    void styleBlackOpaque(const ORVInvokedUrlCommand& command);
    // 0: a colour name of colorNamed() (anything but text counts as "black"); the strip takes the colour
    // for now. Other names change nothing.
    void backgroundColorByName(const ORVInvokedUrlCommand& command);
    // 0: "#" and at least six more characters (anything but text counts as "#000000"); other text changes
    // nothing.
    void backgroundColorByHexString(const ORVInvokedUrlCommand& command);
    void hide(const ORVInvokedUrlCommand& command);
    void show(const ORVInvokedUrlCommand& command);

    // ---- State ----
    // The web view runs under the bar (on from start-up); when off it starts below the bar and the strip
    // is shown.
    bool statusBarOverlaysWebView = true;
    // The visibility the page last asked for (at start-up: the bar is not hidden).
    bool statusBarVisible = true;

    const std::shared_ptr<orv::View>& statusBarBackgroundView() const { return _statusBarBackgroundView; }
    // The colour last set from a hex string; new strips take it.
    const std::optional<orv::Color>& statusBarBackgroundColor() const { return _statusBarBackgroundColor; }
    bool uiviewControllerBasedStatusBarAppearance() const {
        return _uiviewControllerBasedStatusBarAppearance;
    }
    const std::optional<std::string>& eventsCallbackId() const { return _eventsCallbackId; }
    // Whether a tap on the bar also scrolls the web view to its top ("StatusBarDefaultScrollToTop").
    bool scrollsToTopOnTap() const { return scrollsToTopOnTap_; }

    // ---- Operations ----
    void setStatusBarOverlaysWebView(bool overlay);
    // A new strip in the bar's frame, replacing the old one.
    void initializeStatusBarBackgroundView();
    // The strip keeps its origin and takes the size of the bar's frame.
    void resizeStatusBarBackgroundView();
    // Lays the host view and the web view out for the bar's frame and the overlay.
    void resizeWebView();
    void setStyleForStatusBar(orv::StatusBarStyle style);
    // A style word of the preference "StatusBarStyle", in any case; other words are ignored.
    void setStatusBarStyle(std::string_view style);
    void refreshStatusBarAppearance();
    void hideStatusBar();
    void showStatusBar();
    // Sends the visibility event, while a callback is held.
    void updateIsVisible(bool visible);
    // Sends the tap event, while a callback is held.
    void fireTappedEvent();
    // Sets the kept colour and the strip's colour from `hex`, read as colorFromHexString() reads it.
    void _backgroundColorByHexString(std::string_view hex);
    void statusBarDidChangeFrame();
    void orvantaViewWillAppear();

    // The colours the page may name ("red", "darkGray", "clear", ...), matched exactly; absent for any
    // other name.
    static std::optional<orv::Color> colorNamed(std::string_view name);
    // The first character is skipped; the longest run of hexadecimal digits after it is read as an
    // unsigned 32-bit value v (0 when there is none; a longer run reads as the largest value) and gives
    // red (v >> 16) & 255, green (v >> 8) & 255, blue v & 255, fully opaque. Eight digits thus drop the
    // first byte, and "#fff" gives red 0, green 15/255, blue 1.
    static orv::Color colorFromHexString(std::string_view hex);

    // The delay between a change of the bar's frame and the new layout.
    static constexpr int kFrameChangeDelayMilliseconds = 100;

  private:
    void sendEvent(ORVPluginResult result);
    void statusBarTapped();
    // The bounds of the window that shows the host view (the topmost view above it); empty when the host
    // view is in no window.
    orv::Rect hostWindowBounds() const;

    std::shared_ptr<orv::View> _statusBarBackgroundView;
    std::optional<orv::Color> _statusBarBackgroundColor;
    bool _uiviewControllerBasedStatusBarAppearance = true;
    std::optional<std::string> _eventsCallbackId;
    bool scrollsToTopOnTap_ = false;
};
