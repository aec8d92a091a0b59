/*
 * Builds the browser's views, loads pages into them and takes the browser down again. setUp stores
 * the settings and calls createViews; navigateTo then waits for the user-agent lock before its
 * first load. The showLoad methods turn the progress of a load into label text, button states and
 * the spinner. Closing sets exiting_, posts the dismissal to the main loop, and the disappearance
 * that follows tells the plugin that the browser has ended. webView becomes null in
 * tearDownWebView, so code that can run later tests it first.
 */
#include "Plugins/orvanta-plugin-inappbrowser/ORVInAppBrowserScreen.hpp"

#include <algorithm>
#include <charconv>

#include "OrvantaLib/Classes/Public/ORVUserAgentUtil.hpp"
#include "Platform/Core/Bundle.hpp"
#include "Platform/Core/Log.hpp"
#include "Platform/Core/RunLoop.hpp"
#include "Plugins/orvanta-plugin-inappbrowser/ORVWKInAppBrowserUIDelegate.hpp"

using orv::Rect;

namespace {

constexpr orv::Color kDefaultCloseButtonTint{60.0 / 255, 136.0 / 255, 230.0 / 255, 1};
constexpr orv::Color kBackgroundGray{0.5, 0.5, 0.5, 1};
constexpr orv::Color kToolbarBlack{0, 0, 0, 1};
// A translucent bar lets a little of the page show through.
constexpr double kTranslucentAlpha = 0.9;

}  // namespace

// Cannot run from a constructor: createViews calls shared_from_this, which needs a shared_ptr that
// already owns the screen, and the virtual makeWebView, which needs the derived part. The order
// matters too: context() reads context_, and createViews reads the options and hands
// webViewUIDelegate to the web view.
void ORVInAppBrowserScreen::setUp(std::shared_ptr<const ORVHostContext> hostContext,
                                  const std::string& userAgent, const std::string& prevUserAgent,
                                  const ORVInAppBrowserOptions& options) {
    context_ = std::move(hostContext);
    _userAgent = userAgent;
    _prevUserAgent = prevUserAgent;
    _browserOptions = options;
    std::string title;
    if (auto bundle = context().bundle()) {
        title = bundle->stringForInfoDictionaryKey("CFBundleDisplayName").value_or("");
    }
    webViewUIDelegate = std::make_shared<ORVWKInAppBrowserUIDelegate>(title, context_.lock());
    createViews();
}

ORVInAppBrowserScreen::~ORVInAppBrowserScreen() {
    // A browser that goes without closing still gives the user-agent lock back.
    ORVUserAgentUtil::releaseLock(&_userAgentLockToken);
}

Rect ORVInAppBrowserScreen::viewBounds() {
    return view()->bounds();
}

