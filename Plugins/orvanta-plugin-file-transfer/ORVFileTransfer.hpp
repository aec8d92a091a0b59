#pragma once
// The transfer plugin (service "FileTransfer"): uploads of a file or inline data to an HTTP server,
// downloads into a file, progress events, and abort by an id the page chooses.
//
// Sources and targets are resolved through the file plugin (service "File") and stay inside its
// registered file systems; downloads are written only into writable local file systems. Servers are
// spoken to over http and https only, and their certificates are always verified.
//
// Threads. Actions run on the main thread. Every connection event of every transfer arrives on one
// thread, the plugin's `queue`; results are sent from there. `activeTransfers` is guarded by its
// recursive lock; taking a record out of it is the one claim on the transfer's outcome: only the side
// that takes it out answers the page and cleans up.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "OrvantaLib/Classes/Public/ORVPlugin.hpp"
#include "Plugins/orvanta-plugin-file-transfer/ORVFileTransferError.hpp"
#include "Plugins/orvanta-plugin-file-transfer/ORVHTTPConnection.hpp"
#include "Plugins/orvanta-plugin-file-transfer/ORVProgressPacer.hpp"

class ORVFile;
class ORVFileTransferDelegate;
class ORVHTTPConnectionQueue;

extern const char* const kOptionsKeyCookie;  // "__cookie"
extern const char* const kFormBoundary;      // "+++++org.ostrel.orvanta.formBoundary"

class ORVFileTransfer : public ORVPlugin {
    ORV_PLUGIN_CLASS(ORVFileTransfer)

  public:
    // The bytes of an upload: inline bytes, or a regular file open for reading.
    class FileData {
      public:
        FileData() = default;
        explicit FileData(orv::Bytes bytes) : bytes_(std::move(bytes)) {}
        FileData(int fd, std::uint64_t size) : fd_(fd), size_(size) {}
        ~FileData();
        FileData(FileData&& other) noexcept;
        FileData& operator=(FileData&& other) noexcept;
        FileData(const FileData&) = delete;
        FileData& operator=(const FileData&) = delete;

        std::uint64_t length() const { return fd_ >= 0 ? size_ : bytes_.size(); }
        // Appends the bytes to `body`; the file descriptor goes with them.
        void appendTo(ORVHTTPRequestBody& body);

      private:
        orv::Bytes bytes_;
        int fd_ = -1;
        std::uint64_t size_ = 0;
    };

    ORVFileTransfer();
    ~ORVFileTransfer() override;

    void pluginInitialize() override;
    // Cancels every active transfer; nothing is sent.
    void onReset() override;
    void dispose() override;

    // Page actions.
    void upload(const ORVInvokedUrlCommand& command);
    void download(const ORVInvokedUrlCommand& command);
    void abort(const ORVInvokedUrlCommand& command);

    // Sets "X-Requested-With", "User-Agent" and the page's `headers` (a dictionary, or null) on the
    // request. False, with the request unchanged past the failing field, when a name is not a token or
    // a value holds CR, LF or NUL.
    bool applyRequestHeaders(const orv::Json* headers, ORVHTTPRequest& request) const;
    // The upload request, or absent after sending the refusal.
    std::optional<ORVHTTPRequest> requestForUploadCommand(const ORVInvokedUrlCommand& command,
                                                          std::optional<FileData> fileData);
    std::shared_ptr<ORVFileTransferDelegate> delegateForUploadCommand(const ORVInvokedUrlCommand& command);
    // Obtains the upload's bytes, then continues with uploadData().
    void fileDataForUploadCommand(const ORVInvokedUrlCommand& command);
    void uploadData(std::optional<FileData> fileData, const ORVInvokedUrlCommand& command);

    // Registry. Adding refuses an id that is already active.
    bool addActiveTransfer(const std::shared_ptr<ORVFileTransferDelegate>& delegate);
    // Registers `delegate` and starts its connection; a transfer whose id is already active is refused
    // with a connection error instead.
    void startTransfer(const ORVInvokedUrlCommand& command,
                       const std::shared_ptr<ORVFileTransferDelegate>& delegate);
    // Takes `delegate` out of the registry when it is still the record under its id; true for the one
    // caller that did.
    bool removeActiveTransfer(const ORVFileTransferDelegate& delegate);
    std::vector<std::string> activeTransferIds() const;

    // The queue of all connection events, created on first use and kept.
    std::shared_ptr<ORVHTTPConnectionQueue> queue();

    // Seconds a transfer waits for its connection, and for progress once connected.
    double timeoutInterval = 60;
    // The time the progress events of transfers started from now on are paced by.
    ORVProgressPacer::Clock progressClock = std::chrono::steady_clock::now;

  private:
    std::shared_ptr<ORVFile> filePluginInstance() const;
    void refuse(const ORVInvokedUrlCommand& command, ORVFileTransferError code);
    void cancelAll();

    mutable std::recursive_mutex activeTransfersLock_;
    std::map<std::string, std::shared_ptr<ORVFileTransferDelegate>> activeTransfers_;
    std::mutex queueMutex_;
    std::shared_ptr<ORVHTTPConnectionQueue> queue_;
};
