#pragma once
// Lets the page live with the on-screen keyboard: tells it when the keyboard starts and finishes
// showing and hiding (with its height), makes room for it in one of the resize modes, hides the bar
// of previous/next/done buttons above it, forces a dark or light keyboard, switches the web view's
// own scrolling off, and dismisses the keyboard. Set up from the preferences; the page changes the
// set-up later through its actions. Map the service "Keyboard" to this class in config.xml.
//
// The resizing works only on the WK engine (isWK); on another engine the page still hears the events.
//
// Threads: main thread only (notifications, timers and actions all run there).
// Ownership: the plugin holds its two timers; they hold the plugin weakly.

#include <memory>
#include <optional>
#include <string>

#include "OrvantaLib/Classes/Public/ORVPlugin.hpp"
#include "Platform/Core/RunLoop.hpp"

namespace orv {
class WebView;
}

class ORVTavikKeyboard : public ORVPlugin {
    ORV_PLUGIN_CLASS(ORVTavikKeyboard)

  public:
    // How room is made for the keyboard.
    enum ResizeMode : unsigned long {
        ResizeNone = 0,    // nothing
        ResizeNative = 1,  // the web view's frame is shortened by the keyboard's height
        ResizeBody = 2,    // the page is told to resize document.body
        ResizeTavik = 3,   // the page is told to resize its root element tvk-app
    };

    // The class name of the engine the resizing needs.
    static constexpr const char* kWKEngineClassName = "ORVWKWebViewEngine";
    // Extra wait after the keyboard's animation before the room is made, and before it is given back.
    static constexpr double kShowDelayAfterAnimation = 0.2;
    static constexpr double kHideDelay = 0.01;

    ORVTavikKeyboard() {
        ORV_ACTION(hide);
        ORV_ACTION(hideFormAccessoryBar);
        ORV_ACTION(setResizeMode);
        ORV_ACTION(keyboardStyle);
        ORV_ACTION(disableScroll);
    }
    ~ORVTavikKeyboard() override;

    void pluginInitialize() override;
    void dispose() override;

    // ---- Page actions ----
    // Ends editing in the web view, which dismisses the keyboard. Answers nothing.
    void hide(const ORVInvokedUrlCommand& command);
    // [hide (optional; a value that is not a number or boolean counts as false)]: hides or shows the
    // accessory bar when given. Always answers OK with the current hideFormAccessoryBar.
    void hideFormAccessoryBar(const ORVInvokedUrlCommand& command);
    // ["tavik" | "body" | "native"]: modes 3, 2, 1; anything else (other letter case too) is mode 0.
    void setResizeMode(const ORVInvokedUrlCommand& command);
    // [style]: the style in lower case; a value that is not text means "light". Answers nothing.
    void keyboardStyle(const ORVInvokedUrlCommand& command);
    // [disable]: ignored without arguments or with null. Answers nothing.
    void disableScroll(const ORVInvokedUrlCommand& command);

    // ---- State and the operations behind it ----
    bool isDisableScroll() const { return disableScroll_; }
    bool isHideFormAccessoryBar() const { return hideFormAccessoryBar_; }
    bool isWK() const { return isWK_; }
    int paddingBottom() const { return paddingBottom_; }
    unsigned long keyboardResizes() const { return keyboardResizes_; }
    const std::optional<std::string>& currentKeyboardStyle() const { return keyboardStyle_; }

    void setKeyboardResizes(unsigned long mode) { keyboardResizes_ = mode; }
    // The keyboard's look: dark when `style` is exactly "dark", light otherwise (absent too).
    void setKeyboardStyle(const std::optional<std::string>& style);
    void setHideFormAccessoryBar(bool hide);
    void setDisableScroll(bool disable);
    // Makes room for a keyboard `height` points high after `delay` seconds (nothing in mode 0).
    void setKeyboardHeight(int height, double delay);
    void setPaddingBottom(int paddingBottom, double delay);
    // Applies the bottom space in the current mode.
    void updateFrame();

    // The mode a resize-mode word of the page names.
    static unsigned long resizeModeNamed(const std::string& word);

  private:
    void onKeyboardWillShow(const orv::Notification& notification);
    void onKeyboardDidShow(const orv::Notification& notification);
    void onKeyboardWillHide(const orv::Notification& notification);
    void onKeyboardDidHide(const orv::Notification& notification);
    void statusBarDidChangeFrame(const orv::Notification& notification);
    void fireOnHiding();
    void resetScrollView();
    void evalJs(const std::string& script) const;
    std::shared_ptr<orv::WebView> platformWebView() const;
    // Whether the host runs the WK engine.
    bool hostRunsWKEngine() const;
    void stopObserving();

    bool disableScroll_ = false;
    bool hideFormAccessoryBar_ = false;
    bool isWK_ = false;
    int paddingBottom_ = 0;
    unsigned long keyboardResizes_ = ResizeNative;
    std::optional<std::string> keyboardStyle_;
    // The pending "fireOnHiding" of a hiding keyboard, and the pending delayed frame update.
    std::shared_ptr<orv::Timer> hideTimer_;
    std::shared_ptr<orv::Timer> updateFrameTimer_;
};
