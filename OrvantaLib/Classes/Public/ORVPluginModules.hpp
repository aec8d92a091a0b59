#pragma once
// Plugin classes from shared libraries: a plugin built on its own against the installed Orvanta
// headers and placed in the application bundle's "plugins" folder registers its classes by name, as
// the built-in plugins do, so config.xml can map a feature to them.
//
// A plugin library declares, in one of its source files, the Orvanta version it was built against (an
// ELF note, below):
//
//     #include "OrvantaLib/Classes/Public/ORVPluginModules.hpp"
//     ORV_PLUGIN_MODULE()
//
// and registers each class with ORV_REGISTER_PLUGIN. The classes are compiled against this version's
// headers, so a library of another version is refused before any of its classes can be created.
//
// Threads: main thread, before the first host is created (a library's static initialisers run while
// it loads). Ownership: a library that is accepted stays loaded for the rest of the process.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "OrvantaLib/OrvantaVersion.hpp"

// The bundle's folder of plugin libraries.
inline constexpr const char* kORVPluginModulesFolder = "plugins";

// The ELF note a plugin library carries (section ".note.orvanta"): owner "Orvanta", type
// kORVPluginModuleNoteType, and as its description the Orvanta version (kOrvantaVersion) the library
// was built against, padded with NULs. The loader reads it from the file, so a library of another
// version is refused before any of its code (its static initialisers) runs.
inline constexpr std::uint32_t kORVPluginModuleNoteType = 1;
inline constexpr std::size_t kORVPluginModuleNoteVersionSize = 32;
struct ORVPluginModuleNote {
    std::uint32_t nameSize;
    std::uint32_t descriptionSize;
    std::uint32_t type;
    char name[8];
    char version[kORVPluginModuleNoteVersionSize];
};

consteval ORVPluginModuleNote orvPluginModuleNote() {
    ORVPluginModuleNote note{8, kORVPluginModuleNoteVersionSize, kORVPluginModuleNoteType, "Orvanta", {}};
    std::size_t length = 0;
    while (kOrvantaVersion[length] != '\0') {
        ++length;
    }
    if (length >= kORVPluginModuleNoteVersionSize) {
        throw "the version does not fit the note";  // not a constant expression: the build stops here
    }
    for (std::size_t i = 0; i < length; ++i) {
        note.version[i] = kOrvantaVersion[i];
    }
    return note;
}

// Writes the note into the library being built (in exactly one of its source files).
#define ORV_PLUGIN_MODULE()                                                               \
    [[gnu::section(".note.orvanta"), gnu::used,                                           \
      gnu::aligned(4)]] static constexpr ORVPluginModuleNote orvanta_plugin_module_note = \
        orvPluginModuleNote();

// Loads every "*.so" of the "plugins" folder of the bundle at `bundlePath` (in name order) and
// registers the plugin classes of each library that is accepted. The folder must lie inside the
// bundle, and a library is accepted when it is a regular file reached beneath the folder (links are
// followed only while they stay inside it), its note declares this Orvanta version (read from the file
// before anything of it is loaded), the loader opens that very file, and it registers at least one class
// whose name is not registered yet. Each refusal is one log line naming the library's path and the reason,
// "<path>: <reason>" or "<path> registers no plugin class"; the program goes on without that library. A
// bundle without the folder has no libraries. Answers the names of the classes registered, in load order.
std::vector<std::string> ORVLoadPluginModules(const std::filesystem::path& bundlePath);
