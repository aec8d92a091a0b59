/*
 * Sends the text given to the echo action back to its callback, and registers the class in a
 * plugin module.
 */
#include "ORVEcho.hpp"

#include "OrvantaLib/Classes/Public/ORVPluginModules.hpp"

// The Orvanta version this library is built against, checked when the shell loads it.
ORV_PLUGIN_MODULE()
ORV_REGISTER_PLUGIN(ORVEcho)

void ORVEcho::echo(const ORVInvokedUrlCommand& command) {
    // Null when the call has no argument. That case and a value such as 42 both end in the error.
    const orv::Json* text = command.argumentAtIndex(0);
    if (text == nullptr || !text->is_string()) {
        sendPluginResult(ORVPluginResult::resultWithStatusMessageAsString(ORVCommandStatus_ERROR,
                                                                          "echo needs a text to answer"),
                         command.callbackId());
        return;
    }
    sendPluginResult(
        ORVPluginResult::resultWithStatusMessageAsString(ORVCommandStatus_OK, text->get<std::string>()),
        command.callbackId());
}
