#pragma once
// What the `orvanta` subcommands share: where the running command and its installed data are, and
// reading a whole file.
//
// Threads: main thread only (the commands run before any loop). Ownership: plain values.

#include <filesystem>
#include <string>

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

// `text` with the characters that are markup in XML and HTML (& < > " ') written as references.
std::string escapedForMarkup(std::string_view text);

}  // namespace orv::app
