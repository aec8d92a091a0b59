#include "Platform/Gtk/GtkWebView.hpp"

#include <fmt/format.h>

#include <gtk/gtk.h>
#include <jsc/jsc.h>
#include <libsoup/soup.h>
#include <webkit/webkit.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <map>
#include <set>
#include <utility>
#include <vector>

#include "Platform/Core/Encoding.hpp"
#include "Platform/Core/Locale.hpp"
#include "Platform/Core/Log.hpp"
#include "Platform/Gtk/NetworkSession.hpp"
#include "Platform/Gtk/PagePaint.hpp"
#include "Platform/Gtk/TopNavigation.hpp"

// ---- At most N bytes of an open file from an offset: a file range answered without copying it. ----

G_DECLARE_FINAL_TYPE(OrvRangeInputStream, orv_range_input_stream, ORV, RANGE_INPUT_STREAM, GInputStream)

struct _OrvRangeInputStream {
    GInputStream parent_instance;
    int fd;  // owned; read with pread, so the descriptor it was duplicated from is never moved
    guint64 offset;
    guint64 remaining;
};

G_DEFINE_FINAL_TYPE(OrvRangeInputStream, orv_range_input_stream, G_TYPE_INPUT_STREAM)

static gssize orv_range_input_stream_read(GInputStream* stream, void* buffer, gsize count,
                                          GCancellable* cancellable, GError** error) {
    auto* self = ORV_RANGE_INPUT_STREAM(stream);
    if (self->remaining == 0) {
        return 0;
    }
    if (count > self->remaining) {
        count = static_cast<gsize>(self->remaining);
    }
    gssize n = -1;
    do {
        if (g_cancellable_set_error_if_cancelled(cancellable, error)) {
            return -1;
        }
        n = ::pread(self->fd, buffer, count, static_cast<off_t>(self->offset));
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
        const int code = errno;
        g_set_error_literal(error, G_IO_ERROR, g_io_error_from_errno(code), g_strerror(code));
        return -1;
    }
    self->offset += static_cast<guint64>(n);
    self->remaining -= static_cast<guint64>(n);
    return n;
}

static gboolean orv_range_input_stream_close(GInputStream* stream, GCancellable*, GError**) {
    auto* self = ORV_RANGE_INPUT_STREAM(stream);
    if (self->fd >= 0) {
        ::close(self->fd);
        self->fd = -1;
    }
    return TRUE;
}

static void orv_range_input_stream_dispose(GObject* object) {
    // The parent closes the stream when nobody did.
    G_OBJECT_CLASS(orv_range_input_stream_parent_class)->dispose(object);
}

static void orv_range_input_stream_class_init(OrvRangeInputStreamClass* klass) {
    G_OBJECT_CLASS(klass)->dispose = orv_range_input_stream_dispose;
    G_INPUT_STREAM_CLASS(klass)->read_fn = orv_range_input_stream_read;
    G_INPUT_STREAM_CLASS(klass)->close_fn = orv_range_input_stream_close;
}

static void orv_range_input_stream_init(OrvRangeInputStream* self) {
    self->fd = -1;
    self->offset = 0;
    self->remaining = 0;
}

// ---- The input method of a device with an on-screen keyboard ----

// Takes the place of the desktop's input method in a web view whose window plays a device: WebKit tells it
// when an editable element of the page gets and loses the focus, which is when the on-screen keyboard
// rises and falls. Keys are not filtered: they reach the page as they would without an input method.
G_DECLARE_FINAL_TYPE(OrvEditingFocus, orv_editing_focus, ORV, EDITING_FOCUS, WebKitInputMethodContext)

struct _OrvEditingFocus {
    WebKitInputMethodContext parent_instance;
    std::function<void(bool)>* handler;
};

G_DEFINE_FINAL_TYPE(OrvEditingFocus, orv_editing_focus, WEBKIT_TYPE_INPUT_METHOD_CONTEXT)

static void orv_editing_focus_tell(WebKitInputMethodContext* context, bool focused) {
    auto* self = ORV_EDITING_FOCUS(context);
    if (self->handler != nullptr && *self->handler)
        (*self->handler)(focused);
}

static void orv_editing_focus_get_preedit(WebKitInputMethodContext*, char** text, GList** underlines,
                                          guint* cursorOffset) {
    if (text != nullptr)
        *text = g_strdup("");
    if (underlines != nullptr)
        *underlines = nullptr;
    if (cursorOffset != nullptr)
        *cursorOffset = 0;
}

static gboolean orv_editing_focus_filter_key_event(WebKitInputMethodContext*, GdkEvent*) {
    return FALSE;
}

static void orv_editing_focus_in(WebKitInputMethodContext* context) {
    orv_editing_focus_tell(context, true);
}

static void orv_editing_focus_out(WebKitInputMethodContext* context) {
    orv_editing_focus_tell(context, false);
}

static void orv_editing_focus_cursor_area(WebKitInputMethodContext*, int, int, int, int) {}
static void orv_editing_focus_surrounding(WebKitInputMethodContext*, const gchar*, guint, guint, guint) {}
static void orv_editing_focus_reset(WebKitInputMethodContext*) {}

static void orv_editing_focus_finalize(GObject* object) {
    delete ORV_EDITING_FOCUS(object)->handler;
    G_OBJECT_CLASS(orv_editing_focus_parent_class)->finalize(object);
}

static void orv_editing_focus_class_init(OrvEditingFocusClass* klass) {
    G_OBJECT_CLASS(klass)->finalize = orv_editing_focus_finalize;
    auto* context = WEBKIT_INPUT_METHOD_CONTEXT_CLASS(klass);
    context->get_preedit = orv_editing_focus_get_preedit;
    context->filter_key_event = orv_editing_focus_filter_key_event;
    context->notify_focus_in = orv_editing_focus_in;
    context->notify_focus_out = orv_editing_focus_out;
    context->notify_cursor_area = orv_editing_focus_cursor_area;
    context->notify_surrounding = orv_editing_focus_surrounding;
    context->reset = orv_editing_focus_reset;
}

