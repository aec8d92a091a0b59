/*
 * One working engine and two variants that each fail at a different stage: one gets its view but
 * turns every request down, the other never gets a view. The variants inherit the rest, so a test
 * meets just that one difference.
 */
#pragma once
// A web view engine of the test suite, on the headless web view. Registered as "TestEngine";
// "RefusingTestEngine" refuses every start URL and "UnavailableTestEngine" cannot run at all.

#include <memory>

#include "OrvantaLib/Classes/Public/ORVWebViewEngineProtocol.hpp"
#include "Platform/Headless/HeadlessWebView.hpp"

namespace orv::test {

class TestEngine : public ORVWebViewEngineProtocol {
    ORV_PLUGIN_CLASS(TestEngine)
  public:
    bool initWithFrame(const orv::Rect& frame) override;
    bool loadRequest(const orv::UrlRequest& request) override;
    bool loadHTMLString(const std::string& html, const std::optional<orv::Url>& baseURL) override;
    void evaluateJavaScript(const std::string& script, ORVScriptCompletion completion) override;
    std::optional<orv::Url> URL() override;
    bool canLoadRequest(const orv::UrlRequest&) override { return true; }
    std::shared_ptr<orv::View> engineWebView() override { return webView_; }

    // Null until initWithFrame() has run.
    std::shared_ptr<orv::HeadlessWebView> headless() const { return webView_; }
    int initializeCalls = 0;
    // Counts the calls, so a test can tell whether the engine was initialized and how often.
    void pluginInitialize() override { ++initializeCalls; }

  private:
    std::shared_ptr<orv::HeadlessWebView> webView_;
};

class RefusingTestEngine : public TestEngine {
  public:
    std::string className() const override { return "RefusingTestEngine"; }
    bool canLoadRequest(const orv::UrlRequest&) override { return false; }
};

class UnavailableTestEngine : public TestEngine {
  public:
    std::string className() const override { return "UnavailableTestEngine"; }
    // The base is not called, so the view stays null and the inherited loading calls must not be
    // used.
    bool initWithFrame(const orv::Rect&) override { return false; }
};

}  // namespace orv::test
