#pragma once
// What every in-app browser plugin answers: the page's browser actions, forwarded to it by the
// dispatcher (ORVInAppBrowser), and the pieces of the contract that do not depend on the engine that
// shows the pages: where open sends a URL, which callback ids a browsed page may answer, the events sent
// on the callback of open, the offer of top-level loads to beforeload, the injection of scripts and
// styles, and the page's answers and messages decoded from their JSON text.
//
// Threads: main thread only. Ownership: a plugin, owned by the plugin registry.

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "OrvantaLib/Classes/Public/ORVPlugin.hpp"
#include "Platform/Core/Json.hpp"
#include "Platform/Core/Url.hpp"
#include "Platform/Ui/Presentation.hpp"
#include "Plugins/orvanta-plugin-inappbrowser/ORVInAppBrowserNavigationController.hpp"
#include "Plugins/orvanta-plugin-inappbrowser/ORVInAppBrowserOptions.hpp"
#include "Plugins/orvanta-plugin-inappbrowser/ORVInAppBrowserScreen.hpp"

class ORVInAppBrowserVariant : public ORVPlugin {
  public:
    // Arguments: 0 URL, 1 target ("_self" when missing), 2 feature string. Answers OK (kept), or an error
    // when the URL is missing or not one; "_self" loads in the application's web view, "_system" (and the
    // store's web pages) goes to the desktop, anything else to the browser, which opens once the
    // commands of the current turn have run (the last open of a turn wins). A URL that carries its own
    // content (javascript:, data:, blob:) is refused for "_self" and "_system".
    void open(const ORVInvokedUrlCommand& command);
    // Closes the browser (it ends with the exit event); logs when there is none.
    void close(const ORVInvokedUrlCommand& command);
    // Presents the browser's screen (on the next turn of the main loop); logs and does nothing when the
    // browser is closed or already shown.
    void show(const ORVInvokedUrlCommand& command);
    // Takes the screen off the window, keeping its page, and gives the application its status bar style
    // back; logs and does nothing when the browser is closed or already hidden.
    void hide(const ORVInvokedUrlCommand& command);
    // Argument 0: the source (script, style sheet) or the URL of a file of it.
    void injectScriptCode(const ORVInvokedUrlCommand& command);
    void injectScriptFile(const ORVInvokedUrlCommand& command);
    void injectStyleCode(const ORVInvokedUrlCommand& command);
    void injectStyleFile(const ORVInvokedUrlCommand& command);
    // Loads the URL of argument 0, which the page's beforeload handler let through, in the browser.
    void loadAfterBeforeload(const ORVInvokedUrlCommand& command);

    // The callback ids of the page's browser commands: "InAppBrowser", an optional ".", and one to ten
    // digits (the page's bridge numbers its callbacks "InAppBrowser.<n>"). Only such an id is ever put
    // into a script or answered for the browsed page.
    static bool isBrowserCallbackId(std::string_view id);

    // The host of the store's web pages: links there go to the system even when asked for the browser.
    static constexpr const char* kAppStoreWebHost = "flathub.org";
    // Schemes of the store application's links.
    static bool isAppStoreScheme(const std::string& scheme);

    void openInOrvantaWebView(const orv::Url& url);
    // Hands the URL to the desktop's application for it. Only the URLs the application was opened with
    // reach its page's open-URL handler; a URL the page or a browsed page hands to the system is not one.
    void openInSystem(const orv::Url& url);
    virtual void openInInAppBrowser(const orv::Url& url, const ORVInAppBrowserOptions& options) = 0;

    const std::string& beforeload() const { return _beforeload; }
    bool waitsForBeforeload() const { return _waitForBeforeload; }

    // Whether the URL carries the content it shows (javascript:, data:, blob:) rather than naming it.
    static bool carriesItsOwnContent(const orv::Url& url);