static void orv_editing_focus_init(OrvEditingFocus* self) {
    self->handler = new std::function<void(bool)>();
}

namespace orv {

namespace {
// The view's evaluations under way, and whom to tell when one ends.
struct EvaluationsInFlight {
    std::size_t count = 0;
    std::function<void()> ended;
};
}  // namespace

struct GtkWebView::Impl {
    GtkWebView* owner = nullptr;
    WebKitWebView* view = nullptr;
    OrvEditingFocus* editingFocus = nullptr;  // set with the view's input method, which holds it
    WebKitUserScript* deviceScreenScript = nullptr;
    GtkEventController* scrollBlocker = nullptr;  // owned by the view
    WebKitUserContentManager* contentManager = nullptr;
    WebKitSettings* settings = nullptr;

    struct Channel {
        Impl* impl;
        std::string name;
        ScriptMessageHandler handler;
        gulong signalId = 0;
    };
    std::map<std::string, std::unique_ptr<Channel>> channels;
    // Known only to this process and to the script that guards the channels in the top-level document;
    // a message that does not carry it came from elsewhere (a frame) and is dropped.
    std::string channelSecret;
    bool channelGuardAdded = false;
    std::size_t droppedMessages = 0;
    void addChannelGuard(const std::string& channel);
    std::map<std::string, SchemeHandler> schemeHandlers;
    std::string customUserAgent;
    WebViewDeveloperOptions developer;
    bool loadFailed = false;
    // When the page shown has been painted (pictures wait for it).
    std::unique_ptr<PagePaint> paint;
    // The navigations the top-level document says it starts (its links and forms).
    std::unique_ptr<TopNavigation> topNavigation;
    // The timeout of the request being loaded, counted from the start of its load: a load that has not
    // committed by then is stopped and reported as timed out.
    // The next load to start is the one of loadRequest(), unless its navigation was refused.
    std::optional<double> requestTimeout;  // seconds
    // The URL of the load asked for with loadRequest() until its navigation is decided: the one
    // navigation known to be the top-level document's.
    std::optional<std::string> requestedLoad;
    guint loadTimer = 0;
    bool loadTimedOut = false;
    // WebKit names a load's URL (webkit_web_view_get_uri) only once it commits, except for the loads
    // asked for with loadRequest(). The top-level load that starts is taken to be the navigation allowed
    // last before it; a frame's navigation allowed between the two would be taken for it.
    std::optional<Url> lastAllowedNavigation;
    std::optional<Url> provisionalUrl;
    void startProvisional() {
        if (lastAllowedNavigation) {
            provisionalUrl = std::exchange(lastAllowedNavigation, std::nullopt);
        } else if (const char* uri = webkit_web_view_get_uri(view)) {
            provisionalUrl = Url::parse(uri);
        }
    }

    void startLoadTimer() {
        auto timeout = std::exchange(requestTimeout, std::nullopt);
        if (!timeout || *timeout <= 0)
            return;
        loadTimer = g_timeout_add(
            static_cast<guint>(*timeout * 1000),
            [](gpointer data) -> gboolean {
                auto* self = static_cast<Impl*>(data);
                self->loadTimer = 0;
                if (webkit_web_view_is_loading(self->view)) {
                    self->loadTimedOut = true;
                    webkit_web_view_stop_loading(self->view);  // reported through load-failed
                }
                return G_SOURCE_REMOVE;
            },
            this);
    }

    void stopLoadTimer() {
        if (loadTimer != 0) {
            g_source_remove(loadTimer);
            loadTimer = 0;
        }
    }
    // Evaluations handed to WebKit whose answer has not come; shared with the pending calls, which may
    // end after the view has gone.
    std::shared_ptr<EvaluationsInFlight> evaluationsInFlight = std::make_shared<EvaluationsInFlight>();

    std::shared_ptr<WebView> keepAlive() {
        return std::static_pointer_cast<WebView>(owner->shared_from_this());
    }
};

namespace {

// ---- Process-wide WebKit state (main thread only). ----

struct WebKitShared {
    std::set<std::string> schemes;                      // registered on the web context
    std::map<WebKitWebView*, GtkWebView::Impl*> views;  // for the scheme requests
};

WebKitShared& shared() {
    static auto* state = new WebKitShared();  // lives as long as the process, as WebKit's own state does
    return *state;
}

// Pages learn the user's languages (navigator.language, Intl) from the web context; set before each
// view is made, so a web process starts with the current choice.
void applyPreferredLanguages() {
    const std::vector<std::string> languages = preferredLanguages();
    std::vector<const gchar*> list;
    for (const std::string& language : languages) {
        list.push_back(language.c_str());
    }
    list.push_back(nullptr);
    webkit_web_context_set_preferred_languages(webkit_web_context_get_default(), list.data());
}

void finishWithError(WebKitURISchemeRequest* request, const std::string& message) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, message.c_str());
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
}

// "GET /index.html 200 1234": method, path, status and the bytes of the body.
void logSchemeRequest(const SchemeRequest& request, const SchemeResponse& response) {
    log("{} {} {} {}", request.method, request.url.path().empty() ? "/" : request.url.path(), response.status,
        response.bodyLength());
}

