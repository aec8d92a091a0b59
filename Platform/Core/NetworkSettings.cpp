/*
 * Keeps one process-wide cookie policy and cache configuration behind a mutex, and empties the
 * disk cache on request. Setters only store values; removeAllCachedResponses() deletes files, then
 * raises the generation and notifies observers.
 */
#include "Platform/Core/NetworkSettings.hpp"

#include "Platform/Core/DataContainer.hpp"
#include "Platform/Core/NotificationCenter.hpp"
#include "Platform/Core/Notifications.hpp"

namespace orv {

NetworkSettings& NetworkSettings::shared() {
    // Never destroyed, so threads still running during exit can use it.
    static auto* settings = new NetworkSettings();
    return *settings;
}

CookieAcceptPolicy NetworkSettings::cookieAcceptPolicy() const {
    std::lock_guard lock(mutex_);
    return policy_;
}

void NetworkSettings::setCookieAcceptPolicy(CookieAcceptPolicy policy) {
    std::lock_guard lock(mutex_);
    policy_ = policy;
}

UrlCacheSettings NetworkSettings::urlCache() const {
    std::lock_guard lock(mutex_);
    return cache_;
}

void NetworkSettings::setUrlCache(UrlCacheSettings cache) {
    std::lock_guard lock(mutex_);
    cache_ = std::move(cache);
}

void NetworkSettings::removeAllCachedResponses() {
    std::string path;
    {
        std::lock_guard lock(mutex_);
        // The path is copied so that the mutex is free during the disk work and the notification;
        // observers run on this thread and may call urlCache().
        path = cache_.diskPath;
    }
    if (auto container = DataContainer::current(); container && !path.empty()) {
        std::error_code ec;
        const auto folder = container->caches() / path;
        for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
            std::filesystem::remove_all(it->path(), ec);
        }
    }
    // Raised before posting, so observers already see the new generation.
    ++generation_;
    NotificationCenter::defaultCenter().post(kUrlCacheDidRemoveAllResponsesNotification);
}

}  // namespace orv
