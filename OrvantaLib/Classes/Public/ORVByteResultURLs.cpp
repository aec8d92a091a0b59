/*
 * Holds byte buffers in a map from random token to bytes and expiry time, so that each can be
 * collected once by its path. Storing and collecting both sweep out expired entries, and a timer
 * does so when neither happens. One mutex guards the map and the request token, and
 * dropExpiredLocked relies on its caller holding it.
 */
#include "OrvantaLib/Classes/Public/ORVByteResultURLs.hpp"

#include "Platform/Core/Encoding.hpp"
#include "Platform/Core/RunLoop.hpp"

ORVByteResultURLs::ORVByteResultURLs(std::string origin, std::chrono::milliseconds lifetime, Clock now)
    : origin_(std::move(origin)), lifetime_(lifetime), now_(std::move(now)) {}

std::optional<std::string> ORVByteResultURLs::keep(std::shared_ptr<const orv::Bytes> bytes) {
    auto token = orv::randomHexToken(kTokenBytes);
    if (!token || !bytes) {
        return std::nullopt;
    }
    {
        std::lock_guard lock(mutex_);
        const auto now = now_();
        dropExpiredLocked(now);
        kept_[*token] = Kept{std::move(bytes), now + lifetime_};
    }
    // Bytes never fetched do not wait for the next result to be dropped.
    std::weak_ptr<ORVByteResultURLs> weak = weak_from_this();
    // Empty when no shared_ptr owns this object; expiry then waits for a later keep, take or
    // dropExpired. With the default 60 s the timer is set for 60,001 ms, just past the expiry
    // time.
    if (!weak.expired()) {
        orv::MainLoop::postAfter(lifetime_ + std::chrono::milliseconds(1), [weak] {
            if (auto self = weak.lock()) {
                self->dropExpired();
            }
        });
    }
    return origin_ + std::string(kPathPrefix) + *token;
}

std::shared_ptr<const orv::Bytes> ORVByteResultURLs::take(std::string_view path) {
    if (!isBytePath(path)) {
        return nullptr;
    }
    const std::string_view token = path.substr(kPathPrefix.size());
    std::lock_guard lock(mutex_);
    // Sweeping before the lookup keeps an expired entry from being handed out when its timer is
    // late.
    dropExpiredLocked(now_());
    auto found = kept_.find(token);
    if (found == kept_.end()) {
        return nullptr;
    }
    auto bytes = std::move(found->second.bytes);
    kept_.erase(found);
    return bytes;
}

void ORVByteResultURLs::dropExpired() {
    std::lock_guard lock(mutex_);
    dropExpiredLocked(now_());
}

void ORVByteResultURLs::dropExpiredLocked(std::chrono::steady_clock::time_point now) {
    std::erase_if(kept_, [now](const auto& entry) { return entry.second.expires <= now; });
}

void ORVByteResultURLs::clear() {
    std::lock_guard lock(mutex_);
    kept_.clear();
}

std::size_t ORVByteResultURLs::count() const {
    std::lock_guard lock(mutex_);
    return kept_.size();
}

void ORVByteResultURLs::setRequestToken(std::string token) {
    std::lock_guard lock(mutex_);
    requestToken_ = std::move(token);
}

std::string ORVByteResultURLs::requestToken() const {
    std::lock_guard lock(mutex_);
    return requestToken_;
}