// Every request of a registered scheme arrives here; the handler of the requesting web view answers it.
void answerSchemeRequest(WebKitURISchemeRequest* request, gpointer) {
    WebKitShared& state = shared();
    auto it = state.views.find(webkit_uri_scheme_request_get_web_view(request));
    const std::string scheme = webkit_uri_scheme_request_get_scheme(request);
    if (it == state.views.end() || !it->second->schemeHandlers.contains(scheme)) {
        finishWithError(request, "No handler serves this URL scheme here");
        return;
    }
    GtkWebView::Impl* impl = it->second;
    auto keep = impl->keepAlive();
    SchemeHandler handler = impl->schemeHandlers[scheme];

    // The URL is parsed here, once; the handler reads its parts.
    auto url = Url::parse(webkit_uri_scheme_request_get_uri(request));
    if (!url) {
        finishWithError(request, "Malformed URL");
        return;
    }
    SchemeRequest schemeRequest{std::move(*url), "GET", {}};
    if (const char* method = webkit_uri_scheme_request_get_http_method(request)) {
        schemeRequest.method = method;
    }
    if (SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request)) {
        soup_message_headers_foreach(
            headers,
            [](const char* name, const char* value, gpointer data) {
                static_cast<SchemeRequest*>(data)->headers.emplace_back(name, value);
            },
            &schemeRequest);
    }

    SchemeResponse response;
    try {
        response = handler(schemeRequest);
    } catch (const std::exception& e) {
        log("The handler of the scheme {} failed: {}", scheme, e.what());
        if (impl->developer.logRequests)
            log("{} {} failed: {}", schemeRequest.method,
                schemeRequest.url.path().empty() ? "/" : schemeRequest.url.path(), e.what());
        finishWithError(request, e.what());
        return;
    }
    if (impl->developer.logRequests)
        logSchemeRequest(schemeRequest, response);

    GInputStream* stream = nullptr;
    gint64 length = 0;
    if (const auto* bytes = std::get_if<Bytes>(&response.body)) {
        GBytes* data = g_bytes_new(bytes->data(), bytes->size());
        stream = g_memory_input_stream_new_from_bytes(data);
        g_bytes_unref(data);
        length = static_cast<gint64>(bytes->size());
    } else if (const auto* range = std::get_if<FileRange>(&response.body)) {
        // The handler opened the file; it is read through its own descriptor, never opened again.
        const int fd =
            range->file && range->file->valid() ? ::fcntl(range->file->get(), F_DUPFD_CLOEXEC, 0) : -1;
        if (fd < 0) {
            finishWithError(request, "cannot read the file");
            return;
        }
        auto* limited = ORV_RANGE_INPUT_STREAM(g_object_new(orv_range_input_stream_get_type(), nullptr));
        limited->fd = fd;
        limited->offset = range->offset;
        limited->remaining = range->length;
        stream = G_INPUT_STREAM(limited);
        length = static_cast<gint64>(range->length);
    } else {
        stream = g_memory_input_stream_new();
    }

    WebKitURISchemeResponse* answer = webkit_uri_scheme_response_new(stream, length);
    webkit_uri_scheme_response_set_status(answer, static_cast<guint>(response.status), nullptr);
    if (!response.mimeType.empty()) {
        webkit_uri_scheme_response_set_content_type(answer, response.mimeType.c_str());
    }
    // The content type given to the response is not a header the page can read: add it as one.
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    bool hasContentType = false;
    for (const auto& [name, value] : response.headers) {
        hasContentType = hasContentType || g_ascii_strcasecmp(name.c_str(), "Content-Type") == 0;
        soup_message_headers_append(headers, name.c_str(), value.c_str());
    }
    if (!hasContentType && !response.mimeType.empty()) {
        soup_message_headers_append(headers, "Content-Type", response.mimeType.c_str());
    }
    webkit_uri_scheme_response_set_http_headers(answer, headers);  // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, answer);
    g_object_unref(answer);
    g_object_unref(stream);
}

bool reservedScheme(const std::string& scheme) {
    static const std::set<std::string> reserved = {"http", "https",      "file", "about", "data",
                                                   "blob", "javascript", "ws",   "wss"};
    return reserved.contains(scheme);
}

