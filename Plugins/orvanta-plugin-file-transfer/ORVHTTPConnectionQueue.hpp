#pragma once
// One thread that runs HTTP connections (libcurl's multi interface) and the operations added to it,
// in the order they were added. Every event of every connection on the queue arrives on this thread.
//
// Cookies. Connections that handle cookies share one cookie store, loaded from the cookie file of the
// application's data container (Library/Cookies/cookies.txt, Netscape format) by the first such
// connection and written back, whole, whenever one of them ends. The cookie policy of the host's
// network settings (orv::NetworkSettings) "never" turns the store off: nothing is sent, nothing is kept.
// The data container and the network settings are those of the context the queue was made with.

#include <condition_variable>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "OrvantaLib/Classes/Public/ORVHostContext.hpp"
#include "Platform/Core/RunLoop.hpp"
#include "Plugins/orvanta-plugin-file-transfer/ORVHTTPQueuedTransfer.hpp"

class ORVHTTPConnectionQueue {
  public:
    // Starts the thread. The queue runs until shutdown().
    static std::shared_ptr<ORVHTTPConnectionQueue> create(std::shared_ptr<const ORVHostContext> context);
    ~ORVHTTPConnectionQueue();
    ORVHTTPConnectionQueue(const ORVHTTPConnectionQueue&) = delete;
    ORVHTTPConnectionQueue& operator=(const ORVHTTPConnectionQueue&) = delete;

    // Any thread. Runs `operation` on the queue's thread after those added before it. Once the queue
    // has stopped, runs it at once on the calling thread.
    void addOperation(orv::Task operation);
    // Runs the operations already added, tears down the connections still running (they report
    // nothing) and stops the thread. Waits for that, unless called on the queue's own thread.
    void shutdown();

    // The cookie file of the context's data container, or absent when there is none.
    std::optional<std::filesystem::path> cookieFilePath() const;

    // Used by connections, on the queue's thread.
    // Adds the transfer to the multi handle; the queue keeps it until it is removed.
    void addConnection(ORVHTTPQueuedTransfer transfer);
    // Takes the transfer of that easy handle off the multi handle, if it is there.
    void removeConnection(void* easy);
    // Joins an easy handle to the shared cookie store (or leaves its cookie engine off).
    void applyCookieStore(void* easy, bool handleCookies);

  private:
    explicit ORVHTTPConnectionQueue(std::shared_ptr<const ORVHostContext> context);
    void run();
    void drainMessages();

    const std::shared_ptr<const ORVHostContext> context_;  // never null
    void* multi_ = nullptr;
    void* share_ = nullptr;
    std::optional<std::filesystem::path> loadedCookieFile_;  // queue thread only
    std::map<void*, ORVHTTPQueuedTransfer> connections_;     // by easy handle; queue thread only

    mutable std::mutex mutex_;  // guards the fields below
    std::condition_variable stoppedCondition_;
    std::deque<orv::Task> operations_;
    bool stopping_ = false;
    bool stopped_ = false;
    std::thread::id threadId_;
};
