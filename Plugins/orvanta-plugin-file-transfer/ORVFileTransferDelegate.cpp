/*
 * Carries one transfer from its first response to its single answer to the page. Connection events
 * fill in the status, the expected length and either a target file or a body collected in memory,
 * while progress goes out through the pacer. An end reached by an event or a local failure must
 * first win claim(); the loser sends nothing and leaves cleaning up to the winner. After a won
 * claim the companions are stopped, the target file is committed or discarded, and only then is
 * the result sent. cancelTransfer() is the exception: its caller has already taken the record out
 * of the registry.
 */
#include "Plugins/orvanta-plugin-file-transfer/ORVFileTransferDelegate.hpp"

#include <cstring>

#include "Platform/Core/Log.hpp"
#include "Plugins/orvanta-plugin-file-transfer/ORVFileTransferEntityLengthRequest.hpp"
#include "Plugins/orvanta-plugin-file-transfer/ORVHTTPConnectionQueue.hpp"
#include "Plugins/orvanta-plugin-file-transfer/ORVTransferText.hpp"
#include "Plugins/orvanta-plugin-file/ORVFile.hpp"
#include "Plugins/orvanta-plugin-file/ORVLocalFilesystem.hpp"

using orv::Json;

namespace {

// The whole 2xx range counts, so a 206 download is written to its target. A 304 does not count, so
// it leaves an existing target untouched.
bool isSuccess(int status) {
    return status >= 200 && status < 300;
}

std::string errorText(int error) {
    return std::strerror(error);
}

ORVPluginResult progressResult(bool lengthComputable, std::int64_t loaded, std::int64_t total) {
    auto result = ORVPluginResult::resultWithStatusMessageAsDictionary(
        ORVCommandStatus_OK,
        Json{{"lengthComputable", lengthComputable}, {"loaded", loaded}, {"total", total}});
    // Progress and the final result share one callbackId, so the callback has to outlive each
    // progress event.
    result.setKeepCallbackAsBool(true);
    return result;
}

}  // namespace

ORVFileTransferDelegate::~ORVFileTransferDelegate() {
    removeTargetFile();
}

// A command delegate that no longer exists makes this a silent no-op; the transfer itself does not
// depend on the page still listening.
void ORVFileTransferDelegate::sendResult(const ORVPluginResult& result) const {
    if (auto delegate = commandDelegate.lock()) {
        delegate->sendPluginResult(result, callbackId);
    }
}

// A record without removeFromRegistry can never win. ended_ is set only by the winner, so a lost
// claim changes nothing here.
bool ORVFileTransferDelegate::claim() {
    if (!removeFromRegistry || !removeFromRegistry()) {
        return false;
    }
    ended_ = true;
    return true;
}

// Both cancels may be repeated: ORVHTTPConnection::cancel() acts on its first call only. After a
// normal finish the connection is already torn down, and the teardown queued here finds nothing
// left to release.
void ORVFileTransferDelegate::stopCompanions() {
    if (entityLengthRequest) {
        entityLengthRequest->cancel();
    }
    if (connection) {
        connection->cancel();
    }
}

// Response and body

void ORVFileTransferDelegate::didReceiveResponse(ORVHTTPConnection& conn, const ORVHTTPResponse& response) {
    if (ended_) {
        return;
    }
    mimeType = response.MIMEType;
    // A status of 0 means that the status line could not be read. Such a response is taken as a
    // 200 of unknown length, and responseHeaders stays as it was.
    if (response.statusCode > 0) {
        responseCode = response.statusCode;
        bytesExpected = response.expectedContentLength;
        responseHeaders = response.allHeaderFields;
    } else {
        responseCode = 200;
        bytesExpected = -1;
    }
    if (direction != TRANSFER_DOWNLOAD) {
        return;
    }
    // Typical for a chunked 200 answer. The HEAD request goes to the URL reached after redirects,
    // since currentRequest() carries that one. Other statuses, 206 included, never ask for a
    // length.
    if (responseCode == 200 && bytesExpected == -1) {
        entityLengthRequest = ORVFileTransferEntityLengthRequest::initWithOriginalRequest(
            conn.currentRequest(),
            [weak = weak_from_this()](std::int64_t length) {
                if (auto self = weak.lock()) {
                    self->updateBytesExpected(length);
                }
            },
            conn.queue());
    }
    // Any other status leaves pendingFile_ empty. didReceiveData() then collects the body in
    // memory, and the end handler reports it in the error object.
    if (isSuccess(responseCode)) {
        if (auto failure = prepareTargetFile()) {
            cancelTransferWithError(*failure);
        }
    }
}