Result<void> registerScheme(const std::string& scheme) {
    WebKitShared& state = shared();
    if (state.schemes.contains(scheme)) {
        return {};
    }
    if (reservedScheme(scheme)) {
        return Error{EINVAL, "register the URL scheme " + scheme + ": the web view does not take over it"};
    }
    WebKitWebContext* context = webkit_web_context_get_default();
    webkit_web_context_register_uri_scheme(context, scheme.c_str(), answerSchemeRequest, nullptr, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    // The application's origin is a secure context that may fetch from itself, and only documents of
    // the scheme may load its URLs: the engine refuses the frames, sub-resources and navigations of
    // pages of other schemes before the handler hears of them.
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_display_isolated(security, scheme.c_str());
    state.schemes.insert(scheme);
    return {};
}

// A value of the page's as ours, converted through WebKit's JSON text the one bounded way
// (parseJsonText). Absent when the value has no JSON form (undefined, a function).
std::optional<ScriptMessage> messageOf(JSCValue* value) {
    if (value == nullptr || jsc_value_is_undefined(value)) {
        return std::nullopt;
    }
    char* json = jsc_value_to_json(value, 0);
    if (json == nullptr) {
        return std::nullopt;
    }
    const std::string_view text(json);
    ScriptMessage message;
    if (auto parsed = parseJsonText(text)) {
        message.body = std::move(*parsed);
    } else {
        message.refusal = parsed.error().message;
        if (jsonTextNestedDeeperThan(text)) {
            message.body = jsonOutline(text).value_or(Json(nullptr));
        }
    }
    g_free(json);
    return message;
}

// ---- Script message channels: only the top-level document's script speaks through them. ----
//
// WebKit opens a channel to every frame of the page and does not say which frame posted a message. So
// the top-level document, and only it, gets a script at document start, before any script of the page,
// that replaces the postMessage of its channels by one that wraps every message as [secret, message].
// The secret stays in that script's closure: it is never stored on an object the page can reach, the
// function and Reflect.apply it calls are taken before the page runs, and the envelope is an array
// literal, so no accessor of the page sees it. A frame's own channel posts bare messages, which are
// dropped. A frame of the same origin as the top-level document reaches the top-level document's
// objects (parent.orvanta) and so its bridge, as its own script could anyway.

std::string newChannelSecret() {
    if (auto token = randomHexToken(16)) {
        return *token;
    }
    // No kernel randomness: GLib's UUIDs still come from a random source.
    char* uuid = g_uuid_string_random();
    std::string text = uuid;
    g_free(uuid);
    return text;
}

// Every channel shares its prototype's postMessage; the guard reaches it through the one it names.
std::string channelGuardScript(const std::string& channel, const std::string& secret) {
    return "(function () {\n"
           "  'use strict';\n"
           "  var secret = '" +
           secret +
           "';\n"
           "  var apply = Reflect.apply;\n"
           "  var handlers = window.webkit && window.webkit.messageHandlers;\n"
           "  var handler = handlers && handlers[" +
           Json(channel).dump() +
           "];\n"
           "  if (!handler) return;\n"
           "  var prototype = Object.getPrototypeOf(handler);\n"
           "  var post = prototype.postMessage;\n"
           "  if (typeof post !== 'function') return;\n"
           "  Object.defineProperty(prototype, 'postMessage', {\n"
           "    value: function postMessage(message) { return apply(post, this, [[secret, message]]); },\n"
           "    writable: true, enumerable: true, configurable: true\n"
           "  });\n"
           "})();\n";
}

// ---- Signals of the WebKitWebView. ----

// Dropped messages logged per view; a frame posting in a loop must not flood the log.
constexpr std::size_t kDroppedMessagesLogged = 5;

// The body of a message posted through the channel guard of the top-level document ([secret, body]), or
// absent when the message does not carry this view's secret.
std::optional<JSCValue*> guardedBody(JSCValue* value, const std::string& secret) {
    if (value == nullptr || !jsc_value_is_array(value)) {
        return std::nullopt;
    }
    JSCValue* first = jsc_value_object_get_property_at_index(value, 0);
    bool matches = false;
    if (first != nullptr && jsc_value_is_string(first)) {
        char* text = jsc_value_to_string(first);
        matches = text != nullptr && secret == text;
        g_free(text);
    }
    if (first != nullptr) {
        g_object_unref(first);
    }
    if (!matches) {
        return std::nullopt;
    }
    return jsc_value_object_get_property_at_index(value, 1);
}

void onScriptMessage(WebKitUserContentManager*, JSCValue* value, gpointer data) {
    auto* channel = static_cast<GtkWebView::Impl::Channel*>(data);
    GtkWebView::Impl* impl = channel->impl;
    auto keep = impl->keepAlive();
    auto body = guardedBody(value, impl->channelSecret);
    if (!body) {
        const std::size_t dropped = ++impl->droppedMessages;
        if (dropped <= kDroppedMessagesLogged) {
            log("Dropped a message on the script message channel {}: it did not come from the top-level "
                "document{}",
                channel->name,
                dropped == kDroppedMessagesLogged ? " (further ones are dropped silently)" : "");
        }
        return;
    }
    ScriptMessageHandler handler = channel->handler;  // the handler may replace the channel
    const ScriptMessage message = messageOf(*body).value_or(ScriptMessage{});
    if (*body != nullptr) {
        g_object_unref(*body);
    }
    if (handler) {
        handler(message);
    }
}

// Offers a navigation to the view's delegate; answers whether it may go on (allowed, and no new window).
bool offerNavigation(GtkWebView::Impl* impl, WebKitWebView* view, WebKitNavigationAction* action,
                     bool newWindow) {
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    auto url = Url::parse(webkit_uri_request_get_uri(request));
    if (!url)
        return false;
    auto keep = impl->keepAlive();
    // WebKit's numbering of navigation types is the one of NavigationType.
    const int webkitType = static_cast<int>(webkit_navigation_action_get_navigation_type(action));
    const NavigationType navigationType =
        webkitType >= 0 && webkitType <= 5 ? static_cast<NavigationType>(webkitType) : NavigationType::Other;
    // WebKitGTK's navigation decision does not say which frame navigates (its frame name is only the
    // target of a link), and nothing in the web process can decide a navigation in its place. So the
    // navigation counts as the top-level document's only where that is certain: the load this view was
    // asked for with loadRequest(), and a link or form of the top-level document that its own script
    // world said it follows (TopNavigation). Every other navigation may be a frame's; it may still hand
    // its URL to another application when the user started it (WebKit's user gesture), the rule
    // browsers apply to external protocols. A script of the top-level document that navigates to such a
    // URL on its own, without the user, is refused with the frames' navigations.
    const bool said = impl->topNavigation && impl->topNavigation->claim(*url);
    const bool requested = !newWindow && impl->requestedLoad == url->absoluteString();
    if (requested)
        impl->requestedLoad.reset();
    const bool topLevel = requested || (said && !newWindow);
    std::optional<Url> mainDocument;
    if (topLevel) {
        mainDocument = url;
    } else if (const char* current = webkit_web_view_get_uri(view)) {
        mainDocument = Url::parse(current);
    }
    NavigationAction navigation{UrlRequest(*url, 60, mainDocument), navigationType, topLevel,
                                webkit_navigation_action_is_user_gesture(action) != FALSE, newWindow};
    if (const char* method = webkit_uri_request_get_http_method(request))
        navigation.httpMethod = method;
    bool allowed = true;
    if (auto delegate = impl->owner->navigationDelegate()) {
        allowed = delegate->decidePolicyForNavigationAction(*impl->owner, navigation);
    }
    // This view opens no other windows: a new-window request is only offered (so that URLs for other
    // applications are handed over, or the view's owner loads it in the view), never carried out.
    const bool loads = allowed && !newWindow;
    if (loads)
        impl->lastAllowedNavigation = *url;
    return loads;
}

gboolean onDecidePolicy(WebKitWebView* view, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                        gpointer data) {
    auto* impl = static_cast<GtkWebView::Impl*>(data);
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
        type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        return FALSE;  // responses: WebKit's own handling
    }
    // A link with a target of its own comes here as a new-window action; window.open comes to "create".
    const bool newWindow = type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION;
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    if (offerNavigation(impl, view, action, newWindow)) {
        webkit_policy_decision_use(decision);
    } else {
        if (!newWindow)
            impl->requestTimeout.reset();  // the requested load does not start
        webkit_policy_decision_ignore(decision);
    }
    return TRUE;
}

