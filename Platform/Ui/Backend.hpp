#pragma once
// What the user-interface half of the platform offers the layers above: the backend in use
// (headless or GTK) creates web views and answers facts about the screen.

#include <memory>
#include <string>

#include "Platform/Ui/Geometry.hpp"
#include "Platform/Ui/WebView.hpp"

namespace orv {

class UiBackend {
public:
    virtual ~UiBackend() = default;

    // The backend in use (set by the process entry or tests).
    static UiBackend& current();
    static void setCurrent(std::shared_ptr<UiBackend> backend);

    virtual std::string name() const = 0;
    virtual Rect mainScreenBounds() const = 0;
    // The user agent that a fresh web view announces.
    virtual std::string defaultWebViewUserAgent() = 0;
    // A plain web view (no engine configuration): used by the user-agent reading and by tests.
    virtual std::shared_ptr<WebView> createPlainWebView(const Rect& frame) = 0;
    // Shows `view` as the content of the application's window.
    virtual void showWindow(const std::shared_ptr<View>& root) = 0;
    virtual bool supportsMultitasking() const { return true; }
    // The system's version text (for log lines).
    virtual std::string systemVersion() const = 0;
    virtual std::string deviceModel() const = 0;
};

}  // namespace orv