// Lays the views out for the bounds at this moment. In a view 844 high with the toolbar at the
// bottom and the location bar on, the page takes 0 to 779, the label 779 to 800 and the toolbar
// 800 to 844.
void ORVInAppBrowserScreen::createViews() {
    const Rect bounds = viewBounds();
    const double width = bounds.width;
    const double height = bounds.height;
    // Any position other than exactly "top" counts as the bottom, misspelt ones included.
    const bool toolbarAtBottom = _browserOptions.toolbarposition != "top";

    Rect webViewBounds = bounds;
    // The page gives up 65 points for toolbar and label together, or 44 for the toolbar alone. Its
    // top stays at 0 here; for a top toolbar rePositionViews moves it down when the screen
    // appears.
    webViewBounds.height -= _browserOptions.location ? kFooterHeight : kToolbarHeight;

    // The button actions below hold the screen weakly: the screen owns the toolbar, which holds
    // the items, so a strong pointer in an action would keep the screen alive in a cycle.
    std::weak_ptr<ORVInAppBrowserScreen> weak =
        std::static_pointer_cast<ORVInAppBrowserScreen>(shared_from_this());
    webView = makeWebView(webViewBounds);
    view()->insertSubviewAtBack(webView);
    webView->setUIDelegate(webViewUIDelegate);
    webView->setBackgroundColor(orv::Color{1, 1, 1, 1});
    webView->setAutoresizingMask(orv::AutoresizingFlexibleWidth | orv::AutoresizingFlexibleHeight);
    // Read, changed and written back, so that whatever else makeWebView set in the preferences is
    // kept.
    orv::WebView::Preferences preferences = webView->preferences();
    preferences.allowsBackForwardNavigationGestures = false;
    webView->setPreferences(preferences);

    spinner = std::make_shared<orv::ActivityIndicator>(
        Rect{webViewBounds.x + webViewBounds.width / 2, webViewBounds.y + webViewBounds.height / 2,
             kSpinnerSize, kSpinnerSize},
        orv::ActivityIndicatorStyle::Gray);
    // All four margins flex, so the spinner keeps its relative place when the view changes size.
    spinner->setAutoresizingMask(orv::AutoresizingFlexibleLeftMargin | orv::AutoresizingFlexibleRightMargin |
                                 orv::AutoresizingFlexibleTopMargin | orv::AutoresizingFlexibleBottomMargin);
    spinner->setHidesWhenStopped(true);
    spinner->stopAnimating();

    toolbar = std::make_shared<orv::Toolbar>(toolbarAtBottom
                                                 ? Rect{0, height - kToolbarHeight, width, kToolbarHeight}
                                                 : Rect{0, 0, width, kToolbarHeight});
    toolbar->setAutoresizingMask(orv::AutoresizingFlexibleWidth |
                                 (toolbarAtBottom ? orv::AutoresizingFlexibleTopMargin : 0u));
    orv::Color barColor = kToolbarBlack;
    if (_browserOptions.toolbarcolor) {
        barColor = colorFromHexString(*_browserOptions.toolbarcolor);
    }
    // Set after the colour is chosen, because colorFromHexString answers an opaque colour:
    // translucency applies to a custom colour and to the default black alike.
    barColor.alpha = _browserOptions.toolbartranslucent ? kTranslucentAlpha : 1.0;
    toolbar->setBarTintColor(barColor);
    toolbar->setTintColor(orv::Color{1, 1, 1, 1});

    addressLabel = std::make_shared<orv::Label>(
        Rect{kAddressLabelInset, toolbarAtBottom ? height - kFooterHeight : height - kLocationBarHeight,
             width - kAddressLabelInset, kLocationBarHeight});
    addressLabel->setAutoresizingMask(orv::AutoresizingFlexibleWidth | orv::AutoresizingFlexibleRightMargin |
                                      orv::AutoresizingFlexibleTopMargin);
    addressLabel->setNumberOfLines(1);  // one line, the rest cut off with an ellipsis
    addressLabel->setFontSize(13);      // small, but never below kMinimumLabelFontSize
    addressLabel->setTextColor(orv::Color{1, 1, 1, 1});
    addressLabel->setAlignment(orv::TextAlignment::Left);
    addressLabel->setText(context().localizedTitle("Loading..."));

    // The toolbar's items, from left to right, by where the navigation buttons go.
    std::optional<orv::Color> navigationTint;
    if (_browserOptions.navigationbuttoncolor) {
        navigationTint = colorFromHexString(*_browserOptions.navigationbuttoncolor);
    }
    // Captures by reference are fine for this helper, which is used only within createViews. The
    // action inside it outlives the call and so copies the weak pointer and the method pointer.
    auto navigationButton = [&](const char* title, void (ORVInAppBrowserScreen::*action)()) {
        auto item = orv::BarButtonItem::button(context().localizedTitle(title), [weak, action] {
            if (auto controller = weak.lock()) {
                ((*controller).*action)();
            }
        });
        item.tintColor = navigationTint;
        return item;
    };
    auto closeItem = orv::BarButtonItem::button(context().localizedTitle("Done"), [weak] {
        if (auto controller = weak.lock()) {
            controller->close();
        }
    });
    closeItem.tintColor = kDefaultCloseButtonTint;
    const auto back = navigationButton("\u25C4", &ORVInAppBrowserScreen::goBack);
    const auto forward = navigationButton("\u25BA", &ORVInAppBrowserScreen::goForward);
    const auto flexible = orv::BarButtonItem::flexibleSpace();
    const auto fixed = orv::BarButtonItem::fixedSpace(kNavigationSpace);
    // The indexes must match the order of the items, spaces counted, because updateButtons and
    // setCloseButtonTitle find the buttons by position. In the left-to-right list, back is 0, a
    // space 1, forward 2, a space 3 and close 4. Without navigation buttons the back and forward
    // indexes stay empty and updateButtons skips them.
    std::vector<orv::BarButtonItem> items;
    if (!_browserOptions.hidenavigationbuttons) {
        if (_browserOptions.lefttoright) {
            items = {back, fixed, forward, flexible, closeItem};
            backButtonIndex = 0;
            forwardButtonIndex = 2;
            closeButtonIndex = 4;
        } else {
            items = {closeItem, flexible, back, fixed, forward};
            backButtonIndex = 2;
            forwardButtonIndex = 4;
            closeButtonIndex = 0;
        }
    } else if (_browserOptions.lefttoright) {
        items = {flexible, closeItem};
        closeButtonIndex = 1;
    } else {
        items = {closeItem, flexible};
        closeButtonIndex = 0;
    }
    toolbar->setItems(std::move(items));

    view()->setBackgroundColor(kBackgroundGray);
    view()->addSubview(toolbar);
    view()->addSubview(addressLabel);
    view()->addSubview(spinner);
}