// window.open (which WebKit lets through only with a user gesture, unless the view lets scripts open
// windows on their own) asks for a new view here, without a policy decision first: it is offered as a
// new-window navigation and no view is made.
GtkWidget* onCreate(WebKitWebView* view, WebKitNavigationAction* action, gpointer data) {
    offerNavigation(static_cast<GtkWebView::Impl*>(data), view, action, true);
    return nullptr;
}

void onLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    auto* impl = static_cast<GtkWebView::Impl*>(data);
    auto keep = impl->keepAlive();
    auto delegate = impl->owner->navigationDelegate();
    switch (event) {
        case WEBKIT_LOAD_STARTED:
            impl->paint->loadStarted();
            impl->startProvisional();
            impl->loadFailed = false;
            impl->stopLoadTimer();
            impl->startLoadTimer();
            if (delegate)
                delegate->didStartProvisionalNavigation(*impl->owner);
            break;
        case WEBKIT_LOAD_REDIRECTED:
            impl->startProvisional();
            if (delegate)
                delegate->didReceiveServerRedirectForProvisionalNavigation(*impl->owner);
            break;
        case WEBKIT_LOAD_COMMITTED:
            impl->provisionalUrl.reset();
            impl->stopLoadTimer();
            if (delegate)
                delegate->didCommitNavigation(*impl->owner);
            break;
        case WEBKIT_LOAD_FINISHED:
            impl->paint->loadFinished();
            if (!impl->loadFailed && delegate)
                delegate->didFinishNavigation(*impl->owner);
            break;
        default:
            break;
    }
}

gboolean onLoadFailed(WebKitWebView*, WebKitLoadEvent event, gchar* failingUri, GError* error,
                      gpointer data) {
    auto* impl = static_cast<GtkWebView::Impl*>(data);
    auto keep = impl->keepAlive();
    impl->loadFailed = true;
    impl->provisionalUrl.reset();
    impl->stopLoadTimer();
    const bool timedOut = std::exchange(impl->loadTimedOut, false);
    const bool cancelled =
        !timedOut && (g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) ||
                      g_error_matches(error, WEBKIT_POLICY_ERROR,
                                      WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE));
    const std::string message = timedOut           ? "The request timed out."
                                : error != nullptr ? error->message
                                                   : "unknown error";
    if (impl->developer.logRequests && !cancelled)
        log("failed to load {}: {}", failingUri != nullptr ? failingUri : "the page", message);
    if (auto delegate = impl->owner->navigationDelegate()) {
        if (event == WEBKIT_LOAD_COMMITTED) {
            delegate->didFailNavigation(*impl->owner, message, cancelled);
        } else {
            delegate->didFailProvisionalNavigation(*impl->owner, message, cancelled);
        }
    }
    return TRUE;  // no built-in error page: the delegate decides what the user sees
}

void onWebProcessTerminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
    auto* impl = static_cast<GtkWebView::Impl*>(data);
    auto keep = impl->keepAlive();
    if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) {
        return;
    }
    if (auto delegate = impl->owner->navigationDelegate()) {
        delegate->webContentProcessDidTerminate(*impl->owner);
    }
}

// The page's context menu, opened by a right click or a long press on a touch screen: nothing opens while
// the view suppresses it.
gboolean onContextMenu(WebKitWebView*, WebKitContextMenu*, WebKitHitTestResult*, gpointer data) {
    auto* impl = static_cast<GtkWebView::Impl*>(data);
    return impl->owner->contextMenuSuppressed() && !impl->developer.inspector ? TRUE : FALSE;
}

// Answers a script dialog once; a dialog whose answer is dropped unanswered is closed with the default.
class DialogAnswer {
  public:
    explicit DialogAnswer(WebKitScriptDialog* dialog) : dialog_(webkit_script_dialog_ref(dialog)) {}
    ~DialogAnswer() { close(); }
    DialogAnswer(const DialogAnswer&) = delete;
    DialogAnswer& operator=(const DialogAnswer&) = delete;

    void confirm(bool confirmed) {
        if (dialog_ != nullptr)
            webkit_script_dialog_confirm_set_confirmed(dialog_, confirmed);
        close();
    }
    void text(const std::optional<std::string>& text) {
        if (dialog_ != nullptr && text)
            webkit_script_dialog_prompt_set_text(dialog_, text->c_str());
        close();
    }
    void close() {
        if (dialog_ != nullptr) {
            webkit_script_dialog_close(dialog_);
            webkit_script_dialog_unref(dialog_);
            dialog_ = nullptr;
        }
    }

  private:
    WebKitScriptDialog* dialog_;
};

gboolean onScriptDialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer data) {
    auto* impl = static_cast<GtkWebView::Impl*>(data);
    auto keep = impl->keepAlive();
    auto delegate = impl->owner->uiDelegate();
    const WebKitScriptDialogType type = webkit_script_dialog_get_dialog_type(dialog);
    if (type == WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM) {
        webkit_script_dialog_confirm_set_confirmed(dialog, TRUE);
        return TRUE;
    }
    if (!delegate) {
        // Without a panel delegate a page's panels show nothing: alert returns, confirm is false and
        // prompt is null.
        return TRUE;
    }
    auto answer = std::make_shared<DialogAnswer>(dialog);
    const std::string message =
        webkit_script_dialog_get_message(dialog) ? webkit_script_dialog_get_message(dialog) : "";
    switch (type) {
        case WEBKIT_SCRIPT_DIALOG_ALERT:
            delegate->runJavaScriptAlertPanel(*impl->owner, message, [answer] { answer->close(); });
            break;
        case WEBKIT_SCRIPT_DIALOG_CONFIRM:
            delegate->runJavaScriptConfirmPanel(*impl->owner, message,
                                                [answer](bool confirmed) { answer->confirm(confirmed); });
            break;
        case WEBKIT_SCRIPT_DIALOG_PROMPT: {
            const char* defaultText = webkit_script_dialog_prompt_get_default_text(dialog);
            delegate->runJavaScriptTextInputPanel(
                *impl->owner, message, defaultText ? defaultText : "",
                [answer](std::optional<std::string> text) { answer->text(text); });
            break;
        }
        default:
            break;
    }
    return TRUE;
}

