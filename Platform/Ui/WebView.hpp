#pragma once
// The web view: loads pages, runs script, reports loads, asks for navigation decisions and panels, and
// serves custom URL schemes. Backends implement it (headless for tests, WebKitGTK for real runs).
//
// Every setting here has an effect in the WebKitGTK backend; the headless backend stores them so tests can
// read what was asked. A setting that an engine cannot honour does not belong here.
//
// Threads: main thread only; completions and delegate calls arrive on the main thread. Ownership: the
// view holds its delegates weakly and its handlers (scheme, script message) strongly.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "Platform/Core/FileDescriptor.hpp"
#include "Platform/Core/Json.hpp"
#include "Platform/Core/Result.hpp"
#include "Platform/Core/Url.hpp"
#include "Platform/Ui/View.hpp"

namespace orv {

struct UrlRequest {
    UrlRequest(Url url, double timeoutSeconds = 60, std::optional<Url> mainDocumentURL = std::nullopt)
        : url(std::move(url)), timeoutSeconds(timeoutSeconds), mainDocumentURL(std::move(mainDocumentURL)) {}
    Url url;
    // A load that has not had its first response by then fails as timed out; 0 for no limit of our own.
    double timeoutSeconds = 60;
    // The URL of the main document of the frame that makes the request, when known.
    std::optional<Url> mainDocumentURL;
};

// The script's value (absent for undefined or values without a JSON form), or an Error whose message
// says why the script failed or its value could not be taken over.
using ScriptResult = Result<std::optional<Json>>;
using ScriptCompletion = std::function<void(ScriptResult result)>;

// A script added to every page.
struct UserScript {
    std::string source;
    bool atDocumentStart = true;
    bool mainFrameOnly = true;
};

// HTTP header fields in the order they came; names are compared without regard to case.
using HttpHeaders = std::vector<std::pair<std::string, std::string>>;
// The value of the first field of `headers` named `name`, or absent.
std::optional<std::string> headerValue(const HttpHeaders& headers, std::string_view name);

// A request for a URL of a custom scheme, and its answer.
struct SchemeRequest {
    Url url;  // parsed once, by the backend that received the request
    std::string method = "GET";
    HttpHeaders headers;

    std::optional<std::string> header(std::string_view name) const { return headerValue(headers, name); }
};
// `length` bytes from `offset` of a file the handler already opened for reading (read with pread,
// so one descriptor may serve several ranges); the backend never opens the file again by name.
struct FileRange {
    std::shared_ptr<const FileDescriptor> file;
    std::uint64_t offset = 0;
    std::uint64_t length = 0;

    // The range read into memory; absent when the file can no longer be read whole (it was cut short).
    std::optional<Bytes> read() const;
};
struct SchemeResponse {
    int status = 200;
    std::string mimeType;
    HttpHeaders headers;
    std::variant<std::monostate, Bytes, FileRange> body;  // a file range is streamed by the backend

