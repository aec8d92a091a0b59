/*
 * Gives the bridge tests one plugin whose actions answer, record, run a hook or throw, registered
 * under its class name so that test configurations can map services to it.
 */
#include "tests/unit/bridge/BridgeTestPlugins.hpp"

#include <stdexcept>

namespace orv::test {

EchoPlugin::EchoPlugin() {
    ORV_ACTION(echo);
    ORV_ACTION(record);
    ORV_ACTION(run);
    ORV_ACTION(fail);
}

void EchoPlugin::echo(const ORVInvokedUrlCommand& command) {
    sendPluginResult(ORVPluginResult(ORVCommandStatus_OK, command.argumentAtIndex(0, Json(nullptr))),
                     command.callbackId());
}

void EchoPlugin::record(const ORVInvokedUrlCommand& command) {
    // dump() stores JSON text, so a string argument keeps its quotes.
    ran.push_back(command.argumentAtIndex(0, Json("")).dump());
}

void EchoPlugin::run(const ORVInvokedUrlCommand&) {
    if (inside)
        inside();
}

void EchoPlugin::fail(const ORVInvokedUrlCommand&) {
    throw std::runtime_error("boom");
}

}  // namespace orv::test

using orv::test::EchoPlugin;
ORV_REGISTER_PLUGIN(EchoPlugin)