struct EvaluationCall {
    ScriptCompletion completion;
    std::shared_ptr<EvaluationsInFlight> inFlight;
};

void evaluationDone(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<EvaluationCall> call(static_cast<EvaluationCall*>(data));
    --call->inFlight->count;
    if (auto ended = call->inFlight->ended)  // a copy: the handler may replace itself
        ended();
    GError* error = nullptr;
    JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
    if (!call->completion) {
        if (value != nullptr)
            g_object_unref(value);
        g_clear_error(&error);
        return;
    }
    if (value == nullptr) {
        const std::string message = error != nullptr ? error->message : "the script could not run";
        g_clear_error(&error);
        call->completion(std::nullopt, message);
        return;
    }
    std::optional<ScriptMessage> converted = messageOf(value);
    g_object_unref(value);
    if (converted && converted->refusal) {
        call->completion(std::nullopt, "the result cannot be taken over: " + *converted->refusal);
        return;
    }
    call->completion(converted ? std::optional<Json>(std::move(converted->body)) : std::nullopt,
                     std::nullopt);
}

struct SnapshotCall {
    std::string path;
    WebView::SnapshotCompletion completion;
};

Result<void> saveSnapshot(GObject* source, GAsyncResult* result, const std::string& path) {
    GError* error = nullptr;
    GdkTexture* texture = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, &error);
    if (texture == nullptr) {
        Error failure{
            EIO, std::string("take a snapshot: ") + (error != nullptr ? error->message : "unknown error")};
        g_clear_error(&error);
        return failure;
    }
    const bool saved = gdk_texture_save_to_png(texture, path.c_str());
    g_object_unref(texture);
    if (!saved) {
        return Error{EIO, "write the snapshot " + path + ": the PNG file cannot be written"};
    }
    return {};
}

void snapshotDone(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<SnapshotCall> call(static_cast<SnapshotCall*>(data));
    Result<void> saved = saveSnapshot(source, result, call->path);
    if (call->completion)
        call->completion(std::move(saved));
}

}  // namespace

std::string gtkDefaultUserAgent() {
    WebKitSettings* settings = webkit_settings_new();
    std::string agent = webkit_settings_get_user_agent(settings);
    g_object_unref(settings);
    return agent;
}

GtkWebView::GtkWebView(Rect frame) : WebView(frame), impl_(std::make_unique<Impl>()) {}

Result<std::shared_ptr<GtkWebView>> GtkWebView::create(const Rect& frame,
                                                       const WebViewConfiguration& configuration) {
    for (const auto& [scheme, handler] : configuration.schemeHandlers) {
        if (auto registered = registerScheme(scheme); !registered) {
            return registered.error();
        }
    }
    auto webView = std::make_shared<GtkWebView>(frame);
    Impl& impl = *webView->impl_;
    impl.owner = webView.get();

    impl.settings = webkit_settings_new();
    webkit_settings_set_media_playback_requires_user_gesture(impl.settings,
                                                             configuration.mediaPlaybackRequiresUserAction);
    webkit_settings_set_media_playback_allows_inline(impl.settings, configuration.allowsInlineMediaPlayback);
    webkit_settings_set_javascript_can_open_windows_automatically(
        impl.settings, configuration.javaScriptCanOpenWindowsAutomatically ? TRUE : FALSE);
    // The page's console messages go to the terminal, as a developer of the page expects.
    webkit_settings_set_enable_write_console_messages_to_stdout(impl.settings, TRUE);
    impl.contentManager = webkit_user_content_manager_new();
    impl.topNavigation = std::make_unique<TopNavigation>(impl.contentManager);
    impl.channelSecret = newChannelSecret();
    // The guard of the channels runs before every other script of the top-level document.
    if (!configuration.scriptMessageHandlers.empty()) {
        impl.addChannelGuard(configuration.scriptMessageHandlers.begin()->first);
    }
    for (const UserScript& script : configuration.userScripts) {
        WebKitUserScript* userScript =
            webkit_user_script_new(script.source.c_str(),
                                   script.mainFrameOnly ? WEBKIT_USER_CONTENT_INJECT_TOP_FRAME
                                                        : WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                                   script.atDocumentStart ? WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START
                                                          : WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END,
                                   nullptr, nullptr);
        webkit_user_content_manager_add_script(impl.contentManager, userScript);
        webkit_user_script_unref(userScript);
    }
    impl.schemeHandlers.insert(configuration.schemeHandlers.begin(), configuration.schemeHandlers.end());

    applyPreferredLanguages();
    impl.view =
        WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", webkit_web_context_get_default(),
                                     "network-session", applicationNetworkSession(), "user-content-manager",
                                     impl.contentManager, "settings", impl.settings, nullptr));
    g_object_ref_sink(impl.view);
    impl.paint = std::make_unique<PagePaint>(impl.view);
    shared().views[impl.view] = &impl;

    for (const auto& [name, handler] : configuration.scriptMessageHandlers) {
        if (auto opened = webView->addScriptMessageHandler(name, handler); !opened) {
            return opened.error();
        }
    }

    g_signal_connect(impl.view, "decide-policy", G_CALLBACK(onDecidePolicy), &impl);
    g_signal_connect(impl.view, "create", G_CALLBACK(onCreate), &impl);
    g_signal_connect(impl.view, "load-changed", G_CALLBACK(onLoadChanged), &impl);
    g_signal_connect(impl.view, "load-failed", G_CALLBACK(onLoadFailed), &impl);
    g_signal_connect(impl.view, "web-process-terminated", G_CALLBACK(onWebProcessTerminated), &impl);
    g_signal_connect(impl.view, "script-dialog", G_CALLBACK(onScriptDialog), &impl);
    g_signal_connect(impl.view, "context-menu", G_CALLBACK(onContextMenu), &impl);

    gtk_widget_set_size_request(GTK_WIDGET(impl.view), static_cast<int>(frame.width),
                                static_cast<int>(frame.height));
    return webView;
}

