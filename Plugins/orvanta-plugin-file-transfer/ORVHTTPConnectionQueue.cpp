/*
 * Drives libcurl's multi interface from one detached thread that alternates between queued
 * operations and network work. Other threads hand work over through a mutex-guarded deque and a
 * wakeup of the poll; the connection map and cookie state need no lock because they belong to the
 * loop's thread. A finished transfer is read from the multi handle and handed to its own ended
 * callback. On shutdown the loop empties the deque, ends the leftover transfers and only then
 * marks itself stopped.
 */
#include "Plugins/orvanta-plugin-file-transfer/ORVHTTPConnectionQueue.hpp"

#include <curl/curl.h>

#include <vector>

#include "Platform/Core/DataContainer.hpp"
#include "Platform/Core/Log.hpp"
#include "Platform/Core/NetworkSettings.hpp"

namespace {

void initCurlOnce() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

CURLM* multiOf(void* multi) {
    return static_cast<CURLM*>(multi);
}

}  // namespace

std::shared_ptr<ORVHTTPConnectionQueue> ORVHTTPConnectionQueue::create(
    std::shared_ptr<const ORVHostContext> context) {
    initCurlOnce();
    if (!context) {
        context = std::make_shared<const ORVHostContext>();
    }
    std::shared_ptr<ORVHTTPConnectionQueue> queue(new ORVHTTPConnectionQueue(std::move(context)));
    // The thread keeps the queue alive until it stops; nothing waits for it to end (shutdown() waits
    // for the loop to finish), so the last reference may be dropped on either side.
    std::thread([queue] { queue->run(); }).detach();
    // Startup borrows the condition that also signals the stop. The predicate on threadId_ covers
    // a thread that signalled before this wait began.
    std::unique_lock lock(queue->mutex_);
    queue->stoppedCondition_.wait(lock, [&] { return queue->threadId_ != std::thread::id(); });
    return queue;
}

ORVHTTPConnectionQueue::ORVHTTPConnectionQueue(std::shared_ptr<const ORVHostContext> context)
    : context_(std::move(context)) {
    multi_ = curl_multi_init();
    CURLSH* share = curl_share_init();
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_COOKIE);
    share_ = share;
}

// The thread's lambda holds a reference, so this cannot run while run() is still looping.
ORVHTTPConnectionQueue::~ORVHTTPConnectionQueue() {
    curl_multi_cleanup(multiOf(multi_));
    curl_share_cleanup(static_cast<CURLSH*>(share_));
}

void ORVHTTPConnectionQueue::addOperation(orv::Task operation) {
    {
        std::lock_guard lock(mutex_);
        // Checked under the mutex that run() holds when it sets stopped_, so an operation is
        // either queued where the loop still picks it up or run below, outside the lock, where it
        // may call the queue itself.
        if (!stopped_) {
            operations_.push_back(std::move(operation));
            curl_multi_wakeup(multiOf(multi_));
            return;
        }
    }
    operation();
}

void ORVHTTPConnectionQueue::shutdown() {
    std::unique_lock lock(mutex_);
    stopping_ = true;
    curl_multi_wakeup(multiOf(multi_));
    // On the queue's own thread this wait would never end, since run() is what sets stopped_.
    if (threadId_ != std::this_thread::get_id()) {
        stoppedCondition_.wait(lock, [this] { return stopped_; });
    }
}

std::optional<std::filesystem::path> ORVHTTPConnectionQueue::cookieFilePath() const {
    const auto& container = context_->dataContainer();
    if (!container) {
        return std::nullopt;
    }
    return container->library() / "Cookies" / "cookies.txt";
}

void ORVHTTPConnectionQueue::addConnection(ORVHTTPQueuedTransfer transfer) {
    CURL* easy = static_cast<CURL*>(transfer.easy);
    connections_[easy] = std::move(transfer);
    curl_multi_add_handle(multiOf(multi_), easy);
}

