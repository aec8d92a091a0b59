#include "Plugins/orvanta-plugin-uiwebview-engine/ORVUIWebViewDelegate.hpp"

#include <array>
#include <string_view>

#include "Platform/Core/Log.hpp"

const char* const kORVWebKitErrorDomain = "WebKitNetworkError";
const char* const kORVUIWebViewDelegateErrorDomain = "ORVUIWebViewDelegate";

namespace {

// Schemes a frame may always navigate to: the system takes them, or the page makes them itself.
constexpr std::array<std::string_view, 5> kAlwaysLoadedSchemes{"mailto", "tel", "blob", "sms", "data"};
// Schemes the web view loads itself. "about" is there for frames without a source (about:blank).
constexpr std::array<std::string_view, 4> kLoadableSchemes{"http", "https", "file", "about"};

std::string withoutFragment(const orv::Url& url) {
    const std::string text = url.absoluteString();
    return text.substr(0, text.find('#'));
}

}  // namespace

bool ORVLoadError::cancelled() const {
    return code == kORVLoadCancelledErrorCode;
}

bool ORVUIWebViewLoadDelegate::shouldStartLoadWithRequest(const orv::NavigationAction& /*action*/) {
    return true;
}

ORVUIWebViewDelegate::ORVUIWebViewDelegate(std::weak_ptr<ORVUIWebViewLoadDelegate> delegate)
    : _delegate(std::move(delegate)) {}

bool ORVUIWebViewDelegate::isEqualAfterStrippingFragments(const std::optional<orv::Url>& a,
                                                          const std::optional<orv::Url>& b) {
    return a && b && withoutFragment(*a) == withoutFragment(*b);
}

bool ORVUIWebViewDelegate::shouldLoadRequest(const orv::UrlRequest& request) {
    const std::string& scheme = request.url.scheme();
    for (auto known : kAlwaysLoadedSchemes) {
        if (scheme == known) {
            return true;
        }
    }
    for (auto known : kLoadableSchemes) {
        if (scheme == known) {
            return true;
        }
    }
    return false;
}

bool ORVUIWebViewDelegate::shouldStartLoad(const ORVLoadDecision& decision) {
    bool allow = true;
    if (auto delegate = _delegate.lock()) {
        allow = delegate->shouldStartLoadWithRequest(decision.action);
    }
    if (!allow) {
        return false;
    }
    if (!decision.topLevel) {
        return allow && shouldLoadRequest(decision.action.request);
    }
    if (isEqualAfterStrippingFragments(decision.action.request.url, decision.currentURL)) {
        const std::string target = decision.action.request.url.absoluteString();
        if (!decision.location || decision.location->absoluteString() != target) {
            return allow;  // a fragment change of the page: no load
        }
        // The page's location is the request's URL: a reload of the same page, a new navigation.
    }
    switch (_state) {
        case kIdle:
        case kCancelled:
            _loadCount = 0;
            _state = kWaitingForLoadStart;
            break;
        case kWaitingForLoadFinish:
            if (_loadCount != 1) {
                orv::log("ORVWebViewDelegate: Detected redirect when loadCount={}", _loadCount);
            }
            break;
        case kWaitingForLoadStart: {
            // The navigation allowed before never started. It is reported as a failure of its own, and
            // the tracker keeps waiting for the start of the navigation allowed now: going idle here
            // would swallow the new page's start and finish.
            const std::string description =
                "ORVWebViewDelegate: Navigation started when state=" + std::to_string(_state);
            orv::log("{}", description);
            _loadCount = 0;
            _state = kWaitingForLoadStart;
            forwardFailure(ORVLoadError{kORVUIWebViewDelegateErrorDomain, 1, description});
            break;
        }
        default:
            break;
    }
    return allow;
}

void ORVUIWebViewDelegate::expectTopLevelLoad() {
    if (_state == kIdle) {
        _loadCount = 0;
        _state = kWaitingForLoadStart;
    }
}

void ORVUIWebViewDelegate::webViewDidStartLoad() {
    bool forward = false;
    switch (_state) {
        case kWaitingForLoadStart:
            if (_loadCount != 0) {
                orv::log("ORVWebViewDelegate: Unexpected loadCount in didStart. count={}", _loadCount);
            }
            _state = kWaitingForLoadFinish;
            _loadCount = 1;
            forward = true;
            break;
        case kWaitingForLoadFinish:
            ++_loadCount;
            break;
        case kCancelled:
            _state = kWaitingForLoadFinish;
            ++_loadCount;
            forward = true;
            break;
        default:
            break;
    }
    if (auto delegate = _delegate.lock(); forward && delegate) {
        delegate->webViewDidStartLoad();
    }
}

