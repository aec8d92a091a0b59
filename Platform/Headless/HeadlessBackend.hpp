#pragma once
// The backend of the test suite: no display, views are plain objects, and what a desktop would do
// (open another application, show an alert) is recorded for tests to inspect and answer.
//
// Threads: main thread only. Ownership: the backend holds the shown window strongly and the web views it
// created weakly; the fields below are open for tests to set and read.

#include <memory>
#include <vector>

#include "Platform/Headless/HeadlessWebView.hpp"
#include "Platform/Ui/Backend.hpp"

namespace orv {

class HeadlessBackend : public UiBackend {
  public:
    std::string name() const override { return "headless"; }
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

    struct Alert {
        std::string title;
        std::string message;
        std::vector<std::string> buttons;  // for a prompt: the default text
        std::function<void(int)> completion;
        std::function<void(std::optional<std::string>)> promptCompletion;
    };

    // Settable facts and recordings.
    Rect screen{0, 0, 1024, 768};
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
};

}  // namespace orv
