#pragma once
// The file system "assets-library": read-only access to the pictures of the user's photo library
// (orv::PhotoLibrary, Platform/Core), named by their asset URLs ("assets-library://asset/asset.JPG?
// id=<ID>&ext=JPG") or by the same URL under "orvfile://localhost/assets-library". Entries are always
// files; they can be resolved (without looking the picture up), read, described and copied into a
// local file system; every change is refused.
//
// The library is a platform service rather than part of this file system: the file system is given
// the photo library of the host's context when the plugin registers it, and the library's ids,
// containment and folder walks are kept in one place for every plugin that hands out pictures. When
// there is no library, or its folder is missing, reads answer NOT_FOUND_ERR and
// metadata the IO error with the library's description; a refused access answers SECURITY_ERR.
//
// Threads: reads and metadata look the picture up and answer on the calling thread (the file
// plugin's background queue). No mutable state after registration.

#include "Plugins/orvanta-plugin-file/ORVFileSystem.hpp"

namespace orv {
class PhotoLibrary;
}

class ORVAssetLibraryFilesystem : public ORVFileSystem {
  public:
    // A file system named `name` over `library` (may be null: then there are no pictures).
    static std::shared_ptr<ORVAssetLibraryFilesystem> initWithName(
        std::string name, std::shared_ptr<orv::PhotoLibrary> library);
    ORVAssetLibraryFilesystem(std::string name, std::shared_ptr<orv::PhotoLibrary> library);

    // The asset URL of a record: "orvfile://localhost/assets-library<full path>" becomes
    // "assets-library:/<full path>" (escapes in the path decoded); an asset URL stays as it is.
    // Absent when the result is no URL.
    static std::optional<orv::Url> assetLibraryURLForLocalURL(const ORVFilesystemURL& url);
    // The same rule as the local file systems'.
    static std::optional<std::string> getMimeTypeFromPath(const std::optional<std::string>& path);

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
    // Bytes [start, end) of the picture; from start to its end when end is not after start.
    void readFileAtURL(const ORVFilesystemURL& url, std::int64_t start, std::int64_t end,
                       const ORVFileReadCallback& callback) override;
    void getFileMetadataForURL(const ORVFilesystemURL& url, const ORVFileResultCallback& callback) override;
    // The entry of the record's full path as a file (whether the picture exists is not asked).
    std::optional<orv::Json> makeEntryForLocalURL(const ORVFilesystemURL& url) override;
    // The entry shape of photo-library items: "name" keeps any query, "nativeURL" is the asset URL.
    orv::Json makeEntryForPath(const std::string& fullPath, bool isDirectory) override;
    // The asset URL's path (or the record's full path), one trailing "/" removed: a name for the
    // picture, not a path on disk.
    std::optional<std::string> filesystemPathForURL(const ORVFilesystemURL& url) override;

  private:
    const std::shared_ptr<orv::PhotoLibrary> library_;
};
