/*
 * Writes a starter application from the installed template. runCreateCommand settles the folder,
 * name and identifier, checks them all, and only then touches the disk; writeBundle fills the
 * placeholders and copies the scripts and images. Files go through one RootDirectory opened on the
 * target, with paths relative to it. The target must be empty at the start, because a failed write
 * is undone by deleting everything in it. Bad arguments end with status 2, and failures in the
 * file system or the installed data with 1.
 */
#include "App/CreateCommand.hpp"

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "App/CommandSupport.hpp"
#include "Platform/Core/CarefulWrite.hpp"
#include "Platform/Core/Json.hpp"
#include "Platform/Core/PropertyList.hpp"
#include "Platform/Core/RootDirectory.hpp"
#include "Platform/Core/Text.hpp"

namespace fs = std::filesystem;

namespace orv::app {

const char* const kCreateUsage =
    "usage: orvanta create DIR [--id IDENTIFIER] [--name NAME]\n"
    "\n"
    "Writes a new application bundle into DIR, which must be new or empty: Info.plist, config.xml\n"
    "(the WebKit engine and every built-in plugin), www/ with orvanta.js, the page modules\n"
    "(www/plugins/) and a starter page, the TypeScript declarations of them (types/), icon.png and\n"
    "a launch image (Default.png).\n"
    "\n"
    "options:\n"
    "  --id IDENTIFIER  the bundle identifier, in reverse-DNS form such as org.example.myapp\n"
    "                   (default: org.example.<the name in lower-case letters and digits>)\n"
    "  --name NAME      the name shown to the user (default: the name of DIR)\n";

namespace {

// Used both for the Info.plist entry and for the file copied from the template, so the two agree.
constexpr std::string_view kIconFile = "icon.png";

int createUsageError(const std::string& message) {
    return orv::app::usageError("create", kCreateUsage, message);
}

int createFailure(const std::string& message) {
    return commandFailure("create", message);
}

bool isAsciiLetter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool isAsciiDigit(char c) {
    return c >= '0' && c <= '9';
}

// The search resumes after the inserted value, so a value that itself contains the placeholder is
// not expanded again and cannot loop. The placeholder must not be empty, since an empty one
// matches at every position.
std::string replaced(std::string text, std::string_view placeholder, std::string_view value) {
    for (std::size_t at = text.find(placeholder); at != std::string::npos;
         at = text.find(placeholder, at + value.size())) {
        text.replace(at, placeholder.size(), value);
    }
    return text;
}

// Filled by runCreateCommand, which checks both fields before use: the identifier passes
// isBundleIdentifier, and the name is not blank and holds no control characters. The name is kept
// raw, so code that puts it into markup has to escape it.
struct NewApp {
    std::string identifier;
    std::string name;
};

Json infoDictionary(const NewApp& app) {
    Json info = Json::object();
    info["CFBundleIdentifier"] = app.identifier;
    info["CFBundleDisplayName"] = app.name;
    info["CFBundleName"] = app.name;
    info["CFBundleVersion"] = "1.0.0";
    info["CFBundleShortVersionString"] = "1.0.0";
    info["CFBundleIconFile"] = std::string(kIconFile);
    // Links "<last part of the identifier>://..." from other applications reach the page's handleOpenURL.
    std::string scheme = asciiLowercase(app.identifier.substr(app.identifier.rfind('.') + 1));
    // A URL scheme may hold '-' but not '_': org.example.My_App gives "my_app" above and "my-app"
    // here.
    std::replace(scheme.begin(), scheme.end(), '_', '-');
    info["CFBundleURLTypes"] = Json::array({Json{{"CFBundleURLName", app.identifier},
                                                 {"CFBundleURLSchemes", Json::array({scheme})}}});
    info["UISupportedInterfaceOrientations"] =
        Json::array({"UIInterfaceOrientationPortrait", "UIInterfaceOrientationLandscapeLeft",
                     "UIInterfaceOrientationLandscapeRight"});
    return info;
}

// Copies the files of the folder `from` (not its subfolders) into `to` beneath `root`.
Result<void> copyFilesOf(const fs::path& from, const RootDirectory& root, const std::string& to) {
    if (auto made = root.makeDirectories(to); !made)
        return made;
    std::error_code ec;
    // When the folder cannot be opened the iterator equals the end, so the loop is skipped and the
    // check after it reports ec.
    for (const auto& entry : fs::directory_iterator(from, ec)) {
        if (!entry.is_regular_file())
            continue;
        auto contents = readWholeFile(entry.path());
        if (!contents)
            return contents.error();
        if (auto written = writeFileCarefully(root, to + "/" + entry.path().filename().string(), *contents,
                                              Replace::Never);
            !written)
            return written;
    }
    if (ec)
        return Error{ec.value(), "list " + from.string() + ": " + ec.message()};
    return {};
}

// Returns at the first failure and leaves what was already written; runCreateCommand does the
// clearing.
Result<void> writeBundle(const fs::path& share, const RootDirectory& root, const NewApp& app) {
    const fs::path templ = share / "template";
    auto config = readWholeFile(templ / "config.xml");
    if (!config)
        return config.error();
    // The identifier goes in unescaped because its permitted characters include none that markup
    // treats specially. It is filled before the name, so a name that contains "{{ID}}" keeps that
    // text literally.
    std::string text = replaced(std::move(*config), "{{ID}}", app.identifier);
    text = replaced(std::move(text), "{{NAME}}", escapedForMarkup(app.name));
    if (auto written = writeFileCarefully(root, "config.xml", text, Replace::Never); !written)
        return written;
    auto info = writePropertyList(infoDictionary(app));
    if (!info)
        return info.error();
    if (auto written = writeFileCarefully(root, "Info.plist", *info, Replace::Never); !written)
        return written;
    // The icon, and the launch image the splash screen shows while the page loads.
    for (std::string_view image : {kIconFile, std::string_view("Default.png")}) {
        auto contents = readWholeFile(templ / image);
        if (!contents)
            return contents.error();
        if (auto written = writeFileCarefully(root, image, *contents, Replace::Never); !written)
            return written;
    }

    if (auto made = root.makeDirectory("www"); !made)
        return made;
    for (const char* page : {"index.html", "app.js", "app.css"}) {
        auto contents = readWholeFile(templ / "www" / page);
        if (!contents)
            return contents.error();
        const std::string filled = replaced(std::move(*contents), "{{NAME}}", escapedForMarkup(app.name));
        if (auto written = writeFileCarefully(root, std::string("www/") + page, filled, Replace::Never);
            !written)
            return written;
    }
    auto bridge = readWholeFile(share / "js" / "orvanta.js");
    if (!bridge)
        return bridge.error();
    if (auto written = writeFileCarefully(root, "www/orvanta.js", *bridge, Replace::Never); !written)
        return written;
    if (auto copied = copyFilesOf(share / "js" / "plugins", root, "www/plugins"); !copied)
        return copied;
    return copyFilesOf(share / "js" / "types", root, "types");
}

}  // namespace

bool isBundleIdentifier(std::string_view identifier) {
    if (identifier.empty() || identifier.size() > 155)
        return false;
    const auto labels = splitAt(identifier, '.');
    if (labels.size() < 2)
        return false;
    for (std::string_view label : labels) {
        // The empty test comes first because front() on an empty view is undefined.
        if (label.empty() || !isAsciiLetter(label.front()))
            return false;
        for (char c : label) {
            if (!isAsciiLetter(c) && !isAsciiDigit(c) && c != '-' && c != '_')
                return false;
        }
    }
    return true;
}

// Works byte by byte, so each byte of a non-ASCII character is dropped: "Été 2" leaves "t2" and
// gives "org.example.t2".
std::string identifierForName(std::string_view name) {
    std::string label;
    for (char c : name) {
        if (isAsciiLetter(c) || isAsciiDigit(c))
            label.push_back(asciiLower(c));
    }
    if (label.empty() || isAsciiDigit(label.front()))
        label = "app" + label;
    return "org.example." + label;
}

int runCreateCommand(const std::vector<std::string>& args) {
    std::optional<std::string> folder;
    std::optional<std::string> identifier;
    std::optional<std::string> name;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--help" || a == "-h") {
            std::fputs(kCreateUsage, stdout);
            return 0;
        } else if (a == "--id" || a == "--name") {
            // The next argument is taken as the value whatever it looks like, even if it begins
            // with "--". When an option is repeated, the last value wins.
            if (i + 1 >= args.size())
                return createUsageError(a + " needs a value");
            (a == "--id" ? identifier : name) = args[++i];
        } else if (a.starts_with("--")) {
            return createUsageError("unknown option " + a);
        } else if (!folder) {
            folder = a;
        } else {
            return createUsageError("unexpected argument " + a);
        }
    }
    if (!folder || folder->empty())
        return createUsageError("no folder given for the new application");
    // Only the text of the path is tidied, links are not resolved. A trailing slash survives,
    // which matters for the default name below.
    const fs::path dir = fs::absolute(*folder).lexically_normal();

    NewApp app;
    // A path that ends in a slash has no file name, so its parent supplies the name: "MyApp/"
    // gives "MyApp", and "." in /home/u becomes "/home/u/" and gives "u". The root folder yields
    // an empty name and is refused by the next check.
    app.name = name.value_or((dir.has_filename() ? dir : dir.parent_path()).filename().string());
    if (app.name.empty() || trimmed(app.name).empty())
        return createUsageError("--name needs a name that is not empty");
    // Read as unsigned char so that UTF-8 bytes from 0x80 up are not negative, which would make
    // them count as below 0x20.
    for (unsigned char c : app.name) {
        if (c < 0x20 || c == 0x7f)
            return createUsageError("--name may not hold control characters");
    }
    // A derived identifier can still fail the check: "org.example." takes 12 of the 155 characters
    // allowed, so a name with more than 143 ASCII letters and digits needs an explicit --id.
    app.identifier = identifier.value_or(identifierForName(app.name));
    if (!isBundleIdentifier(app.identifier)) {
        return createUsageError("--id needs a reverse-DNS identifier such as org.example.myapp, not '" +
                                app.identifier + "'");
    }

    std::error_code ec;
    // symlink_status does not follow links, so a dangling link counts as existing; is_directory
    // does follow it and then refuses it.
    if (fs::exists(fs::symlink_status(dir, ec))) {
        if (!fs::is_directory(dir, ec))
            return createFailure(dir.string() + " exists and is not a folder");
        // On an error is_empty answers false, so a folder that cannot be read is refused like a
        // full one.
        if (!fs::is_empty(dir, ec) || ec) {
            return createFailure(
                dir.string() +
                " is not empty: the new application goes into a new or empty folder, nothing was written");
        }
    }
    // Looked up before DIR is created, so a missing installation leaves no new folder behind.
    auto share = shareDirectory();
    if (!share)
        return createFailure(share.error().message);
    auto root = RootDirectory::create(dir);
    if (!root)
        return createFailure("cannot create " + dir.string() + ": " + root.error().message);
    if (auto written = writeBundle(*share, *root, app); !written) {
        // Leave the folder as it was found: empty.
        if (auto entries = root->list("")) {
            // Every entry may go because the folder was empty on arrival. DIR itself stays, even
            // if this run created it. Failed removals are ignored so that the write error is the
            // one reported.
            for (const auto& entry : *entries)
                (void)root->removeAll(entry.name);
        }
        return createFailure("cannot write the application into " + dir.string() + ": " +
                             written.error().message);
    }
    std::printf("orvanta create: wrote %s (%s) in %s\n  run it: orvanta run %s\n", app.name.c_str(),
                app.identifier.c_str(), dir.string().c_str(), folder->c_str());
    return 0;
}

}  // namespace orv::app
