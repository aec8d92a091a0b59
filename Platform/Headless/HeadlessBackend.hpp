#pragma once
// The backend of the test suite: no display, views are plain objects, and what a desktop would do
// (open another application, show an alert, offer applications to open a file with, remove website
// data) is recorded for tests to inspect and answer. Presentations, keyboard moves, removals and the
// choice of an application complete on the next turn of the main loop, as they would after an
// animation, a round trip or the user's choice, so tests see the state in between. Tests play the
// device's events through the base class: showKeyboard(height), hideKeyboard(), statusBarTapped(),
// rotateTo(orientation) (after setDeviceProfile(DeviceProfile::phone()), say).
//
// Threads: main thread only. Ownership: the backend holds the shown window strongly and the web views it
// created weakly; the fields below are open for tests to set and read.

#include <memory>
#include <vector>

#include "Platform/Core/RunLoop.hpp"
#include "Platform/Headless/HeadlessWebView.hpp"
#include "Platform/Ui/Backend.hpp"

namespace orv {

class HeadlessBackend : public UiBackend {
  public:
    std::string name() const override { return "headless"; }
    // The device's screen, or `screen` on a desktop.
    Rect mainScreenBounds() const override { return screen; }
    std::string defaultWebViewUserAgent() override {
        ++userAgentReads;
        return userAgent;
    }
    std::shared_ptr<WebView> createPlainWebView(const Rect& frame) override {
        return std::make_shared<HeadlessWebView>(frame);
    }
    Result<std::shared_ptr<WebView>> createWebView(const Rect& frame,
                                                   const WebViewConfiguration& configuration) override {
        if (webViewError)
            return *webViewError;
        auto view = std::make_shared<HeadlessWebView>(frame, configuration);
        webViews.push_back(view);
        return std::shared_ptr<WebView>(view);
    }
    void showWindow(const std::shared_ptr<View>& root) override { window = root; }
    bool supportsMultitasking() const override { return true; }
    Rect statusBarFrame() const override {
        return statusBar.width > 0 ? statusBar : UiBackend::statusBarFrame();
    }
    std::string systemVersion() const override { return version; }
    std::string deviceModel() const override { return model; }
    bool openURLInOtherApplication(const Url& url) override {
        openedUrls.push_back(url);
        return opensUrls;
    }
    bool showAlert(const std::string& title, const std::string& message,
                   const std::vector<std::string>& buttons, std::function<void(int)> completion) override {
        if (!alertsCanShow)
            return false;
        alerts.push_back(Alert{title, message, buttons, std::move(completion), {}});
        return true;
    }
    bool showPrompt(const std::string& title, const std::string& message, const std::string& defaultText,
                    std::function<void(std::optional<std::string>)> completion) override {
        if (!alertsCanShow)
            return false;
        alerts.push_back(Alert{title, message, {defaultText}, {}, std::move(completion)});
        return true;
    }
    bool showOpenWithChooser(const std::filesystem::path& file, const std::string& mimeType,
                             std::function<void(bool opened)> completion) override {
        openWithRequests.push_back(OpenWithRequest{file, mimeType, {}});
        if (!openWithHandlesType)
            return false;
        if (openWithOutcome) {
            MainLoop::post(
                [completion = std::move(completion), opened = *openWithOutcome] { completion(opened); });
        } else {
            openWithRequests.back().completion = std::move(completion);
        }
        return true;
    }

    void removeWebsiteData(const std::vector<std::string>& keptOrigins,
                           std::function<void(Result<void>)> completion) override {
        websiteDataRemovals.push_back(keptOrigins);
        finishRemoval(std::move(completion));
    }
    void removeCookies(bool sessionOnly, std::function<void(Result<void>)> completion) override {
        cookieRemovals.push_back(sessionOnly);
        finishRemoval(std::move(completion));
    }

    struct Alert {
        std::string title;
        std::string message;
        std::vector<std::string> buttons;  // for a prompt: the default text
        std::function<void(int)> completion;
        std::function<void(std::optional<std::string>)> promptCompletion;
    };

    // An "open with" choice asked for; `completion` is kept (for the test to answer) while
    // openWithOutcome is absent.
    struct OpenWithRequest {
        std::filesystem::path file;
        std::string mimeType;
        std::function<void(bool)> completion;
    };

    // Settable facts and recordings.
    Rect screen{0, 0, 1024, 768};
    // When not empty, the status bar's frame whatever the device.
    Rect statusBar;
    std::string userAgent = "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko)";
    std::string version = "12.0";
    std::string model = "headless";
    int userAgentReads = 0;
    std::shared_ptr<View> window;
    std::vector<std::weak_ptr<HeadlessWebView>> webViews;
    std::vector<Url> openedUrls;
    bool opensUrls = true;
    bool alertsCanShow = true;
    // When set, createWebView() fails with it.
    std::optional<Error> webViewError;
    std::vector<Alert> alerts;
    std::vector<OpenWithRequest> openWithRequests;
    // Whether some application handles the type of a file to open with; the user's answer to the
    // choice (absent: the choice stays open until the test calls the request's completion).
    bool openWithHandlesType = true;
    std::optional<bool> openWithOutcome = true;
    std::vector<std::vector<std::string>> websiteDataRemovals;  // the kept origins of each
    std::vector<bool> cookieRemovals;                           // sessionOnly of each
    // When set, removals complete with it.
    std::optional<Error> removalError;
    // When false, removals never complete (a store that does not answer).
    bool removalsComplete = true;
    // Transitions run: (controller's view, appearing).
    std::vector<std::pair<std::shared_ptr<View>, bool>> transitions;

    // Keyboard transitions run: (showing, frame). Each ends on the next turn of the main loop.
    std::vector<std::pair<bool, Rect>> keyboardTransitions;
    int deviceStateChanges = 0;

  protected:
    void deviceStateChanged() override { ++deviceStateChanges; }
    void applyScreenSize(const Size& size) override {
        if (size.width <= 0 || size.height <= 0)
            return;  // a desktop keeps `screen`
        screen = Rect{0, 0, size.width, size.height};
        if (window)
            window->setFrame(screen);
    }
    void runKeyboardTransition(bool showing, const Rect& frame, double /*seconds*/,
                               std::function<void()> done) override {
        keyboardTransitions.emplace_back(showing, frame);
        MainLoop::post(std::move(done));
    }
    void runPresentationTransition(const Presentations::Entry& entry, bool appearing,
                                   std::function<void()> done) override {
        transitions.emplace_back(entry.controller->view(), appearing);
        MainLoop::post(std::move(done));
    }

  private:
    void finishRemoval(std::function<void(Result<void>)> completion) {
        if (!removalsComplete || !completion)
            return;
        Result<void> outcome;
        if (removalError)
            outcome = *removalError;
        MainLoop::post([completion = std::move(completion), outcome] { completion(outcome); });
    }
};

}  // namespace orv
