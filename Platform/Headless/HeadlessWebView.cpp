/*
 * Stands in for a web view without any page behind it: requests are written down rather than
 * carried out, and a test then plays what the page would do. Loads go to a public list and set the
 * reported URL, but no navigation event follows until the test calls the matching method, which
 * passes it to the navigation delegate if there is one. Script answers are the exception in
 * timing, as they come through the main loop, so a test has to let that loop run.
 */
#include "Platform/Headless/HeadlessWebView.hpp"

#include "Platform/Core/RunLoop.hpp"

namespace orv {

void HeadlessWebView::loadRequest(const UrlRequest& request) {
    loads.push_back(Load{request.url, {}, request.timeoutSeconds});
    url_ = request.url;
}

void HeadlessWebView::loadHTMLString(const std::string& html, const std::optional<Url>& baseUrl) {
    loads.push_back(Load{baseUrl, html, 0});
    // Without a base URL the view reports about:blank, while the recorded load keeps the absent
    // value.
    url_ = baseUrl ? baseUrl : Url::parse("about:blank");
}

void HeadlessWebView::evaluateJavaScript(const std::string& script, ScriptCompletion completion) {
    evaluations.push_back(script);
    ++evaluationsInFlight_;
    // Answers arrive later, on the main thread, as a real web view's do.
    auto self = std::static_pointer_cast<HeadlessWebView>(shared_from_this());
    // Holding `self` keeps the view alive until the answer is due. The responder is looked up
    // then, so one installed after this call still answers.
    MainLoop::post([self, script, completion = std::move(completion)] {
        // Counted down before the completion runs: with one evaluation pending, its completion
        // already reads 0.
        --self->evaluationsInFlight_;
        std::optional<Json> value;
        if (self->responder_) {
            value = self->responder_(script);
        }
        if (completion) {
            // Without a responder the completion still runs, with an absent value.
            completion(std::move(value));
        }
    });
}

void HeadlessWebView::takeSnapshot(const std::filesystem::path& pngFile, SnapshotCompletion completion) {
    if (completion) {
        // Runs before this call returns, unlike the answer of a script evaluation.
        completion(Error{
            ENOTSUP, "take a snapshot for " + pngFile.string() + ": the headless web view draws nothing"});
    }
}

bool HeadlessWebView::postScriptMessage(const std::string& name, const ScriptMessage& message) {
    auto it = configuration_.scriptMessageHandlers.find(name);
    if (it == configuration_.scriptMessageHandlers.end()) {
        return false;
    }
    it->second(message);
    return true;
}

bool HeadlessWebView::offerNavigation(const NavigationAction& action) {
    auto delegate = navigationDelegate();
    return delegate ? delegate->decidePolicyForNavigationAction(*this, action) : true;
}

void HeadlessWebView::startProvisionalNavigation() {
    if (auto delegate = navigationDelegate())
        delegate->didStartProvisionalNavigation(*this);
}

void HeadlessWebView::redirectProvisionalNavigation(const Url& url) {
    // Set before the delegate is told, so that a delegate asking for url() gets the new address.
    url_ = url;
    if (auto delegate = navigationDelegate())
        delegate->didReceiveServerRedirectForProvisionalNavigation(*this);
}

void HeadlessWebView::commitNavigation() {
    if (auto delegate = navigationDelegate())
        delegate->didCommitNavigation(*this);
}

void HeadlessWebView::finishNavigation() {
    if (auto delegate = navigationDelegate())
        delegate->didFinishNavigation(*this);
}

void HeadlessWebView::failNavigation(const std::string& error, bool provisional, bool cancelled) {
    if (auto delegate = navigationDelegate()) {
        if (provisional) {
            delegate->didFailProvisionalNavigation(*this, error, cancelled);
        } else {
            delegate->didFailNavigation(*this, error, cancelled);
        }
    }
}

void HeadlessWebView::terminateContentProcess() {
    if (auto delegate = navigationDelegate())
        delegate->webContentProcessDidTerminate(*this);
}

std::optional<SchemeResponse> HeadlessWebView::fetch(const Url& url, const HttpHeaders& headers,
                                                     const std::string& method) {
    auto it = configuration_.schemeHandlers.find(url.scheme());
    if (it == configuration_.schemeHandlers.end()) {
        return std::nullopt;
    }
    return it->second(SchemeRequest{url, method, headers});
}

}  // namespace orv
