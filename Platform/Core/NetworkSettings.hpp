#pragma once
// Process-wide HTTP settings shared by the web views and native HTTP: the cookie policy and the URL
// cache. Backends read them when they create their network sessions.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>

namespace orv {

enum class CookieAcceptPolicy { Always, Never, OnlyFromMainDocumentDomain };

struct UrlCacheSettings {
    std::uint64_t memoryCapacity = 0;
    std::uint64_t diskCapacity = 0;
    std::string diskPath;  // relative to the application's caches folder
};

class NetworkSettings {
  public:
    static NetworkSettings& shared();

    CookieAcceptPolicy cookieAcceptPolicy() const;
    void setCookieAcceptPolicy(CookieAcceptPolicy policy);
    UrlCacheSettings urlCache() const;
    void setUrlCache(UrlCacheSettings cache);
    // Empties the URL cache (memory and disk). Backends hook in to clear their own caches.
    void removeAllCachedResponses();
    std::uint64_t cacheGeneration() const { return generation_; }

  private:
    mutable std::mutex mutex_;
    CookieAcceptPolicy policy_ = CookieAcceptPolicy::OnlyFromMainDocumentDomain;
    UrlCacheSettings cache_;
    std::atomic<std::uint64_t> generation_{0};
};

}  // namespace orv
