#pragma once
// The backend of the test suite: no display, views are plain objects.

#include <memory>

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
    void showWindow(const std::shared_ptr<View>& root) override { window = root; }
    bool supportsMultitasking() const override { return true; }
    std::string systemVersion() const override { return version; }
    std::string deviceModel() const override { return model; }

    // Settable facts.
    Rect screen{0, 0, 1024, 768};
    std::string userAgent = "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko)";
    std::string version = "12.0";
    std::string model = "headless";
    int userAgentReads = 0;
    std::shared_ptr<View> window;
};

}  // namespace orv
