/*
 * Puts a WebKitGTK view behind the WebView interface, with the native objects kept in Impl.
 * create() is the way to a working view: it registers schemes, prepares settings, content manager
 * and scripts, builds the WebKit view from them, then opens the message channels and connects the
 * signals. Later setters change the same settings object or the view itself, several of them after
 * updating the base class. The destructor stops whatever still calls into Impl before it releases
 * the native objects.
 */
#include "Platform/Gtk/GtkWebView.hpp"

#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <algorithm>
#include <vector>

#include "Platform/Core/Locale.hpp"
#include "Platform/Gtk/GtkWebViewImpl.hpp"
#include "Platform/Gtk/NetworkSession.hpp"

namespace orv {

namespace {

// Pages learn the user's languages (navigator.language, Intl) from the web context; set before each
// view is made, so a web process starts with the current choice.
void applyPreferredLanguages() {
    const std::vector<std::string> languages = preferredLanguages();
    std::vector<const gchar*> list;
    // The list borrows the strings' memory, so `languages` must stay alive and unchanged until the
    // call below returns.
    for (const std::string& language : languages) {
        list.push_back(language.c_str());
    }
    // WebKit takes no length and reads up to the null; with no languages the list is just that
    // null.
    list.push_back(nullptr);
    webkit_web_context_set_preferred_languages(webkit_web_context_get_default(), list.data());
}

}  // namespace

std::string gtkDefaultUserAgent() {
    WebKitSettings* settings = webkit_settings_new();
    // Copied into a std::string before the unref, because the characters belong to the settings
    // object.
    std::string agent = webkit_settings_get_user_agent(settings);
    g_object_unref(settings);
    return agent;
}

// Makes only the shell; create() fills in the native side.
GtkWebView::GtkWebView(Rect frame) : WebView(frame), impl_(std::make_unique<Impl>()) {}

Result<std::shared_ptr<GtkWebView>> GtkWebView::create(const Rect& frame,
                                                       const WebViewConfiguration& configuration) {
    // Done before anything is built, so a scheme that cannot be registered returns its error with
    // no view to take down.
    for (const auto& [scheme, handler] : configuration.schemeHandlers) {
        if (auto registered = registerWebViewScheme(scheme); !registered) {
            return registered.error();
        }
    }
    auto webView = std::make_shared<GtkWebView>(frame);
    Impl& impl = *webView->impl_;
    // A plain back pointer is enough: the web view owns its Impl, so it outlives it.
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
    impl.channelSecret = Impl::newChannelSecret();
    // The guard of the channels runs before every other script of the top-level document.
    if (!configuration.scriptMessageHandlers.empty()) {
        impl.addChannelGuard(configuration.scriptMessageHandlers.begin()->first);
    }
    impl.addUserScripts(configuration.userScripts);
    impl.schemeHandlers.insert(configuration.schemeHandlers.begin(), configuration.schemeHandlers.end());

    applyPreferredLanguages();
    // Context, network session and content manager can be given to WebKit only at construction, so
    // they must be ready by now.
    impl.view =
        WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", webkit_web_context_get_default(),
                                     "network-session", applicationNetworkSession(), "user-content-manager",
                                     impl.contentManager, "settings", impl.settings, nullptr));
    // Keeps a reference of our own, so taking the widget out of its container does not destroy it;
    // the destructor gives it back.
    g_object_ref_sink(impl.view);
    impl.paint = std::make_unique<PagePaint>(impl.view);
    serveSchemeRequests(impl);

    // Needs the finished view. On failure the only shared pointer goes away and the destructor
    // undoes the partial setup.
    for (const auto& [name, handler] : configuration.scriptMessageHandlers) {
        if (auto opened = webView->addScriptMessageHandler(name, handler); !opened) {
            return opened.error();
        }
    }

    impl.connectNavigationSignals();
    impl.connectPanelSignals();

    // Fractions are cut off: a width of 320.9 asks for 320.
    gtk_widget_set_size_request(GTK_WIDGET(impl.view), static_cast<int>(frame.width),
                                static_cast<int>(frame.height));
    return webView;
}