GtkWebView::~GtkWebView() {
    Impl& impl = *impl_;
    if (impl.view == nullptr) {
        return;
    }
    shared().views.erase(impl.view);
    impl.paint.reset();
    impl.topNavigation.reset();
    impl.stopLoadTimer();
    if (impl.editingFocus != nullptr)
        *impl.editingFocus->handler = nullptr;
    g_signal_handlers_disconnect_by_data(impl.view, &impl);
    for (auto& [name, channel] : impl.channels) {
        g_signal_handler_disconnect(impl.contentManager, channel->signalId);
        webkit_user_content_manager_unregister_script_message_handler(impl.contentManager, name.c_str(),
                                                                      nullptr);
    }
    GtkWidget* widget = GTK_WIDGET(impl.view);
    if (GtkWidget* parent = gtk_widget_get_parent(widget)) {
        if (GTK_IS_FIXED(parent)) {
            gtk_fixed_remove(GTK_FIXED(parent), widget);
        } else {
            gtk_widget_unparent(widget);
        }
    }
    if (impl.deviceScreenScript != nullptr)
        webkit_user_script_unref(impl.deviceScreenScript);
    g_object_unref(impl.view);
    g_object_unref(impl.contentManager);
    g_object_unref(impl.settings);
}

void GtkWebView::setEditingFocusHandler(std::function<void(bool focused)> handler) {
    Impl& impl = *impl_;
    if (impl.editingFocus == nullptr) {
        impl.editingFocus = ORV_EDITING_FOCUS(g_object_new(orv_editing_focus_get_type(), nullptr));
        webkit_web_view_set_input_method_context(impl.view, WEBKIT_INPUT_METHOD_CONTEXT(impl.editingFocus));
        g_object_unref(impl.editingFocus);  // the view holds it
    }
    *impl.editingFocus->handler = std::move(handler);
}

void GtkWebView::setDeviceScreen(const Size& portraitSize, int orientationDegrees) {
    Impl& impl = *impl_;
    const std::string script = fmt::format(
        "(function () {{ var key = Symbol.for('orvanta.deviceScreen'); if (window[key]) return;"
        " var degrees = {0}, width = {1}, height = {2};"
        " function define(o, name, get) {{ try {{ Object.defineProperty(o, name, {{configurable: true, get: "
        "get}});"
        " }} catch (e) {{}} }}"
        " define(window, 'orientation', function () {{ return degrees; }});"
        " ['width', 'availWidth'].forEach(function (n) {{ define(screen, n, function () {{ return width; "
        "}}); }});"
        " ['height', 'availHeight'].forEach(function (n) {{ define(screen, n, function () {{ return height; "
        "}}); }});"
        " Object.defineProperty(window, key, {{value: function (d) {{ if (d === degrees) return;"
        " degrees = d; window.dispatchEvent(new Event('orientationchange')); }}}});"
        " }})();",
        orientationDegrees, static_cast<int>(portraitSize.width), static_cast<int>(portraitSize.height));
    if (impl.deviceScreenScript != nullptr) {
        webkit_user_content_manager_remove_script(impl.contentManager, impl.deviceScreenScript);
        webkit_user_script_unref(impl.deviceScreenScript);
    }
    impl.deviceScreenScript =
        webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(impl.contentManager, impl.deviceScreenScript);
    // The page shown now turns with the device.
    evaluateJavaScript(
        fmt::format("(function (f) {{ if (f) f({}); }})(window[Symbol.for('orvanta.deviceScreen')])",
                    orientationDegrees),
        nullptr);
}

void GtkWebView::setScrollEnabled(bool enabled) {
    WebView::setScrollEnabled(enabled);
    Impl& impl = *impl_;
    if (impl.scrollBlocker == nullptr) {
        // Runs before the page's own handling of the wheel and of touchpad swipes; claims them while
        // scrolling is off.
        impl.scrollBlocker = gtk_event_controller_scroll_new(GTK_EVENT_CONTROLLER_SCROLL_BOTH_AXES);
        gtk_event_controller_set_propagation_phase(impl.scrollBlocker, GTK_PHASE_CAPTURE);
        g_signal_connect(
            impl.scrollBlocker, "scroll",
            G_CALLBACK(+[](GtkEventControllerScroll*, double, double, gpointer data) -> gboolean {
                return static_cast<Impl*>(data)->owner->scrollEnabled() ? FALSE : TRUE;
            }),
            &impl);
        gtk_widget_add_controller(GTK_WIDGET(impl.view), impl.scrollBlocker);
    }
}

void GtkWebView::scrollToTop() {
    evaluateJavaScript("window.scrollTo({top: 0, behavior: 'smooth'})", nullptr);
}

void GtkWebView::endEditing() {
    // The focused element of the frame that holds the focus loses it (an element inside an inner frame
    // of the same origin too).
    evaluateJavaScript(
        "(function () { var d = document; var e = d.activeElement;"
        " while (e && e.contentDocument && e.contentDocument.activeElement) { d = e.contentDocument;"
        " e = d.activeElement; } if (e && e.blur) e.blur(); })()",
        nullptr);
}

void GtkWebView::loadRequest(const UrlRequest& request) {
    Impl& impl = *impl_;
    impl.loadTimedOut = false;
    impl.provisionalUrl.reset();
    impl.requestTimeout = request.timeoutSeconds;
    impl.requestedLoad = request.url.absoluteString();
    WebKitURIRequest* uriRequest = webkit_uri_request_new(request.url.absoluteString().c_str());
    webkit_web_view_load_request(impl.view, uriRequest);
    g_object_unref(uriRequest);
}

void GtkWebView::loadHTMLString(const std::string& html, const std::optional<Url>& baseUrl) {
    impl_->requestTimeout.reset();  // a text has no request to time out
    impl_->requestedLoad.reset();
    webkit_web_view_load_html(impl_->view, html.c_str(),
                              baseUrl ? baseUrl->absoluteString().c_str() : nullptr);
}

