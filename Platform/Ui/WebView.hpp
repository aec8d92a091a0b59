#pragma once
// The web view: loads pages, runs script, reports loads. Backends implement it (headless for tests,
// WebKitGTK for real runs).

#include <functional>
#include <optional>
#include <string>

#include "Platform/Core/Json.hpp"
#include "Platform/Core/Url.hpp"
#include "Platform/Ui/View.hpp"

namespace orv {

struct UrlRequest {
    Url url;
    double timeoutSeconds = 60;
};

// The script's value (absent for undefined or values without a JSON form) or an error text.
using ScriptCompletion = std::function<void(std::optional<Json> result, std::optional<std::string> error)>;

class WebView : public View {
public:
    using View::View;

    virtual void loadRequest(const UrlRequest& request) = 0;
    virtual void loadHTMLString(const std::string& html, const std::optional<Url>& baseUrl) = 0;
    // Runs `script` in the page; `completion` (may be empty) is called later on the main thread.
    virtual void evaluateJavaScript(const std::string& script, ScriptCompletion completion) = 0;
    virtual std::optional<Url> url() const = 0;
    virtual std::string title() const = 0;
    virtual void reload() = 0;
    virtual void setCustomUserAgent(const std::string& userAgent) = 0;
};

}  // namespace orv
