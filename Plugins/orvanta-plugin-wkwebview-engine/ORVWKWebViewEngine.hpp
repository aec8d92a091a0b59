#pragma once
// The WebKit engine: shows the web application in a web view that gets its pages from the local asset
// server under a custom scheme (the local origin, "tavik://localhost" unless the preferences say
// otherwise) instead of from file URLs. It is the bridge's transport (the channel "orvanta", whose
// messages it hands to the bridge, and "stopScroll") and its page port, the web view's navigation
// delegate (plugins decide navigations through ORVPlugin::shouldOverrideLoadWithNavigationAction), and
// it reloads the page when its content is lost.
// While the host runs from a development server (ORVViewController::useDevelopmentServer), only pages of
// the local origin and of that server reach the bridge.
//
// Notifications it posts, with the web view (std::shared_ptr<orv::View>) as object and as sender:
// ORVPluginResetNotification when a navigation starts, ORVPageDidLoadNotification when one finished.
// A navigation that no plugin decides and that is not a file URL posts ORVPluginHandleOpenURLNotification
// with the URL (orv::Url) as object.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "OrvantaLib/Classes/Public/ORVWebViewEngineProtocol.hpp"
#include "Platform/Ui/WebView.hpp"
#include "Plugins/orvanta-plugin-wkwebview-engine/ORVWKWeakScriptMessageHandler.hpp"
#include "Plugins/orvanta-plugin-wkwebview-engine/ORVWKWebViewUIDelegate.hpp"
#include "Plugins/orvanta-plugin-wkwebview-engine/TVKAssetHandler.hpp"
#include "Plugins/orvanta-plugin-wkwebview-engine/TVKCookieStore.hpp"

class ORVBridge;

