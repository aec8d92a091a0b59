/*
 * Turns an application bundle into a .deb file. runPackageCommand parses the arguments, readFacts
 * checks Info.plist and condenses it into an AppFacts, and stagePackage lays out the installed
 * tree in a temporary folder inside the output folder, which dpkg-deb then packs. The launcher,
 * desktop entry and control file are built by joining strings from that one AppFacts, so they rely
 * on the checks in readFacts having passed. Errors travel up as Result values, and
 * runPackageCommand alone turns them into messages and exit statuses.
 */
#include "App/PackageCommand.hpp"

#include <spawn.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>

#include "App/CommandSupport.hpp"
#include "App/CreateCommand.hpp"
#include "Platform/Core/Bundle.hpp"
#include "Platform/Core/CarefulWrite.hpp"
#include "Platform/Core/Json.hpp"
#include "Platform/Core/PropertyList.hpp"
#include "Platform/Core/RootDirectory.hpp"
#include "Platform/Core/Text.hpp"

// Handed to posix_spawnp so that the child gets this process's environment, PATH included.
extern char** environ;

namespace fs = std::filesystem;

namespace orv::app {

const char* const kPackageUsage =
    "usage: orvanta package APP_DIR --deb [--out DIR]\n"
    "\n"
    "Builds a Debian package of the application bundle APP_DIR (with dpkg-deb). It installs the\n"
    "bundle in /usr/share/<identifier>, a launcher /usr/bin/<package> that runs it with\n"
    "`orvanta run` (its data in the user's $XDG_DATA_HOME/orvanta/<identifier>; the launcher takes\n"
    "the options of `orvanta run`, and finds orvanta in /usr/bin, /usr/local/bin, the PATH, or the\n"
    "ORVANTA variable), a desktop entry and the icon that Info.plist names in CFBundleIconFile.\n"
    "The package is named after the bundle identifier and versioned with CFBundleShortVersionString.\n"
    "\n"
    "options:\n"
    "  --deb      build a Debian package (.deb)\n"
    "  --out DIR  write the package into DIR (default: the current folder)\n";

namespace {

int packageUsageError(const std::string& message) {
    return orv::app::usageError("package", kPackageUsage, message);
}

int packageFailure(const std::string& message) {
    return commandFailure("package", message);
}

// What the package says of the application, from its Info.plist.
struct AppFacts {
    // Has passed isBundleIdentifier, so it holds no slash, space, quote or '$' and can stand
    // unquoted in paths and in the launcher script.
    std::string identifier;
    std::string package;
    std::string name;
    std::string version;
    std::optional<std::string> icon;  // the file in the bundle
    std::vector<std::string> urlSchemes;
};

// A key that is absent, not a string or empty gives nullopt in each case, so one value_or at the
// caller covers all three.
std::optional<std::string> stringOf(const Json& info, const char* key) {
    auto found = info.find(key);
    if (found == info.end() || !found->is_string() || found->get<std::string>().empty())
        return std::nullopt;
    return found->get<std::string>();
}

bool hasControlCharacters(std::string_view text) {
    for (unsigned char c : text) {
        if (c < 0x20 || c == 0x7f)
            return true;
    }
    return false;
}

// Reads and checks what the package needs before anything is written. A missing optional value
// gets a default, while one that is present but unusable is an error.
Result<AppFacts> readFacts(const fs::path& app) {
    auto read = readPropertyListFile(app / "Info.plist");
    if (!read) {
        return Error{EINVAL, (app / "Info.plist").string() + ": " + read.error().message};
    }
    const Json info = std::move(*read);
    if (!info.is_object())
        return Error{EINVAL, (app / "Info.plist").string() + " holds no dictionary"};
    AppFacts facts;
    // A missing identifier becomes "", which the check below refuses, so absence needs no case of
    // its own.
    facts.identifier = stringOf(info, "CFBundleIdentifier").value_or("");
    if (!isBundleIdentifier(facts.identifier))
        return Error{EINVAL, "Info.plist: CFBundleIdentifier '" + facts.identifier +
                                 "' is no reverse-DNS identifier such as org.example.myapp"};
    facts.package = debianPackageName(facts.identifier);
    // Falls back from the display name to the bundle name to the identifier. The control character
    // check comes after, so it covers whichever was chosen.
    facts.name = stringOf(info, "CFBundleDisplayName")
                     .value_or(stringOf(info, "CFBundleName").value_or(facts.identifier));
    // The name is written into line-based files. A newline in it would begin a new field in the
    // control file or a new key in the desktop entry, and in the launcher it would end the comment
    // and leave the rest of the name as a shell command.
    if (hasControlCharacters(facts.name))
        return Error{EINVAL, "Info.plist: the application's name holds control characters"};
    facts.version = stringOf(info, "CFBundleShortVersionString").value_or("1.0.0");
    if (!isDebianVersion(facts.version))
        return Error{EINVAL, "Info.plist: CFBundleShortVersionString '" + facts.version +
                                 "' is no package version (a digit first, then letters, digits and . + ~ -)"};
    if (auto icon = stringOf(info, "CFBundleIconFile")) {
        // The name may come without its extension: "icon" becomes "icon.png". The match is
        // case-sensitive, so "Icon.PNG" becomes "Icon.PNG.png".
        if (!icon->ends_with(".png"))
            *icon += ".png";
        auto root = RootDirectory::open(app);
        // A bundle that cannot be opened is carried as a failed status, so the test below handles
        // both cases. The explicit Result type gives the two branches of the conditional a common
        // type.
        auto status = root ? root->status(*icon) : Result<struct stat>(root.error());
        if (!status || !S_ISREG(status->st_mode))
            return Error{ENOENT,
                         "Info.plist: the icon " + *icon + " (CFBundleIconFile) is not in the bundle"};
        facts.icon = *icon;
    }
    auto schemes = urlSchemesOf(info);
    if (!schemes)
        return schemes.error();
    facts.urlSchemes = std::move(*schemes);
    return facts;
}

// A value of a desktop entry: backslashes escaped.
std::string desktopEntryValue(std::string_view text) {
    std::string out;
    for (char c : text) {
        if (c == '\\')
            out += "\\\\";
        else
            out.push_back(c);
    }
    return out;
}

// The script finds its bundle relative to its own resolved path, so /usr/bin/<package> leads to
// /usr/bin/../share/<identifier> even when started through a link. For orvanta it tries the
// ORVANTA variable, then the two fixed paths, then the PATH, and exits with 127 if none of them
// gives a command.
std::string launcherScript(const AppFacts& app) {
    // With `set -e` a failed `command -v` would end the script silently; the `||` block keeps it
    // running long enough to print the message. The final exec replaces the shell, so signals and
    // the exit status pass directly between orvanta and whoever started it. The name appears only
    // in a comment line, the one place where its free text needs no shell quoting.
    return "#!/bin/sh\n"
           "# Runs " +
           app.name + " (" + app.identifier +
           ") with orvanta. Its data lives in the user's\n"
           "# ${XDG_DATA_HOME:-$HOME/.local/share}/orvanta/" +
           app.identifier +
           "; the options of `orvanta run`\n"
           "# (--data-dir, --device, ...) are passed on.\n"
           "set -e\n"
           "bundle=$(dirname \"$(readlink -f \"$0\")\")/../share/" +
           app.identifier +
           "\n"
           "orvanta=${ORVANTA:-}\n"
           "if [ -z \"$orvanta\" ]; then\n"
           "    for candidate in /usr/bin/orvanta /usr/local/bin/orvanta; do\n"
           "        if [ -x \"$candidate\" ]; then orvanta=$candidate; break; fi\n"
           "    done\n"
           "fi\n"
           "if [ -z \"$orvanta\" ]; then\n"
           "    orvanta=$(command -v orvanta) || {\n"
           "        echo \"" +
           app.package +
           ": the orvanta command is not installed (or set ORVANTA to it)\" >&2\n"
           "        exit 127\n"
           "    }\n"
           "fi\n"
           "exec \"$orvanta\" run \"$bundle\" \"$@\"\n";
}

// %u stands for a single URL, which the launcher passes on to `orvanta run` through "$@". The
// package name needs no escaping in Exec, as it consists of lower-case letters, digits, '.' and
// '-'.
std::string desktopEntry(const AppFacts& app) {
    std::string entry =
        "[Desktop Entry]\n"
        "Type=Application\n"
        "Name=" +
        desktopEntryValue(app.name) +
        "\n"
        "Exec=" +
        app.package + " %u\n";
    // The icon is named without folder or extension, so it must match the pixmaps/<identifier>.png
    // that stagePackage writes.
    if (app.icon)
        entry += "Icon=" + app.identifier + "\n";
    // Links of the application's schemes open in it (a running instance gets them).
    if (!app.urlSchemes.empty()) {
        // Each entry ends with its own semicolon, the last one too: a scheme "myapp" gives
        // "x-scheme-handler/myapp;".
        entry += "MimeType=";
        for (const std::string& scheme : app.urlSchemes)
            entry += "x-scheme-handler/" + scheme + ";";
        entry += "\n";
    }
    entry += "Terminal=false\nCategories=Utility;\n";
    return entry;
}

std::string controlFile(const AppFacts& app, std::uintmax_t installedKiB) {
    const char* fullName = std::getenv("DEBFULLNAME");
    const char* email = std::getenv("DEBEMAIL");
    // An unset variable is a null pointer, which std::string must not be built from, so the
    // pointer is tested before its first character. With neither variable set the field reads
    // "Unknown <unknown@localhost>".
    const std::string maintainer = std::string(fullName && *fullName ? fullName : "Unknown") + " <" +
                                   (email && *email ? email : "unknown@localhost") + ">";
    // "all" must agree with the "_all.deb" in the file name that runPackageCommand builds. The
    // space that starts the last line marks it as a continuation of Description; without it the
    // line would be read as a new field.
    return "Package: " + app.package + "\n" + "Version: " + app.version + "\n" +
           "Architecture: all\n"
           "Maintainer: " +
           maintainer + "\n" + "Installed-Size: " + std::to_string(installedKiB) + "\n" +
           "Depends: libgtk-4-1, libwebkitgtk-6.0-4\n"
           "Recommends: xvfb, xauth\n"
           "Section: misc\n"
           "Priority: optional\n"
           "Description: " +
           app.name +
           "\n"
           " " +
           app.name + " (" + app.identifier + "), a web application run by orvanta.\n";
}

// Every folder 0755, every file 0644 (0755 where anyone may run it), the sizes added up in KiB.
Result<std::uintmax_t> settleModes(const fs::path& stage) {
    std::error_code ec;
    std::uintmax_t bytes = 0;
    // The iterator below does not yield the stage itself, which was created with mode 0700, so it
    // is opened up separately.
    fs::permissions(stage, static_cast<fs::perms>(0755), ec);
    for (auto it = fs::recursive_directory_iterator(stage, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        // Links are not followed: a link matches neither branch, so its target keeps its mode and
        // adds nothing to the size.
        const auto status = it->symlink_status(ec);
        if (ec)
            break;
        if (fs::is_directory(status)) {
            fs::permissions(it->path(), static_cast<fs::perms>(0755), ec);
        } else if (fs::is_regular_file(status)) {
            // The owner's execute bit decides, so 0700 becomes 0755 and 0600 becomes 0644.
            const bool runnable = (status.permissions() & fs::perms::owner_exec) != fs::perms::none;
            fs::permissions(it->path(), static_cast<fs::perms>(runnable ? 0755 : 0644), ec);
            // On failure file_size yields a huge value, but ec then ends the loop and the sum is
            // discarded.
            bytes += it->file_size(ec);
        }
        if (ec)
            break;
    }
    if (ec)
        return Error{ec.value(), "prepare " + stage.string() + ": " + ec.message()};
    // Rounds up to whole KiB: 0 bytes give 0, 1 and 1024 give 1, 1025 gives 2.
    return (bytes + 1023) / 1024;
}

// The order matters: everything to be installed has to be in place before settleModes measures it,
// and the control file comes last because it states that size. A failure returns at once and
// leaves a partial stage for the caller to remove.
Result<void> stagePackage(const fs::path& appDir, const AppFacts& app, const RootDirectory& stage) {
    auto appRoot = RootDirectory::open(appDir);
    if (!appRoot)
        return appRoot.error();
    for (const char* folder : {"DEBIAN", "usr/bin", "usr/share/applications"}) {
        if (auto made = stage.makeDirectories(folder); !made)
            return made;
    }
    const std::string bundle = "usr/share/" + app.identifier;
    if (auto copied = copyCarefully(*appRoot, "", stage, bundle, Replace::Never); !copied)
        return Error{copied.error().code, "copy the bundle: " + copied.error().message};
    // The 0755 sets the owner's execute bit, by which settleModes later keeps the launcher
    // runnable.
    if (auto written =
            writeFileCarefully(stage, "usr/bin/" + app.package, launcherScript(app), Replace::Never, 0755);
        !written)
        return written;
    if (auto written = writeFileCarefully(stage, "usr/share/applications/" + app.identifier + ".desktop",
                                          desktopEntry(app), Replace::Never);
        !written)
        return written;
    if (app.icon) {
        if (auto made = stage.makeDirectories("usr/share/pixmaps"); !made)
            return made;
        if (auto copied = copyCarefully(*appRoot, *app.icon, stage,
                                        "usr/share/pixmaps/" + app.identifier + ".png", Replace::Never);
            !copied)
            return copied;
    }
    auto size = settleModes(stage.path());
    if (!size)
        return size.error();
    return writeFileCarefully(stage, "DEBIAN/control", controlFile(app, *size), Replace::Never);
}

// Runs `argv` and waits for it; an Error unless it exits with 0.
Result<void> runProgram(const std::vector<std::string>& argv) {
    // The pointers borrow the strings of argv, which outlive the call, and the array has to end
    // with a null pointer. argv must hold at least the program name. The const_cast is there only
    // because posix_spawnp takes char* elements.
    std::vector<char*> pointers;
    for (const auto& arg : argv)
        pointers.push_back(const_cast<char*>(arg.c_str()));
    pointers.push_back(nullptr);
    pid_t pid = 0;
    // posix_spawnp returns the error number instead of setting errno, so the returned value is
    // what goes into the Error. The child shares this process's output streams, so its own
    // messages reach the user.
    if (const int spawned = posix_spawnp(&pid, argv[0].c_str(), nullptr, nullptr, pointers.data(), environ);
        spawned != 0)
        return Error::fromErrno(spawned, "run " + argv[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        // A signal can interrupt the wait before the child ends; only other errors give up.
        if (errno != EINTR)
            return Error::lastErrno("wait for " + argv[0]);
    }
    // The exit status has meaning only when WIFEXITED holds, so that is tested first. Without
    // flags waitpid does not report stopped children, which leaves a signal as the only other
    // ending.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return Error{ECHILD, argv[0] + " failed (" +
                                 (WIFEXITED(status) ? "exit status " + std::to_string(WEXITSTATUS(status))
                                                    : std::string("killed by a signal")) +
                                 ")"};
    return {};
}

}  // namespace

// Identifiers that differ only in case, or in '_' against '-', get the same package name. Other
// characters pass through unchanged, so the identifier should have been checked beforehand.
std::string debianPackageName(std::string_view bundleIdentifier) {
    std::string name = asciiLowercase(bundleIdentifier);
    for (char& c : name) {
        if (c == '_')
            c = '-';
    }
    return name;
}

// '_' is refused, which keeps it free as the separator in <package>_<version>_all.deb. So
// "1.0~beta-2" passes, while "v1.0" and "1.0_2" do not.
bool isDebianVersion(std::string_view version) {
    if (version.empty() || version.front() < '0' || version.front() > '9')
        return false;
    for (char c : version) {
        const bool alnum = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        if (!alnum && c != '.' && c != '+' && c != '~' && c != '-')
            return false;
    }
    return true;
}

int runPackageCommand(const std::vector<std::string>& args) {
    std::optional<std::string> appArg;
    std::optional<std::string> outArg;
    bool deb = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "--help" || a == "-h") {
            std::fputs(kPackageUsage, stdout);
            return 0;
        } else if (a == "--deb") {
            deb = true;
        } else if (a == "--out") {
            // An empty value is refused here; anything else is taken as the folder, even text that
            // begins with "--".
            if (i + 1 >= args.size() || args[i + 1].empty())
                return packageUsageError("--out needs a folder");
            outArg = args[++i];
        } else if (a.starts_with("--")) {
            return packageUsageError("unknown option " + a);
        } else if (!appArg) {
            appArg = a;
        } else {
            return packageUsageError("unexpected argument " + a);
        }
    }
    if (!appArg)
        return packageUsageError("no application bundle given");
    if (!deb)
        return packageUsageError("say which package to build: --deb");

