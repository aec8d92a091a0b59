#pragma once
// Pages served from memory on 127.0.0.1 for the end-to-end tests. A path is decoded and normalised
// before it is looked up, as common servers do ("/a/..%2fb" is "/b"); GET and POST are answered alike
// with the page's HTML, and every request is recorded as "METHOD path". A path that starts with "/slow"
// is answered after three seconds (a load to stop while it waits).

#include <httplib.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace orv {

// A server on a free port of 127.0.0.1, listening on a thread of its own until destroyed; `setUp`
// adds its routes before it starts.
class LocalServer {
  public:
    explicit LocalServer(const std::function<void(httplib::Server&)>& setUp) {
        setUp(server_);
        server_.set_keep_alive_timeout(1);  // stopping waits for the web view's idle connections
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ~LocalServer() {
        server_.stop();
        thread_.join();
    }
    LocalServer(const LocalServer&) = delete;
    LocalServer& operator=(const LocalServer&) = delete;

    std::string origin(const std::string& host = "127.0.0.1") const {
        return "http://" + host + ":" + std::to_string(port_);
    }

  private:
    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
};

class LocalSite {
  public:
    // Path -> HTML.
    using Pages = std::map<std::string, std::string>;

    explicit LocalSite(Pages pages)
        : pages_(std::move(pages)), server_([this](httplib::Server& server) {
              auto answer = [this](const httplib::Request& request, httplib::Response& response) {
                  const std::string path =
                      std::filesystem::path(request.path).lexically_normal().generic_string();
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
              server.Get(".*", answer);
              server.Post(".*", answer);
          }) {}

    std::string origin(const std::string& host = "127.0.0.1") const { return server_.origin(host); }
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
    mutable std::mutex mutex_;
    std::vector<std::string> requested_;
    std::vector<std::string> requests_;
    LocalServer server_;  // last: it stops before the pages it answers from go
};

// A folder served on 127.0.0.1 with the types of its files, as a developer's own server serves the web
// content it builds.
class LocalFolderSite {
  public:
    explicit LocalFolderSite(const std::filesystem::path& folder)
        : server_([&folder](httplib::Server& server) { server.set_mount_point("/", folder.string()); }) {}

    std::string origin(const std::string& host = "127.0.0.1") const { return server_.origin(host); }

  private:
    LocalServer server_;
};

}  // namespace orv
