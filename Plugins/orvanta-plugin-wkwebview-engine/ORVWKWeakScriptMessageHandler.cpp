/*
 * Labels each raw channel message with its channel's name and hands it to the real handler.
 */
#include "Plugins/orvanta-plugin-wkwebview-engine/ORVWKWeakScriptMessageHandler.hpp"

ORVWKWeakScriptMessageHandler::ORVWKWeakScriptMessageHandler(
    std::weak_ptr<ORVWKScriptMessageHandler> scriptMessageHandler)
    : scriptMessageHandler_(std::move(scriptMessageHandler)) {}

void ORVWKWeakScriptMessageHandler::userContentControllerDidReceiveScriptMessage(
    const ORVWKScriptMessage& message) const {
    // The locked pointer keeps the handler alive until the call returns, even if its last other
    // owner lets go meanwhile.
    if (auto handler = scriptMessageHandler_.lock()) {
        handler->userContentControllerDidReceiveScriptMessage(message);
    }
}

orv::ScriptMessageHandler ORVWKWeakScriptMessageHandler::handlerForChannel(std::string name) const {
    // A shared_ptr must already own this forwarder, or shared_from_this() throws
    // std::bad_weak_ptr.
    auto self = shared_from_this();
    return [self, name = std::move(name)](const orv::ScriptMessage& message) {
        self->userContentControllerDidReceiveScriptMessage(
            ORVWKScriptMessage{name, message.body, message.refusal});
    };
}
