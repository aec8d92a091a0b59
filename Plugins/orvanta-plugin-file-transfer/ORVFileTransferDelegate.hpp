#pragma once
// The record of one running upload or download, and the event handler of its connection: it takes
// the response, streams a download into its target file (or collects a response body), reports
// progress, answers the page once, and undoes a transfer that is cancelled.
//
// A download is written carefully (Platform/Core/CarefulWrite.hpp): into a hidden temporary beside the
// target, created beneath the target file system's root, and renamed onto the target only when the
// whole body has arrived, so a failed or aborted download never leaves a partial file and never
// destroys a file that was at the target before.
//
// Progress events are paced (ORVProgressPacer): at most about 60 a second, the last state always
// sent before the final result.
//
// Threads. Connection events, target files and results: the plugin's queue thread only. The fields
// set before the connection starts are not changed afterwards.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "OrvantaLib/Classes/Public/ORVCommandDelegate.hpp"
#include "Platform/Core/CarefulWrite.hpp"
#include "Plugins/orvanta-plugin-file-transfer/ORVFileTransferError.hpp"
#include "Plugins/orvanta-plugin-file-transfer/ORVHTTPConnection.hpp"
#include "Plugins/orvanta-plugin-file-transfer/ORVProgressPacer.hpp"
#include "Plugins/orvanta-plugin-file/ORVFilesystemURL.hpp"

class ORVFile;
class ORVFileTransferEntityLengthRequest;

class ORVFileTransferDelegate : public ORVHTTPConnectionDelegate,
                                public std::enable_shared_from_this<ORVFileTransferDelegate> {
  public:
    // `progressClock` is the time the progress events are paced by.
    explicit ORVFileTransferDelegate(ORVProgressPacer::Clock progressClock = std::chrono::steady_clock::now)
        : progressPacer_(std::move(progressClock)) {}
    // Closes and removes a partial download that no event finished.
    ~ORVFileTransferDelegate() override;

    // Set by the plugin before the connection starts.
    // Takes this record out of the plugin's registry of active transfers (the plugin's queue stops
    // before the plugin goes); true when this call did, and so owns the outcome.
    std::function<bool()> removeFromRegistry;
    std::weak_ptr<ORVCommandDelegate> commandDelegate;
    std::int32_t direction = TRANSFER_UPLOAD;
    std::string callbackId;
    std::string objectId;
    std::optional<std::string> source;
    std::optional<std::string> target;
    std::optional<orv::Url> targetURL;
    ORVFilesystemURLRef targetFilesystemURL;  // the download target inside its file system
    std::shared_ptr<ORVHTTPConnection> connection;
    std::weak_ptr<ORVFile> filePlugin;
    bool trustAllHosts = false;  // kept; certificates are verified either way
    bool chunkedMode = true;

    // Filled by the events.
    std::int32_t responseCode = 0;
    orv::Json responseHeaders = orv::Json::object();
    std::string responseData;
    std::int64_t bytesTransfered = 0;
    std::int64_t bytesExpected = -1;
    std::string mimeType;
    std::shared_ptr<ORVFileTransferEntityLengthRequest> entityLengthRequest;

    // ORVHTTPConnectionDelegate
    void didReceiveResponse(ORVHTTPConnection& connection, const ORVHTTPResponse& response) override;
    void didReceiveData(ORVHTTPConnection& connection, std::span<const std::uint8_t> data) override;
    void didSendBodyData(ORVHTTPConnection& connection, std::int64_t bytesWritten,
                         std::int64_t totalBytesWritten, std::int64_t totalBytesExpectedToWrite) override;
    void connectionDidFinishLoading(ORVHTTPConnection& connection) override;
    void didFailWithError(ORVHTTPConnection& connection, const orv::Error& error) override;

    // From the entity length request, on the queue's thread.
    void updateBytesExpected(std::int64_t newBytesExpected);
    // Sends the download's progress, when it is known and the pacer lets it go.
    void updateProgress();

    // For abort and reset, on any thread, after the caller took the record out of `activeTransfers`:
    // stops the connection, then on the queue's thread removes the partial download and sends
    // `answer` when there is one.
    void cancelTransfer(std::optional<ORVPluginResult> answer);
    // Queue thread: claims the transfer and answers the page with code 1, status IO exception and
    // `errorMessage` as the body.
    void cancelTransferWithError(const std::string& errorMessage);

    // Deletes the partial download, if there is one.
    void removeTargetFile();

  private:
    // Takes the record out of `activeTransfers`; true when this call did, and so owns the outcome.
    bool claim();
    void sendResult(const ORVPluginResult& result) const;
    // Whether the download's progress can be told: a length request may still tell the total.
    bool downloadProgressKnown() const;
    // Sends the progress state that the pacer held back, if any; after the claim, before the result.
    void sendPendingProgress();
    // Queue thread: ends the length request and the connection of a transfer that has ended.
    void stopCompanions();
    // Creates the target's folders and the partial file beside it; the error message when that failed.
    std::optional<std::string> prepareTargetFile();
    // Puts the completed partial file in place of the target; the error message when that failed.
    std::optional<std::string> completeTargetFile();

    std::optional<orv::PendingFile> pendingFile_;  // the download being written
    ORVProgressPacer progressPacer_;
    std::int64_t uploadTotal_ = 0;    // the upload's size, as last reported
    std::atomic<bool> ended_{false};  // taken out of the registry: no more progress
};
