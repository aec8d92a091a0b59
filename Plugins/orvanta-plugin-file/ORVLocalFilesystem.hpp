#pragma once
// A named tree of files rooted in a directory of the device. Every local path is made from the root
// and a normalised full path: ".." never climbs above the root, and a symbolic link inside the root
// that leads outside it is never followed.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "Plugins/orvanta-plugin-file/ORVFileSystem.hpp"

class ORVLocalFilesystem : public ORVFileSystem {
  public:
    // `readOnly` file systems refuse every change with NO_MODIFICATION_ALLOWED_ERR.
    static std::shared_ptr<ORVLocalFilesystem> initWithName(std::string name,
                                                            const std::filesystem::path& root,
                                                            bool readOnly = false);
    ORVLocalFilesystem(std::string name, const std::filesystem::path& root, bool readOnly);

    // The root, with symbolic links resolved and without a trailing "/" ("/" for the root file system).
    const std::string& fsRoot() const { return fsRoot_; }
    bool isReadOnly() const { return readOnly_; }

    // Path and URL helpers.
    static std::string stripQueryParametersFromPath(std::string_view path);
    // ".." removes the component before it (or nothing at the start); "." is left alone.
    static std::string normalizePath(std::string_view path);
    // The root joined with the normalised full path (query cut off, no trailing "/"). Lexical only.
    std::string filesystemPathForFullPath(std::string_view fullPath) const;
    // The full path of a local path inside the root (compared on whole components), or absent.
    std::optional<std::string> fullPathForFileSystemPath(std::string_view localPath) const;
    ORVFilesystemURLRef URLforFullPath(const std::optional<std::string>& fullPath) const;
    static bool valueForKeyIsNumber(const orv::Json* dictionary, const char* key);
    // The local path for a full path when it stays inside the root once symbolic links are
    // followed; absent otherwise (and for paths holding a NUL character).
    std::optional<std::filesystem::path> confinedPathForFullPath(std::string_view fullPath) const;

    // The MIME type for a path's extension, or absent when it has none or it is unknown.
    static std::optional<std::string> getMimeTypeFromPath(const std::optional<std::string>& path);
    // For metadata: absent when nothing exists there, else the type or "application/octet-stream".
    static std::optional<std::string> mimeTypeForFileAtPath(const std::filesystem::path& path);

    // Bytes written to the file system holding `path` may use up to this much more (free bytes of
    // its volume), or absent when the platform does not tell.
    static std::optional<std::uint64_t> freeSpaceForPath(const std::filesystem::path& path);
    // Marks `path` excluded from (or included in) backups; answers false when that failed. A file
    // system without extended attributes counts as success.
    static bool setExcludedFromBackup(const std::filesystem::path& path, bool excluded);
    static bool isExcludedFromBackup(const std::filesystem::path& path);

    // ORVFileSystem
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
    orv::Json makeEntryForPath(const std::string& fullPath, bool isDirectory) override;
    std::optional<std::string> filesystemPathForURL(const ORVFilesystemURL& url) override;
    ORVFilesystemURLRef URLforFilesystemPath(const std::string& localPath) override;

  private:
    ORVPluginResult doRemove(const std::filesystem::path& localPath, bool recursive);
    ORVPluginResult copyOrMove(const std::filesystem::path& dest, const std::string& newName,
                               const ORVFileSystemRef& srcFs, const ORVFilesystemURL& srcURL, bool copy);

    std::string fsRoot_;
    bool readOnly_;
};