GtkWebView::~GtkWebView() {
    Impl& impl = *impl_;
    // Without a native view there is nothing to release, as when only the constructor has run.
    if (impl.view == nullptr) {
        return;
    }
    stopServingSchemeRequests(impl);
    impl.paint.reset();
    impl.topNavigation.reset();
    impl.stopLoadTimer();
    impl.forgetEditingFocus();
    // Matches handlers by their data pointer, so those connected with &impl go. Someone else's
    // reference could keep the WebKit view alive, and its signals would then reach a freed Impl.
    g_signal_handlers_disconnect_by_data(impl.view, &impl);
    impl.closeChannels();
    GtkWidget* widget = GTK_WIDGET(impl.view);
    if (GtkWidget* parent = gtk_widget_get_parent(widget)) {
        // A fixed container keeps its own list of children, so the widget leaves through its API;
        // other parents are simply detached from.
        if (GTK_IS_FIXED(parent)) {
            gtk_fixed_remove(GTK_FIXED(parent), widget);
        } else {
            gtk_widget_unparent(widget);
        }
    }
    if (impl.deviceScreenScript != nullptr)
        webkit_user_script_unref(impl.deviceScreenScript);
    // These release the references create() took; the content manager and settings may live on for
    // as long as WebKit itself holds them.
    g_object_unref(impl.view);
    g_object_unref(impl.contentManager);
    g_object_unref(impl.settings);
}

// The text is also stored apart from the settings, so customUserAgent() returns an empty string,
// not WebKit's own agent, when none is set.
void GtkWebView::setCustomUserAgent(const std::string& userAgent) {
    impl_->customUserAgent = userAgent;
    // An empty agent restores WebKit's own.
    webkit_settings_set_user_agent(impl_->settings, userAgent.empty() ? nullptr : userAgent.c_str());
}

std::string GtkWebView::customUserAgent() const {
    return impl_->customUserAgent;
}

void GtkWebView::setPreferences(const Preferences& preferences) {
    WebView::setPreferences(preferences);
    // Clamped before the cast, since converting a negative floating-point value to unsigned is
    // undefined: -3 becomes 0 and 11.5 becomes 11.
    webkit_settings_set_minimum_font_size(impl_->settings,
                                          static_cast<guint32>(std::max(0.0, preferences.minimumFontSize)));
    webkit_settings_set_enable_back_forward_navigation_gestures(
        impl_->settings, preferences.allowsBackForwardNavigationGestures);
}

// All options are kept in Impl, but only the inspector switch is passed to WebKit here.
void GtkWebView::setDeveloperOptions(const WebViewDeveloperOptions& options) {
    impl_->developer = options;
    webkit_settings_set_enable_developer_extras(impl_->settings, options.inspector ? TRUE : FALSE);
}

// Only the size reaches GTK here, as a minimum request; the origin is left to the base class.
void GtkWebView::setFrame(const Rect& frame) {
    WebView::setFrame(frame);
    gtk_widget_set_size_request(GTK_WIDGET(impl_->view), static_cast<int>(frame.width),
                                static_cast<int>(frame.height));
}

void GtkWebView::setBackgroundColor(std::optional<Color> color) {
    WebView::setBackgroundColor(color);
    // No colour means opaque white for WebKit, while the base class still records that none was
    // set.
    const Color c = color.value_or(Color{1, 1, 1, 1});
    const GdkRGBA rgba{static_cast<float>(c.red), static_cast<float>(c.green), static_cast<float>(c.blue),
                       static_cast<float>(c.alpha)};
    webkit_web_view_set_background_color(impl_->view, &rgba);
}

// Borrowed: no reference is added, so the pointer is good only while this object lives.
void* GtkWebView::widget() const {
    return impl_->view;
}

}  // namespace orv