  protected:
    // Opens the browser that open left waiting, if any. Every command that needs the browser calls it
    // first, so that it finds the browser the page opened before.
    void openPending();
    // A close: drops the browser that open left waiting, ending it with the exit event when no browser
    // is open. Answers whether there was one.
    bool dropPendingOpen();
    // Called by open before it acts.
    virtual void willOpen() {}
    // The browser's screen while the browser is open; null once it is closed.
    virtual std::shared_ptr<ORVInAppBrowserScreen> browserScreen() const = 0;
    // Lays out the screen's location bar, toolbar and close button, and chooses how it is presented,
    // from the options of open.
    void applyScreenOptions(ORVInAppBrowserScreen& browser, const ORVInAppBrowserOptions& options);
    // The log line of loadAfterBeforeload in a browser opened without beforeload.
    virtual const char* loadAfterBeforeloadWithoutBeforeloadText() const = 0;
    // show, with or without the animation.
    void showBrowser(bool animated);
    // The user agent of the browser's pages (the original one, or the "OverrideUserAgent" preference,
    // with the "AppendUserAgent" preference after it), and the application's own.
    struct BrowserUserAgents {
        std::string browser;
        std::string previous;
    };
    BrowserUserAgents browserUserAgents() const;
    // A top-level load of `url` with the HTTP `method` starts: offered to the page when beforeload waits
    // for it (answers true: the caller stops the load), otherwise reported as loadstart.
    bool announceTopLevelLoad(const std::string& url, const std::string& method);
    // The two halves of it: the offer to the page (answers true when made: the navigation must not go
    // on), and the loadstart event, after which the next top-level navigation is offered again.
    bool offerToBeforeload(const std::string& url, const std::string& method);
    void reportLoadStart(const std::string& url, const std::string& method);
    bool usesBeforeload(const std::string& method) const;
    // With beforeload=post every navigation is reported as a loaderror: the page cannot decide POSTs.
    void reportBeforeloadPost(const std::string& url);
    // The page's message (its JSON text): an object or an array becomes the message event.
    void receiveMessage(const std::string& text);
    // The browsed page's answer to the inject command `id`: sent only while that command waits for it,
    // and only once. Answers whether it was sent.
    bool answerInjection(const std::string& id, ORVPluginResult result);

    // The command's callback id when it can be answered through the browsed page.
    static std::optional<std::string> injectCallbackId(const ORVInvokedUrlCommand& command);
    // What is injected.
    enum class Injection { ScriptCode, ScriptFile, StyleCode, StyleFile };
    // Injects argument 0 of the command: in the engine's wrapper for its callback id (noted as waiting
    // for its answer), in the wrapper without a callback, or as it is when the injection has none.
    void inject(const ORVInvokedUrlCommand& command, Injection injection);
    // The engine's wrapper of an injection with the callback `id`, holding "%@" where the source goes.
    virtual std::string wrapperWithCallback(Injection injection, const std::string& id) const = 0;
    // Closes the browser as close() does.
    void closeBrowser();
    // Whether there is a browsed page to inject into.
    virtual bool canInject() const = 0;
    // Evaluates the bridge installer, then the source in its wrapper (`wrapper` holds "%@" where the source
    // goes as a quoted script string), or the source as it is without one.
    virtual void injectDeferredObject(const std::string& source,
                                      const std::optional<std::string>& wrapper) = 0;
    // `wrapper` with its "%@" replaced by `source` as a quoted script string; nothing in the source is read
    // as a marker.
    static std::string wrapSource(const std::string& wrapper, const std::string& source);

    // The wrappers of injections without a callback.
    static const char* const kScriptFileWithoutCallback;
    static const char* const kStyleCodeWithoutCallback;
    static const char* const kStyleFileWithoutCallback;

    std::string _beforeload;
    bool _waitForBeforeload = false;
    int _previousStatusBarStyle = -1;
    // The container the screen is shown in while it is presented, and how it is presented.
    std::shared_ptr<ORVInAppBrowserNavigationController> navigationController_;
    orv::PresentationOptions presentation_;
    // Sends an event (a dictionary with "type") on the callback of open, keeping it unless `last`.
    void sendEvent(ORVCommandStatus status, orv::Json event, bool last = false);
    // The answer for the inject command `id` carried by a browsed page's JSON text `data`: OK with the
    // array it holds, OK with an empty array when there is none, the JSON-error status for anything else.
    static ORVPluginResult injectAnswer(const std::optional<std::string>& data);

    // Callback id of the open command; every event goes to it. Absent after exit.
    std::optional<std::string> callbackId;
    // The browser open left waiting for the end of the turn.
    struct PendingOpen {
        orv::Url url;
        ORVInAppBrowserOptions options;
    };
    std::optional<PendingOpen> pendingOpen_;
    bool openPosted_ = false;
    // Inject commands sent to the browsed page and not yet answered: the page may answer each once.
    std::set<std::string> pendingInjections_;
};
