/*
 * Routes the page's in-app browser commands to one of two engine-specific plugins. open reads the
 * engine from its options, stores it in usewkwebview and passes the command on; the other commands
 * go through forward, which reads that flag again. Both paths resolve the plugin with variant,
 * which looks it up by class name on each call, so no pointer to it is held here.
 */
#include "Plugins/orvanta-plugin-inappbrowser/ORVInAppBrowser.hpp"

#include <fmt/format.h>
#include "OrvantaLib/Classes/Public/ORVPluginRegistry.hpp"
#include "OrvantaLib/Classes/Public/ORVViewController.hpp"
#include "OrvantaLib/Classes/Public/ORVWebViewEngineProtocol.hpp"

#include "Platform/Core/Log.hpp"
#include "Plugins/orvanta-plugin-inappbrowser/ORVInAppBrowserOptions.hpp"

ORV_REGISTER_PLUGIN(ORVInAppBrowser)

ORVInAppBrowser::ORVInAppBrowser() {
    ORV_ACTION(open);
    ORV_ACTION(close);
    ORV_ACTION(show);
    ORV_ACTION(hide);
    ORV_ACTION(injectScriptCode);
    ORV_ACTION(injectScriptFile);
    ORV_ACTION(injectStyleCode);
    ORV_ACTION(injectStyleFile);
    ORV_ACTION(loadAfterBeforeload);
}

// Calls variant only for its side effect of creating and registering the plugins. The hasClass
// test spares a build without kUIVariant the log line that variant writes for a missing class.
void ORVInAppBrowser::pluginInitialize() {
    usewkwebview = false;
    // Both browser plugins exist from the start, so that each finds the other's state as it left it.
    variant(true);
    if (context().pluginFactory().hasClass(kUIVariant)) {
        variant(false);
    }
}

std::shared_ptr<ORVInAppBrowserVariant> ORVInAppBrowser::variant(bool wk) {
    const std::string className = wk ? kWKVariant : kUIVariant;
    auto host = this->host();
    std::shared_ptr<ORVPlugin> plugin;
    if (host && host->pluginRegistry()) {
        const auto& registry = host->pluginRegistry();
        plugin = registry->pluginObject(className);
        // Created only when the registry has none under this name, so later calls get the same
        // object with its state. Context and engine are set before registration, so the registry
        // receives a plugin that already has both.
        if (!plugin) {
            plugin = context().pluginFactory().create(className);
            if (plugin) {
                plugin->setContext(sharedContext());
                plugin->initWithWebViewEngine(registry->webViewEngine());
                registry->registerPluginWithClassName(plugin, className);
            }
        }
    } else if (auto delegate = commandDelegate()) {
        plugin = delegate->getCommandInstance(className);
    }
    // A plugin of another type under this name gives null here too, and is logged like a missing
    // one.
    auto browser = std::dynamic_pointer_cast<ORVInAppBrowserVariant>(plugin);
    if (!browser) {
        orv::log("The in-app browser {} is not part of this application", className);
    }
    return browser;
}

void ORVInAppBrowser::forward(const ORVInvokedUrlCommand& command,
                              void (ORVInAppBrowserVariant::*action)(const ORVInvokedUrlCommand&)) {
    // After an open that chose kWKVariant, a close resolves kWKVariant here; before any open the
    // flag is false and kUIVariant is used.
    if (auto browser = variant(usewkwebview)) {
        ((*browser).*action)(command);
    }
}

void ORVInAppBrowser::open(const ORVInvokedUrlCommand& command) {
    const auto options = ORVInAppBrowserOptions::parseOptions(command.stringArgument(2).value_or(""));
    // Stored before the lookup, so the choice stands even when no browser is found and the open is
    // answered with an error.
    usewkwebview = options.usewkwebview;
    auto browser = variant(usewkwebview);
    if (!browser) {
        // The page would wait for the browser's events for ever: it hears that there is none.
        const std::string message =
            fmt::format("this application has no in-app browser {}", usewkwebview ? kWKVariant : kUIVariant);
        auto result = ORVPluginResult::resultWithStatusMessageAsString(ORVCommandStatus_ERROR, message);
        sendPluginResult(result, command.callbackId());
        return;
    }
    browser->open(command);
}

// This command and those below differ only in the member pointer they hand to forward; the command
// itself passes through unread.
void ORVInAppBrowser::close(const ORVInvokedUrlCommand& command) {
    forward(command, &ORVInAppBrowserVariant::close);
}

void ORVInAppBrowser::show(const ORVInvokedUrlCommand& command) {
    forward(command, &ORVInAppBrowserVariant::show);
}

void ORVInAppBrowser::hide(const ORVInvokedUrlCommand& command) {
    forward(command, &ORVInAppBrowserVariant::hide);
}

void ORVInAppBrowser::injectScriptCode(const ORVInvokedUrlCommand& command) {
    forward(command, &ORVInAppBrowserVariant::injectScriptCode);
}

void ORVInAppBrowser::injectScriptFile(const ORVInvokedUrlCommand& command) {
    forward(command, &ORVInAppBrowserVariant::injectScriptFile);
}

void ORVInAppBrowser::injectStyleCode(const ORVInvokedUrlCommand& command) {
    forward(command, &ORVInAppBrowserVariant::injectStyleCode);
}

void ORVInAppBrowser::injectStyleFile(const ORVInvokedUrlCommand& command) {
    forward(command, &ORVInAppBrowserVariant::injectStyleFile);
}

void ORVInAppBrowser::loadAfterBeforeload(const ORVInvokedUrlCommand& command) {
    forward(command, &ORVInAppBrowserVariant::loadAfterBeforeload);
}
