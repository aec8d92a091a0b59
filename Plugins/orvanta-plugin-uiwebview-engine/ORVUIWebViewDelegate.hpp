#pragma once
// The load tracker of the legacy engine. A web view may report a start and a finish (or a failure) for
// every frame, redirect and sub-load of a page; the tracker sits between those reports and an inner
// delegate and passes on only the page's own: one start when a new page begins, one finish when it is
// done, and failures. It counts nested loads, tells fragment changes and reloads of the same page apart
// from navigations, and refuses frame URLs that nothing could load.
//
// It is a pure state machine: the decision and the load events of a web view are fed to it, with what is
// known of the page (which navigation is the top-level document's, the current URL and location). A web
// view without script message channels (the legacy engine's, the legacy in-app browser's) has the
// tracker as its navigation delegate, or forwards its events to it; the tracker then tells the page's
// navigations and failures apart as described at isTopLevel() and loadError(). Main thread only.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "Platform/Ui/WebView.hpp"

// Why a load failed.
struct ORVLoadError {
    std::string domain;
    std::int64_t code = 0;
    std::string localizedDescription;
    bool cancelled() const;
};
// The code of a load that was given up (for another navigation, by the user, or because a policy
// decision turned it into something else than a page load).
inline constexpr std::int64_t kORVLoadCancelledErrorCode = -999;
// The domain of the web view's own load failures.
extern const char* const kORVWebKitErrorDomain;
// The domain of the failures the tracker reports itself.
extern const char* const kORVUIWebViewDelegateErrorDomain;

// Receives the load events of a page: the operations of the legacy engine's web view delegate. Every
// operation has a default, so a delegate implements only what it wants.
class ORVUIWebViewLoadDelegate {
  public:
    virtual ~ORVUIWebViewLoadDelegate() = default;
    // Answers whether the navigation may load.
    virtual bool shouldStartLoadWithRequest(const orv::NavigationAction& action);
    virtual void webViewDidStartLoad() {}
    virtual void webViewDidFinishLoad() {}
    virtual void didFailLoadWithError(const ORVLoadError& error) { (void)error; }
};

// A navigation to decide, with what the engine knows of the page at that moment.
struct ORVLoadDecision {
    orv::NavigationAction action;
    // The navigation is the top-level document's (a load the view was asked for, a reload, a navigation
    // of the page itself), not a frame's.
    bool topLevel = false;
    // The URL of the document the view shows now, and the page's location (location.href), which
    // differs from it after a fragment change.
    std::optional<orv::Url> currentURL;
    std::optional<orv::Url> location;
};

class ORVUIWebViewDelegate : public ORVUIWebViewLoadDelegate, public orv::WebViewNavigationDelegate {
  public:
    enum State : std::int64_t {
        kIdle = 0,
        kWaitingForLoadStart = 1,
        kWaitingForLoadFinish = 2,
        kCancelled = 5,
    };

    explicit ORVUIWebViewDelegate(std::weak_ptr<ORVUIWebViewLoadDelegate> delegate);

    // The load decision: the inner delegate's answer, refined (frames may not load what nothing could
    // load) and with the state change of a top-level navigation.
    bool shouldStartLoad(const ORVLoadDecision& decision);
    void webViewDidStartLoad() override;
    void webViewDidFinishLoad() override;
    void didFailLoadWithError(const ORVLoadError& error) override;

    // Takes a load whose start is known to be the top-level document's, while idle, for a new page (the
    // decision step of a top-level navigation). For a web view that reports only the top-level
    // document's loads but cannot say which navigation decision was the top-level document's.
    void expectTopLevelLoad();

    // Both URLs present and equal once everything from the first "#" is removed.
    static bool isEqualAfterStrippingFragments(const std::optional<orv::Url>& a,
                                               const std::optional<orv::Url>& b);
    // True for the schemes "mailto", "tel", "blob", "sms" and "data", and for the URLs the web view loads
    // itself.
    static bool shouldLoadRequest(const orv::UrlRequest& request);

    // A web view's events, fed to the tracker. The view's URL follows fragment changes, as the page's
    // location does; every load start it reports is the top-level document's.
    bool decidePolicyForNavigationAction(orv::WebView& webView, const orv::NavigationAction& action) override;
    void didStartProvisionalNavigation(orv::WebView& webView) override;
    void didFinishNavigation(orv::WebView& webView) override;
    void didFailProvisionalNavigation(orv::WebView& webView, const std::string& error,
                                      bool cancelled) override;
    void didFailNavigation(orv::WebView& webView, const std::string& error, bool cancelled) override;

    // The failure a web view reports, in the tracker's terms: a cancelled load has code -999.
    static ORVLoadError loadError(const std::string& error, bool cancelled);
    // Whether the navigation is the top-level document's (see the source for how it is told).
    static bool isTopLevel(const orv::NavigationAction& action);

    std::int64_t loadCount() const { return _loadCount; }
    std::int64_t state() const { return _state; }

  private:
    void forwardFailure(const ORVLoadError& error);

    std::weak_ptr<ORVUIWebViewLoadDelegate> _delegate;
    std::int64_t _loadCount = -1;
    std::int64_t _state = kIdle;
};