    const fs::path appDir = fs::absolute(*appArg).lexically_normal();
    // Done before the output folder is created, so a bad bundle leaves nothing on the disk.
    auto facts = readFacts(appDir);
    if (!facts)
        return packageFailure(facts.error().message);
    const fs::path outDir = fs::absolute(outArg.value_or(".")).lexically_normal();
    // The stage lies inside the output folder, so with an output folder within the bundle the copy
    // would take in its own destination.
    if (relativePathBelow(appDir, outDir))
        return packageFailure(
            "the package cannot be written inside the bundle it packages: choose another --out");
    auto out = RootDirectory::create(outDir);
    if (!out)
        return packageFailure("cannot create " + outDir.string() + ": " + out.error().message);

    // The staging folder: a hidden temporary beside the package, removed whatever happens.
    const std::string stageName = temporaryNameFor(facts->package + "-deb");
    // The lambda joins two steps that can fail into one Result. Mode 0700 keeps other users out
    // while the tree is being filled.
    auto stage = [&]() -> Result<RootDirectory> {
        if (auto made = out->makeDirectory(stageName, 0700); !made)
            return made.error();
        return out->subdirectory(stageName);
    }();
    if (!stage)
        return packageFailure("cannot create a staging folder in " + outDir.string() + ": " +
                              stage.error().message);
    const std::string debName = facts->package + "_" + facts->version + "_all.deb";
    Result<void> built = stagePackage(appDir, *facts, *stage);
    if (built) {
        // --root-owner-group records the files as owned by root, so the command need not run as
        // root. This result replaces that of the staging step, so `built` holds whichever step
        // failed.
        built = runProgram({"dpkg-deb", "--root-owner-group", "-Zxz", "--build", stage->path().string(),
                            (outDir / debName).string()});
    }
    (void)out->removeAll(stageName);
    if (!built)
        return packageFailure("cannot build " + debName + ": " + built.error().message);
    // The path is absolute, and its slash makes apt read it as a file rather than as the name of a
    // package to look up.
    std::printf("orvanta package: wrote %s\n  install it: sudo apt install %s\n",
                (outDir / debName).string().c_str(), (outDir / debName).string().c_str());
    return 0;
}

}  // namespace orv::app
