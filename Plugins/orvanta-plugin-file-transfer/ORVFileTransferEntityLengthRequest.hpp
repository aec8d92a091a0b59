#pragma once
// Asks the server, with a HEAD request, for the length of a download whose response did not state it,
// and hands the answer to the download through a callback (which holds the download weakly, so a
// finished transfer is not kept alive by its length request).

#include <cstdint>
#include <functional>
#include <memory>

#include "Plugins/orvanta-plugin-file-transfer/ORVHTTPConnection.hpp"

class ORVFileTransferEntityLengthRequest
    : public ORVHTTPConnectionDelegate,
      public std::enable_shared_from_this<ORVFileTransferEntityLengthRequest> {
  public:
    // Gets the length the server stated (-1: none), on the queue's thread.
    using LengthHandler = std::function<void(std::int64_t length)>;

    // `originalRequest` is the download's request as last sent; the HEAD request goes out at once on
    // the same queue.
    static std::shared_ptr<ORVFileTransferEntityLengthRequest> initWithOriginalRequest(
        const ORVHTTPRequest& originalRequest, LengthHandler onLength,
        const std::shared_ptr<ORVHTTPConnectionQueue>& queue);

    void cancel();

    // ORVHTTPConnectionDelegate: only the response counts; body and end are ignored.
    void didReceiveResponse(ORVHTTPConnection& connection, const ORVHTTPResponse& response) override;
    void didReceiveData(ORVHTTPConnection&, std::span<const std::uint8_t>) override {}
    void connectionDidFinishLoading(ORVHTTPConnection&) override {}
    void didFailWithError(ORVHTTPConnection&, const orv::Error&) override {}

  private:
    std::shared_ptr<ORVHTTPConnection> _connection;
    LengthHandler _onLength;
};
