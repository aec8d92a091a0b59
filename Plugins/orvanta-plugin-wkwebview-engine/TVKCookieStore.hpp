#pragma once
// The cookies of the application's own origin (the local asset server's custom scheme). The web engine
// keeps cookies only for http(s) origins, and WebKitGTK has no setting that changes this for a custom
// scheme (its security manager registers a scheme as local, no-access, display-isolated, secure,
// CORS-enabled or empty-document, none of which gives it cookies; registered as secure and CORS-enabled,
// document.cookie still reads "" after every write). So document.cookie on the local origin is
// answered from here:
// a script the engine adds at document start turns the page's reads and writes of document.cookie into
// requests of the local origin's reserved path (see TVKCookieStore::kPath), answered by the asset
// server (TVKAssetHandler) to the local origin's documents alone.
//
// A write is what a page may assign to document.cookie: "name=value" followed by attributes. Expires
// and Max-Age set the expiry (Max-Age wins; a past expiry or Max-Age <= 0 deletes the cookie), Path
// limits the documents that see it (default: the document's folder), Secure, SameSite and Domain are
// accepted and change nothing (the origin is a secure context of one host), HttpOnly cookies are
// refused (there is no server on this origin that could read them). Cookies with an expiry are kept in
// a file of the data container, written carefully; cookies without one last as long as the store.
//
// Threads: every member may be called from any thread (one lock). Ownership: the engine owns the store.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Core/Result.hpp"

class TVKCookieStore {
  public:
    using Clock = std::chrono::system_clock;

    // The reserved path of the local origin that reads and writes the cookies.
    static constexpr std::string_view kPath = "/_app_cookies_";
    // Browsers' own limits: longer writes and cookies beyond the count are ignored.
    static constexpr std::size_t kMaxCookieLength = 4096;
    static constexpr std::size_t kMaxCookies = 180;

    struct Cookie {
        std::string name;
        std::string value;
        std::string path;
        std::optional<std::int64_t> expires;  // seconds since the epoch; absent: a session cookie
        std::uint64_t created = 0;            // order of creation
    };

    // The store kept in `file` (absent: nothing is kept on disk); what the file holds is loaded now.
    explicit TVKCookieStore(std::optional<std::filesystem::path> file);

    // The value of document.cookie for a document at `documentPath`: "a=1; b=2", the cookies with the
    // longest paths first, then the older ones.
    std::string cookieString(std::string_view documentPath, Clock::time_point now = Clock::now());
    // Applies an assignment of document.cookie made by a document at `documentPath`, and keeps the
    // persistent cookies in the file when they changed. An error when the file cannot be written (the
    // cookie is in effect for this run all the same).
    orv::Result<void> setCookie(std::string_view text, std::string_view documentPath,
                                Clock::time_point now = Clock::now());

    // The cookies now in effect (for tests).
    std::vector<Cookie> cookies(Clock::time_point now = Clock::now());

    // A cookie date ("Wed, 21 Oct 2015 07:28:00 GMT" and the other forms browsers accept) in seconds
    // since the epoch; absent when it is no date.
    static std::optional<std::int64_t> parseCookieDate(std::string_view text);

  private:
    void dropExpired(std::int64_t now);
    orv::Result<void> save() const;
    void load();

    mutable std::mutex mutex_;  // guards everything below
    std::optional<std::filesystem::path> file_;
    std::vector<Cookie> cookies_;
    std::uint64_t nextCreated_ = 0;
};
