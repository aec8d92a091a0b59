#include "Plugins/orvanta-plugin-keyboard/ORVTavikKeyboard.hpp"

#include <cmath>
#include <limits>

#include "OrvantaLib/Classes/Public/ORVViewController.hpp"
#include "OrvantaLib/Classes/Public/ORVWebViewEngineProtocol.hpp"
#include "Platform/Core/Log.hpp"
#include "Platform/Core/Notifications.hpp"
#include "Platform/Ui/Backend.hpp"
#include "Platform/Ui/WebView.hpp"

ORV_REGISTER_PLUGIN(ORVTavikKeyboard)

namespace {

// A length in whole points, the fraction dropped (0 for what is not a finite number).
int wholePoints(double value) {
    if (!std::isfinite(value)) {
        return 0;
    }
    constexpr double kMax = std::numeric_limits<int>::max();
    constexpr double kMin = std::numeric_limits<int>::min();
    return static_cast<int>(std::trunc(std::fmin(std::fmax(value, kMin), kMax)));
}

double numberIn(const orv::Json& object, const char* key) {
    if (!object.is_object()) {
        return 0;
    }
    auto found = object.find(key);
    return found != object.end() && found->is_number() ? found->get<double>() : 0;
}

// The height of the keyboard's end frame in a keyboard notification.
double endFrameHeight(const orv::Notification& notification) {
    if (!notification.userInfo.is_object() || !notification.userInfo.contains("endFrame")) {
        return 0;
    }
    return numberIn(notification.userInfo["endFrame"], "height");
}

orv::Milliseconds millisecondsOf(double seconds) {
    return orv::Milliseconds(static_cast<long long>(std::lround(std::fmax(seconds, 0) * 1000)));
}

}  // namespace

ORVTavikKeyboard::~ORVTavikKeyboard() {
    if (hideTimer_) {
        hideTimer_->invalidate();
    }
    if (updateFrameTimer_) {
        updateFrameTimer_->invalidate();
    }
}

void ORVTavikKeyboard::pluginInitialize() {
    // The keyboard's look and its accessory bar are set on the platform's keyboard itself
    // (UiBackend::setKeyboardAppearance, setKeyboardAccessoryBarHidden): no class of the web engine is
    // looked up or patched, so there are no class names to assemble here.
    auto delegate = commandDelegate();
    const ORVSettings settings = delegate ? delegate->settings() : ORVSettings(orv::Json::object());

    setDisableScroll(!orvantaBoolSettingForKey(settings, "ScrollEnabled", false));

    auto& center = context().notificationCenter();
    std::weak_ptr<ORVPlugin> weak = weak_from_this();
    const std::weak_ptr<const void> owner = weak;
    auto observe = [&center, &owner, weak](const char* name,
                                           void (ORVTavikKeyboard::*handler)(const orv::Notification&)) {
        center.addObserver(owner, name, [weak, handler](const orv::Notification& notification) {
            if (auto self = std::static_pointer_cast<ORVTavikKeyboard>(weak.lock())) {
                ((*self).*handler)(notification);
            }
        });
    };
    observe(orv::kApplicationDidChangeStatusBarFrameNotification, &ORVTavikKeyboard::statusBarDidChangeFrame);

    keyboardResizes_ = ResizeNative;
    if (!orvantaBoolSettingForKey(settings, "KeyboardResize", true)) {
        keyboardResizes_ = ResizeNone;
        orv::log("ORVTavikKeyboard: no resize");
    } else {
        const orv::Json* mode = orvantaSettingForKey(settings, "KeyboardResizeMode");
        if (mode != nullptr && mode->is_string()) {
            const std::string& word = mode->get_ref<const std::string&>();
            if (word == "tavik") {
                keyboardResizes_ = ResizeTavik;
            } else if (word == "body") {
                keyboardResizes_ = ResizeBody;
            }
        }
        orv::log("ORVTavikKeyboard: resize mode {}", keyboardResizes_);
    }

    setHideFormAccessoryBar(orvantaBoolSettingForKey(settings, "HideKeyboardFormAccessoryBar", true));
    // The preference is taken as written: "DARK" is not "dark".
    if (const orv::Json* style = orvantaSettingForKey(settings, "KeyboardStyle");
        style != nullptr && style->is_string()) {
        setKeyboardStyle(style->get<std::string>());
    }
    if (orvantaBoolSettingForKey(settings, "KeyboardAppearanceDark", false)) {
        setKeyboardStyle("dark");
    }

    observe(orv::kKeyboardWillHideNotification, &ORVTavikKeyboard::onKeyboardWillHide);
    observe(orv::kKeyboardDidHideNotification, &ORVTavikKeyboard::onKeyboardDidHide);
    observe(orv::kKeyboardWillShowNotification, &ORVTavikKeyboard::onKeyboardWillShow);
    observe(orv::kKeyboardDidShowNotification, &ORVTavikKeyboard::onKeyboardDidShow);

    isWK_ = hostRunsWKEngine();
    if (!isWK_) {
        orv::log("ORVTavikKeyboard: WARNING!!: Keyboard plugin works better with WK");
    }
    // The platform web view does not move itself for the keyboard: there is no reaction of its own to
    // switch off here. (The WK engine's own keyboard observers only bring a pushed page back to its
    // origin after a hiding, which goes well with this plugin.)
}

