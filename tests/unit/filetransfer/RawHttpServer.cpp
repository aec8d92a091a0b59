/*
 * Runs a scripted HTTP server on a loopback port. One thread accepts connections and gives each
 * its own worker, which reads one request, records it, asks the reply function for an answer,
 * sends that and closes the connection. The mutex guards the recorded requests, the open sockets
 * and the stop flag; the destructor uses them to wake blocked threads before it joins them.
 */
#include "tests/unit/filetransfer/RawHttpServer.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <stdexcept>

namespace orv::test {

namespace {

std::string lower(std::string text) {
    for (char& c : text) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return text;
}

}  // namespace

RawHttpServer::RawHttpServer(Reply reply) : reply_(std::move(reply)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_, 16) != 0) {
        throw std::runtime_error("RawHttpServer: cannot listen");
    }
    // Binding to port 0 lets the system pick a free port; getsockname reads back which one, for
    // url().
    socklen_t length = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    acceptor_ = std::thread([this] { acceptLoop(); });
}

RawHttpServer::~RawHttpServer() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        for (const int fd : clients_) {
            ::shutdown(fd, SHUT_RDWR);
        }
    }
    stopped_.notify_all();
    ::shutdown(listener_, SHUT_RDWR);
    // Joined before the workers: acceptLoop alone adds to workers_, so from here the list is fixed
    // and needs no lock, which finishing workers must still take.
    acceptor_.join();
    for (auto& worker : workers_) {
        worker.join();
    }
    ::close(listener_);
}

std::string RawHttpServer::url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
}

std::vector<std::string> RawHttpServer::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

std::string RawHttpServer::bodyOf(const std::string& request) {
    const auto end = request.find("\r\n\r\n");
    return end == std::string::npos ? std::string() : request.substr(end + 4);
}

std::optional<std::string> RawHttpServer::headerOf(const std::string& request, const std::string& name) {
    // Lowercasing keeps every position, so an offset found in head also holds in request, where
    // the value keeps its case. The leading line break in the key makes the name match only at the
    // start of a line, not inside a value.
    const std::string head = lower(request.substr(0, request.find("\r\n\r\n")));
    const std::string key = "\r\n" + lower(name) + ":";
    const auto at = head.find(key);
    if (at == std::string::npos) {
        return std::nullopt;
    }
    const auto start = at + key.size();
    const auto end = request.find("\r\n", start);
    std::string value = request.substr(start, end - start);
    value.erase(0, value.find_first_not_of(' '));
    return value;
}

void RawHttpServer::acceptLoop() {
    for (;;) {
        const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            return;  // shut down
        }
        std::lock_guard lock(mutex_);
        // The destructor may already have gone through clients_; a socket added now would not be
        // shut down, and joining its worker could block in recv.
        if (stopping_) {
            ::close(fd);
            return;
        }
        clients_.push_back(fd);
        workers_.emplace_back([this, fd] { serve(fd); });
    }
}

void RawHttpServer::serve(int fd) {
    std::string request;
    char buffer[65536];
    std::size_t headerEnd = std::string::npos;
    std::size_t wanted = 0;
    for (;;) {
        if (headerEnd == std::string::npos) {
            headerEnd = request.find("\r\n\r\n");
            if (headerEnd != std::string::npos) {
                const auto length = headerOf(request, "Content-Length");
                // With the blank line at 36 and Content-Length 3, wanted is 36 + 4 + 3 = 43 bytes.
                // Without the field, reading ends at the blank line.
                wanted = headerEnd + 4 + (length ? std::stoull(*length) : 0);
            }
        }
        if (headerEnd != std::string::npos && request.size() >= wanted) {
            break;
        }
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) {
            break;
        }
        request.append(buffer, static_cast<std::size_t>(n));
    }
    {
        std::lock_guard lock(mutex_);
        // Recorded before the reply is asked for, so a test can see a request that stays
        // unanswered.
        requests_.push_back(request);
    }
    const auto answer = reply_(request);
    if (answer) {
        std::size_t sent = 0;
        while (sent < answer->size()) {
            const ssize_t n = ::send(fd, answer->data() + sent, answer->size() - sent, MSG_NOSIGNAL);
            if (n <= 0) {
                break;
            }
            sent += static_cast<std::size_t>(n);
        }
    } else {
        std::unique_lock lock(mutex_);
        stopped_.wait(lock, [this] { return stopping_; });
    }
    // Removal and close share one lock, so the destructor cannot shut down a descriptor number
    // that has been closed and reused.
    std::lock_guard lock(mutex_);
    clients_.erase(std::remove(clients_.begin(), clients_.end(), fd), clients_.end());
    ::shutdown(fd, SHUT_RDWR);
    ::close(fd);
}

}  // namespace orv::test
