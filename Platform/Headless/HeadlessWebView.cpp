#include "Platform/Headless/HeadlessWebView.hpp"

#include "Platform/Core/RunLoop.hpp"

namespace orv {

void HeadlessWebView::loadRequest(const UrlRequest& request) {
    loads.push_back(Load{request.url, {}, request.timeoutSeconds});
    url_ = request.url;
}

void HeadlessWebView::loadHTMLString(const std::string& html, const std::optional<Url>& baseUrl) {
    loads.push_back(Load{baseUrl, html, 0});
    url_ = baseUrl ? baseUrl : Url::parse("about:blank");
}

void HeadlessWebView::evaluateJavaScript(const std::string& script, ScriptCompletion completion) {
    evaluations.push_back(script);
    // Answers arrive later, on the main thread, as a real web view's do.
    auto self = std::static_pointer_cast<HeadlessWebView>(shared_from_this());
    MainLoop::post([self, script, completion = std::move(completion)] {
        std::optional<Json> value;
        if (self->responder_) {
            value = self->responder_(script);
        }
        if (completion) {
            completion(value, std::nullopt);
        }
    });
}

}  // namespace orv