void GtkWebView::evaluateJavaScript(const std::string& script, ScriptCompletion completion) {
    ++impl_->evaluationsInFlight->count;
    webkit_web_view_evaluate_javascript(
        impl_->view, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
        evaluationDone, new EvaluationCall{std::move(completion), impl_->evaluationsInFlight});
}

std::size_t GtkWebView::evaluationsInFlight() const {
    return impl_->evaluationsInFlight->count;
}

void GtkWebView::setEvaluationEndedHandler(std::function<void()> handler) {
    impl_->evaluationsInFlight->ended = std::move(handler);
}

std::optional<Url> GtkWebView::url() const {
    const char* uri = webkit_web_view_get_uri(impl_->view);
    return uri != nullptr ? Url::parse(uri) : std::nullopt;
}

std::optional<Url> GtkWebView::provisionalURL() const {
    return impl_->provisionalUrl ? impl_->provisionalUrl : url();
}

std::string GtkWebView::title() const {
    const char* title = webkit_web_view_get_title(impl_->view);
    return title != nullptr ? title : "";
}

void GtkWebView::reload() {
    impl_->requestTimeout.reset();
    webkit_web_view_reload(impl_->view);
}

void GtkWebView::stopLoading() {
    impl_->requestTimeout.reset();
    impl_->stopLoadTimer();
    webkit_web_view_stop_loading(impl_->view);
}

bool GtkWebView::canGoBack() const {
    return webkit_web_view_can_go_back(impl_->view);
}

bool GtkWebView::canGoForward() const {
    return webkit_web_view_can_go_forward(impl_->view);
}

void GtkWebView::goBack() {
    webkit_web_view_go_back(impl_->view);
}

void GtkWebView::goForward() {
    webkit_web_view_go_forward(impl_->view);
}

bool GtkWebView::isLoading() const {
    return webkit_web_view_is_loading(impl_->view);
}

void GtkWebView::setCustomUserAgent(const std::string& userAgent) {
    impl_->customUserAgent = userAgent;
    // An empty agent restores WebKit's own.
    webkit_settings_set_user_agent(impl_->settings, userAgent.empty() ? nullptr : userAgent.c_str());
}

std::string GtkWebView::customUserAgent() const {
    return impl_->customUserAgent;
}

void GtkWebView::Impl::addChannelGuard(const std::string& channel) {
    if (channelGuardAdded) {
        return;
    }
    const std::string source = channelGuardScript(channel, channelSecret);
    WebKitUserScript* guard =
        webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(contentManager, guard);
    webkit_user_script_unref(guard);
    channelGuardAdded = true;
}

Result<void> GtkWebView::addScriptMessageHandler(const std::string& name, ScriptMessageHandler handler) {
    Impl& impl = *impl_;
    if (auto it = impl.channels.find(name); it != impl.channels.end()) {
        it->second->handler = std::move(handler);
        return {};
    }
    if (!webkit_user_content_manager_register_script_message_handler(impl.contentManager, name.c_str(),
                                                                     nullptr)) {
        return Error{EEXIST, "open the script message channel " + name + ": WebKit refused it"};
    }
    auto channel = std::make_unique<Impl::Channel>(Impl::Channel{&impl, name, std::move(handler), 0});
    const std::string signal = "script-message-received::" + name;
    channel->signalId =
        g_signal_connect(impl.contentManager, signal.c_str(), G_CALLBACK(onScriptMessage), channel.get());
    impl.channels.emplace(name, std::move(channel));
    impl.addChannelGuard(name);
    return {};
}

void GtkWebView::setPreferences(const Preferences& preferences) {
    WebView::setPreferences(preferences);
    webkit_settings_set_minimum_font_size(impl_->settings,
                                          static_cast<guint32>(std::max(0.0, preferences.minimumFontSize)));
    webkit_settings_set_enable_back_forward_navigation_gestures(
        impl_->settings, preferences.allowsBackForwardNavigationGestures);
}

void GtkWebView::takeSnapshot(const std::filesystem::path& pngFile, SnapshotCompletion completion) {
    // WebKit renders the picture itself, but only of a page that has rendered: one still loading, or
    // loaded but not yet drawn, would come out blank.
    whenPainted(kPaintBound, [weak = weak_from_this(), file = pngFile.string(),
                              completion = std::move(completion)](Result<void> painted) mutable {
        auto self = std::static_pointer_cast<GtkWebView>(weak.lock());
        if (!painted || !self) {
            if (completion)
                completion(painted ? Result<void>(Error{ECANCELED, "take a snapshot: the web view has gone"})
                                   : Result<void>(Error{painted.error().code,
                                                        "take a snapshot: " + painted.error().message}));
            return;
        }
        webkit_web_view_get_snapshot(self->impl_->view, WEBKIT_SNAPSHOT_REGION_VISIBLE,
                                     WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr, snapshotDone,
                                     new SnapshotCall{file, std::move(completion)});
    });
}

void GtkWebView::whenPainted(Milliseconds bound, std::function<void(Result<void>)> done) {
    impl_->paint->whenPainted(bound, std::move(done));
}

bool GtkWebView::hasPage() const {
    return impl_->paint->hasPage();
}

void GtkWebView::setDeveloperOptions(const WebViewDeveloperOptions& options) {
    impl_->developer = options;
    webkit_settings_set_enable_developer_extras(impl_->settings, options.inspector ? TRUE : FALSE);
}

void GtkWebView::setFrame(const Rect& frame) {
    WebView::setFrame(frame);
    gtk_widget_set_size_request(GTK_WIDGET(impl_->view), static_cast<int>(frame.width),
                                static_cast<int>(frame.height));
}

void GtkWebView::setBackgroundColor(std::optional<Color> color) {
    WebView::setBackgroundColor(color);
    const Color c = color.value_or(Color{1, 1, 1, 1});
    const GdkRGBA rgba{static_cast<float>(c.red), static_cast<float>(c.green), static_cast<float>(c.blue),
                       static_cast<float>(c.alpha)};
    webkit_web_view_set_background_color(impl_->view, &rgba);
}

void* GtkWebView::widget() const {
    return impl_->view;
}

}  // namespace orv