void ORVInAppBrowserScreen::setWebViewFrame(const Rect& frame) {
    // Doubled braces print as single ones, so a frame reads like {{0, 0}, {390, 779}}.
    orv::log("Setting the WebView's frame to {{{{{}, {}}}, {{{}, {}}}}}", frame.x, frame.y, frame.width,
             frame.height);
    if (webView) {
        webView->setFrame(frame);
    }
}

void ORVInAppBrowserScreen::setCloseButtonTitle(const std::optional<std::string>& title,
                                                const std::optional<std::string>& colour, std::size_t index) {
    std::weak_ptr<ORVInAppBrowserScreen> weak =
        std::static_pointer_cast<ORVInAppBrowserScreen>(shared_from_this());
    auto item = orv::BarButtonItem::button(title ? *title : context().localizedTitle("Done"), [weak] {
        if (auto controller = weak.lock()) {
            controller->close();
        }
    });
    item.bordered = title.has_value();
    item.tintColor = colour ? colorFromHexString(*colour) : kDefaultCloseButtonTint;
    // The list is taken out, changed and set again as a whole. An index past its end changes
    // neither the toolbar nor closeButtonIndex.
    auto items = toolbar->items();
    if (index < items.size()) {
        items[index] = std::move(item);
        closeButtonIndex = index;
        toolbar->setItems(std::move(items));
    }
}

// The first character is skipped whatever it is. "#FF8000" gives red 255, green 128, blue 0; a
// short "#F80" is not widened but read as 0x000F80: red 0, green 15, blue 128. With eight digits
// the top two are dropped by the masks.
orv::Color ORVInAppBrowserScreen::colorFromHexString(const std::string& text) {
    unsigned value = 0;
    if (text.size() > 1) {
        const char* first = text.data() + 1;
        const char* last = text.data() + text.size();
        // Reads the longest run of hexadecimal digits, as a scanner would.
        auto [end, error] = std::from_chars(first, last, value, 16);
        // Covers text with no leading hexadecimal digit and a number too large for value, such as
        // nine digits not starting with zero where unsigned has 32 bits. Both give black.
        if (error != std::errc() || end == first) {
            value = 0;
        }
    }
    return orv::Color{static_cast<double>((value >> 16) & 0xFF) / 255,
                      static_cast<double>((value >> 8) & 0xFF) / 255, static_cast<double>(value & 0xFF) / 255,
                      1};
}

// Starts again from the full bounds rather than from the web view's current frame, so repeated
// switching does not add up. With 844 points and a visible toolbar, showing the label leaves the
// page 779; with the toolbar hidden, 823.
void ORVInAppBrowserScreen::showLocationBar(bool show) {
    const bool visible = !addressLabel->hidden();
    if (visible == show) {
        return;
    }
    Rect frame = viewBounds();
    if (show) {
        addressLabel->setHidden(false);
        frame.height -= toolbar->hidden() ? kLocationBarHeight : kFooterHeight;
        setWebViewFrame(frame);
        Rect label = addressLabel->frame();
        // The label's top edge meets the lower edge of the page's new height.
        label.y = frame.height;
        addressLabel->setFrame(label);
    } else {
        addressLabel->setHidden(true);
        if (!toolbar->hidden()) {
            frame.height -= kToolbarHeight;
        }
        setWebViewFrame(frame);
    }
}

