#pragma once
// The contract between the host and a web view engine. Engines are plugins too: the host registers
// its engine in the plugin registry. An engine is the bridge's transport: it hands what the page sends
// to the bridge it is given (ORVBridge::receive) and is the bridge's page port (evaluateScript runs
// evaluateJavaScript); it knows nothing of the command queue.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "OrvantaLib/Classes/Public/ORVPagePort.hpp"
#include "OrvantaLib/Classes/Public/ORVPlugin.hpp"
#include "Platform/Core/Json.hpp"
#include "Platform/Core/Url.hpp"
#include "Platform/Ui/Geometry.hpp"
#include "Platform/Ui/WebView.hpp"

using ORVScriptCompletion = orv::ScriptCompletion;

// Keys of updateWithInfo.
extern const char* const kORVWebViewEngineScriptMessageHandlers;
extern const char* const kORVWebViewEngineWKNavigationDelegate;
extern const char* const kORVWebViewEngineWKUIDelegate;
extern const char* const kORVWebViewEngineUIWebViewDelegate;
extern const char* const kORVWebViewEngineWebViewPreferences;

class ORVBridge;

class ORVWebViewEngineProtocol : public ORVPlugin, public ORVPagePort {
  public:
    // Loads a request; answers whether a navigation started.
    virtual bool loadRequest(const orv::UrlRequest& request) = 0;
    virtual bool loadHTMLString(const std::string& html, const std::optional<orv::Url>& baseURL) = 0;
    // Runs `script` in the page; `completion` (may be empty) is called on the main thread.
    virtual void evaluateJavaScript(const std::string& script, ORVScriptCompletion completion) = 0;
    // The URL of the page now shown.
    virtual std::optional<orv::Url> URL() = 0;
    virtual bool canLoadRequest(const orv::UrlRequest& request) = 0;
    // Prepares the engine for a frame; false when the engine cannot run on this system.
    virtual bool initWithFrame(const orv::Rect& frame) = 0;
    // Changes parts of the engine's configuration (keys above); absent or mistyped keys change nothing.
    virtual void updateWithInfo(const orv::Json& info) { (void)info; }
    // The view that shows the page.
    virtual std::shared_ptr<orv::View> engineWebView() = 0;

    // The page port.
    void evaluateScript(const std::string& script, orv::ScriptCompletion completion) final {
        evaluateJavaScript(script, std::move(completion));
    }
    // The bridge the page's messages go to; the host sets it when it makes the engine.
    void setBridge(std::weak_ptr<ORVBridge> bridge) { bridge_ = std::move(bridge); }
    std::shared_ptr<ORVBridge> bridge() const { return bridge_.lock(); }

  private:
    std::weak_ptr<ORVBridge> bridge_;
};
