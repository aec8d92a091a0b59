#pragma once
// One HTTP exchange run by libcurl on a connection queue (ORVHTTPConnectionQueue), reporting its
// events in order to an event handler on the queue's thread: the response once its header is complete,
// the body in the chunks the network delivers, upload progress, and then exactly one of finished or
// failed. A cancelled connection reports nothing more.
//
// Only http and https are spoken, redirects are followed to http and https URLs only, and server
// certificates are always verified (peer and host name) against the system's trust store.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Platform/Core/Json.hpp"
#include "Platform/Core/Result.hpp"
#include "Platform/Core/Url.hpp"
#include "Plugins/orvanta-plugin-file-transfer/ORVHTTPRequestBody.hpp"

class ORVHTTPConnection;
class ORVHTTPConnectionQueue;

// What to send. Header names are compared without regard to case.
struct ORVHTTPRequest {
    orv::Url url;
    std::string method = "GET";
    std::vector<std::pair<std::string, std::string>> headers;
    std::shared_ptr<const ORVHTTPRequestBody> body;  // null: no body
    // Off: the shared cookie store is neither read nor written for this request.
    bool HTTPShouldHandleCookies = true;
    // Seconds: the longest wait for the connection, and for any progress once connected.
    double timeoutInterval = 60;

    explicit ORVHTTPRequest(orv::Url requestUrl) : url(std::move(requestUrl)) {}

    std::optional<std::string> valueForHTTPHeaderField(std::string_view name) const;
    // Replaces every field of that name.
    void setValueForHTTPHeaderField(std::string value, std::string_view name);
    // Adds a value to the field of that name ("a,b" once sent), or adds the field.
    void addValueForHTTPHeaderField(std::string value, std::string_view name);
    void removeHTTPHeaderField(std::string_view name);
};

struct ORVHTTPResponse {
    std::string url;  // the URL that answered (after redirects)
    int statusCode = 0;
    std::int64_t expectedContentLength = -1;          // -1: not stated
    std::string MIMEType;                             // lower case, without parameters; empty when none
    orv::Json allHeaderFields = orv::Json::object();  // repeated fields joined with ", "
};

// Events of a connection, all on the queue's thread, in order.
class ORVHTTPConnectionDelegate {
  public:
    virtual ~ORVHTTPConnectionDelegate() = default;
    virtual void didReceiveResponse(ORVHTTPConnection& connection, const ORVHTTPResponse& response) = 0;
    virtual void didReceiveData(ORVHTTPConnection& connection, std::span<const std::uint8_t> data) = 0;
    virtual void didSendBodyData(ORVHTTPConnection& /*connection*/, std::int64_t /*bytesWritten*/,
                                 std::int64_t /*totalBytesWritten*/,
                                 std::int64_t /*totalBytesExpectedToWrite*/) {}
    virtual void connectionDidFinishLoading(ORVHTTPConnection& connection) = 0;
    // `error.code` is libcurl's result code.
    virtual void didFailWithError(ORVHTTPConnection& connection, const orv::Error& error) = 0;
};

class ORVHTTPConnection : public std::enable_shared_from_this<ORVHTTPConnection> {
  public:
    // Not started. The connection keeps `delegate` until its last event (or its cancellation).
    static std::shared_ptr<ORVHTTPConnection> connectionWithRequest(
        ORVHTTPRequest request, std::shared_ptr<ORVHTTPConnectionDelegate> delegate,
        std::shared_ptr<ORVHTTPConnectionQueue> queue);
    ~ORVHTTPConnection();
    ORVHTTPConnection(const ORVHTTPConnection&) = delete;
    ORVHTTPConnection& operator=(const ORVHTTPConnection&) = delete;

    // Any thread. Starting twice, or after cancel, does nothing.
    void start();
    // Any thread, any number of times. Once it returns, no event starts any more (one already running
    // on the queue's thread finishes); the transfer is torn down on the queue's thread.
    void cancel();
    bool isCancelled() const { return cancelled_.load(); }

    const ORVHTTPRequest& originalRequest() const { return request_; }
    // The request as last sent: its URL is the one that answered, after redirects.
    ORVHTTPRequest currentRequest() const;
    const std::shared_ptr<ORVHTTPConnectionQueue>& queue() const { return queue_; }

    // Queue thread: sets the transfer up and adds it to the queue.
    void begin();
    // Queue thread: the transfer has ended with libcurl's result code.
    void finished(int result);
    void* easyHandle() const { return easy_; }

  private:
    ORVHTTPConnection(ORVHTTPRequest request, std::shared_ptr<ORVHTTPConnectionDelegate> delegate,
                      std::shared_ptr<ORVHTTPConnectionQueue> queue);

    static std::size_t onHeader(char* data, std::size_t size, std::size_t count, void* self);
    static std::size_t onBody(char* data, std::size_t size, std::size_t count, void* self);
    static std::size_t onRead(char* data, std::size_t size, std::size_t count, void* self);
    static int onSeek(void* self, std::int64_t offset, int origin);
    static int onProgress(void* self, std::int64_t dlTotal, std::int64_t dlNow, std::int64_t ulTotal,
                          std::int64_t ulNow);

    // Delivers the response of the header block read so far, once.
    void deliverResponse();
    void reportUploadProgress(std::int64_t totalWritten);
    void tearDown();

    const ORVHTTPRequest request_;
    std::shared_ptr<ORVHTTPConnectionDelegate> delegate_;  // queue thread only; dropped after the last event
    const std::shared_ptr<ORVHTTPConnectionQueue> queue_;
    std::atomic<bool> started_{false};
    std::atomic<bool> cancelled_{false};

    // Queue thread only.
    void* easy_ = nullptr;
    void* headerList_ = nullptr;
    std::vector<std::string> headerBlock_;  // lines of the latest header block
    bool headerBlockComplete_ = false;
    bool responseDelivered_ = false;
    bool bodyReadFailed_ = false;
    std::uint64_t bodyOffset_ = 0;
    std::int64_t uploadReported_ = 0;
    char errorBuffer_[256] = {};

    mutable std::mutex urlMutex_;
    std::string currentUrl_;  // guarded by urlMutex_
};
