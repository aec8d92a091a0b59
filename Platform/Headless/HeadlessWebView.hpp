#pragma once
// A web view that tests drive: it records what it is asked to load and evaluate, and answers script
// evaluations through a responder the test installs (or with no value).

#include <functional>
#include <string>
#include <vector>

#include "Platform/Ui/WebView.hpp"

namespace orv {

class HeadlessWebView : public WebView {
public:
    using WebView::WebView;

    struct Load {
        std::optional<Url> url;   // a request, or the base URL of an HTML text
        std::string html;         // empty for a request
        double timeoutSeconds = 0;
    };
    // Computes the answer of an evaluation (called on the main thread when the answer is due).
    using Responder = std::function<std::optional<Json>(const std::string& script)>;

    void loadRequest(const UrlRequest& request) override;
    void loadHTMLString(const std::string& html, const std::optional<Url>& baseUrl) override;
    void evaluateJavaScript(const std::string& script, ScriptCompletion completion) override;
    std::optional<Url> url() const override { return url_; }
    std::string title() const override { return title_; }
    void reload() override { ++reloads; }
    void setCustomUserAgent(const std::string& userAgent) override { customUserAgent = userAgent; }

    // What happened, for assertions.
    std::vector<Load> loads;
    std::vector<std::string> evaluations;
    int reloads = 0;
    std::string customUserAgent;

    void setResponder(Responder responder) { responder_ = std::move(responder); }
    void setUrl(std::optional<Url> url) { url_ = std::move(url); }
    void setTitle(std::string title) { title_ = std::move(title); }

private:
    std::optional<Url> url_;
    std::string title_;
    Responder responder_;
};

}  // namespace orv
