#include "Platform/Core/FileWatcher.hpp"

#include <gio/gio.h>

#include <algorithm>
#include <map>
#include <string>
#include <system_error>

namespace orv {

namespace fs = std::filesystem;

namespace {

// Editors' swap, lock and backup files (".index.html.swp", ".#index.html", "index.html~") come and go
// around every save; they are not the web content.
bool isEditorLeftover(const fs::path& path) {
    const std::string name = path.filename().string();
    return name.empty() || name.front() == '.' || name.back() == '~';
}

}  // namespace

struct FileWatcher::Impl {
    Milliseconds debounce{0};
    Callback callback;
    std::map<std::string, GFileMonitor*> monitors;  // folder path -> its monitor (a reference we own)
    std::vector<fs::path> pending;
    std::shared_ptr<Timer> settle;

    ~Impl() {
        if (settle)
            settle->invalidate();
        for (auto& [path, monitor] : monitors)
            release(monitor);
    }

    void release(GFileMonitor* monitor) {
        g_signal_handlers_disconnect_by_data(monitor, this);
        g_file_monitor_cancel(monitor);
        g_object_unref(monitor);
    }

    Result<void> watchFolder(const fs::path& folder) {
        if (monitors.contains(folder.string()))
            return {};
        GFile* file = g_file_new_for_path(folder.c_str());
        GError* error = nullptr;
        GFileMonitor* monitor = g_file_monitor_directory(file, G_FILE_MONITOR_WATCH_MOVES, nullptr, &error);
        g_object_unref(file);
        if (monitor == nullptr) {
            Error failure{EIO,
                          "watch " + folder.string() + ": " + (error ? error->message : "unknown error")};
            g_clear_error(&error);
            return failure;
        }
        // GIO holds back repeated writes of a file for 800 ms by default, which would split a save into
        // two reports; the settling time gathers them instead.
        g_file_monitor_set_rate_limit(monitor,
                                      static_cast<gint>(std::max<long long>(1, debounce.count() / 2)));
        g_signal_connect(monitor, "changed", G_CALLBACK(onChanged), this);
        monitors.emplace(folder.string(), monitor);
        return {};
    }

    // The folder and every folder below it (symbolic links are not followed).
    Result<void> watchTree(const fs::path& folder) {
        if (auto watched = watchFolder(folder); !watched)
            return watched;
        std::error_code ec;
        for (fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec),
             end;
             !ec && it != end; it.increment(ec)) {
            if (it->is_directory(ec) && !it->is_symlink(ec)) {
                if (auto watched = watchFolder(it->path()); !watched)
                    return watched;
            }
        }
        return {};
    }

    // A folder that went away takes the monitors of its tree with it.
    void forgetTree(const fs::path& folder) {
        const std::string prefix = folder.string() + "/";
        for (auto it = monitors.begin(); it != monitors.end();) {
            if (it->first == folder.string() || it->first.starts_with(prefix)) {
                release(it->second);
                it = monitors.erase(it);
            } else {
                ++it;
            }
        }
    }

    // A folder created or moved in: its tree is watched from now on, and the files it already holds
    // (written before its monitor existed) are changes. An empty folder changes no content. A folder that
    // cannot be watched only goes unseen.
    void arrivedFolder(const fs::path& folder) {
        (void)watchTree(folder);
        std::error_code ec;
        for (fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec),
             end;
             !ec && it != end; it.increment(ec)) {
            if (it->is_regular_file(ec))
                note(it->path());
        }
    }

    void note(const fs::path& path) {
        if (isEditorLeftover(path))
            return;
        if (std::find(pending.begin(), pending.end(), path) == pending.end())
            pending.push_back(path);
        // Every change starts the settling time again.
        if (settle)
            settle->invalidate();
        settle = Timer::schedule(debounce, false, [this] {
            settle.reset();
            auto changed = std::exchange(pending, {});
            Callback report = callback;  // the callback may destroy the watcher
            if (!changed.empty() && report)
                report(changed);
        });
    }

    static void onChanged(GFileMonitor*, GFile* file, GFile* other, GFileMonitorEvent event, gpointer data) {
        auto* self = static_cast<Impl*>(data);
        auto pathOf = [](GFile* f) -> std::optional<fs::path> {
            if (f == nullptr)
                return std::nullopt;
            char* path = g_file_get_path(f);
            if (path == nullptr)
                return std::nullopt;
            fs::path result(path);
            g_free(path);
            return result;
        };
        const auto path = pathOf(file);
        if (!path)
            return;
        std::error_code ec;
        switch (event) {
            case G_FILE_MONITOR_EVENT_CHANGES_DONE_HINT:
            case G_FILE_MONITOR_EVENT_ATTRIBUTE_CHANGED:
            case G_FILE_MONITOR_EVENT_PRE_UNMOUNT:
            case G_FILE_MONITOR_EVENT_UNMOUNTED:
                return;  // a write is reported by its CHANGED events; attributes are not content
            case G_FILE_MONITOR_EVENT_CREATED:
            case G_FILE_MONITOR_EVENT_MOVED_IN:
                if (fs::is_directory(*path, ec) && !fs::is_symlink(*path, ec)) {
                    self->arrivedFolder(*path);
                    return;
                }
                break;
            case G_FILE_MONITOR_EVENT_DELETED:
            case G_FILE_MONITOR_EVENT_MOVED_OUT:
                self->forgetTree(*path);
                break;
            case G_FILE_MONITOR_EVENT_RENAMED:
                self->forgetTree(*path);
                if (auto target = pathOf(other)) {
                    if (fs::is_directory(*target, ec) && !fs::is_symlink(*target, ec)) {
                        self->arrivedFolder(*target);
                    } else {
                        self->note(*target);
                    }
                }
                break;
            default:
                break;
        }
        self->note(*path);
    }
};

Result<std::unique_ptr<FileWatcher>> FileWatcher::watch(const fs::path& folder, Milliseconds debounce,
                                                        Callback callback) {
    std::error_code ec;
    if (!fs::is_directory(folder, ec))
        return Error{ENOTDIR, "watch " + folder.string() + ": not a folder"};
    auto impl = std::make_unique<Impl>();
    impl->debounce = debounce;
    impl->callback = std::move(callback);
    fs::path root = fs::absolute(folder, ec).lexically_normal();
    if (root.filename().empty())
        root = root.parent_path();  // "www/" is watched as "www"
    if (auto watched = impl->watchTree(root); !watched)
        return watched.error();
    return std::unique_ptr<FileWatcher>(new FileWatcher(std::move(impl)));
}

FileWatcher::FileWatcher(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

FileWatcher::~FileWatcher() = default;

std::size_t FileWatcher::watchedFolders() const {
    return impl_->monitors.size();
}

}  // namespace orv
