#pragma once
// The in-app browser's screen, whichever engine shows the pages: a web view of its own under a toolbar
// (close, back, forward), an address label and a loading spinner. It loads under the browser's user
// agent, notes the URL of each top-level load and shows the loads' progress. The two screens derive
// from it: the WebKit browser's (ORVWKInAppBrowserViewController), whose web view speaks on a message
// channel, and the legacy browser's (ORVUIInAppBrowserViewController), whose loads come through a load
// tracker; each hands the page's events to its browser plugin through a delegate interface of its own.
//
// Threads: main thread only. Ownership: the plugin owns the screen; the screen owns its views, its web
// view and its panel delegate, and holds the plugin weakly (as its delegate).

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "OrvantaLib/Classes/Public/ORVHostContext.hpp"
#include "Platform/Core/Url.hpp"
#include "Platform/Ui/Backend.hpp"
#include "Platform/Ui/Controls.hpp"
#include "Platform/Ui/ViewController.hpp"
#include "Platform/Ui/WebView.hpp"
#include "Plugins/orvanta-plugin-inappbrowser/ORVInAppBrowserOptions.hpp"
#include "Plugins/orvanta-plugin-inappbrowser/ORVInAppBrowserScreenDelegate.hpp"

class ORVWKInAppBrowserUIDelegate;

class ORVInAppBrowserScreen : public orv::ViewController {
  public:
    // Layout, in points.
    static constexpr double kToolbarHeight = 44;
    static constexpr double kLocationBarHeight = 21;
    static constexpr double kFooterHeight = kToolbarHeight + kLocationBarHeight;
    static constexpr double kAddressLabelInset = 5;
    static constexpr double kSpinnerSize = 20;
    static constexpr double kNavigationSpace = 20;
    static constexpr double kMinimumLabelFontSize = 10;

    ~ORVInAppBrowserScreen() override;

    void createViews();
    void setWebViewFrame(const orv::Rect& frame);
    // Replaces the toolbar item at `index` by a close button: bordered with `title`, or the standard
    // "Done" button without one; tinted with `colour` (the default tint without one).
    void setCloseButtonTitle(const std::optional<std::string>& title,
                             const std::optional<std::string>& colour, std::size_t index);
    void showLocationBar(bool show);
    void showToolBar(bool show, const std::string& toolbarPosition);
    // Loads `url` under the browser's user agent, once the user-agent lock is held.
    void navigateTo(const orv::Url& url);
    // Starts closing: the browser leaves the screen and then ends (the delegate's browserExit).
    virtual void close();
    void goBack();
    void goForward();
    double getStatusBarOffset() const;
    void rePositionViews();
    // "#RRGGBB" read after its first character; black when it does not read as hexadecimal.
    static orv::Color colorFromHexString(const std::string& text);
    orv::StatusBarStyle preferredStatusBarStyle() const { return orv::StatusBarStyle::Default; }
    bool prefersStatusBarHidden() const { return false; }

    void viewWillAppear(bool animated) override;
    void viewDidDisappear(bool animated) override;

    // The context of the host whose browser this is.
    const ORVHostContext& context() const {
        auto context = context_.lock();
        return context ? *context : ORVHostContext::empty();
    }

    // Whether close() has been called.
    bool isClosing() const { return exiting_; }
    // Drops the web view: stops its load, takes it off the screen and lets it go with its channel.
    void tearDownWebView();
    // Stops the load that has just started, which the delegate takes over; its cancellation is not a
    // failure to report.
    void cancelStartedLoad();

    std::string _userAgent;
    std::string _prevUserAgent;
    std::int64_t _userAgentLockToken = 0;
    ORVInAppBrowserOptions _browserOptions;
    std::optional<orv::Url> currentURL;
    std::shared_ptr<orv::WebView> webView;
    std::shared_ptr<orv::Toolbar> toolbar;
    std::shared_ptr<orv::Label> addressLabel;
    std::shared_ptr<orv::ActivityIndicator> spinner;
    std::shared_ptr<ORVWKInAppBrowserUIDelegate> webViewUIDelegate;
    // Where the close button and the back and forward buttons sit in the toolbar's items.
    std::size_t closeButtonIndex = 0;
    std::optional<std::size_t> backButtonIndex;
    std::optional<std::size_t> forwardButtonIndex;

  protected:
    ORVInAppBrowserScreen() = default;
    // Keeps the context, the agents and options, makes the panel delegate and builds the views.
    void setUp(std::shared_ptr<const ORVHostContext> context, const std::string& userAgent,
               const std::string& prevUserAgent, const ORVInAppBrowserOptions& options);
    // Makes the browser's web view, with its navigation delegate.
    virtual std::shared_ptr<orv::WebView> makeWebView(const orv::Rect& bounds) = 0;
    // The browser plugin that hears of the screen's end.
    virtual std::shared_ptr<ORVInAppBrowserScreenDelegate> screenDelegate() const = 0;
    // What the screen shows of a top-level load: its start (loading `url` when known), its end, and its
    // failure (answers the code to report, or nothing for a load stopped on purpose).
    void showLoadStarted(const std::optional<orv::Url>& url);
    void showLoadFinished();
    std::optional<int> showLoadFailed(const char* kind, const std::string& error, bool cancelled);
    void updateButtons();
    orv::Rect viewBounds();
    // The first step of closing: gives the user-agent lock back and marks the screen as closing.
    // Answers false when it was closing already.
    bool startClosing();

    // Held weakly: the backend holds what is shown, and the context holds the backend. The context's
    // owners (the host and its plugins) outlive what they show.
    std::weak_ptr<const ORVHostContext> context_;
    // Set on the first appearance after the views were built.
    bool renderedOnce_ = false;
    // Set when close() starts; the next disappearance ends the browser.
    bool exiting_ = false;
    // The load in progress was stopped on purpose: its cancellation is not reported.
    bool cancelledOnPurpose_ = false;
};