void ORVInAppBrowserScreen::showToolBar(bool show, const std::string& toolbarPosition) {
    const bool visible = !toolbar->hidden();
    if (visible == show) {
        return;
    }
    const bool labelVisible = !addressLabel->hidden();
    Rect frame = viewBounds();
    if (!show) {
        toolbar->setHidden(true);
        if (labelVisible) {
            // With the toolbar gone the label drops to the bottom edge: in 844 points the page
            // gets 823 and the label starts at 823.
            frame.height -= kLocationBarHeight;
            setWebViewFrame(frame);
            Rect label = addressLabel->frame();
            label.y = frame.height;
            addressLabel->setFrame(label);
        } else {
            setWebViewFrame(frame);
        }
        return;
    }
    // Shown again: the toolbar takes its place at the top or the bottom edge, and the web view gives up
    // its room (and the label's, placed right above a bottom toolbar).
    const bool top = toolbarPosition == "top";
    toolbar->setHidden(false);
    Rect bar = toolbar->frame();
    bar.y = top ? 0 : frame.height - kToolbarHeight;
    toolbar->setFrame(bar);
    // In 844 points with the label visible the page's height is 779 for either position. A bottom
    // toolbar leaves it at 0 to 779 with the label at 779; a top one shifts it to 44 to 823 with
    // the label at 823, against the bottom edge.
    frame.height -= kToolbarHeight + (labelVisible ? kLocationBarHeight : 0);
    if (top) {
        frame.y += kToolbarHeight;
    }
    setWebViewFrame(frame);
    if (labelVisible) {
        Rect label = addressLabel->frame();
        label.y = top ? viewBounds().height - kLocationBarHeight : frame.height;
        addressLabel->setFrame(label);
    }
}

// The smaller side is the bar's thickness even when the frame is reported turned on its side.
double ORVInAppBrowserScreen::getStatusBarOffset() const {
    const Rect frame = context().uiBackend().statusBarFrame();
    return std::min(frame.width, frame.height);
}

// Assigns the positions instead of adding to them, so running at each appearance does not push the
// views further down.
void ORVInAppBrowserScreen::rePositionViews() {
    if (_browserOptions.toolbarposition == "top" && webView) {
        Rect web = webView->frame();
        web.y = kToolbarHeight;
        webView->setFrame(web);
        Rect bar = toolbar->frame();
        bar.y = getStatusBarOffset();
        toolbar->setFrame(bar);
    }
}

void ORVInAppBrowserScreen::viewWillAppear(bool /*animated*/) {
    // The allowance is added to the current frame, so it may be applied just once; a hidden
    // browser shown again would otherwise lose height each time. With 47 points, a page at 0 and
    // 779 high moves to 47 and becomes 732 high, its lower edge still at 779.
    if (!renderedOnce_) {
        renderedOnce_ = true;
        // Room for the status bar above the page (none on a desktop).
        const double allowance = getStatusBarOffset();
        if (webView && allowance > 0) {
            Rect web = webView->frame();
            web.y += allowance;
            web.height -= allowance;
            webView->setFrame(web);
        }
        context().uiBackend().setStatusBarStyle(preferredStatusBarStyle());
    }
    rePositionViews();
}

void ORVInAppBrowserScreen::viewDidDisappear(bool /*animated*/) {
    if (!exiting_) {
        return;  // hidden: the browser keeps its page
    }
    if (auto delegate = screenDelegate()) {
        delegate->browserExit();
    }
}

void ORVInAppBrowserScreen::navigateTo(const orv::Url& url) {
    if (exiting_ || !webView) {
        return;
    }
    // A token other than zero means the lock is held and the user agent is already set, so the
    // page loads without waiting.
    if (_userAgentLockToken != 0) {
        webView->loadRequest(orv::UrlRequest(url));
        return;
    }
    std::weak_ptr<ORVInAppBrowserScreen> weak =
        std::static_pointer_cast<ORVInAppBrowserScreen>(shared_from_this());
    // The grant may come after the screen has changed or gone, so the callback keeps a weak
    // pointer and its own copy of the URL, and tests the state again.
    ORVUserAgentUtil::acquireLock([weak, url](std::int64_t token) {
        auto controller = weak.lock();
        // A browser closed (or gone) while it waited gives the lock back at once and loads nothing.
        if (!controller || controller->exiting_ || !controller->webView) {
            // releaseLock takes the address of a token, so the one just granted goes into a local;
            // the screen's own token is not touched.
            std::int64_t unused = token;
            ORVUserAgentUtil::releaseLock(&unused);
            return;
        }
        if (controller->_userAgentLockToken != 0) {
            // Two loads asked before the first grant: the lock is held already.
            std::int64_t unused = token;
            ORVUserAgentUtil::releaseLock(&unused);
        } else {
            // The token is stored and the agent set before the request below, so that the first
            // page is already asked for under the browser's own user agent.
            controller->_userAgentLockToken = token;
            ORVUserAgentUtil::setUserAgent(controller->context(), controller->_userAgent, token);
            controller->webView->setCustomUserAgent(controller->_userAgent);
        }
        controller->webView->loadRequest(orv::UrlRequest(url));
    });
}

