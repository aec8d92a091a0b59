// Loads and navigations of the web view: the requests it is asked to load, the navigation decisions it
// offers to its navigation delegate (which navigations are the top-level document's, which ask for a new
// window), the load events it reports, a request's timeout, and the end of its web process.
//
// Threads: main thread only. Ownership: the signal handlers hold the view's Impl as a plain pointer and
// keep the view alive while they call its delegate; ~GtkWebView disconnects them first.

#include <gtk/gtk.h>

#include "Platform/Core/Log.hpp"
#include "Platform/Gtk/GtkWebViewImpl.hpp"

namespace orv {

namespace {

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

}  // namespace

void GtkWebView::Impl::startProvisional() {
    if (lastAllowedNavigation) {
        provisionalUrl = std::exchange(lastAllowedNavigation, std::nullopt);
    } else if (const char* uri = webkit_web_view_get_uri(view)) {
        provisionalUrl = Url::parse(uri);
    }
}

void GtkWebView::Impl::startLoadTimer() {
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

void GtkWebView::Impl::stopLoadTimer() {
    if (loadTimer != 0) {
        g_source_remove(loadTimer);
        loadTimer = 0;
    }
}

void GtkWebView::Impl::connectNavigationSignals() {
    g_signal_connect(view, "decide-policy", G_CALLBACK(onDecidePolicy), this);
    g_signal_connect(view, "create", G_CALLBACK(onCreate), this);
    g_signal_connect(view, "load-changed", G_CALLBACK(onLoadChanged), this);
    g_signal_connect(view, "load-failed", G_CALLBACK(onLoadFailed), this);
    g_signal_connect(view, "web-process-terminated", G_CALLBACK(onWebProcessTerminated), this);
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

}  // namespace orv
