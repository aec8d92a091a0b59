#pragma once
// A named tree of files rooted in a directory of the device. A full path is normalised (".." never
// climbs above the root) and every file access is made beneath the root's RootDirectory, so the
// kernel refuses a symbolic link that leads outside the root at the moment of opening. Failures inside
// travel as orv::Error and become the page's file error codes in errorForErrno().
//
// Threads: every operation may run on any thread; the root is opened once and shared.

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "Platform/Core/CarefulWrite.hpp"
#include "Platform/Core/FileDescriptor.hpp"
#include "Platform/Core/Result.hpp"
#include "Platform/Core/RootDirectory.hpp"
#include "Plugins/orvanta-plugin-file/ORVFileSystem.hpp"

// The page's file error code for a failure of a local file system: a path that leads out of the root
// (EXDEV, ELOOP) or holds a NUL (EINVAL) reads as NOT_FOUND_ERR, a missing entry as `missing`, refused
// permissions as NO_MODIFICATION_ALLOWED_ERR, a full disk as QUOTA_EXCEEDED_ERR, an entry in the way as
// PATH_EXISTS_ERR, a folder that is not empty as INVALID_MODIFICATION_ERR, anything else as `otherwise`.
ORVFileError errorForErrno(int error, ORVFileError missing, ORVFileError otherwise);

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
    // The root, opened once (again on later calls while it cannot be opened, e.g. before it exists).
    orv::Result<std::shared_ptr<const orv::RootDirectory>> rootDirectory() const;
    // The path beneath the root for a full path (query cut off, ".." applied, no leading "/").
    static std::string relativePathForFullPath(std::string_view fullPath);

    // Opens the regular file at the URL for reading (non-blocking, so a named pipe cannot stall the
    // open). EISDIR/EINVAL for anything that is not a regular file.
    orv::Result<orv::FileDescriptor> openRegularFileForReading(const ORVFilesystemURL& url) const;
    // Creates the missing folders on the way to the entry at the URL, beneath the root (EROFS for a
    // read-only file system).
    orv::Result<void> makeFoldersForURL(const ORVFilesystemURL& url) const;
    // Starts a careful write of the file at the URL: a hidden temporary beside it, beneath the root
    // (EISDIR when a folder is at the target; EROFS for a read-only file system).
    orv::Result<orv::PendingFile> pendingFileForURL(const ORVFilesystemURL& url) const;

    // Path and URL helpers.
    static std::string stripQueryParametersFromPath(std::string_view path);
    // A full path in normal form (orv::normalizePagePath): ".." removes the component before it, or
    // nothing at the top; "." is left alone.
    static std::string normalizePath(std::string_view path);
    // The root joined with the normalised full path (query cut off, no trailing "/"). Lexical only.
    std::string filesystemPathForFullPath(std::string_view fullPath) const;
    // The full path of a local path inside the root (compared on whole components), or absent.
    std::optional<std::string> fullPathForFileSystemPath(std::string_view localPath) const;
    ORVFilesystemURLRef URLforFullPath(const std::optional<std::string>& fullPath) const;
    static bool valueForKeyIsNumber(const orv::Json* dictionary, const char* key);

    // The MIME type for a path's extension, or absent when it has none or it is unknown.
    static std::optional<std::string> getMimeTypeFromPath(const std::optional<std::string>& path);

    // Bytes written to the file system holding `path` may use up to this much more (free bytes of
    // its volume), or absent when the platform does not tell.
    static std::optional<std::uint64_t> freeSpaceForPath(const std::filesystem::path& path);
    // Marks `path` (or the open file `fd`) excluded from (or included in) backups; answers false when
    // that failed. A file system without extended attributes counts as success.
    static bool setExcludedFromBackup(const std::filesystem::path& path, bool excluded);
    static bool setExcludedFromBackup(int fd, bool excluded);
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
    // The entry dictionary; `isDirectoryOnDisk` gives the native URL its trailing "/".
    orv::Json entryForPath(const std::string& fullPath, bool isDirectory, bool isDirectoryOnDisk) const;
    ORVPluginResult doRemove(const ORVFilesystemURL& url, bool recursive);
    static orv::Result<void> writeFileAtPosition(const orv::RootDirectory& root, const std::string& relative,
                                                 std::span<const std::uint8_t> data,
                                                 std::uint64_t atPosition);
    static orv::Result<void> appendToFile(const orv::RootDirectory& root, const std::string& relative,
                                          std::span<const std::uint8_t> data);
    ORVPluginResult copyOrMove(const orv::RootDirectory& root, const std::string& newFull,
                               ORVLocalFilesystem& source, const ORVFilesystemURL& srcURL, bool copy);

    std::string fsRoot_;
    bool readOnly_;
    std::filesystem::path requestedRoot_;
    mutable std::mutex rootMutex_;  // guards root_
    mutable std::shared_ptr<const orv::RootDirectory> root_;
};