void ORVTavikKeyboard::dispose() {
    stopObserving();
    ORVPlugin::dispose();
}

void ORVTavikKeyboard::stopObserving() {
    auto& center = context().notificationCenter();
    const void* owner = static_cast<const ORVPlugin*>(this);
    for (const char* name : {orv::kApplicationDidChangeStatusBarFrameNotification,
                             orv::kKeyboardWillHideNotification, orv::kKeyboardDidHideNotification,
                             orv::kKeyboardWillShowNotification, orv::kKeyboardDidShowNotification}) {
        center.removeObserver(owner, name);
    }
    if (hideTimer_) {
        hideTimer_->invalidate();
        hideTimer_.reset();
    }
    if (updateFrameTimer_) {
        updateFrameTimer_->invalidate();
        updateFrameTimer_.reset();
    }
}

bool ORVTavikKeyboard::hostRunsWKEngine() const {
    std::shared_ptr<ORVWebViewEngineProtocol> engine;
    if (auto host = this->host()) {
        engine = host->webViewEngine();
    }
    if (!engine) {
        engine = this->engine();
    }
    return engine && engine->className() == kWKEngineClassName;
}

std::shared_ptr<orv::WebView> ORVTavikKeyboard::platformWebView() const {
    return std::dynamic_pointer_cast<orv::WebView>(webView());
}

void ORVTavikKeyboard::evalJs(const std::string& script) const {
    if (auto delegate = commandDelegate()) {
        delegate->evalJs(script);
    }
}

// ---- Keyboard notifications ----

void ORVTavikKeyboard::onKeyboardWillShow(const orv::Notification& notification) {
    if (hideTimer_) {
        hideTimer_->invalidate();
        hideTimer_.reset();
    }
    const int height = wholePoints(endFrameHeight(notification));
    if (isWK_) {
        const double duration = numberIn(notification.userInfo, "duration");
        setKeyboardHeight(height, duration + kShowDelayAfterAnimation);
        resetScrollView();
    }
    // The style is forced again on every showing.
    setKeyboardStyle(keyboardStyle_);
    evalJs(fmt::format("Keyboard.fireOnShowing({});", height));
}

void ORVTavikKeyboard::onKeyboardDidShow(const orv::Notification& notification) {
    if (isWK_) {
        resetScrollView();
    }
    evalJs(fmt::format("Keyboard.fireOnShow({});", wholePoints(endFrameHeight(notification))));
}

void ORVTavikKeyboard::onKeyboardWillHide(const orv::Notification&) {
    if (isWK_) {
        setKeyboardHeight(0, kHideDelay);
        resetScrollView();
    }
    // On the next turn, unless the keyboard starts showing again first.
    if (hideTimer_) {
        hideTimer_->invalidate();
    }
    std::weak_ptr<ORVPlugin> weak = weak_from_this();
    hideTimer_ = orv::Timer::schedule(orv::Milliseconds(0), false, [weak] {
        if (auto self = std::static_pointer_cast<ORVTavikKeyboard>(weak.lock())) {
            self->fireOnHiding();
        }
    });
}

void ORVTavikKeyboard::onKeyboardDidHide(const orv::Notification&) {
    evalJs("Keyboard.fireOnHide();");
    resetScrollView();
}

void ORVTavikKeyboard::fireOnHiding() {
    hideTimer_.reset();
    evalJs("Keyboard.fireOnHiding();");
}

void ORVTavikKeyboard::statusBarDidChangeFrame(const orv::Notification&) {
    updateFrame();
}

// ---- Room for the keyboard ----

void ORVTavikKeyboard::setKeyboardHeight(int height, double delay) {
    if (keyboardResizes_ != ResizeNone) {
        setPaddingBottom(height, delay);
    }
}

