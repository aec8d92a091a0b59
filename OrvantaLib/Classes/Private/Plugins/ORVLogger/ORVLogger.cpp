#include "OrvantaLib/Classes/Private/Plugins/ORVLogger/ORVLogger.hpp"

#include "OrvantaLib/Classes/Public/ORVInvokedUrlCommand.hpp"
#include "Platform/Core/Log.hpp"

ORV_REGISTER_PLUGIN(ORVLogger)

namespace {

// An argument as the page's console would print it: a string as it is, anything else as JSON text.
std::string textOf(const orv::Json* value) {
    if (value == nullptr || value->is_null()) {
        return "(null)";
    }
    return value->is_string() ? value->get<std::string>() : value->dump();
}

}  // namespace

ORVLogger::ORVLogger() {
    ORV_ACTION(logLevel);
}

void ORVLogger::logLevel(const ORVInvokedUrlCommand& command) {
    const std::string level = textOf(command.argumentAtIndex(0));
    const std::string message = orv::boundedForLog(textOf(command.argumentAtIndex(1)));
    if (level == "LOG") {
        orv::log("{}", message);
    } else {
        orv::log("{}: {}", orv::boundedForLog(level), message);
    }
}
