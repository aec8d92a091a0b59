#pragma once
// `orvanta create DIR [--id ID] [--name NAME]`: writes a new application bundle into DIR (Info.plist,
// config.xml with the WebKit engine and every built-in plugin, www/ with orvanta.js, the page modules,
// their typings and a starter page, and an icon), from the template installed with the command.
//
// Threads: main thread, before any loop runs. Ownership: nothing kept.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orv::app {

extern const char* const kCreateUsage;

// Runs the command on the arguments after "create"; the exit status (0, 1 for a failure, 2 for a usage
// error).
int runCreateCommand(const std::vector<std::string>& args);

// Whether `identifier` is a reverse-DNS bundle identifier: two or more dot-separated labels of ASCII
// letters, digits, '-' and '_', each starting with a letter ("org.example.my-app").
bool isBundleIdentifier(std::string_view identifier);

// The identifier a name gets without --id: "org.example." and the name's ASCII letters and digits in
// lower case ("My App 2" -> "org.example.myapp2"); "app" when none is left, "app" before a leading digit.
std::string identifierForName(std::string_view name);

}  // namespace orv::app
