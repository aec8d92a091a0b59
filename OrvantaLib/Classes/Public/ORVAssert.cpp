/*
 * Logs first and throws last, so the place and the message are on record even if a caller catches
 * the exception.
 */
#include "OrvantaLib/Classes/Public/ORVAssert.hpp"

#include "Platform/Core/Errors.hpp"
#include "Platform/Core/Log.hpp"

void ORVFatal(const char* operation, const char* sourceFile, int line, const std::string& message) {
    orv::log("*** Assertion failure in {}, {}:{}", operation, sourceFile, line);
    orv::log("{}", message);
    throw orv::StartupError(message);
}
