#pragma once

#include <string>

// Reports a fault in the application's own package: logs the operation with its source file and
// line, then throws orv::StartupError with `message`, which stops start-up.
[[noreturn]] void ORVFatal(const char* operation, const char* sourceFile, int line,
                           const std::string& message);
