/*
 * Helpers the subcommands share: finding the installed data, loading files, escaping text and
 * reporting errors. The data folder is worked out from the real path of the running binary, so no
 * install prefix is fixed here. Lookups and reads hand failures back as Error values, while the
 * two reporting functions print to stderr and return the exit status for the caller to pass on.
 */
#include "App/CommandSupport.hpp"

#include <cstdio>
#include <fstream>
#include <sstream>

#include "Platform/Core/XmlParser.hpp"

namespace fs = std::filesystem;

namespace orv::app {

const char* const kMoreCommandsUsage =
    "\n"
    "other commands (each takes --help):\n"
    "  orvanta create DIR [--id IDENTIFIER] [--name NAME]\n"
    "                        write a new application bundle into DIR (new or empty): Info.plist,\n"
    "                        config.xml with every built-in plugin, www/ with orvanta.js, the\n"
    "                        page modules and a starter page, TypeScript declarations in types/\n"
    "                        e.g. orvanta create MyApp --id org.example.myapp --name \"My App\"\n"
    "  orvanta package APP_DIR --deb [--out DIR]\n"
    "                        build a Debian package of the bundle: the bundle, a launcher that\n"
    "                        runs it with orvanta, a desktop entry and its icon\n"
    "                        e.g. orvanta package MyApp --deb --out dist\n";

fs::path executablePath() {
    std::error_code ec;
    fs::path self = fs::canonical("/proc/self/exe", ec);
    return ec ? fs::path() : self;
}

Result<fs::path> shareDirectory() {
    const fs::path self = executablePath();
    if (self.empty())
        return Error{ENOENT, "the orvanta executable cannot be found through /proc/self/exe"};
    // The first parent_path drops the file name, the second its folder: /usr/bin/orvanta gives
    // /usr, hence /usr/share/orvanta.
    const fs::path share = self.parent_path().parent_path() / "share" / "orvanta";
    std::error_code ec;
    // A path that cannot be examined counts as missing too, since ec only keeps the test from
    // throwing.
    if (!fs::is_regular_file(share / "template" / "config.xml", ec))
        return Error{ENOENT, "the data of orvanta is missing: no " +
                                 (share / "template/config.xml").string() +
                                 " (build the orvanta target, or install it with cmake --install)"};
    return share;
}

Result<std::string> readWholeFile(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return Error::lastErrno("open " + file.string());
    std::ostringstream contents;
    // An empty file sets failbit on `contents`, not badbit on `in`, so it comes back as an empty
    // string rather than an error.
    contents << in.rdbuf();
    if (in.bad())
        return Error::lastErrno("read " + file.string());
    return contents.str();
}

std::string escapedForMarkup(std::string_view text) {
    std::string out;
    appendEscapedXmlText(out, text);
    return out;
}

int usageError(std::string_view command, const char* usage, const std::string& message) {
    // The precision passes the length because a string_view need not end in a null byte.
    std::fprintf(stderr, "orvanta %.*s: %s\n\n%s", static_cast<int>(command.size()), command.data(),
                 message.c_str(), usage);
    return 2;
}

int commandFailure(std::string_view command, const std::string& message) {
    std::fprintf(stderr, "orvanta %.*s: %s\n", static_cast<int>(command.size()), command.data(),
                 message.c_str());
    return 1;
}

}  // namespace orv::app