// Any earlier temporary is dropped first. A missing file plugin, a missing target and a file
// system that is not local all end in the same message.
std::optional<std::string> ORVFileTransferDelegate::prepareTargetFile() {
    removeTargetFile();
    auto file = filePlugin.lock();
    auto local =
        file && targetFilesystemURL
            ? std::dynamic_pointer_cast<ORVLocalFilesystem>(file->filesystemForURL(*targetFilesystemURL))
            : nullptr;
    if (!local) {
        return "Could not create target file";
    }
    // The temporary is created beside the target, so the folders have to exist before
    // pendingFileForURL().
    if (auto made = local->makeFoldersForURL(*targetFilesystemURL); !made) {
        return "Could not create path to save downloaded file: " + errorText(made.error().code);
    }
    auto pending = local->pendingFileForURL(*targetFilesystemURL);
    if (!pending) {
        return "Could not create target file";
    }
    pendingFile_.emplace(std::move(*pending));
    return std::nullopt;
}

void ORVFileTransferDelegate::didReceiveData(ORVHTTPConnection&, std::span<const std::uint8_t> data) {
    if (ended_) {
        return;
    }
    bytesTransfered += static_cast<std::int64_t>(data.size());
    // An open pendingFile_ marks a successful download; everything else, such as an error page or
    // the server's answer to an upload, is kept in responseData.
    if (pendingFile_) {
        if (auto written = pendingFile_->write(data); !written) {
            cancelTransferWithError("Could not write to target file: " + errorText(written.error().code));
            return;
        }
    } else {
        responseData.append(reinterpret_cast<const char*>(data.data()), data.size());
    }
    updateProgress();
}

void ORVFileTransferDelegate::didSendBodyData(ORVHTTPConnection&, std::int64_t,
                                              std::int64_t totalBytesWritten,
                                              std::int64_t totalBytesExpectedToWrite) {
    if (ended_) {
        return;
    }
    // The connection reports running totals, so the count is replaced and not added to.
    bytesTransfered = totalBytesWritten;
    if (direction == TRANSFER_UPLOAD) {
        uploadTotal_ = totalBytesExpectedToWrite;
        // The argument marks the last state: true at 1000 of 1000 bytes, false at 999.
        if (progressPacer_.admit(totalBytesWritten >= totalBytesExpectedToWrite)) {
            sendResult(progressResult(true, totalBytesWritten, totalBytesExpectedToWrite));
        }
    }
}

// The server may answer the HEAD request without a length as well. Then -1 arrives here, and
// downloadProgressKnown() stays false.
void ORVFileTransferDelegate::updateBytesExpected(std::int64_t newBytesExpected) {
    if (ended_) {
        return;
    }
    bytesExpected = newBytesExpected;
    updateProgress();
}

// With a length request made and the total still -1, progress is withheld. Without one, as for a
// 206 lacking a length, progress is sent with lengthComputable false.
bool ORVFileTransferDelegate::downloadProgressKnown() const {
    return direction == TRANSFER_DOWNLOAD && !(bytesExpected == -1 && entityLengthRequest);
}

void ORVFileTransferDelegate::updateProgress() {
    if (ended_ || !downloadProgressKnown()) {
        return;
    }
    // An unknown total never counts as complete. With 500 expected, 500 or more received bytes do.
    const bool complete = bytesExpected != -1 && bytesTransfered >= bytesExpected;
    if (progressPacer_.admit(complete)) {
        sendResult(progressResult(bytesExpected != -1, bytesTransfered, bytesExpected));
    }
}

// Sends directly instead of calling updateProgress(), which would return at once because the claim
// has already set ended_.
void ORVFileTransferDelegate::sendPendingProgress() {
    if (!progressPacer_.takePending()) {
        return;
    }
    if (direction == TRANSFER_UPLOAD) {
        sendResult(progressResult(true, bytesTransfered, uploadTotal_));
    } else if (downloadProgressKnown()) {
        sendResult(progressResult(bytesExpected != -1, bytesTransfered, bytesExpected));
    }
}

// Ends

