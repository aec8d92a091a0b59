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
