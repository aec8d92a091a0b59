#pragma once
// A web view that tests drive: it records what it is asked to load and evaluate, answers script
// evaluations through a responder the test installs, and lets the test play the page's side: script
// messages, navigations, load events, panels and requests to custom schemes.
//
// Threads: main thread only. Ownership: as every web view; the responder is owned by the view.

#include <functional>
#include <string>
#include <vector>

#include "Platform/Ui/WebView.hpp"

namespace orv {

class HeadlessWebView : public WebView {
  public:
    explicit HeadlessWebView(Rect frame = {}, WebViewConfiguration configuration = {})
        : WebView(frame), configuration_(std::move(configuration)) {}

    struct Load {
        std::optional<Url> url;  // a request, or the base URL of an HTML text
        std::string html;        // empty for a request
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
    void stopLoading() override { ++stops; }
    bool canGoBack() const override { return canGoBackValue; }
    bool canGoForward() const override { return canGoForwardValue; }
    void goBack() override { ++backs; }
    void goForward() override { ++forwards; }
    void setCustomUserAgent(const std::string& userAgent) override { customUserAgent_ = userAgent; }
    std::string customUserAgent() const override { return customUserAgent_; }
    std::size_t evaluationsInFlight() const override { return evaluationsInFlight_; }
    Result<void> addScriptMessageHandler(const std::string& name, ScriptMessageHandler handler) override {
        configuration_.scriptMessageHandlers[name] = std::move(handler);
        return {};
    }
    void stopScrolling() override { ++scrollStops; }
    void scrollToTop() override { ++scrollsToTop; }
    // Counted only: a test plays the keyboard's hiding that follows on a device (UiBackend::hideKeyboard).
    void endEditing() override { ++editingEnds; }
    // There is nothing drawn to take a picture of: the completion gets an error.
    void takeSnapshot(const std::filesystem::path& pngFile, SnapshotCompletion completion) override;

    // What happened, for assertions.
    std::vector<Load> loads;
    std::vector<std::string> evaluations;
    int reloads = 0;
    int stops = 0;
    int backs = 0;
    int forwards = 0;
    bool canGoBackValue = false;
    bool canGoForwardValue = false;
    int scrollStops = 0;
    int scrollsToTop = 0;
    int editingEnds = 0;
    const WebViewConfiguration& configuration() const { return configuration_; }

    void setResponder(Responder responder) { responder_ = std::move(responder); }
    void setUrl(std::optional<Url> url) { url_ = std::move(url); }
    void setTitle(std::string title) { title_ = std::move(title); }

    // The page's side, played by tests.
    // Posts `body` on the channel `name`; false when no handler listens there.
    bool postScriptMessage(const std::string& name, const ScriptMessage& message);
    bool postScriptMessage(const std::string& name, const Json& body) {
        return postScriptMessage(name, ScriptMessage(body));
    }
    // Offers a navigation to the navigation delegate; answers its decision (true without a delegate).
    bool offerNavigation(const NavigationAction& action);
    void startProvisionalNavigation();
    // The server redirected the load in progress to `url` (which the view now shows as its URL).
    void redirectProvisionalNavigation(const Url& url);
    void commitNavigation();
    void finishNavigation();
    void failNavigation(const std::string& error, bool provisional, bool cancelled = false);
    void terminateContentProcess();
    // Requests `url` from the handler of its scheme; absent when no handler serves that scheme.
    std::optional<SchemeResponse> fetch(const Url& url, const HttpHeaders& headers = {},
                                        const std::string& method = "GET");

  private:
    WebViewConfiguration configuration_;
    std::optional<Url> url_;
    std::string title_;
    std::string customUserAgent_;
    Responder responder_;
    std::size_t evaluationsInFlight_ = 0;
};

}  // namespace orv
