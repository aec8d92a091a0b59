/*
 * Passes a URL to the application the desktop has registered for its scheme or, when an override
 * is set, to that opener instead. shared() chooses on each call, so a new override reaches the
 * next caller while earlier callers keep the opener they already hold. One process-wide mutex
 * guards the override slot; the recording opener has its own mutex for its settings and lists.
 */
#include "Platform/Core/UrlOpener.hpp"

#include <gio/gio.h>

#include "Platform/Core/Log.hpp"
#include "Platform/Core/RunLoop.hpp"

namespace orv {
namespace {

std::mutex& openerMutex() {
    static std::mutex m;
    return m;
}
std::shared_ptr<UrlOpener>& urlOpenerOverride() {
    static std::shared_ptr<UrlOpener> slot;
    return slot;
}

class SystemUrlOpener final : public UrlOpener {
  public:
    bool canOpenUrl(const Url& url) override {
        GAppInfo* handler = g_app_info_get_default_for_uri_scheme(url.scheme().c_str());
        if (handler == nullptr) {
            return false;
        }
        // The lookup hands over a reference; only its existence matters here, so it is dropped at
        // once.
        g_object_unref(handler);
        return true;
    }

    bool openUrl(const Url& url) override {
        // Asked first, so a scheme without a handler answers false without a log line.
        if (!canOpenUrl(url)) {
            return false;
        }
        // GIO starts the handler itself (its desktop entry's command, expanded without a shell).
        GError* error = nullptr;
        if (!g_app_info_launch_default_for_uri(url.absoluteString().c_str(), nullptr, &error)) {
            log("Could not hand a {} URL to another application: {}", url.scheme(),
                error != nullptr ? error->message : "unknown error");
            g_clear_error(&error);
            return false;
        }
        return true;
    }
};

}  // namespace

std::shared_ptr<UrlOpener> UrlOpener::shared() {
    {
        std::lock_guard lock(openerMutex());
        if (urlOpenerOverride()) {
            return urlOpenerOverride();
        }
    }
    return system();
}

void UrlOpener::setOverride(std::shared_ptr<UrlOpener> opener) {
    std::lock_guard lock(openerMutex());
    urlOpenerOverride() = std::move(opener);
}

std::shared_ptr<UrlOpener> UrlOpener::system() {
    static const std::shared_ptr<UrlOpener> opener = std::make_shared<SystemUrlOpener>();
    return opener;
}

RecordingUrlOpener::RecordingUrlOpener(std::set<std::string> handledSchemes, bool acceptsOpening)
    : handledSchemes_(std::move(handledSchemes)), acceptsOpening_(acceptsOpening) {}

bool RecordingUrlOpener::canOpenUrl(const Url& url) {
    std::lock_guard lock(mutex_);
    // Once false this stays false: a later call on the main thread cannot turn it back.
    allOnMain_ = allOnMain_ && MainLoop::isMainThread();
    asked_.push_back(url.absoluteString());
    return handledSchemes_.contains(url.scheme());
}

bool RecordingUrlOpener::openUrl(const Url& url) {
    std::lock_guard lock(mutex_);
    allOnMain_ = allOnMain_ && MainLoop::isMainThread();
    // Tests the scheme directly, because canOpenUrl() would lock mutex_ a second time and add an
    // entry to asked_. With "tel" handled and acceptsOpening_ false, a "tel:" URL gets true from
    // canOpenUrl() but false here, and opened_ is unchanged.
    if (!handledSchemes_.contains(url.scheme()) || !acceptsOpening_) {
        return false;
    }
    opened_.push_back(url.absoluteString());
    return true;
}

void RecordingUrlOpener::setHandledSchemes(std::set<std::string> schemes) {
    std::lock_guard lock(mutex_);
    handledSchemes_ = std::move(schemes);
}

void RecordingUrlOpener::setAcceptsOpening(bool accepts) {
    std::lock_guard lock(mutex_);
    acceptsOpening_ = accepts;
}

std::vector<std::string> RecordingUrlOpener::askedUrls() const {
    std::lock_guard lock(mutex_);
    return asked_;
}

std::vector<std::string> RecordingUrlOpener::openedUrls() const {
    std::lock_guard lock(mutex_);
    return opened_;
}

bool RecordingUrlOpener::allCallsOnMainThread() const {
    std::lock_guard lock(mutex_);
    return allOnMain_;
}

}  // namespace orv
