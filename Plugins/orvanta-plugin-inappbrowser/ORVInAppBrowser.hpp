#pragma once
// The page's in-app browser service: it owns no browser; each open picks the browser plugin of the
// engine it asks for (usewkwebview) and every later command goes to that same plugin, which answers
// the page itself.
//
// Threads: main thread only. Ownership: the plugin registry owns it and the browser plugins, which this
// plugin has the registry create when it starts.

#include <memory>

#include "Plugins/orvanta-plugin-inappbrowser/ORVInAppBrowserVariant.hpp"

class ORVInAppBrowser : public ORVPlugin {
    ORV_PLUGIN_CLASS(ORVInAppBrowser)

  public:
    // The browser plugin classes, by engine.
    static constexpr const char* kWKVariant = "ORVWKInAppBrowser";
    static constexpr const char* kUIVariant = "ORVUIInAppBrowser";

    ORVInAppBrowser();

    void pluginInitialize() override;

    void open(const ORVInvokedUrlCommand& command);
    void close(const ORVInvokedUrlCommand& command);
    void show(const ORVInvokedUrlCommand& command);
    void hide(const ORVInvokedUrlCommand& command);
    void injectScriptCode(const ORVInvokedUrlCommand& command);
    void injectScriptFile(const ORVInvokedUrlCommand& command);
    void injectStyleCode(const ORVInvokedUrlCommand& command);
    void injectStyleFile(const ORVInvokedUrlCommand& command);
    void loadAfterBeforeload(const ORVInvokedUrlCommand& command);

    // The engine the latest open chose; false (the other engine) before any open.
    bool usewkwebview = false;

  private:
    // The browser plugin of the chosen engine, made and initialised by the registry on first use; null
    // (after a log line) when this build has none.
    std::shared_ptr<ORVInAppBrowserVariant> variant(bool wk);
    void forward(const ORVInvokedUrlCommand& command,
                 void (ORVInAppBrowserVariant::*action)(const ORVInvokedUrlCommand&));
};
