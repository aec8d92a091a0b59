#include "Plugins/orvanta-plugin-file-transfer/ORVFileTransferEntityLengthRequest.hpp"

#include "Plugins/orvanta-plugin-file-transfer/ORVFileTransferDelegate.hpp"

std::shared_ptr<ORVFileTransferEntityLengthRequest>
ORVFileTransferEntityLengthRequest::initWithOriginalRequest(
    const ORVHTTPRequest& originalRequest, const std::shared_ptr<ORVFileTransferDelegate>& originalDelegate,
    const std::shared_ptr<ORVHTTPConnectionQueue>& queue) {
    auto lengthRequest = std::make_shared<ORVFileTransferEntityLengthRequest>();
    ORVHTTPRequest request = originalRequest;
    request.method = "HEAD";
    request.body.reset();
    request.setValueForHTTPHeaderField("identity", "Accept-Encoding");
    lengthRequest->_originalDelegate = originalDelegate;
    lengthRequest->_connection =
        ORVHTTPConnection::connectionWithRequest(std::move(request), lengthRequest, queue);
    lengthRequest->_connection->start();
    return lengthRequest;
}

void ORVFileTransferEntityLengthRequest::cancel() {
    if (_connection) {
        _connection->cancel();
    }
}

void ORVFileTransferEntityLengthRequest::didReceiveResponse(ORVHTTPConnection& connection,
                                                            const ORVHTTPResponse& response) {
    connection.cancel();  // nothing more is wanted of it
    if (auto original = _originalDelegate.lock()) {
        original->updateBytesExpected(response.expectedContentLength);
    }
}
