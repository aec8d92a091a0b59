#pragma once
// The state of a web view on WebKitGTK (GtkWebView.hpp) and the operations its sources share, for those
// sources only. Each job has a source of its own:
//   GtkWebView.cpp           creation and teardown of the WebKitWebView, its settings, frame and colour;
//   GtkWebViewSchemes.cpp    the URL schemes the view serves itself;
//   GtkWebViewScripts.cpp    the page's script and ours: message channels and their guard, user
//                            scripts, evaluations;
//   GtkWebViewNavigation.cpp loads, navigation decisions, load events and their timeout;
//   GtkWebViewPanels.cpp     the page's panels (alert, confirm, prompt) and its context menu;
//   GtkWebViewDevice.cpp     the device the window plays: editing focus, screen, scrolling;
//   GtkWebViewSnapshots.cpp  pictures of the page.
//
// Threads: main thread only. Ownership: the GtkWebView owns its Impl; the Impl owns the WebKitWebView, its
// content manager and settings (strong references released by ~GtkWebView) and its channels. WebKit's
// signal handlers hold the Impl as a plain pointer, disconnected before it goes.

#include <webkit/webkit.h>

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Platform/Gtk/GtkWebView.hpp"
#include "Platform/Gtk/PagePaint.hpp"
#include "Platform/Gtk/TopNavigation.hpp"

typedef struct _OrvEditingFocus OrvEditingFocus;

namespace orv {

// The view's evaluations under way, and whom to tell when one ends.
struct EvaluationsInFlight {
    std::size_t count = 0;
    std::function<void()> ended;
};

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
    // Evaluations handed to WebKit whose answer has not come; shared with the pending calls, which may
    // end after the view has gone.
    std::shared_ptr<EvaluationsInFlight> evaluationsInFlight = std::make_shared<EvaluationsInFlight>();

    std::shared_ptr<WebView> keepAlive() {
        return std::static_pointer_cast<WebView>(owner->shared_from_this());
    }

    // GtkWebViewScripts.cpp: the channels' secret, the guard added once before the page's scripts, the
    // configuration's user scripts, and the channels closed at teardown.
    static std::string newChannelSecret();
    void addChannelGuard(const std::string& channel);
    void addUserScripts(const std::vector<UserScript>& scripts);
    void closeChannels();

    // GtkWebViewNavigation.cpp: the provisional URL and the request's timeout; the view's navigation and
    // load signals.
    void startProvisional();
    void startLoadTimer();
    void stopLoadTimer();
    void connectNavigationSignals();

    // GtkWebViewPanels.cpp: the view's script-dialog and context-menu signals.
    void connectPanelSignals();

    // GtkWebViewDevice.cpp: the input method's handler is dropped (the view may keep the input method).
    void forgetEditingFocus();
};

// GtkWebViewSchemes.cpp: registers `scheme` on the web context once for the process; an error for a
// scheme WebKit keeps for itself.
Result<void> registerWebViewScheme(const std::string& scheme);
// The scheme requests of `impl.view` go to its handlers from the first call until the second.
void serveSchemeRequests(GtkWebView::Impl& impl);
void stopServingSchemeRequests(GtkWebView::Impl& impl);

}  // namespace orv
