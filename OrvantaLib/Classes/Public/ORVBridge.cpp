/*
 * Routes the page's messages to the command queue and carries scripts back through the page port.
 * Both transports meet in receive: channel values are run here one command at a time, while pull
 * batches pass as text to the queue, which is then told to run. A text returned by an evaluated
 * script enters again through receiveReturned, so delivering results can itself bring in further
 * commands. Queue, delegate and port are held weakly and locked at each use, and a step whose
 * target is gone is skipped.
 */
#include "OrvantaLib/Classes/Public/ORVBridge.hpp"

#include "OrvantaLib/Classes/Public/ORVByteResultURLs.hpp"
#include "OrvantaLib/Classes/Public/ORVCommandDelegateImpl.hpp"
#include "OrvantaLib/Classes/Public/ORVCommandQueue.hpp"
#include "OrvantaLib/Classes/Public/ORVInvokedUrlCommand.hpp"
#include "OrvantaLib/Classes/Public/ORVPagePort.hpp"
#include "OrvantaLib/Classes/Public/ORVPluginResult.hpp"
#include "Platform/Core/Log.hpp"

using orv::Json;

ORVBridge::ORVBridge(std::weak_ptr<ORVCommandQueue> commandQueue,
                     std::weak_ptr<ORVCommandDelegateImpl> commandDelegate)
    : queue_(std::move(commandQueue)), delegate_(std::move(commandDelegate)) {}

void ORVBridge::setPagePort(std::weak_ptr<ORVPagePort> port) {
    port_ = std::move(port);
}

std::shared_ptr<ORVPagePort> ORVBridge::pagePort() const {
    return port_.lock();
}

void ORVBridge::receive(ORVPageMessage message) {
    switch (message.kind) {
        case ORVPageMessage::Kind::Value:
            receiveValue(*message.body);
            break;
        case ORVPageMessage::Kind::Refused:
            refuse(*message.body, message.text);
            break;
        case ORVPageMessage::Kind::BatchText:
            receiveBatchText(std::move(message.text));
            break;
    }
}

void ORVBridge::receiveValue(const Json& body) {
    // An object with a second key, or an announcement with a value other than "loaded", is no
    // control message and falls through to runCommand.
    if (body.is_object() && body.size() == 1) {
        if (auto announced = body.find("orvantaBridge"); announced != body.end() && *announced == "loaded") {
            // The page's bridge announces itself: the events of the shell may reach it from now on.
            setPageHasBridge(true);
            return;
        }
        if (auto texts = body.find("orvantaBatch"); texts != body.end() && texts->is_array()) {
            auto queue = queue_.lock();
            // Without a queue no command can run, but the loop is still taken: each text is
            // logged, and a refused one can still be answered through the delegate.
            if (!queue) {
                runBatchOfTexts(*texts);
                return;
            }
            // One pass: the answers of the whole batch reach the page in one evaluation.
            queue->executeInOnePass([&] { runBatchOfTexts(*texts); });
            return;
        }
    }
    runCommand(body);
}

// A bad element costs only itself. For a valid command text, then 7, then "[1", the first runs, 7
// is logged and skipped, and "[1" fails to parse and is refused with a null outline, so it is
// logged but nobody is answered.
void ORVBridge::runBatchOfTexts(const Json& texts) {
    for (const Json& text : texts) {
        if (!text.is_string()) {
            orv::log("FAILED pluginJSON = {}", orv::jsonForLog(text));
            continue;
        }
        const std::string& json = text.get_ref<const std::string&>();
        auto parsed = orv::parseJsonText(json);
        if (parsed) {
            runCommand(*parsed);
        } else {
            // The outline of text refused for its depth still names the callback to answer.
            refuse(orv::jsonTextNestedDeeperThan(json) ? orv::jsonOutline(json).value_or(Json(nullptr))
                                                       : Json(nullptr),
                   parsed.error().message);
        }
    }
}

