#pragma once
// Plugin classes from shared libraries: a plugin built on its own against the installed Orvanta
// headers and placed in the application bundle's "plugins" folder registers its classes by name, as
// the built-in plugins do, so config.xml can map a feature to them.
//
// A plugin library declares, in one of its source files, the Orvanta version it was built against:
//
//     #include "OrvantaLib/Classes/Public/ORVPluginModules.hpp"
//     ORV_PLUGIN_MODULE()
//
// and registers each class with ORV_REGISTER_PLUGIN. The classes are compiled against this version's
// headers, so a library of another version is refused before any of its classes can be created.
//
// Threads: main thread, before the first host is created (a library's static initialisers run while
// it loads). Ownership: a library that is accepted stays loaded for the rest of the process.

#include <filesystem>
#include <string>
#include <vector>

#include "OrvantaLib/OrvantaVersion.hpp"

// The bundle's folder of plugin libraries.
inline constexpr const char* kORVPluginModulesFolder = "plugins";
// The symbol a plugin library exports: the Orvanta version (kOrvantaVersion) it was built against.
inline constexpr const char* kORVPluginModuleVersionSymbol = "orvanta_plugin_abi_version";

// Exported even from a library built with hidden visibility.
#define ORV_PLUGIN_MODULE()                                                                     \
    extern "C" {                                                                                \
    __attribute__((visibility("default"))) extern const char* const orvanta_plugin_abi_version; \
    const char* const orvanta_plugin_abi_version = kOrvantaVersion;                             \
    }

// Loads every "*.so" of the "plugins" folder of the bundle at `bundlePath` (in name order) and
// registers the plugin classes of each library that is accepted. The folder must lie inside the
// bundle, and a library is accepted when it is a regular file reached beneath the folder (links are
// followed only while they stay inside it), the loader opens it, it declares this Orvanta version
// and it registers at least one class whose name is not registered yet. Each refusal is one log line
// naming the library's path and the reason, "<path>: <reason>" or "<path> registers no plugin
// class"; the program goes on without that library. A bundle without the folder has no libraries.
// Answers the names of the classes registered, in load order.
std::vector<std::string> ORVLoadPluginModules(const std::filesystem::path& bundlePath);
