#pragma once
// Large byte results on their way to the page: each is kept under a single-use URL of the local
// origin (<origin>/_orv_bytes_/<token>, the token 128 bits from the system's secure generator), which
// the page fetches instead of decoding Base64 text from a callback script. A URL answers once and is
// then forgotten; one never fetched is dropped after `lifetime`. The local server answers the URLs
// (take), only to requests of the local origin itself that carry the request token, which the page
// is handed with each URL.
//
// Threads: every member may be called from any thread.

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "Platform/Core/Json.hpp"

class ORVByteResultURLs : public std::enable_shared_from_this<ORVByteResultURLs> {
  public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    static constexpr std::string_view kPathPrefix = "/_orv_bytes_/";
    static constexpr std::size_t kTokenBytes = 16;
    static constexpr std::chrono::seconds kDefaultLifetime{60};

    // `origin` is the local origin ("tavik://localhost"); `now` is the clock that expiry reads.
    explicit ORVByteResultURLs(std::string origin, std::chrono::milliseconds lifetime = kDefaultLifetime,
                               Clock now = std::chrono::steady_clock::now);

    // Keeps `bytes` (shared, not copied) and answers the URL that fetches them once; absent when no
    // secret token can be made. Drops what has expired, and schedules the drop of these bytes on the
    // main run loop when one is attached.
    std::optional<std::string> keep(std::shared_ptr<const orv::Bytes> bytes);
    // The bytes kept under the path of a URL (kPathPrefix + token), which is forgotten; null for an
    // unknown, already fetched or expired one.
    std::shared_ptr<const orv::Bytes> take(std::string_view path);
    static bool isBytePath(std::string_view path) { return path.starts_with(kPathPrefix); }

    // Drops the bytes whose time has passed.
    void dropExpired();
    // Drops everything (the page they were for is gone).
    void clear();
    std::size_t count() const;
    const std::string& origin() const { return origin_; }
    // The token the page sends with its fetch of a URL (the local server wants it), handed to the page
    // with each URL; empty until set.
    void setRequestToken(std::string token);
    std::string requestToken() const;

  private:
    struct Kept {
        std::shared_ptr<const orv::Bytes> bytes;
        std::chrono::steady_clock::time_point expires;
    };
    void dropExpiredLocked(std::chrono::steady_clock::time_point now);

    const std::string origin_;
    const std::chrono::milliseconds lifetime_;
    const Clock now_;
    mutable std::mutex mutex_;
    std::map<std::string, Kept, std::less<>> kept_;  // guarded by mutex_
    std::string requestToken_;                       // guarded by mutex_
};
