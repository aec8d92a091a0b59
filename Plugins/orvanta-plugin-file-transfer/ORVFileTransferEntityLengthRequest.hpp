#pragma once
// Asks the server, with a HEAD request, for the length of a download whose response did not state it,
// and hands the answer to the download's record (held weakly, so a finished transfer is not kept alive
// by its length request).

#include <memory>

#include "Plugins/orvanta-plugin-file-transfer/ORVHTTPConnection.hpp"

class ORVFileTransferDelegate;

class ORVFileTransferEntityLengthRequest
    : public ORVHTTPConnectionDelegate,
      public std::enable_shared_from_this<ORVFileTransferEntityLengthRequest> {
  public:
    // `originalRequest` is the download's request as last sent; the HEAD request goes out at once on
    // the same queue.
    static std::shared_ptr<ORVFileTransferEntityLengthRequest> initWithOriginalRequest(
        const ORVHTTPRequest& originalRequest,
        const std::shared_ptr<ORVFileTransferDelegate>& originalDelegate,
        const std::shared_ptr<ORVHTTPConnectionQueue>& queue);

    void cancel();

    // ORVHTTPConnectionDelegate: only the response counts; body and end are ignored.
    void didReceiveResponse(ORVHTTPConnection& connection, const ORVHTTPResponse& response) override;
    void didReceiveData(ORVHTTPConnection&, std::span<const std::uint8_t>) override {}
    void connectionDidFinishLoading(ORVHTTPConnection&) override {}
    void didFailWithError(ORVHTTPConnection&, const ORVHTTPError&) override {}

  private:
    std::shared_ptr<ORVHTTPConnection> _connection;
    std::weak_ptr<ORVFileTransferDelegate> _originalDelegate;
};
