#pragma once
// A small HTTP server on 127.0.0.1 for the cases a regular server library hides: it keeps every
// request byte for byte (header and body, read by Content-Length) and answers with exactly the bytes a
// test scripts, then closes the connection. A reply of nothing holds the connection open, unanswered,
// until the server stops.

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace orv::test {

class RawHttpServer {
  public:
    // `reply` gets the raw request and answers the raw response (absent: never answer).
    using Reply = std::function<std::optional<std::string>(const std::string& request)>;

    explicit RawHttpServer(Reply reply);
    ~RawHttpServer();
    RawHttpServer(const RawHttpServer&) = delete;
    RawHttpServer& operator=(const RawHttpServer&) = delete;

    int port() const { return port_; }
    std::string url(const std::string& path) const;
    std::vector<std::string> requests() const;
    // The body of a raw request (what follows the blank line).
    static std::string bodyOf(const std::string& request);
    // The value of a header field of a raw request (first of that name, any case), or absent.
    static std::optional<std::string> headerOf(const std::string& request, const std::string& name);

  private:
    void acceptLoop();
    void serve(int fd);

    Reply reply_;
    int listener_ = -1;
    int port_ = 0;
    std::thread acceptor_;
    mutable std::mutex mutex_;
    std::condition_variable stopped_;
    bool stopping_ = false;
    std::vector<std::string> requests_;
    std::vector<int> clients_;
    std::vector<std::thread> workers_;
};

}  // namespace orv::test
