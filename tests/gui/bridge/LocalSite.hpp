#pragma once
// Pages served from memory on 127.0.0.1 for the end-to-end tests. A path is decoded and normalised
// before it is looked up, as common servers do ("/a/..%2fb" is "/b"); GET and POST are answered alike
// with the page's HTML, and every request is recorded as "METHOD path". A path that starts with "/slow"
// is answered after three seconds (a load to stop while it waits).

#include <httplib.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace orv {

class LocalSite {
  public:
    // Path -> HTML.
    using Pages = std::map<std::string, std::string>;

    explicit LocalSite(Pages pages) : pages_(std::move(pages)) {
        auto answer = [this](const httplib::Request& request, httplib::Response& response) {
            const std::string path = std::filesystem::path(request.path).lexically_normal().generic_string();
            if (path.starts_with("/slow"))
                std::this_thread::sleep_for(std::chrono::seconds(3));
            std::lock_guard lock(mutex_);
            requested_.push_back(path);
            requests_.push_back(request.method + " " + path);
            if (auto it = pages_.find(path); it != pages_.end()) {
                response.set_content(it->second, "text/html");
            } else {
                response.status = 404;
            }
        };
        server_.Get(".*", answer);
        server_.Post(".*", answer);
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~LocalSite() {
        server_.stop();
        thread_.join();
    }
    LocalSite(const LocalSite&) = delete;
    LocalSite& operator=(const LocalSite&) = delete;

    std::string origin(const std::string& host = "127.0.0.1") const {
        return "http://" + host + ":" + std::to_string(port_);
    }
    // The paths asked for, in order.
    std::vector<std::string> requested() const {
        std::lock_guard lock(mutex_);
        return requested_;
    }
    // "GET /a.html", "POST /form", ... in order.
    std::vector<std::string> requests() const {
        std::lock_guard lock(mutex_);
        return requests_;
    }

  private:
    Pages pages_;
    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
    mutable std::mutex mutex_;
    std::vector<std::string> requested_;
    std::vector<std::string> requests_;
};

// A folder served on 127.0.0.1 with the types of its files, as a developer's own server serves the web
// content it builds.
class LocalFolderSite {
  public:
    explicit LocalFolderSite(const std::filesystem::path& folder) {
        server_.set_mount_point("/", folder.string());
        server_.set_keep_alive_timeout(1);  // stopping waits for the web view's idle connections
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~LocalFolderSite() {
        server_.stop();
        thread_.join();
    }
    LocalFolderSite(const LocalFolderSite&) = delete;
    LocalFolderSite& operator=(const LocalFolderSite&) = delete;

    std::string origin(const std::string& host = "127.0.0.1") const {
        return "http://" + host + ":" + std::to_string(port_);
    }

  private:
    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
};

}  // namespace orv