void ORVTavikKeyboard::setPaddingBottom(int paddingBottom, double delay) {
    if (paddingBottom == paddingBottom_) {
        return;
    }
    paddingBottom_ = paddingBottom;
    if (updateFrameTimer_) {
        updateFrameTimer_->invalidate();
        updateFrameTimer_.reset();
    }
    if (delay == 0) {
        updateFrame();
        return;
    }
    std::weak_ptr<ORVPlugin> weak = weak_from_this();
    updateFrameTimer_ = orv::Timer::schedule(millisecondsOf(delay), false, [weak] {
        if (auto self = std::static_pointer_cast<ORVTavikKeyboard>(weak.lock())) {
            self->updateFrameTimer_.reset();
            self->updateFrame();
        }
    });
}

void ORVTavikKeyboard::updateFrame() {
    auto& backend = context().uiBackend();
    const orv::Rect statusBar = backend.statusBarFrame();
    const int bar = wholePoints(std::fmin(statusBar.width, statusBar.height));
    int space = paddingBottom_;
    if (bar == 40) {
        // A doubled status bar (a call in progress) already takes 20 of the points.
        space += 20;
    }
    orv::log("ORVTavikKeyboard: updating frame");

    // The application's window: the superview of the host's root view; the screen without one.
    orv::Rect window = backend.mainScreenBounds();
    if (auto hostView = loadedHostView()) {
        if (auto superview = hostView->superview()) {
            window = superview->bounds();
        }
    }
    auto view = webView();
    switch (keyboardResizes_) {
        case ResizeNative:
            if (view) {
                const orv::Rect f = view->frame();
                view->setFrame(orv::Rect{f.x, f.y, window.width - f.x, window.height - f.y - paddingBottom_});
            }
            break;
        case ResizeBody:
            evalJs(fmt::format("Keyboard.fireOnResize({}, {}, document.body);", space,
                               wholePoints(window.height)));
            break;
        case ResizeTavik:
            evalJs(fmt::format("Keyboard.fireOnResize({}, {}, document.querySelector('tvk-app'));", space,
                               wholePoints(window.height)));
            break;
        default:
            break;
    }
    resetScrollView();
}

void ORVTavikKeyboard::resetScrollView() {
    // The platform web view has no content inset of its own (its page is never inset for the keyboard),
    // so there is nothing to put back to zero.
}

// ---- Keyboard look, accessory bar, scrolling ----

void ORVTavikKeyboard::setKeyboardStyle(const std::optional<std::string>& style) {
    context().uiBackend().setKeyboardAppearance(style && *style == "dark" ? orv::KeyboardAppearance::Dark
                                                                          : orv::KeyboardAppearance::Light);
    keyboardStyle_ = style;
}

void ORVTavikKeyboard::setHideFormAccessoryBar(bool hide) {
    if (hide == hideFormAccessoryBar_) {
        return;
    }
    context().uiBackend().setKeyboardAccessoryBarHidden(hide);
    hideFormAccessoryBar_ = hide;
}

void ORVTavikKeyboard::setDisableScroll(bool disable) {
    if (disable == disableScroll_) {
        return;
    }
    // With its scrolling off, the web view keeps its page where it is by itself: no scroll of the page
    // has to be undone afterwards.
    if (auto view = platformWebView()) {
        view->setScrollEnabled(!disable);
    }
    disableScroll_ = disable;
}

// ---- Page actions ----

unsigned long ORVTavikKeyboard::resizeModeNamed(const std::string& word) {
    if (word == "tavik") {
        return ResizeTavik;
    }
    if (word == "body") {
        return ResizeBody;
    }
    if (word == "native") {
        return ResizeNative;
    }
    return ResizeNone;
}

void ORVTavikKeyboard::hide(const ORVInvokedUrlCommand&) {
    if (auto view = platformWebView()) {
        view->endEditing();
    }
}

void ORVTavikKeyboard::hideFormAccessoryBar(const ORVInvokedUrlCommand& command) {
    if (!command.arguments().empty()) {
        setHideFormAccessoryBar(command.boolArgument(0).value_or(false));
    }
    sendPluginResult(
        ORVPluginResult::resultWithStatusMessageAsBool(ORVCommandStatus_OK, hideFormAccessoryBar_),
        command.callbackId());
}

void ORVTavikKeyboard::setResizeMode(const ORVInvokedUrlCommand& command) {
    keyboardResizes_ = resizeModeNamed(command.stringArgument(0).value_or(""));
}

void ORVTavikKeyboard::keyboardStyle(const ORVInvokedUrlCommand& command) {
    const auto style = command.stringArgument(0);
    setKeyboardStyle(style ? orvLowercase(*style) : std::string("light"));
}

void ORVTavikKeyboard::disableScroll(const ORVInvokedUrlCommand& command) {
    const orv::Json* value = command.argumentAtIndex(0);
    if (value == nullptr || value->is_null()) {
        return;
    }
    setDisableScroll(orvBoolValue(*value));
}