class ORVWKWebViewEngine : public ORVWebViewEngineProtocol,
                           public orv::WebViewNavigationDelegate,
                           public ORVWKScriptMessageHandler {
    ORV_PLUGIN_CLASS(ORVWKWebViewEngine)
  public:
    ORVWKWebViewEngine();
    ~ORVWKWebViewEngine() override;

    // The engine contract.
    bool initWithFrame(const orv::Rect& frame) override;
    // Builds the local origin, the served folder, the configuration, the web view and its delegates.
    void pluginInitialize() override;
    // File URLs are rewritten onto the local origin: the start page becomes the site root, a file inside
    // the served folder its path below the site root, any other file the origin followed by its full
    // path; query and fragment are kept. Other URLs load as they are.
    bool loadRequest(const orv::UrlRequest& request) override;
    bool loadHTMLString(const std::string& html, const std::optional<orv::Url>& baseURL) override;
    void evaluateJavaScript(const std::string& script, ORVScriptCompletion completion) override;
    std::optional<orv::Url> URL() override;
    bool canLoadRequest(const orv::UrlRequest& request) override;
    // Handles "kORVWebViewEngineWebViewPreferences" (a dictionary: updateSettings runs again with it).
    // Delegates and channel handlers are objects, not values: set them on wkWebView() directly.
    void updateWithInfo(const orv::Json& info) override;
    std::shared_ptr<orv::View> engineWebView() override;
    std::shared_ptr<orv::WebView> wkWebView() const { return engineWebView_; }

    // Configuration and start-up.
    orv::WebViewConfiguration createConfigurationFromSettings(const ORVSettings* settings) const;
    // Font and gesture preferences of the existing web view.
    void updateSettings(const ORVSettings& settings);
    // Decides the served folder (the bundle's "www", or the deployed snapshot named by the user
    // defaults' "serverBasePath"), stores it in basePath and answers it. A stored snapshot that cannot
    // be served (gone since) is logged and forgotten, and the bundle's "www" served instead.
    std::optional<std::filesystem::path> getStartPath();
    // True on the first start after the application's version changed; records the new version and
    // abandons the deployed snapshot.
    bool isNewBinary();
    bool isDeployDisabled() const;
    std::optional<orv::UserScript> wkPluginScript() const;
    std::optional<orv::UserScript> configScript() const;
    std::optional<orv::UserScript> autoOrvantify() const;
    // The document-start script (every frame) that answers document.cookie on the local origin from
    // the engine's cookie store (see TVKCookieStore), asking with the run's `token`.
    orv::UserScript localCookieScript(const std::string& token) const;
    // The folder that holds deployed snapshots: Library/NoCloud/tavik_built_snapshots.
    std::optional<std::filesystem::path> snapshotsFolder() const;

    // Page actions.
    void getServerBasePath(const ORVInvokedUrlCommand& command);
    void setServerBasePath(const ORVInvokedUrlCommand& command);
    void persistServerBasePath(const ORVInvokedUrlCommand& command);

    // The transport: a message of the channel "orvanta" from a page that reaches the bridge goes to the
    // bridge as it came (a value, or the outline of a refused one with the reason).
    void userContentControllerDidReceiveScriptMessage(const ORVWKScriptMessage& message) override;
    void handleStopScroll();

    // Navigation and loads.
    bool decidePolicyForNavigationAction(orv::WebView& webView, const orv::NavigationAction& action) override;
    static bool defaultResourcePolicyForURL(const orv::Url& url);
    void didStartProvisionalNavigation(orv::WebView& webView) override;
    // The new document has no bridge until its orvanta.js posts {orvantaBridge: "loaded"} (or a
    // command): the command delegate drops the shell's event scripts meanwhile.
    void didCommitNavigation(orv::WebView& webView) override;
    // Empties the byte results and offers them to `bridge` when the page now shown is of the local
    // origin (withdraws them otherwise).
    void offerByteResultURLs(ORVBridge& bridge);
    void didFinishNavigation(orv::WebView& webView) override;
    void didFailProvisionalNavigation(orv::WebView& webView, const std::string& error,
                                      bool cancelled) override;
    void didFailNavigation(orv::WebView& webView, const std::string& error, bool cancelled) override;
    void webContentProcessDidTerminate(orv::WebView& webView) override;

    // Lifecycle.
    void onAppWillEnterForeground();
    // When the application ends and when the host lets the engine go, the cookie store's file is
    // brought up to date (flushCookies).
    void onAppTerminate() override;
    void dispose() override;
    bool shouldReloadWebView();
    // True when the title is absent or the location is "about:blank".
    static bool shouldReloadWebView(const std::optional<orv::Url>& location,
                                    const std::optional<std::string>& title);
    void keyboardWillHide();
    void keyboardWillShow();
    void keyboardDisplacementFix();

    // The local origin: scheme "://" host, without a trailing slash.
    std::string ORV_LOCAL_SERVER;
    // The folder served as the site root.
    std::optional<std::filesystem::path> basePath;
    std::shared_ptr<TVKAssetHandler> handler;
    std::shared_ptr<TVKCookieStore> cookieStore() const { return cookieStore_; }
    std::shared_ptr<ORVByteResultURLs> byteResultURLs() const { return byteResults_; }
    std::shared_ptr<ORVWKWebViewUIDelegate> uiDelegate;
    orv::Rect frame;

  private:
    // Whether the page shown may use the bridge: any page the navigation policy let in, except while the
    // host runs from a development server, when only the local origin and that server's origin may.
    bool pageReachesTheBridge() const;
    void releaseUserAgentLock();
    void failLoad(orv::WebView& webView, const std::string& error, bool cancelled);
    void postWebViewNotification(const char* name);
    // The local-origin URL for a file of the device (see loadRequest).
    orv::Url localServerUrlForFile(const std::filesystem::path& file) const;
    void observeNotifications();
    // Waits until the cookie store's file holds every cookie set so far: the store may outlive the
    // engine (the web view's scheme handler holds it), and its last writes must not come after the
    // next engine's store has read the file.
    void flushCookies();

    std::shared_ptr<orv::WebView> engineWebView_;
    std::shared_ptr<TVKCookieStore> cookieStore_;
    // Large byte results kept for the page under single-use URLs of the local origin; offered to the
    // command delegate while the page shown is of that origin, emptied when a new page commits.
    std::shared_ptr<ORVByteResultURLs> byteResults_;
    std::string scheme_;
    ORVSettings settings_ = orv::Json::object();
};