    std::optional<std::string> header(std::string_view name) const { return headerValue(headers, name); }
    // The length of the body in bytes (0 for none).
    std::uint64_t bodyLength() const;
    // The body read into memory (empty for none); absent when its file range can no longer be read whole.
    std::optional<Bytes> readBody() const;
};
// Called on the main thread for each request of the scheme.
using SchemeHandler = std::function<SchemeResponse(const SchemeRequest&)>;
// One value the page posted. Values are taken over bounded: lone surrogates become U+FFFD, and a value
// nested deeper than kMaxJsonNesting is refused, in which case `refusal` says why and `body` is only
// its outline (see jsonOutline), enough to answer the sender with an error.
struct ScriptMessage {
    ScriptMessage(Json body = nullptr, std::optional<std::string> refusal = std::nullopt)  // NOLINT: implicit
        : body(std::move(body)), refusal(std::move(refusal)) {}
    Json body;
    std::optional<std::string> refusal;
};
// Called on the main thread with each message the page posted. Only the top-level document's script
// speaks on a channel: a backend drops what the page's frames post.
using ScriptMessageHandler = std::function<void(const ScriptMessage& message)>;

// What a web view is created with.
struct WebViewConfiguration {
    std::vector<UserScript> userScripts;
    std::map<std::string, ScriptMessageHandler> scriptMessageHandlers;  // channel name -> handler
    // Scheme -> handler. Only documents of the scheme itself may load its URLs (as a frame, a
    // sub-resource or a navigation); pages of other schemes are refused by the engine. Loads the view
    // itself is asked for (loadRequest) are no page's.
    std::map<std::string, SchemeHandler> schemeHandlers;
    // Videos play in the page rather than in fullscreen.
    bool allowsInlineMediaPlayback = true;
    // Media start to play only after a user gesture.
    bool mediaPlaybackRequiresUserAction = false;
    // The page's scripts may ask for new windows (window.open, a click on a link with a target of its
    // own) on their own, without the user. When not set, the engine turns such requests down before the
    // navigation delegate hears of them; requests the user started, and those of scripts the application
    // evaluates (they run as the user's), are offered (newWindow) either way. A view that loads new-window
    // requests in itself wants it set.
    bool javaScriptCanOpenWindowsAutomatically = false;
};

// What the developer of the page may ask of the web views (`orvanta run --inspect`, `--verbose`); both off
// by default.
struct WebViewDeveloperOptions {
    // The engine's web inspector, opened from the page's context menu ("Inspect Element").
    bool inspector = false;
    // A log line for each request answered by a custom scheme handler ("GET /index.html 200 1234": method,
    // path, status, bytes) and for each failed page load.
    bool logRequests = false;
};

enum class NavigationType {
    LinkActivated = 0,
    FormSubmitted = 1,
    BackForward = 2,
    Reload = 3,
    FormResubmitted = 4,
    Other = 5
};

struct NavigationAction {
    UrlRequest request;
    NavigationType type = NavigationType::Other;
    // The navigation is known to be the top-level document's own. False for a frame's navigation, for a
    // navigation into a new window, and whenever the engine cannot tell which frame navigates.
    bool mainFrame = true;
    // The user started the navigation (a click, a key press, or script run while handling one).
    bool userGesture = false;
    // The page asked for the request in a new window (a link with a target of its own, window.open):
    // it targets no frame of this view, which never opens another window, so allowing it loads nothing.
    bool newWindow = false;
    // The request's HTTP method ("GET", "POST", ...).
    std::string httpMethod = "GET";

    // Whether the navigation may hand its URL to another application: only what the user started, or
    // what the top-level document itself navigates to. A frame's navigation that nobody asked for may not
    // launch anything.
    bool mayOpenOtherApplication() const { return userGesture || mainFrame; }
};

class WebView;

// Receives a web view's navigation events (main thread).
class WebViewNavigationDelegate {
  public:
    virtual ~WebViewNavigationDelegate() = default;
    // Answers whether the navigation may load.
    virtual bool decidePolicyForNavigationAction(WebView& webView, const NavigationAction& action) = 0;
    virtual void didStartProvisionalNavigation(WebView& /*webView*/) {}
    // The load that started was redirected by the server; the view's URL is the new one.
    virtual void didReceiveServerRedirectForProvisionalNavigation(WebView& /*webView*/) {}
    // The view has begun to show the new document (its first response arrived): the previous page is
    // gone.
    virtual void didCommitNavigation(WebView& /*webView*/) {}
    virtual void didFinishNavigation(WebView& /*webView*/) {}
    virtual void didFailProvisionalNavigation(WebView& /*webView*/, const std::string& /*error*/,
                                              bool /*cancelled*/) {}
    virtual void didFailNavigation(WebView& /*webView*/, const std::string& /*error*/, bool /*cancelled*/) {}
    virtual void webContentProcessDidTerminate(WebView& /*webView*/) {}
};

// Shows the page's alert, confirm and prompt panels (main thread). Every completion must be called once.
class WebViewUIDelegate {
  public:
    virtual ~WebViewUIDelegate() = default;
    virtual void runJavaScriptAlertPanel(WebView& webView, const std::string& message,
                                         std::function<void()> completion) = 0;
    virtual void runJavaScriptConfirmPanel(WebView& webView, const std::string& message,
                                           std::function<void(bool)> completion) = 0;
    virtual void runJavaScriptTextInputPanel(WebView& webView, const std::string& prompt,
                                             const std::string& defaultText,
                                             std::function<void(std::optional<std::string>)> completion) = 0;
};

class WebView : public View {
  public:
    using View::View;

