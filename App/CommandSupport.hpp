#pragma once
// What the `orvanta` subcommands share: where the running command and its installed data are, and
// reading a whole file.
//
// Threads: main thread only (the commands run before any loop). Ownership: plain values.

#include <filesystem>
#include <string>
#include <string_view>

#include "Platform/Core/Result.hpp"

namespace orv::app {

// The other commands, for `orvanta --help` after the text of `orvanta run`.
extern const char* const kMoreCommandsUsage;

// The running `orvanta` executable, absolute, links followed.
std::filesystem::path executablePath();

// The folder of the command's data (page scripts, typings, the new-application template): "share/orvanta"
// beside the executable's "bin" folder, in the build tree as under an install prefix. ENOENT when that
// folder lacks the template.
Result<std::filesystem::path> shareDirectory();

// The bytes of `file`.
Result<std::string> readWholeFile(const std::filesystem::path& file);

// `text` as character data of XML and HTML (for text between tags, not attribute values).
std::string escapedForMarkup(std::string_view text);

// Writes "orvanta <command>: <message>" and the command's usage to stderr; answers the exit status of a
// usage error, 2.
int usageError(std::string_view command, const char* usage, const std::string& message);
// Writes "orvanta <command>: <message>" to stderr; answers the exit status of a failure, 1.
int commandFailure(std::string_view command, const std::string& message);

}  // namespace orv::app
