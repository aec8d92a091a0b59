#pragma once
// The file system "assets-library" for photo-library items. No photo library is reachable on this
// platform: every look-up answers NOT_FOUND_ERR and every change NO_MODIFICATION_ALLOWED_ERR.

#include "Plugins/orvanta-plugin-file/ORVFileSystem.hpp"

class ORVAssetLibraryFilesystem : public ORVFileSystem {
  public:
    static std::shared_ptr<ORVAssetLibraryFilesystem> initWithName(std::string name);
    explicit ORVAssetLibraryFilesystem(std::string name);

    ORVPluginResult entryForLocalURI(const ORVFilesystemURL& url) override;
    ORVPluginResult getFileForURL(const ORVFilesystemURL& baseURI, const std::string& requestedPath,
                                  const orv::Json* options) override;
    ORVPluginResult getParentForURL(const ORVFilesystemURL& url) override;
    ORVPluginResult setMetadataForURL(const ORVFilesystemURL& url, const orv::Json* metadata) override;
    ORVPluginResult removeFileAtURL(const ORVFilesystemURL& url) override;
    ORVPluginResult recursiveRemoveFileAtURL(const ORVFilesystemURL& url) override;
    ORVPluginResult readEntriesAtURL(const ORVFilesystemURL& url) override;
    ORVPluginResult truncateFileAtURL(const ORVFilesystemURL& url, std::uint64_t atPosition) override;
    ORVPluginResult writeToFileAtURL(const ORVFilesystemURL& url, std::span<const std::uint8_t> data,
                                     bool append) override;
    ORVPluginResult writeToFileAtURLAtPosition(const ORVFilesystemURL& url,
                                               std::span<const std::uint8_t> data,
                                               std::uint64_t atPosition) override;
    void copyFileToURL(const ORVFilesystemURL& destURL, const std::string& newName,
                       const ORVFileSystemRef& srcFs, const ORVFilesystemURL& srcURL, bool copy,
                       const ORVFileResultCallback& callback) override;
    void readFileAtURL(const ORVFilesystemURL& url, std::int64_t start, std::int64_t end,
                       const ORVFileReadCallback& callback) override;
    void getFileMetadataForURL(const ORVFilesystemURL& url, const ORVFileResultCallback& callback) override;
    std::optional<orv::Json> makeEntryForLocalURL(const ORVFilesystemURL& url) override;
    // The entry shape of photo-library items: "name" keeps any query, "nativeURL" is the asset URL.
    orv::Json makeEntryForPath(const std::string& fullPath, bool isDirectory) override;
};