// The flag makes closing happen once: a second call answers false, so a double tap on the button
// posts one dismissal. It also makes navigateTo refuse new loads and turn away a lock granted
// late.
bool ORVInAppBrowserScreen::startClosing() {
    if (exiting_) {
        return false;
    }
    ORVUserAgentUtil::releaseLock(&_userAgentLockToken);
    currentURL.reset();
    exiting_ = true;
    return true;
}

void ORVInAppBrowserScreen::close() {
    if (!startClosing()) {
        return;
    }
    auto self = std::static_pointer_cast<ORVInAppBrowserScreen>(shared_from_this());
    // Dismissal waits for a later turn of the main loop, so the caller, such as a button's action,
    // finishes first. The weak pointer lets the screen go in the meantime, in which case nothing
    // is dismissed.
    orv::MainLoop::post([weak = std::weak_ptr(self)] {
        auto controller = weak.lock();
        if (!controller) {
            return;
        }
        if (auto delegate = controller->screenDelegate()) {
            delegate->dismissBrowser(*controller);
        }
    });
}

void ORVInAppBrowserScreen::goBack() {
    if (webView) {
        webView->goBack();
    }
}

void ORVInAppBrowserScreen::goForward() {
    if (webView) {
        webView->goForward();
    }
}

void ORVInAppBrowserScreen::updateButtons() {
    if (!webView) {
        return;
    }
    if (backButtonIndex) {
        toolbar->setItemEnabled(*backButtonIndex, webView->canGoBack());
    }
    if (forwardButtonIndex) {
        toolbar->setItemEnabled(*forwardButtonIndex, webView->canGoForward());
    }
}

// Can be called again without harm to the state, as the second call finds no web view. Both
// delegates are detached before the pointer is dropped, so a web view that someone else still
// holds no longer calls them.
void ORVInAppBrowserScreen::tearDownWebView() {
    if (!webView) {
        return;
    }
    webView->stopLoading();
    webView->removeFromSuperview();
    webView->setUIDelegate({});
    webView->setNavigationDelegate({});
    webView.reset();
}

void ORVInAppBrowserScreen::cancelStartedLoad() {
    if (webView) {
        // Set before stopping, so that the mark is in place even if the cancellation is reported
        // during the call.
        cancelledOnPurpose_ = true;
        webView->stopLoading();
    }
}

void ORVInAppBrowserScreen::showLoadStarted(const std::optional<orv::Url>& url) {
    // A mark left from an earlier load must not hide a cancellation of this one.
    cancelledOnPurpose_ = false;
    // Without a URL the earlier one stays, and showLoadFinished will show that.
    if (url) {
        currentURL = url;
    }
    addressLabel->setText(context().localizedTitle("Loading..."));
    updateButtons();
    orv::log("{}", _browserOptions.hidespinner ? "Yes" : "No");
    if (!_browserOptions.hidespinner) {
        spinner->startAnimating();
    }
}

void ORVInAppBrowserScreen::showLoadFinished() {
    // startClosing clears the URL, so a load that ends after closing leaves the label as it was.
    if (currentURL) {
        addressLabel->setText(currentURL->absoluteString());
    }
    updateButtons();
    spinner->stopAnimating();
}

std::optional<int> ORVInAppBrowserScreen::showLoadFailed(const char* kind, const std::string& error,
                                                         bool cancelled) {
    updateButtons();
    spinner->stopAnimating();
    // The mark is taken and cleared only by a cancellation; a failure of another kind goes on to
    // be reported and leaves it for the next showLoadStarted to clear.
    if (cancelled && std::exchange(cancelledOnPurpose_, false)) {
        return std::nullopt;  // stopped on purpose: the page keeps what it showed
    }
    // Codes of the usual URL-loading convention: -999 cancelled, -1001 timed out, -1 anything else.
    const int code = cancelled ? -999 : error == "The request timed out." ? -1001 : -1;
    orv::log("webView:{} - {}: {}", kind, code, error);
    addressLabel->setText(context().localizedTitle("Load Error"));
    return code;
}
