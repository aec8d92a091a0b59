#pragma once
// What the user-interface half of the platform offers the layers above: the backend in use
// (headless or GTK) creates web views, presents screens over the application's window, keeps the
// website data the web views share, and answers facts about the screen.
//
// The window plays a device (DeviceProfile.hpp). This class keeps what the device's status bar,
// orientation and on-screen keyboard are doing and posts their notifications (Notifications.hpp); the
// backend draws them (or, headless, lets tests play them).
//
// Threads: main thread only. Ownership: the process entry (or the test main) owns the backend; current()
// shares it. The backend holds presented controllers until they are dismissed.

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Platform/Ui/Animation.hpp"
#include "Platform/Ui/DeviceProfile.hpp"
#include "Platform/Ui/Geometry.hpp"
#include "Platform/Ui/Presentation.hpp"
#include "Platform/Ui/WebView.hpp"

namespace orv {

// The look of the status bar's content.
enum class StatusBarStyle { Default = 0, LightContent = 1, DarkContent = 3 };

class UiBackend {
  public:
    UiBackend();
    virtual ~UiBackend() = default;
    UiBackend(const UiBackend&) = delete;
    UiBackend& operator=(const UiBackend&) = delete;

    // The backend in use (set by the process entry or tests).
    static UiBackend& current();
    // The same, shared; null when none is set.
    static std::shared_ptr<UiBackend> currentShared();
    static void setCurrent(std::shared_ptr<UiBackend> backend);

    virtual std::string name() const = 0;
    virtual Rect mainScreenBounds() const = 0;
    // The user agent that a fresh web view announces.
    virtual std::string defaultWebViewUserAgent() = 0;
    // A plain web view (no engine configuration): used by the user-agent reading and by tests.
    virtual std::shared_ptr<WebView> createPlainWebView(const Rect& frame) = 0;
    // A web view with scripts, channels and scheme handlers; an error when the engine cannot set one of
    // them up (a scheme it keeps for itself, a channel it cannot open).
    virtual Result<std::shared_ptr<WebView>> createWebView(const Rect& frame,
                                                           const WebViewConfiguration& configuration) = 0;
    // Developer options given to every web view created from now on (a web view created before keeps
    // what it had).
    const WebViewDeveloperOptions& webViewDeveloperOptions() const { return webViewDeveloperOptions_; }
    void setWebViewDeveloperOptions(const WebViewDeveloperOptions& options) {
        webViewDeveloperOptions_ = options;
    }
    // Opens `url` in another application (the desktop's handler for its scheme); false when none takes it.
    virtual bool openURLInOtherApplication(const Url& url) = 0;
    // Shows an alert with buttons; `completion` gets the index of the button chosen. Returns false (and never
    // calls `completion`) when it cannot be shown.
    virtual bool showAlert(const std::string& title, const std::string& message,
                           const std::vector<std::string>& buttons, std::function<void(int)> completion) = 0;
    // Shows a text prompt; `completion` gets the text, or absent when cancelled. False when it cannot be
    // shown.
    virtual bool showPrompt(const std::string& title, const std::string& message,
                            const std::string& defaultText,
                            std::function<void(std::optional<std::string>)> completion) = 0;
    // Offers the desktop's "open with" choice for the file at `file` (an absolute path, handed to the
    // chosen application as it is) whose type is `mimeType`. `completion` gets true once the chosen
    // application was started with the file, false when the user chose none or it failed to start.
    // Returns false (and never calls `completion`) when no application handles the type.
    virtual bool showOpenWithChooser(const std::filesystem::path& file, const std::string& mimeType,
                                     std::function<void(bool opened)> completion) = 0;
    // Shows `view` as the content of the application's window. The backend may set the change listener of
    // `root` (View::setChangeListener) to follow its changes, and removes it when another root is shown.
    virtual void showWindow(const std::shared_ptr<View>& root) = 0;
    // The controller of the window's content: told of every change of the screen's size (the device
    // turning, the desktop resizing the window) before its views take the new size on. Held weakly.
    void setRootViewController(std::weak_ptr<ViewController> controller) {
        rootViewController_ = std::move(controller);
    }
    // The system is short of memory: the root view controller hears of it (didReceiveMemoryWarning),
    // then kApplicationDidReceiveMemoryWarningNotification is posted.
    void receiveMemoryWarning();
    virtual bool supportsMultitasking() const { return true; }
    // The clock that paces animations (Animation.hpp): the frames of the window where there is one; the
    // main loop's timer by default.
    virtual FrameClock& frameClock() { return FrameClock::mainLoopTimer(); }

    // Presents `controller` modally over the application's window (Presentation.hpp): its view is placed
    // for the style, gets its appearance events, and `completion` runs once it is shown.
    void presentViewController(const std::shared_ptr<ViewController>& controller,
                               const PresentationOptions& options, std::function<void()> completion = {});
    // Takes a presented controller off the window; `completion` runs once it is gone. False (and no
    // completion) when it is not presented or already leaving.
    bool dismissViewController(const std::shared_ptr<ViewController>& controller, bool animated,
                               std::function<void()> completion = {});
    bool isPresented(const ViewController& controller) const {
        return presentations_.isPresented(controller);
    }
    const Presentations& presentations() const { return presentations_; }

