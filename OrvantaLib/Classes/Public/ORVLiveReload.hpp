#pragma once
// Live reloading (`orvanta run --live`): watches the application's web content and reloads the host's
// page once a change has settled. The reload is a new page load like any other: the engine announces it
// and the plugins get their reset (ORVPlugin::onReset).
//
// Threads: main thread only. Ownership: the process entry (or a test) owns it and holds the host weakly;
// nothing is reloaded once it is gone.

#include <filesystem>
#include <memory>

#include "Platform/Core/FileWatcher.hpp"
#include "Platform/Core/Result.hpp"
#include "Platform/Core/RunLoop.hpp"

class ORVViewController;

class ORVLiveReload {
  public:
    // How long changes must have stopped before the page reloads: an editor's save, or a build writing
    // many files, is one reload.
    static constexpr orv::Milliseconds kSettleTime{200};

    // Watches `folder` (and every folder below it) for the page of `host`; an error when it cannot be
    // watched.
    static orv::Result<std::unique_ptr<ORVLiveReload>> start(std::weak_ptr<ORVViewController> host,
                                                             const std::filesystem::path& folder,
                                                             orv::Milliseconds settleTime = kSettleTime);

  private:
    ORVLiveReload() = default;
    std::unique_ptr<orv::FileWatcher> watcher_;
};