void ORVHTTPConnectionQueue::removeConnection(void* easy) {
    auto it = connections_.find(easy);
    if (it == connections_.end()) {
        return;
    }
    curl_multi_remove_handle(multiOf(multi_), static_cast<CURL*>(easy));
    connections_.erase(it);  // the caller holds a reference of its own
}

void ORVHTTPConnectionQueue::applyCookieStore(void* easyHandle, bool handleCookies) {
    CURL* easy = static_cast<CURL*>(easyHandle);
    if (!handleCookies ||
        context_->networkSettings().cookieAcceptPolicy() == orv::CookieAcceptPolicy::Never) {
        return;
    }
    curl_easy_setopt(easy, CURLOPT_SHARE, static_cast<CURLSH*>(share_));
    const auto file = cookieFilePath();
    if (!file) {
        curl_easy_setopt(easy, CURLOPT_COOKIEFILE, "");  // cookies in memory only
        return;
    }
    // An empty optional differs from every path, so the first connection with a cookie file gets
    // here and later ones with the same path do not.
    if (loadedCookieFile_ != file) {
        std::error_code ec;
        std::filesystem::create_directories(file->parent_path(), ec);
        curl_easy_setopt(easy, CURLOPT_COOKIEFILE, file->c_str());
        loadedCookieFile_ = file;
    } else {
        curl_easy_setopt(easy, CURLOPT_COOKIEFILE, "");
    }
    // libcurl writes the jar when an easy handle is cleaned up, so each handle needs the path.
    curl_easy_setopt(easy, CURLOPT_COOKIEJAR, file->c_str());
}

void ORVHTTPConnectionQueue::run() {
    {
        std::lock_guard lock(mutex_);
        threadId_ = std::this_thread::get_id();
    }
    stoppedCondition_.notify_all();
    for (;;) {
        std::deque<orv::Task> operations;
        bool stopping = false;
        {
            std::lock_guard lock(mutex_);
            // Swapping the deque out lets operations run without the mutex, so one that calls
            // addOperation does not deadlock; what it adds waits for the next pass.
            operations.swap(operations_);
            stopping = stopping_;
        }
        for (auto& operation : operations) {
            operation();
        }
        if (stopping) {
            // The operations just run may have added more, so the loop goes round again until the
            // deque is empty.
            std::lock_guard lock(mutex_);
            if (operations_.empty()) {
                break;
            }
            continue;
        }
        int running = 0;
        curl_multi_perform(multiOf(multi_), &running);
        drainMessages();
        // Sleeps for a second at most. A wakeup sent before the poll begins still makes it return
        // at once, so a newly added operation does not wait out the timeout.
        curl_multi_poll(multiOf(multi_), nullptr, 0, 1000, nullptr);
    }
    // Connections still running end here, without events.
    std::vector<ORVHTTPQueuedTransfer> remaining;
    // Copied first, because ended may erase its entry from connections_, which would invalidate
    // the iterator of a loop over the map.
    for (auto& [easy, transfer] : connections_) {
        remaining.push_back(transfer);
    }
    for (auto& transfer : remaining) {
        transfer.stopEvents();
        transfer.ended(CURLE_ABORTED_BY_CALLBACK);
    }
    connections_.clear();
    // Operations added while the connections above were torn down run here; later ones run on the
    // thread that adds them.
    std::unique_lock lock(mutex_);
    while (!operations_.empty()) {
        auto operation = std::move(operations_.front());
        operations_.pop_front();
        lock.unlock();
        operation();
        lock.lock();
    }
    stopped_ = true;
    lock.unlock();
    stoppedCondition_.notify_all();
}

void ORVHTTPConnectionQueue::drainMessages() {
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(multiOf(multi_), &left)) {
        if (message->msg != CURLMSG_DONE) {
            continue;
        }
        auto it = connections_.find(message->easy_handle);
        if (it == connections_.end()) {
            continue;
        }
        // A copy also keeps the callback alive while it runs, as erasing the map entry would
        // destroy the original.
        const ORVHTTPQueuedTransfer transfer = it->second;  // its end takes it out of the map
        transfer.ended(message->data.result);
    }
}
