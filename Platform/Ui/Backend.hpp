#pragma once
// What the user-interface half of the platform offers the layers above: the backend in use
// (headless or GTK) creates web views and answers facts about the screen.
//
// Threads: main thread only. Ownership: the process entry (or the test main) owns the backend; current()
// shares it.

#include <functional>
#include <memory>
#include <string>
#include <vector>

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
    // A web view with scripts, channels and scheme handlers; an error when the engine cannot set one of
    // them up (a scheme it keeps for itself, a channel it cannot open).
    virtual Result<std::shared_ptr<WebView>> createWebView(const Rect& frame,
                                                           const WebViewConfiguration& configuration) = 0;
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
    // Shows `view` as the content of the application's window. The backend may set the change listener of
    // `root` (View::setChangeListener) to follow its changes, and removes it when another root is shown.
    virtual void showWindow(const std::shared_ptr<View>& root) = 0;
    virtual bool supportsMultitasking() const { return true; }
    // The system's version text (for log lines).
    virtual std::string systemVersion() const = 0;
    virtual std::string deviceModel() const = 0;
};

}  // namespace orv
