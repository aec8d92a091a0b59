/*
 * Repeats a download's request as a HEAD request without a body, passes the length stated in the
 * response to the handler, and cancels its connection as soon as that response arrives.
 */
#include "Plugins/orvanta-plugin-file-transfer/ORVFileTransferEntityLengthRequest.hpp"

std::shared_ptr<ORVFileTransferEntityLengthRequest>
ORVFileTransferEntityLengthRequest::initWithOriginalRequest(
    const ORVHTTPRequest& originalRequest, LengthHandler onLength,
    const std::shared_ptr<ORVHTTPConnectionQueue>& queue) {
    auto lengthRequest = std::make_shared<ORVFileTransferEntityLengthRequest>();
    ORVHTTPRequest request = originalRequest;
    request.method = "HEAD";
    request.body.reset();
    // Asks for the plain size; a compressed answer would state the length of the encoded bytes.
    request.setValueForHTTPHeaderField("identity", "Accept-Encoding");
    lengthRequest->_onLength = std::move(onLength);
    // This object and its connection own each other until the connection's teardown drops its
    // delegate.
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
    if (_onLength) {
        _onLength(response.expectedContentLength);
    }
}
