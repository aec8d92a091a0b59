#pragma once
// The contract between the host and a web view engine. Engines are plugins too.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "OrvantaLib/Classes/Public/ORVPlugin.hpp"
#include "Platform/Core/Json.hpp"
#include "Platform/Core/Url.hpp"

namespace orv {
class View;
}

// The completion of a script evaluation: the script's value (absent for undefined or values with no
// JSON form) or an error text.
using ORVScriptCompletion = std::function<void(std::optional<orv::Json> result, std::optional<std::string> error)>;

class ORVWebViewEngineProtocol : public ORVPlugin {
public:
    // Runs `script` in the page; `completion` (may be empty) is called on the main thread.
    virtual void evaluateJavaScript(const std::string& script, ORVScriptCompletion completion) = 0;
    // The view that shows the page.
    virtual std::shared_ptr<orv::View> engineWebView() = 0;
};
