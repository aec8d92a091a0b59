#pragma once
// The contract of every named file system of the file plugin, the file error codes and the shape of
// the answers. Operations return a plugin result ready to be sent, or hand one to a callback.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "OrvantaLib/Classes/Public/ORVCommandDelegate.hpp"
#include "OrvantaLib/Classes/Public/ORVPluginResult.hpp"
#include "Plugins/orvanta-plugin-file/ORVFilesystemURL.hpp"

// File error codes (the numbering of the W3C File API: Directories and System).
enum ORVFileError : std::int32_t {
    NOT_FOUND_ERR = 1,
    SECURITY_ERR = 2,
    ABORT_ERR = 3,
    NOT_READABLE_ERR = 4,
    ENCODING_ERR = 5,
    NO_MODIFICATION_ALLOWED_ERR = 6,
    INVALID_STATE_ERR = 7,
    SYNTAX_ERR = 8,
    INVALID_MODIFICATION_ERR = 9,
    QUOTA_EXCEEDED_ERR = 10,
    TYPE_MISMATCH_ERR = 11,
    PATH_EXISTS_ERR = 12,
};

// Status IO exception with the error code as an integer message.
ORVPluginResult orvFileIOError(ORVFileError code);
// Status error with the error code as an integer message.
ORVPluginResult orvFileError(ORVFileError code);

class ORVFileSystem;
using ORVFileSystemRef = std::shared_ptr<ORVFileSystem>;

// (bytes or absent, MIME type or absent, error code or 0). Called exactly once.
using ORVFileReadCallback = std::function<void(std::optional<orv::Bytes> data,
                                               std::optional<std::string> mimeType, std::int32_t error)>;
// Called exactly once with the answer.
using ORVFileResultCallback = std::function<void(const ORVPluginResult& result)>;

class ORVFileSystem : public std::enable_shared_from_this<ORVFileSystem> {
  public:
    virtual ~ORVFileSystem() = default;

    virtual ORVPluginResult entryForLocalURI(const ORVFilesystemURL& url) = 0;
    // `options` is the page's dictionary (null when absent).
    virtual ORVPluginResult getFileForURL(const ORVFilesystemURL& baseURI, const std::string& requestedPath,
                                          const orv::Json* options) = 0;
    virtual ORVPluginResult getParentForURL(const ORVFilesystemURL& url) = 0;
    // `metadata` is the page's dictionary (null when absent).
    virtual ORVPluginResult setMetadataForURL(const ORVFilesystemURL& url, const orv::Json* metadata) = 0;
    virtual ORVPluginResult removeFileAtURL(const ORVFilesystemURL& url) = 0;
    virtual ORVPluginResult recursiveRemoveFileAtURL(const ORVFilesystemURL& url) = 0;
    virtual ORVPluginResult readEntriesAtURL(const ORVFilesystemURL& url) = 0;
    virtual ORVPluginResult truncateFileAtURL(const ORVFilesystemURL& url, std::uint64_t atPosition) = 0;
    virtual ORVPluginResult writeToFileAtURL(const ORVFilesystemURL& url, std::span<const std::uint8_t> data,
                                             bool append) = 0;
    // Cuts or extends the file to `atPosition`, then writes `data` there (the page's write). The
    // default truncates and appends through the two operations above.
    virtual ORVPluginResult writeToFileAtURLAtPosition(const ORVFilesystemURL& url,
                                                       std::span<const std::uint8_t> data,
                                                       std::uint64_t atPosition);
    // Copies (or moves, with `copy` false) the entry at `srcURL` of `srcFs` into the directory
    // `destURL` of this file system under `newName`.
    virtual void copyFileToURL(const ORVFilesystemURL& destURL, const std::string& newName,
                               const ORVFileSystemRef& srcFs, const ORVFilesystemURL& srcURL, bool copy,
                               const ORVFileResultCallback& callback) = 0;
    // Reads bytes [start, end) (to the end of the file when `end` is negative).
    virtual void readFileAtURL(const ORVFilesystemURL& url, std::int64_t start, std::int64_t end,
                               const ORVFileReadCallback& callback) = 0;
    virtual void getFileMetadataForURL(const ORVFilesystemURL& url,
                                       const ORVFileResultCallback& callback) = 0;
    // The entry dictionary of what exists at the URL, or absent.
    virtual std::optional<orv::Json> makeEntryForLocalURL(const ORVFilesystemURL& url) = 0;
    virtual orv::Json makeEntryForPath(const std::string& fullPath, bool isDirectory) = 0;

    // The local path of the URL, for file systems that have one on disk.
    virtual std::optional<std::string> filesystemPathForURL(const ORVFilesystemURL&) { return std::nullopt; }
    // The URL of a local path inside this file system, for file systems that have one on disk.
    virtual ORVFilesystemURLRef URLforFilesystemPath(const std::string&) { return nullptr; }

    // Set at registration and not changed afterwards (read from any thread).
    const std::string& name() const { return name_; }
    void setName(std::string name) { name_ = std::move(name); }
    const ORVUrlTransformer& urlTransformer() const { return urlTransformer_; }
    void setUrlTransformer(ORVUrlTransformer transformer) { urlTransformer_ = std::move(transformer); }

  protected:
    std::string name_;
    ORVUrlTransformer urlTransformer_;
};
