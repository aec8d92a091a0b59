#pragma once
// The application's data container, the stand-in for a device sandbox:
//   Documents/  Library/  Library/Caches/  Library/Preferences/  tmp/   the page's folders
//   WebEngine/Data/  WebEngine/Caches/                                  the web engine's own stores
// The page reaches files only inside its folders (the file plugin's file systems map folders in
// them, the asset server serves "/_app_file_" from them); the web engine's stores (cookies of every
// site, including HttpOnly ones, and its caches) sit beside them, out of the page's reach.
// Folders are created on first use.

#include <atomic>
#include <filesystem>
#include <memory>
#include <string_view>
#include <vector>

namespace orv {

class DataContainer {
  public:
    explicit DataContainer(std::filesystem::path root);

    // $XDG_DATA_HOME/orvanta/<bundleIdentifier> (XDG_DATA_HOME defaults to ~/.local/share).
    static std::filesystem::path defaultRoot(std::string_view bundleIdentifier);

    // The container of the running application, set by the application entry (or tests).
    static std::shared_ptr<DataContainer> current();
    static void setCurrent(std::shared_ptr<DataContainer> container);

    const std::filesystem::path& root() const { return root_; }
    std::filesystem::path documents() const;
    std::filesystem::path library() const;
    std::filesystem::path caches() const;
    std::filesystem::path preferences() const;
    // The application's own temporary folder (mode 0700), never a shared one.
    std::filesystem::path tmp() const;
    // The folders the page may reach: Documents, Library and tmp.
    std::vector<std::filesystem::path> pageFolders() const;
    // The web engine's website data (cookies, storage) and caches, in no page folder.
    std::filesystem::path webEngineData() const;
    // The path of webEngineData(), not created (the engine's start moves an older store there only
    // while it does not exist).
    std::filesystem::path webEngineDataPath() const;
    std::filesystem::path webEngineCaches() const;

    // Whether a web engine of this process has opened webEngineData(): from then on until the process
    // ends the engine keeps files there open and writes them when it likes, so nothing may replace
    // them underneath it. Set by the backend that opens it. Thread-safe.
    bool webEngineDataInUse() const { return webEngineDataInUse_.load(); }
    void setWebEngineDataInUse(bool inUse) { webEngineDataInUse_.store(inUse); }

    // `relative` below the root, created as a folder when missing.
    std::filesystem::path folder(const std::filesystem::path& relative) const;

  private:
    std::filesystem::path root_;
    std::atomic<bool> webEngineDataInUse_ = false;
};

}  // namespace orv