    // The website data that the application's web views share (one network session): removes all of it
    // (cookies, storage, caches, ...) except the data of `keptOrigins` ("scheme://host[:port]").
    // `completion` runs once the removal has completed, with the error when it could not.
    virtual void removeWebsiteData(const std::vector<std::string>& keptOrigins,
                                   std::function<void(Result<void>)> completion) = 0;
    // Removes every cookie of that data, or only the session cookies (those without an expiry).
    virtual void removeCookies(bool sessionOnly, std::function<void(Result<void>)> completion) = 0;

    // ---- The device the window plays ----
    const DeviceProfile& deviceProfile() const { return profile_; }
    // Chooses the device and its starting orientation; called before the window is shown.
    void setDeviceProfile(DeviceProfile profile, int orientation = OrientationPortrait);
    InterfaceIdiom interfaceIdiom() const { return profile_.idiom; }
    // Pixels per point of the main screen.
    virtual double mainScreenScale() const { return profile_.scale; }
    int interfaceOrientation() const { return orientation_; }
    // Whether the window may turn to an orientation (the host's rules); every turn is allowed without.
    using RotationPolicy = std::function<bool(int orientation)>;
    void setRotationPolicy(RotationPolicy policy) { rotationPolicy_ = std::move(policy); }
    // Turns the device: the screen takes the orientation's size, and the orientation and the status
    // bar's frame notifications are posted. False, and nothing changes, on a device without a screen
    // size of its own (a desktop) or when the policy refuses; true when already there.
    bool rotateTo(int orientation);

    // ---- The status bar ----
    // Its frame on the screen: a strip along the top edge; empty where there is none (a desktop) and
    // while it is hidden.
    virtual Rect statusBarFrame() const;
    // The application's status bar style. A desktop has no status bar: the style is kept and shown
    // nowhere.
    StatusBarStyle statusBarStyle() const { return statusBarStyle_; }
    void setStatusBarStyle(StatusBarStyle style);
    bool statusBarHidden() const { return statusBarHidden_; }
    // Hides or shows it: posts kStatusBarHiddenDidChangeNotification and, on a device with a status bar,
    // kApplicationDidChangeStatusBarFrameNotification, when that changes it.
    void setStatusBarHidden(bool hidden);
    // The user tapped the status bar: posts kStatusBarTappedNotification (backends and tests call it).
    void statusBarTapped();

    // ---- The on-screen keyboard ----
    // Shows it, `height` points high (default: the device's keys, plus the accessory bar unless that is
    // hidden): will-show is posted at once with the end frame and the animation's length, did-show once
    // the backend has shown it. Nothing happens on a device without an on-screen keyboard, nor while it
    // is shown or showing.
    void showKeyboard(std::optional<double> height = std::nullopt);
    // Hides it: will-hide at once, did-hide once it is gone. Nothing happens while it is hidden or hiding.
    void hideKeyboard();
    // Shown or showing.
    bool keyboardVisible() const {
        return keyboardState_ == KeyboardState::Showing || keyboardState_ == KeyboardState::Shown;
    }
    // Its frame while shown or showing; empty otherwise.
    Rect keyboardFrame() const { return keyboardVisible() ? keyboardFrame_ : Rect{}; }
    KeyboardAppearance keyboardAppearance() const { return keyboardAppearance_; }
    void setKeyboardAppearance(KeyboardAppearance appearance);
    bool keyboardAccessoryBarHidden() const { return accessoryBarHidden_; }
    void setKeyboardAccessoryBarHidden(bool hidden);
    // How long the keyboard takes to rise or fall, in seconds.
    static constexpr double kKeyboardAnimationSeconds = 0.25;
    // The system's version text (for log lines).
    virtual std::string systemVersion() const = 0;
    virtual std::string deviceModel() const = 0;

  protected:
    // The device's state changed what the window shows (status bar, its style, the keyboard's look, the
    // orientation): redraw.
    virtual void deviceStateChanged() {}
    // The screen takes a new size (a new device, or a turn of it); an empty size gives the screen back
    // to the desktop (its monitor's size).
    virtual void applyScreenSize(const Size& /*size*/) {}
    // Moves the keyboard in (`showing`) to `frame` or out of it, over `seconds`, and calls `done` once it
    // has arrived. A transition started before this one ends is replaced: its `done` is not called.
    virtual void runKeyboardTransition(bool showing, const Rect& frame, double seconds,
                                       std::function<void()> done) = 0;
    // Shows (`appearing`) or takes away a presented view and calls `done` when that has happened.
    virtual void runPresentationTransition(const Presentations::Entry& entry, bool appearing,
                                           std::function<void()> done) = 0;
    // The size of the window that presented views cover.
    virtual Rect presentationBounds() const { return mainScreenBounds(); }
    Presentations& mutablePresentations() { return presentations_; }

    // The screen is about to take the size `size` on: tells the root view controller.
    void screenWillChangeSize(const Size& size);

  private:
    WebViewDeveloperOptions webViewDeveloperOptions_;
    std::weak_ptr<ViewController> rootViewController_;
    enum class KeyboardState { Hidden, Showing, Shown, Hiding };
    void moveKeyboard(bool showing);

    Presentations presentations_;
    DeviceProfile profile_;
    int orientation_ = OrientationPortrait;
    RotationPolicy rotationPolicy_;
    StatusBarStyle statusBarStyle_ = StatusBarStyle::Default;
    bool statusBarHidden_ = false;
    KeyboardState keyboardState_ = KeyboardState::Hidden;
    Rect keyboardFrame_;
    unsigned keyboardGeneration_ = 0;
    KeyboardAppearance keyboardAppearance_ = KeyboardAppearance::Light;
    bool accessoryBarHidden_ = false;
};

}  // namespace orv