void ORVFileTransferDelegate::connectionDidFinishLoading(ORVHTTPConnection&) {
    if (!claim()) {
        return;  // aborted or reset meanwhile: that side answers and cleans up
    }
    orv::log("File Transfer Finished with response code {}", responseCode);
    stopCompanions();
    sendPendingProgress();
    ORVPluginResult result;
    if (direction == TRANSFER_UPLOAD) {
        const std::string body = orvTextFromBytes(responseData);
        if (isSuccess(responseCode)) {
            result = ORVPluginResult::resultWithStatusMessageAsDictionary(
                ORVCommandStatus_OK, Json{{"response", body},
                                          {"headers", responseHeaders},
                                          {"bytesSent", bytesTransfered},
                                          {"responseCode", responseCode}});
        } else {
            result = ORVPluginResult::resultWithStatusMessageAsDictionary(
                ORVCommandStatus_ERROR,
                orvFileTransferError(TRANSFER_CONNECTION_ERROR, source, target, responseCode, body));
        }
    } else if (pendingFile_) {
        // The file has to be at its final place before the entry for it is made. A failed commit
        // skips the entry.
        std::optional<std::string> failure = completeTargetFile();
        std::optional<Json> entry;
        if (!failure) {
            auto file = filePlugin.lock();
            entry = file && targetURL ? file->makeEntryForURL(*targetURL) : std::nullopt;
            if (!entry) {
                failure = "Could not create target file";
            }
        }
        if (failure) {
            orv::log("File Transfer Error: {}", *failure);
            result = ORVPluginResult::resultWithStatusMessageAsDictionary(
                ORVCommandStatus_IO_EXCEPTION,
                orvFileTransferError(TRANSFER_FILE_NOT_FOUND, source, target, responseCode, *failure));
        } else {
            result =
                ORVPluginResult::resultWithStatusMessageAsDictionary(ORVCommandStatus_OK, std::move(*entry));
        }
    } else {
        // Only statuses outside 200 to 299 get here, because a success has opened pendingFile_ or
        // has already ended the transfer. So 404 gives code 1, 304 gives 5 and 500 gives 3.
        const int code = responseCode == 404   ? TRANSFER_FILE_NOT_FOUND
                         : responseCode == 304 ? TRANSFER_NOT_MODIFIED
                                               : TRANSFER_CONNECTION_ERROR;
        result = ORVPluginResult::resultWithStatusMessageAsDictionary(
            ORVCommandStatus_ERROR,
            orvFileTransferError(code, source, target, responseCode, orvTextFromBytes(responseData)));
    }
    sendResult(result);
}

// Requires an open pendingFile_. The reset follows the commit whatever its outcome, so a temporary
// that could not be renamed is discarded.
std::optional<std::string> ORVFileTransferDelegate::completeTargetFile() {
    auto committed = pendingFile_->commit(orv::Replace::Existing);
    pendingFile_.reset();
    if (!committed) {
        return "Could not create target file";
    }
    return std::nullopt;
}

// responseCode is still 0 when the failure came before any response. If the body was cut off, the
// status and the part received so far are reported.
void ORVFileTransferDelegate::didFailWithError(ORVHTTPConnection&, const orv::Error& error) {
    if (!claim()) {
        return;
    }
    const auto result = ORVPluginResult::resultWithStatusMessageAsDictionary(
        ORVCommandStatus_ERROR, orvFileTransferError(TRANSFER_CONNECTION_ERROR, source, target, responseCode,
                                                     orvUTF8Text(responseData)));
    orv::log("File Transfer Error: {}", error.message);
    stopCompanions();
    removeTargetFile();
    sendResult(result);
}

// Also called from within connection events. stopCompanions() sets the connection's cancelled
// flag, which makes the curl callback that is still running abort the exchange.
void ORVFileTransferDelegate::cancelTransferWithError(const std::string& errorMessage) {
    if (!claim()) {
        return;
    }
    const auto result = ORVPluginResult::resultWithStatusMessageAsDictionary(
        ORVCommandStatus_IO_EXCEPTION,
        orvFileTransferError(TRANSFER_FILE_NOT_FOUND, source, target, responseCode, errorMessage));
    orv::log("File Transfer Error: {}", errorMessage);
    stopCompanions();
    removeTargetFile();
    sendResult(result);
}

// Does not call claim(), so ended_ is set here to silence events already under way. Without a
// connection no event can have opened a target file, and the answer is sent on the calling thread.
// Otherwise the queued operation holds the record until the cleanup has run.
void ORVFileTransferDelegate::cancelTransfer(std::optional<ORVPluginResult> answer) {
    ended_ = true;
    if (!connection) {
        if (answer) {
            sendResult(*answer);
        }
        return;
    }
    connection->cancel();
    // After the connection is torn down on the queue's thread, where the target file is written.
    connection->queue()->addOperation([self = shared_from_this(), answer = std::move(answer)] {
        self->stopCompanions();
        self->removeTargetFile();
        if (answer) {
            self->sendResult(*answer);
        }
    });
}

// Target file

void ORVFileTransferDelegate::removeTargetFile() {
    pendingFile_.reset();  // discards the temporary
}
