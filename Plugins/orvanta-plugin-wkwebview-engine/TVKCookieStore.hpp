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
// refused (there is no server on this origin that could read them).
//
// The jar holds at most kMaxCookies, the number browsers keep for one host (the store holds the
// cookies of one origin, so browsers' limit for all hosts together is never reached here). A new
// cookie is never refused for want of room: expired cookies go first, then the one least recently
// used (set, or read through cookieString()), the older first among those used together, as browsers
// evict.
//
// Cookies with an expiry are kept in a file of the data container; cookies without one last as long
// as the store. The file is written in the background (BackgroundFileWriter): a change is in effect
// at once, a burst of changes costs a few writes, flush() waits until the file holds everything, and
// the destructor flushes. A failed write is logged once, until a write succeeds again, and answered
// by flush(). A file that cannot be read is logged and taken as empty (the next write replaces it).
//
// Threads: every member may be called from any thread (one lock; the file is written on the writer's
// queue). Ownership: the engine owns the store (the asset server shares it) and flushes it when the
// host lets the engine go and when the application ends.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Core/BackgroundFileWriter.hpp"
#include "Platform/Core/Result.hpp"

class TVKCookieStore {
  public:
    using Clock = std::chrono::system_clock;

    // The reserved path of the local origin that reads and writes the cookies.
    static constexpr std::string_view kPath = "/_app_cookies_";
    // Browsers' own limits: longer writes are ignored, and a jar of kMaxCookies makes room for a new
    // cookie (see above).
    static constexpr std::size_t kMaxCookieLength = 4096;
    static constexpr std::size_t kMaxCookies = 180;

    struct Cookie {
        std::string name;
        std::string value;
        std::string path;
        std::optional<std::int64_t> expires;  // seconds since the epoch; absent: a session cookie
        std::uint64_t created = 0;            // order of creation
        std::uint64_t used = 0;               // order of the last write or read
    };

    // The store kept in `file` (absent: nothing is kept on disk); what the file holds is loaded now.
    explicit TVKCookieStore(std::optional<std::filesystem::path> file);
    // Flushes.
    ~TVKCookieStore();
    TVKCookieStore(const TVKCookieStore&) = delete;
    TVKCookieStore& operator=(const TVKCookieStore&) = delete;

    // The value of document.cookie for a document at `documentPath`: "a=1; b=2", the cookies with the
    // longest paths first, then the older ones.
    std::string cookieString(std::string_view documentPath, Clock::time_point now = Clock::now());
    // Applies an assignment of document.cookie made by a document at `documentPath`. When the cookies
    // with an expiry changed, the file is written in the background.
    void setCookie(std::string_view text, std::string_view documentPath,
                   Clock::time_point now = Clock::now());
    // Waits until the file holds every change made so far; the failure of the last write, if it failed.
    orv::Result<void> flush();

    // The cookies now in effect (for tests).
    std::vector<Cookie> cookies(Clock::time_point now = Clock::now());

    // A cookie date ("Wed, 21 Oct 2015 07:28:00 GMT" and the other forms browsers accept) in seconds
    // since the epoch; absent when it is no date.
    static std::optional<std::int64_t> parseCookieDate(std::string_view text);

  private:
    void dropExpired(std::int64_t now);
    // Evicts the least recently used cookies until at most `count` are left; answers whether one of
    // them had an expiry (the file changes).
    bool evictDownTo(std::size_t count);
    void load(const std::filesystem::path& file);
    // The file's text: the cookies with an expiry, oldest first.
    std::string fileContents();
    void written(const orv::Result<void>& outcome);

    mutable std::mutex mutex_;  // guards everything below but writer_
    std::vector<Cookie> cookies_;
    std::uint64_t clock_ = 0;   // the next value of Cookie::created and Cookie::used
    bool writeFailed_ = false;  // the last write failed (and was logged)
    // A read changed the order of use of kept cookies since the last write: the next flush writes it.
    bool useUnsaved_ = false;
    // Declared last: destroyed first, so the writes still to come see the members above.
    std::optional<orv::BackgroundFileWriter> writer_;
};
