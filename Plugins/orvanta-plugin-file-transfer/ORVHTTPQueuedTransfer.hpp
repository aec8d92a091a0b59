#pragma once
// What a connection queue (ORVHTTPConnectionQueue) holds of a transfer it runs: the libcurl easy handle
// and the two calls it makes to the transfer. The connection (ORVHTTPConnection) fills them in; the
// queue knows nothing more of it.

#include <functional>

struct ORVHTTPQueuedTransfer {
    // The libcurl easy handle (CURL*) on the queue's multi handle; the key of the transfer.
    void* easy = nullptr;
    // Any thread: no event of the transfer starts any more once it returns.
    std::function<void()> stopEvents;
    // Queue thread: the transfer has ended with libcurl's result code.
    std::function<void(int result)> ended;
};