    virtual void loadRequest(const UrlRequest& request) = 0;
    virtual void loadHTMLString(const std::string& html, const std::optional<Url>& baseUrl) = 0;
    // Runs `script` in the page; `completion` (may be empty) is called later on the main thread.
    virtual void evaluateJavaScript(const std::string& script, ScriptCompletion completion) = 0;
    // Scripts handed to evaluateJavaScript() whose evaluation has not yet ended (their completion not yet
    // called); a backend that quits waits for them.
    virtual std::size_t evaluationsInFlight() const = 0;
    virtual std::optional<Url> url() const = 0;
    // The URL of the top-level load in progress, from its start (or latest redirect) until it commits or
    // fails; the shown page's URL otherwise.
    virtual std::optional<Url> provisionalURL() const { return url(); }
    virtual std::string title() const = 0;
    virtual void reload() = 0;
    virtual void stopLoading() {}
    // The page's history.
    virtual bool canGoBack() const = 0;
    virtual bool canGoForward() const = 0;
    virtual void goBack() = 0;
    virtual void goForward() = 0;
    virtual void setCustomUserAgent(const std::string& userAgent) = 0;
    virtual std::string customUserAgent() const { return {}; }

    void setNavigationDelegate(std::weak_ptr<WebViewNavigationDelegate> delegate) {
        navigationDelegate_ = std::move(delegate);
    }
    void setUIDelegate(std::weak_ptr<WebViewUIDelegate> delegate) { uiDelegate_ = std::move(delegate); }
    std::shared_ptr<WebViewNavigationDelegate> navigationDelegate() const {
        return navigationDelegate_.lock();
    }
    std::shared_ptr<WebViewUIDelegate> uiDelegate() const { return uiDelegate_.lock(); }

    // Adds a channel after creation (or replaces the handler of an open one); an error when the engine
    // cannot open it.
    virtual Result<void> addScriptMessageHandler(const std::string& name, ScriptMessageHandler handler) = 0;

    // Preferences of the page's rendering and navigation.
    struct Preferences {
        // In points; 0 for the engine's own.
        double minimumFontSize = 0;
        // Swipes go back and forward in the history.
        bool allowsBackForwardNavigationGestures = false;
    };
    const Preferences& preferences() const { return preferences_; }
    virtual void setPreferences(const Preferences& preferences) { preferences_ = preferences; }
    // Stops any scrolling in progress (an engine whose scrolling cannot be stopped from outside does
    // nothing).
    virtual void stopScrolling() {}
    // Whether the user scrolls the page itself (wheel, touch); scrollable elements inside it keep their
    // own scrolling.
    bool scrollEnabled() const { return scrollEnabled_; }
    virtual void setScrollEnabled(bool enabled) { scrollEnabled_ = enabled; }
    // Scrolls the page to its top.
    virtual void scrollToTop() {}
    // Whether the page's context menu is suppressed: the menu of a right click, and on a touch screen the
    // long press that opens it (text selection and link menus included).
    bool contextMenuSuppressed() const { return contextMenuSuppressed_; }
    virtual void setContextMenuSuppressed(bool suppressed) { contextMenuSuppressed_ = suppressed; }
    // Takes the focus from the page's focused element, which ends editing (and so dismisses the
    // on-screen keyboard).
    virtual void endEditing() {}

    // Writes a PNG picture of what the page shows; `completion` gets the error when it cannot.
    using SnapshotCompletion = std::function<void(Result<void>)>;
    virtual void takeSnapshot(const std::filesystem::path& pngFile, SnapshotCompletion completion) = 0;

  private:
    std::weak_ptr<WebViewNavigationDelegate> navigationDelegate_;
    std::weak_ptr<WebViewUIDelegate> uiDelegate_;
    Preferences preferences_;
    bool scrollEnabled_ = true;
    bool contextMenuSuppressed_ = false;
};

}  // namespace orv