void ORVUIWebViewDelegate::webViewDidFinishLoad() {
    bool forward = false;
    switch (_state) {
        case kWaitingForLoadStart:
            orv::log("ORVWebViewDelegate: Unexpected didFinish while waiting for load start.");
            break;
        case kWaitingForLoadFinish:
            // One finish per page: the last load of the page ends it.
            if (_loadCount == 1) {
                _state = kIdle;
                forward = true;
            }
            --_loadCount;
            break;
        default:
            break;
    }
    if (auto delegate = _delegate.lock(); forward && delegate) {
        delegate->webViewDidFinishLoad();
    }
}

void ORVUIWebViewDelegate::didFailLoadWithError(const ORVLoadError& error) {
    bool forward = false;
    switch (_state) {
        case kWaitingForLoadStart:
            _state = error.cancelled() ? kCancelled : kIdle;
            forward = true;
            break;
        case kWaitingForLoadFinish:
            if (error.cancelled()) {
                _state = kCancelled;
                --_loadCount;
                forward = true;
            } else {
                // A failing load is one load less: the page ends with its last load, failed or not.
                if (_loadCount == 1) {
                    _state = kIdle;
                    forward = true;
                }
                --_loadCount;
            }
            break;
        default:
            break;
    }
    if (forward) {
        forwardFailure(error);
    }
}

void ORVUIWebViewDelegate::forwardFailure(const ORVLoadError& error) {
    if (auto delegate = _delegate.lock()) {
        delegate->didFailLoadWithError(error);
    }
}

// The web view's navigation decision does not always name the frame that navigates. What is certain is
// the load the view was asked for (NavigationAction::mainFrame) and a navigation to the main document's
// own URL (a reload): those are the top-level document's. Every other navigation is decided as a frame's
// would be (the inner delegate, then loadable schemes only, no state change). When it was the page's own
// after all, its load start tells: the web view reports the starts of the top-level document only, and a
// start that comes while the tracker is idle is taken for a new page (expectTopLevelLoad). What this gets
// wrong: a frame that loads the very URL of its page is taken for a reload, which the tracker then waits
// to start; the next page's navigation reports that wait as a failure of the tracker's own.
bool ORVUIWebViewDelegate::isTopLevel(const orv::NavigationAction& action) {
    if (action.newWindow) {
        return false;
    }
    if (action.mainFrame) {
        return true;
    }
    const auto& main = action.request.mainDocumentURL;
    return main && main->absoluteString() == action.request.url.absoluteString();
}

// The web view reports as cancelled both a load given up (for another navigation, or stopped) and one
// that a policy decision interrupted (a response that is not shown as a page, such as a download): neither
// is a failure of the page, so both have the cancelled code.
ORVLoadError ORVUIWebViewDelegate::loadError(const std::string& error, bool cancelled) {
    return ORVLoadError{kORVWebKitErrorDomain, cancelled ? kORVLoadCancelledErrorCode : -1, error};
}

bool ORVUIWebViewDelegate::decidePolicyForNavigationAction(orv::WebView& webView,
                                                           const orv::NavigationAction& action) {
    const auto current = webView.url();
    return shouldStartLoad(ORVLoadDecision{action, isTopLevel(action), current, current});
}

void ORVUIWebViewDelegate::didStartProvisionalNavigation(orv::WebView& /*webView*/) {
    expectTopLevelLoad();
    webViewDidStartLoad();
}

void ORVUIWebViewDelegate::didFinishNavigation(orv::WebView& /*webView*/) {
    webViewDidFinishLoad();
}

void ORVUIWebViewDelegate::didFailProvisionalNavigation(orv::WebView& /*webView*/, const std::string& error,
                                                        bool cancelled) {
    didFailLoadWithError(loadError(error, cancelled));
}

void ORVUIWebViewDelegate::didFailNavigation(orv::WebView& /*webView*/, const std::string& error,
                                             bool cancelled) {
    didFailLoadWithError(loadError(error, cancelled));
}