void ORVBridge::runCommand(const Json& body) {
    // Stays false on three paths that end in the same log line: the body is not a command, the
    // queue is gone, or execute reports failure.
    bool executed = false;
    if (auto command = ORVInvokedUrlCommand::commandFromJson(body)) {
        if (auto queue = queue_.lock()) {
            // Only a page with its bridge sends commands.
            setPageHasBridge(true);
            executed = queue->execute(*command);
        }
    }
    if (!executed) {
        orv::log("FAILED pluginJSON = {}", orv::jsonForLog(body));
    }
}

// An outline that starts with a string, such as ["cb7", ...], is answered under that id, which
// sendPluginResult still validates. A null outline, an empty array or a first element that is not
// a string ends with the log line.
void ORVBridge::refuse(const Json& outline, const std::string& reason) {
    orv::log("FAILED pluginJSON = {} ({})", orv::jsonForLog(outline), reason);
    // The command is not run, but its sender hears why.
    if (outline.is_array() && !outline.empty() && outline[0].is_string()) {
        if (auto delegate = delegate_.lock()) {
            delegate->sendPluginResult(
                ORVPluginResult::resultWithStatusMessageAsString(ORVCommandStatus_ERROR, reason),
                outline[0].get<std::string>());
        }
    }
}

void ORVBridge::receiveBatchText(std::string batchJSON) {
    if (auto queue = queue_.lock()) {
        // The batch has to be queued before executePending is called, or that call would not find
        // it.
        queue->enqueueCommandBatch(std::move(batchJSON));
        queue->executePending();
    }
}

void ORVBridge::pageReplaced() {
    // Once the flag falls, evalJs drops its scripts until an announcement, a command or an
    // accepted fetch raises it again.
    setPageHasBridge(false);
    if (auto queue = queue_.lock()) {
        queue->resetRequestId();
    }
}

void ORVBridge::offerByteResultURLs(std::shared_ptr<ORVByteResultURLs> urls) {
    if (auto delegate = delegate_.lock()) {
        delegate->setByteResultURLs(std::move(urls));
    }
}

// An array literal reads its elements in order: the location first, before the page's bridge runs.
const char* const ORVBridge::kFetchScript =
    "[window.location.href, orvanta.require('orvanta/exec').nativeFetchMessages()]";

void ORVBridge::fetchCommandsFromPage(DocumentFilter acceptsDocument) {
    if (auto port = pagePort(); port && acceptsDocument) {
        // The callback holds a strong reference, so the bridge lives until the page has answered.
        // This needs a bridge owned by a shared_ptr, since shared_from_this throws otherwise.
        auto self = shared_from_this();
        port->evaluateScript(
            kFetchScript, [self, acceptsDocument = std::move(acceptsDocument)](orv::ScriptResult evaluated) {
                // Two cases end here: the evaluation failed, or it succeeded without giving a
                // value.
                if (!evaluated || !*evaluated) {
                    return;
                }
                // Not const, because receiveReturned moves the batch text out of the second
                // element instead of copying it.
                Json* result = &**evaluated;
                if (!result->is_array() || result->size() != 2 || !(*result)[0].is_string()) {
                    return;
                }
                auto document = orv::Url::parse((*result)[0].get<std::string>());
                if (!document || !acceptsDocument(*document)) {
                    return;
                }
                // The signal came from the page's bridge: the page takes the shell's scripts from now on.
                self->setPageHasBridge(true);
                self->receiveReturned((*result)[1]);
            });
    }
    // Runs even when there is no port or no filter, and does not depend on the fetch above: a
    // batch that arrives from the page gets its own executePending in receiveBatchText.
    if (auto queue = queue_.lock()) {
        queue->executePending();
    }
}

void ORVBridge::evaluateResults(const std::string& script) {
    auto port = pagePort();
    if (!port) {
        return;
    }
    auto self = shared_from_this();
    port->evaluateScript(script, [self](orv::ScriptResult evaluated) {
        if (evaluated && *evaluated) {
            self->receiveReturned(**evaluated);
        }
    });
}

// Anything but a string is ignored, so a script that returns a number or null brings in no batch.
// The string is moved out, and the caller must not read it afterwards.
void ORVBridge::receiveReturned(Json& value) {
    if (value.is_string()) {
        receive(ORVPageMessage::batchText(std::move(value.get_ref<std::string&>())));
    }
}
