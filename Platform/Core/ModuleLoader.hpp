#pragma once
// Shared libraries loaded into the running program (dlopen). A library is opened with all of its
// symbols resolved at once (a missing symbol is a failure of the opening, not a crash later) and its
// own symbols kept local; its static initialisers run during the opening. Failures carry the
// loader's text.
//
// Threads: opening runs the library's initialisers on the calling thread; callers that let those
// initialisers touch main-thread state open on the main thread. A Module may be moved between threads.
// Ownership: a Module closes its library when it goes, unless keepLoaded() handed the library to the
// process (for libraries whose code is still referenced, such as registered factories).

#include <filesystem>
#include <functional>
#include <string_view>

#include "Platform/Core/Result.hpp"
#include "Platform/Core/RootDirectory.hpp"

namespace orv {

class Module {
  public:
    Module(Module&& other) noexcept;
    Module& operator=(Module&& other) noexcept;
    Module(const Module&) = delete;
    Module& operator=(const Module&) = delete;
    ~Module();

    // The path the library was opened by.
    const std::filesystem::path& path() const { return path_; }
    // The address of the symbol `name` the library (or a library it needs) exports; null when none does.
    void* symbol(const char* name) const;
    // Leaves the library loaded for the rest of the process; the Module no longer closes it.
    void keepLoaded();

  private:
    friend Result<Module> openModule(const std::filesystem::path& path);
    friend Result<Module> openModuleBeneath(const RootDirectory& folder, std::string_view name,
                                            const std::function<Result<void>(int fd)>& accept);
    Module(void* handle, std::filesystem::path path) : handle_(handle), path_(std::move(path)) {}

    void* handle_ = nullptr;
    std::filesystem::path path_;
};

// Opens the shared library at `path`, which must contain a "/" (no search of the library path).
// The error's message is the loader's reason, without the path the loader puts in front of it.
Result<Module> openModule(const std::filesystem::path& path);

// Opens the library `name` of `folder`: it must be a regular file reached beneath the folder (links
// are followed only while they stay inside: EXDEV for one that leads out). Before any of its code runs,
// `accept` (when given) reads the opened file by its descriptor, as ELF readers do, and may refuse it
// with an Error. The loader is then given that very opened file (/proc/self/fd/N), never the name
// again, so the file checked is the file loaded even if the name is changed in between (each library
// through a descriptor number no earlier library was loaded through: the loader tells loaded libraries
// apart by the name they were loaded by). A library
// loaded this way finds the libraries it needs by the system's search path and its run path, not by
// "$ORIGIN" (which names /proc/self/fd). The Module's path() is the path the kernel resolved for it.
Result<Module> openModuleBeneath(const RootDirectory& folder, std::string_view name,
                                 const std::function<Result<void>(int fd)>& accept = nullptr);

}  // namespace orv
