#pragma once
// What every in-app browser plugin answers: the page's browser actions, forwarded to it by the
// dispatcher (ORVInAppBrowser), and the pieces of the contract that do not depend on the engine that
// shows the pages: which callback ids a browsed page may answer, the events sent on the callback of
// open, and the page's answers decoded from their JSON text.
//
// Threads: main thread only. Ownership: a plugin, owned by the plugin registry.

#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "OrvantaLib/Classes/Public/ORVPlugin.hpp"
#include "Platform/Core/Json.hpp"

class ORVInAppBrowserVariant : public ORVPlugin {
  public:
    virtual void open(const ORVInvokedUrlCommand& command) = 0;
    virtual void close(const ORVInvokedUrlCommand& command) = 0;
    virtual void show(const ORVInvokedUrlCommand& command) = 0;
    virtual void hide(const ORVInvokedUrlCommand& command) = 0;
    virtual void injectScriptCode(const ORVInvokedUrlCommand& command) = 0;
    virtual void injectScriptFile(const ORVInvokedUrlCommand& command) = 0;
    virtual void injectStyleCode(const ORVInvokedUrlCommand& command) = 0;
    virtual void injectStyleFile(const ORVInvokedUrlCommand& command) = 0;
    virtual void loadAfterBeforeload(const ORVInvokedUrlCommand& command) = 0;

    // The callback ids of the page's browser commands: "InAppBrowser", an optional ".", and one to ten
    // digits (the page's bridge numbers its callbacks "InAppBrowser.<n>"). Only such an id is ever put
    // into a script or answered for the browsed page.
    static bool isBrowserCallbackId(std::string_view id);

    // The host of the store's web pages: links there go to the system even when asked for the browser.
    static constexpr const char* kAppStoreWebHost = "flathub.org";
    // Schemes of the store application's links.
    static bool isAppStoreScheme(const std::string& scheme);

  protected:
    // Sends an event (a dictionary with "type") on the callback of open, keeping it unless `last`.
    void sendEvent(ORVCommandStatus status, orv::Json event, bool last = false);
    // The answer for the inject command `id` carried by a browsed page's JSON text `data`: OK with the
    // array it holds, OK with an empty array when there is none, the JSON-error status for anything else.
    static ORVPluginResult injectAnswer(const std::optional<std::string>& data);

    // Callback id of the open command; every event goes to it. Absent after exit.
    std::optional<std::string> callbackId;
    // Inject commands sent to the browsed page and not yet answered: the page may answer each once.
    std::set<std::string> pendingInjections_;
};
