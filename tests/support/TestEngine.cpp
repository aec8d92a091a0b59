/*
 * Passes the engine calls on to a headless web view that initWithFrame() creates. The load, script
 * and URL calls use that view unchecked, so they need a successful initWithFrame() first.
 */
#include "tests/support/TestEngine.hpp"

namespace orv::test {

bool TestEngine::initWithFrame(const orv::Rect& frame) {
    webView_ = std::make_shared<orv::HeadlessWebView>(frame);
    return true;
}

bool TestEngine::loadRequest(const orv::UrlRequest& request) {
    webView_->loadRequest(request);
    return true;
}

bool TestEngine::loadHTMLString(const std::string& html, const std::optional<orv::Url>& baseURL) {
    webView_->loadHTMLString(html, baseURL);
    return true;
}

void TestEngine::evaluateJavaScript(const std::string& script, ORVScriptCompletion completion) {
    webView_->evaluateJavaScript(script, std::move(completion));
}

std::optional<orv::Url> TestEngine::URL() {
    return webView_->url();
}

}  // namespace orv::test

using orv::test::RefusingTestEngine;
using orv::test::TestEngine;
using orv::test::UnavailableTestEngine;
// The using declarations above let the registration name these classes without their namespace.
ORV_REGISTER_PLUGIN(TestEngine)
ORV_REGISTER_PLUGIN(RefusingTestEngine)
ORV_REGISTER_PLUGIN(UnavailableTestEngine)
