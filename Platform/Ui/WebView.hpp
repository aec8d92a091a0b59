#pragma once
// The web view: loads pages, runs script, reports loads, asks for navigation decisions and panels, and
// serves custom URL schemes. Backends implement it (headless for tests, WebKitGTK for real runs).

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "Platform/Core/FileDescriptor.hpp"
#include "Platform/Core/Json.hpp"
#include "Platform/Core/Url.hpp"
#include "Platform/Ui/View.hpp"

namespace orv {

struct UrlRequest {
    UrlRequest(Url url, double timeoutSeconds = 60, std::optional<Url> mainDocumentURL = std::nullopt)
        : url(std::move(url)), timeoutSeconds(timeoutSeconds), mainDocumentURL(std::move(mainDocumentURL)) {}
    Url url;
    double timeoutSeconds = 60;
    // The URL of the main document of the frame that makes the request, when known.
    std::optional<Url> mainDocumentURL;
};

// The script's value (absent for undefined or values without a JSON form) or an error text.
using ScriptCompletion = std::function<void(std::optional<Json> result, std::optional<std::string> error)>;

// A script added to every page.
struct UserScript {
    std::string source;
    bool atDocumentStart = true;
    bool mainFrameOnly = true;
};

// A request for a URL of a custom scheme, and its answer.
struct SchemeRequest {
    Url url;
    std::string method = "GET";
    std::vector<std::pair<std::string, std::string>> headers;
};
// `length` bytes from `offset` of a file the handler already opened for reading (read with pread,
// so one descriptor may serve several ranges); the backend never opens the file again by name.
struct FileRange {
    std::shared_ptr<const FileDescriptor> file;
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
};
struct SchemeResponse {
    int status = 200;
    std::string mimeType;
    std::vector<std::pair<std::string, std::string>> headers;
    std::variant<std::monostate, Bytes, FileRange> body;  // a file range is streamed by the backend
};
// Called on the main thread for each request of the scheme.
using SchemeHandler = std::function<SchemeResponse(const SchemeRequest&)>;
// Called on the main thread with the JSON value the page posted.
using ScriptMessageHandler = std::function<void(const Json& body)>;

// What a web view is created with.
struct WebViewConfiguration {
    std::vector<UserScript> userScripts;
    std::map<std::string, ScriptMessageHandler> scriptMessageHandlers;  // channel name -> handler
    std::map<std::string, SchemeHandler> schemeHandlers;                // scheme -> handler
    bool allowsInlineMediaPlayback = true;
    bool suppressesIncrementalRendering = false;
    bool mediaPlaybackAllowsAirPlay = true;
    bool mediaPlaybackRequiresUserAction = false;
    // The page keeps running at full speed while the application is in the background.
    bool runsInBackground = false;
    // Script focus shows the keyboard without a tap.
    bool keyboardDisplayRequiresUserAction = true;
};

enum class NavigationType { LinkActivated = 0, FormSubmitted = 1, BackForward = 2, Reload = 3, FormResubmitted = 4, Other = 5 };

struct NavigationAction {
    UrlRequest request;
    NavigationType type = NavigationType::Other;
    bool mainFrame = true;
};

class WebView;

// Receives a web view's navigation events (main thread).
class WebViewNavigationDelegate {
public:
    virtual ~WebViewNavigationDelegate() = default;
    // Answers whether the navigation may load.
    virtual bool decidePolicyForNavigationAction(WebView& webView, const NavigationAction& action) = 0;
    virtual void didStartProvisionalNavigation(WebView& /*webView*/) {}
    virtual void didFinishNavigation(WebView& /*webView*/) {}
    virtual void didFailProvisionalNavigation(WebView& /*webView*/, const std::string& /*error*/, bool /*cancelled*/) {}
    virtual void didFailNavigation(WebView& /*webView*/, const std::string& /*error*/, bool /*cancelled*/) {}
    virtual void webContentProcessDidTerminate(WebView& /*webView*/) {}
};

// Shows the page's alert, confirm and prompt panels (main thread). Every completion must be called once.
class WebViewUIDelegate {
public:
    virtual ~WebViewUIDelegate() = default;
    virtual void runJavaScriptAlertPanel(WebView& webView, const std::string& message, std::function<void()> completion) = 0;
    virtual void runJavaScriptConfirmPanel(WebView& webView, const std::string& message,
                                           std::function<void(bool)> completion) = 0;
    virtual void runJavaScriptTextInputPanel(WebView& webView, const std::string& prompt, const std::string& defaultText,
                                             std::function<void(std::optional<std::string>)> completion) = 0;
};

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
    virtual void stopLoading() {}
    virtual void setCustomUserAgent(const std::string& userAgent) = 0;
    virtual std::string customUserAgent() const { return {}; }

    void setNavigationDelegate(std::weak_ptr<WebViewNavigationDelegate> delegate) { navigationDelegate_ = std::move(delegate); }
    void setUIDelegate(std::weak_ptr<WebViewUIDelegate> delegate) { uiDelegate_ = std::move(delegate); }
    std::shared_ptr<WebViewNavigationDelegate> navigationDelegate() const { return navigationDelegate_.lock(); }
    std::shared_ptr<WebViewUIDelegate> uiDelegate() const { return uiDelegate_.lock(); }

    // Adds a channel after creation.
    virtual void addScriptMessageHandler(const std::string& name, ScriptMessageHandler handler) = 0;

    // Preferences of the page's scrolling surface and rendering.
    struct Preferences {
        bool bounces = true;
        bool scrollEnabled = true;
        double minimumFontSize = 0;
        bool allowsLinkPreview = false;
        bool allowsBackForwardNavigationGestures = false;
    };
    const Preferences& preferences() const { return preferences_; }
    virtual void setPreferences(const Preferences& preferences) { preferences_ = preferences; }
    // Stops any scrolling in progress.
    virtual void stopScrolling() {}

    // Writes a PNG picture of what the page shows; completion(false) when it cannot.
    virtual void takeSnapshot(const std::filesystem::path& pngFile, std::function<void(bool)> completion) {
        (void)pngFile;
        if (completion) completion(false);
    }

private:
    std::weak_ptr<WebViewNavigationDelegate> navigationDelegate_;
    std::weak_ptr<WebViewUIDelegate> uiDelegate_;
    Preferences preferences_;
};

}  // namespace orv
