/*
 * Loads the plugin libraries in a folder of the bundle and registers their classes with the shared
 * factory. ORVLoadPluginModules opens the folder, loadModulesIn goes through its libraries in name
 * order, and loadModule checks, loads and registers each one. A library's own initialisers do the
 * registering, so the factory is staging meanwhile and names are compared before anything takes
 * effect. Failures are logged, and a refused library does not stop the next.
 */
#include "OrvantaLib/Classes/Public/ORVPluginModules.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "OrvantaLib/Classes/Public/ORVPlugin.hpp"
#include "Platform/Core/ElfNotes.hpp"
#include "Platform/Core/Log.hpp"
#include "Platform/Core/ModuleLoader.hpp"
#include "Platform/Core/RootDirectory.hpp"

namespace fs = std::filesystem;

namespace {

// Loads one library of `folder`; answers the classes it registered (none when it was refused).
std::vector<std::string> loadModule(const orv::RootDirectory& folder, const std::string& name) {
    const fs::path shown = folder.openedPath() / name;
    ORVPluginFactory& factory = ORVPluginFactory::shared();
    // Must come before the library is opened, because its ORV_REGISTER_PLUGIN initialisers run
    // during loading.
    factory.beginStaging();
    // The version is read from the file: a library of another version is refused before its
    // initialisers (and registrations) could run.
    auto module = orv::openModuleBeneath(folder, name, [](int fd) -> orv::Result<void> {
        auto notes = orv::readElfNotes(fd, "Orvanta", kORVPluginModuleNoteType);
        if (!notes) {
            return notes.error();
        }
        if (notes->empty()) {
            return orv::Error{ENOEXEC,
                              fmt::format("declares no Orvanta version (ORV_PLUGIN_MODULE); build it against "
                                          "the Orvanta {} headers",
                                          kOrvantaVersion)};
        }
        const std::string& note = notes->front();
        // Cuts the text at the first NUL: "abc\0\0" becomes "abc". Without a NUL, find() gives
        // npos and the whole note is kept.
        const std::string version = note.substr(0, note.find('\0'));
        // Only an exact match is accepted; there is no range of compatible versions.
        if (version != kOrvantaVersion) {
            return orv::Error{ENOEXEC,
                              fmt::format("built for Orvanta {}, this is Orvanta {}; rebuild it against "
                                          "this version's headers",
                                          orv::escapedForLog(version), kOrvantaVersion)};
        }
        return {};
    });
    // Declared after `module`, so destroyed before the library is closed: the factories are its code.
    std::vector<ORVPluginFactory::Registration> staged = factory.takeStaged();
    // Staging has ended by now on failure too; if it had not, later registrations would only be
    // recorded and never take effect.
    if (!module) {
        orv::log("{}: {}", shown.string(), module.error().message);
        return {};
    }
    std::vector<std::string> registered;
    for (auto& registration : staged) {
        // A taken name keeps its class: a library never replaces a built-in plugin or another library's.
        if (factory.hasClass(registration.className)) {
            orv::log("{}: the plugin class {} is registered already; the library's class is not used",
                     shown.string(), orv::escapedForLog(registration.className));
            continue;
        }
        factory.registerClass(registration.className, std::move(registration.factory),
                              std::move(registration.settingsCheck));
        registered.push_back(registration.className);
    }
    // Returning without keepLoaded() lets `module` close the library, which is possible because
    // none of its factories entered the table.
    if (registered.empty()) {
        orv::log("{} registers no plugin class", shown.string());
        return {};
    }
    // The factory now holds functions whose code lies in the library, so it has to stay loaded
    // after `module` is destroyed.
    module->keepLoaded();
    std::string names;
    for (const auto& className : registered)
        names += (names.empty() ? "" : ", ") + className;
    orv::log("{}: loaded the plugin classes {}", shown.string(), orv::escapedForLog(names));
    return registered;
}

std::vector<std::string> loadModulesIn(const orv::RootDirectory& folder) {
    auto entries = folder.list("");
    if (!entries) {
        orv::log("{}: {}", folder.openedPath().string(), entries.error().message);
        return {};
    }
    std::vector<std::string> names;
    for (const auto& entry : *entries) {
        // Goes by the end of the name, with case: "a.so" is taken, "a.so.1" and "a.SO" are not.
        if (entry.name.ends_with(".so"))
            names.push_back(entry.name);
    }
    // The order decides conflicts: if a.so and b.so both register the same class, a.so's is used,
    // on every start.
    std::sort(names.begin(), names.end());
    std::vector<std::string> classes;
    for (const auto& name : names) {
        auto loaded = loadModule(folder, name);
        classes.insert(classes.end(), loaded.begin(), loaded.end());
    }
    return classes;
}

}  // namespace

std::vector<std::string> ORVLoadPluginModules(const fs::path& bundlePath) {
    std::error_code ec;
    // A missing folder is normal and ends quietly. exists() follows links and is false for a
    // dangling one, so is_symlink() lets that case go on to be logged below. With `ec` neither
    // call throws.
    if (!fs::exists(bundlePath / kORVPluginModulesFolder, ec) &&
        !fs::is_symlink(bundlePath / kORVPluginModulesFolder, ec))
        return {};
    auto bundle = orv::RootDirectory::open(bundlePath);
    if (!bundle) {
        orv::log("{}: {}", bundlePath.string(), bundle.error().message);
        return {};
    }
    auto folder = bundle->subdirectory(kORVPluginModulesFolder);
    if (!folder) {
        const fs::path shown = bundle->openedPath() / kORVPluginModulesFolder;
        // EXDEV stands for a path that leaves the bundle, for example through a link, and gets a
        // clearer message than the system's.
        if (folder.error().code == EXDEV) {
            orv::log("{}: it leads outside the bundle; no plugin library is loaded", shown.string());
        } else {
            orv::log("{}: {}", shown.string(), folder.error().message);
        }
        return {};
    }
    return loadModulesIn(*folder);
}
