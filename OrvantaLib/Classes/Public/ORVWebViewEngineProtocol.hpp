#pragma once
// The contract between the host and a web view engine. Engines are plugins too: the host registers
// its engine in the plugin registry.

#include <functional>
#include <memory>
#include <optional>
#include <string>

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

class ORVWebViewEngineProtocol : public ORVPlugin {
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
};

class ORVViewController;

// The engines' shared decision of a navigation: the host's plugins that answer decide (the first refusal
// ends the consultation, the last answer holds). When none answers, `defaultAllowed` (the engine's
// default resource policy for the URL) decides, and a refused URL is offered to the open-URL handlers
// (ORVPluginHandleOpenURLNotification). An allowed URL of a scheme the web view cannot load (tel,
// mailto, facetime, sms, maps) is handed to the desktop when the user asked for it, and never loaded.
// Answers whether the web view may load it. Notifications and the desktop are those of `context`.
bool ORVDecideNavigationWithPlugins(const ORVHostContext& context,
                                    const std::shared_ptr<ORVViewController>& host,
                                    const orv::NavigationAction& action, bool defaultAllowed);
