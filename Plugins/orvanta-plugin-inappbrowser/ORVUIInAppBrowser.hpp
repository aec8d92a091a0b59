#pragma once
// The in-app browser on the legacy engine: the page contract of the WebKit browser (the same actions,
// answers, events and beforeload protocol) over a web view without script message channels. The browsed
// page answers injections and posts messages by pointing a hidden frame ("_orvIframeBridge") at URLs of
// the scheme "lumo-iab":
//
//   lumo-iab://<callback id>/<URL-encoded JSON array>   the answer to an inject command
//   lumo-iab://<callback id>                            the answer without data (a file or style loaded)
//   lumo-iab://message/<URL-encoded JSON text>          a message (the message event)
//
// each followed by "?" and the browser's secret: the installer of the frame bridge, which runs in the
// browsed page's top document, adds it to every load it asks of the bridge frame. The web view does not
// say which frame navigates, and a frame of another origin inside the page can point itself (or a frame
// of its own) at such URLs, but it cannot read the top document's script or elements, so it cannot know
// the secret: a load without it is ignored. (A frame of the top document's own origin reaches the top
// document's objects, and so its messenger, as its script could anyway.)
//
// Such a load is never allowed. An answer is taken only for an inject command still waiting for it, and
// only once.
//
// Threads: main thread only. Ownership: the plugin registry owns the plugin; the plugin owns the open
// browser's screen and, while it is shown, the container it is presented in.

#include <memory>
#include <optional>
#include <string>

#include "Platform/Ui/Presentation.hpp"
#include "Plugins/orvanta-plugin-inappbrowser/ORVInAppBrowserVariant.hpp"
#include "Plugins/orvanta-plugin-inappbrowser/ORVUIInAppBrowserViewController.hpp"

class ORVInAppBrowserNavigationController;

class ORVUIInAppBrowser : public ORVInAppBrowserVariant, public ORVUIInAppBrowserScreenDelegate {
    ORV_PLUGIN_CLASS(ORVUIInAppBrowser)

  public:
    ORVUIInAppBrowser() = default;

    // The application's page navigates: the browser it opened closes with it.
    void onReset() override;
    void dispose() override;

    void openInInAppBrowser(const orv::Url& url, const ORVInAppBrowserOptions& options) override;

    // Called by the browser's screen.
    bool shouldStartLoadWithRequest(const orv::NavigationAction& action) override;
    void webViewDidStartLoad() override;
    void webViewDidFinishLoad() override;
    void didFailLoadWithError(std::int64_t code, const std::string& description) override;
    // Sends the exit event and lets the browser go.
    void browserExit() override;

    void injectDeferredObject(const std::string& source, const std::optional<std::string>& wrapper) override;

    const std::shared_ptr<ORVUIInAppBrowserViewController>& browser() const {
        return inAppBrowserViewController;
    }
    // The secret of the open browser's frame bridge (hex; empty when none could be made).
    const std::string& frameBridgeToken() const { return frameBridgeToken_; }

    // The frame bridge installed before every injection, and the wrappers of injections with a callback
    // ("%@" is the callback id, "%%@" where the source goes).
    static const char* const kFrameBridge;
    static const char* const kFrameBridgeHolder;
    static const char* const kFrameBridgeMessenger;
    // Installed after the frame bridge: every load asked of the bridge frame goes to a hidden frame of its
    // own, with the browser's secret ("%@") as its query. A frame asked for two loads in one turn of the
    // page's script starts only the last, so the answers and messages of one turn would otherwise be lost
    // but the last.
    static const char* const kFrameBridgeLoads;
    // kFrameBridgeLoads with the secret `token`.
    static std::string frameBridgeLoads(const std::string& token);
    static const char* const kScriptCodeWithCallback;
    static const char* const kScriptFileWithCallback;
    static const char* const kStyleCodeWithCallback;
    static const char* const kStyleFileWithCallback;
    // `wrapper` with its "%@" replaced by `id` and its "%%" by "%".
    static std::string withCallbackId(const char* wrapper, const std::string& id);

  protected:
    const char* loadAfterBeforeloadWithoutBeforeloadText() const override {
        return "unexpected loadAfterBeforeload called without feature beforeload=yes";
    }
    std::shared_ptr<ORVInAppBrowserScreen> browserScreen() const override;
    bool canInject() const override;
    std::string wrapperWithCallback(Injection injection, const std::string& id) const override;

  private:
    void evaluateJavaScript(const std::string& script);
    // Takes the "lumo-iab" URL's answer or message.
    void receiveFrameBridgeLoad(const orv::Url& url);

    std::shared_ptr<ORVUIInAppBrowserViewController> inAppBrowserViewController;
    // The top-level load announced (loadstart or beforeload) when it was decided; a load that starts
    // without one (a navigation the web view could not name as the top-level document's) is announced
    // when it starts.
    std::optional<std::string> announced_;
    // Made for each browser opened; carried by the loads the frame bridge's installer asks for.
    std::string frameBridgeToken_;
};
