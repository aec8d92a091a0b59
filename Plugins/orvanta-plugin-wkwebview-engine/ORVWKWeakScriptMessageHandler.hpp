#pragma once
// A script message channel holds its handler strongly; this forwarder holds the real handler weakly, so
// that registering an engine (or a browser) as the handler of its own web view's channels does not keep
// it alive. Messages that arrive after the real handler is gone are dropped.

#include <memory>
#include <optional>
#include <string>

#include "Platform/Core/Json.hpp"
#include "Platform/Ui/WebView.hpp"

// One message the page posted: the channel's name and the posted value. A refused value (see
// orv::ScriptMessage) has its reason in `refusal` and only its outline in `body`.
struct ORVWKScriptMessage {
    std::string name;
    orv::Json body;
    std::optional<std::string> refusal = std::nullopt;
};

// What receives script messages through the forwarder.
class ORVWKScriptMessageHandler {
  public:
    virtual ~ORVWKScriptMessageHandler() = default;
    virtual void userContentControllerDidReceiveScriptMessage(const ORVWKScriptMessage& message) = 0;
};

class ORVWKWeakScriptMessageHandler : public std::enable_shared_from_this<ORVWKWeakScriptMessageHandler> {
  public:
    explicit ORVWKWeakScriptMessageHandler(std::weak_ptr<ORVWKScriptMessageHandler> scriptMessageHandler);

    // Passes the message on while the real handler lives.
    void userContentControllerDidReceiveScriptMessage(const ORVWKScriptMessage& message) const;
    // The channel handler for `name` to put in a web view configuration; it keeps this forwarder.
    orv::ScriptMessageHandler handlerForChannel(std::string name) const;

    const std::weak_ptr<ORVWKScriptMessageHandler>& scriptMessageHandler() const {
        return scriptMessageHandler_;
    }

  private:
    std::weak_ptr<ORVWKScriptMessageHandler> scriptMessageHandler_;
};
