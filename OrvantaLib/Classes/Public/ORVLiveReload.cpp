/*
 * Ties a file watcher to a page reload. The watcher's callback looks up the host's web view at
 * each change, and the returned object owns the watcher.
 */
#include "OrvantaLib/Classes/Public/ORVLiveReload.hpp"

#include "OrvantaLib/Classes/Public/ORVViewController.hpp"
#include "Platform/Core/Log.hpp"
#include "Platform/Ui/WebView.hpp"

namespace fs = std::filesystem;

orv::Result<std::unique_ptr<ORVLiveReload>> ORVLiveReload::start(std::weak_ptr<ORVViewController> host,
                                                                 const fs::path& folder,
                                                                 orv::Milliseconds settleTime) {
    // The constructor is private, so std::make_unique could not call it.
    std::unique_ptr<ORVLiveReload> live(new ORVLiveReload());
    auto watcher =
        orv::FileWatcher::watch(folder, settleTime, [host, folder](const std::vector<fs::path>& changed) {
            // Only a weak reference is captured, so watching does not keep the host alive. The
            // cast gives null for another kind of view.
            auto strong = host.lock();
            auto webView = strong ? std::dynamic_pointer_cast<orv::WebView>(strong->webView()) : nullptr;
            if (!webView) {
                return;
            }
            const std::string first = changed.front().lexically_relative(folder).generic_string();
            if (changed.size() == 1) {
                orv::log("orvanta: {} changed: reloading the page", first);
            } else {
                // With three changed files this names the first and says 2 more.
                orv::log("orvanta: {} and {} more changed: reloading the page", first, changed.size() - 1);
            }
            webView->reload();
        });
    if (!watcher) {
        return watcher.error();
    }
    live->watcher_ = std::move(*watcher);
    return live;
}
