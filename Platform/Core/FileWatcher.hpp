#pragma once
// Watches a folder and every folder below it, those created later included, and reports that something
// in it changed: files written, created, deleted or renamed. Changes are gathered while they keep coming
// and reported once they have settled for the debounce interval, so an editor's save (often a write, a
// rename and an attribute change) is one report.
//
// Threads: create, use and destroy it on the main thread (MainLoop); the callback runs there. Ownership:
// the watcher owns its monitors; no callback runs once it is destroyed.

#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

#include "Platform/Core/Result.hpp"
#include "Platform/Core/RunLoop.hpp"

namespace orv {

class FileWatcher {
  public:
    // The paths that changed since the last report, in the order first seen, each once.
    using Callback = std::function<void(const std::vector<std::filesystem::path>& changed)>;

    // Starts watching `folder`; an error when it is not a folder or cannot be watched.
    static Result<std::unique_ptr<FileWatcher>> watch(const std::filesystem::path& folder,
                                                      Milliseconds debounce, Callback callback);
    ~FileWatcher();
    FileWatcher(const FileWatcher&) = delete;
    FileWatcher& operator=(const FileWatcher&) = delete;

    // How many folders are watched now (the folder itself and those below it).
    std::size_t watchedFolders() const;

    struct Impl;

  private:
    explicit FileWatcher(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace orv
