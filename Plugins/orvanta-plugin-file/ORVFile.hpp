#pragma once
// The file plugin (service "File"): named file systems and the page's file actions on their entries.

#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "OrvantaLib/Classes/Public/ORVPlugin.hpp"
#include "Plugins/orvanta-plugin-file/ORVFileOperationQueue.hpp"
#include "Plugins/orvanta-plugin-file/ORVFileSystem.hpp"
#include "Plugins/orvanta-plugin-file/ORVWriteBuffers.hpp"

class ORVFile : public ORVPlugin {
    ORV_PLUGIN_CLASS(ORVFile)

  public:
    ORVFile();
    ~ORVFile() override;

    // The configuration error of an unknown "iospersistentfilelocation" (checked by the host while
    // the application starts), or absent.
    static std::optional<std::string> settingsError(const ORVSettings& settings);

    // Sets `filePlugin`, registers the file systems the preferences ask for. An unknown
    // "iospersistentfilelocation" (which settingsError() stops at start-up) is logged and read as
    // "compatibility"; nothing here ends the application.
    void pluginInitialize() override;

    // Registry. Filled at start-up; reading it is thread-safe.
    std::vector<ORVFileSystemRef> fileSystems() const;
    void registerFilesystem(const ORVFileSystemRef& fileSystem);
    ORVFileSystemRef fileSystemByName(std::string_view name) const;
    ORVFileSystemRef filesystemForURL(const ORVFilesystemURL& url) const;
    // A "file://" URL is mapped by its local path (links resolved); anything else is parsed as a
    // filesystem or asset URL. Never null; an unusable argument gives a record with nothing set.
    ORVFilesystemURLRef fileSystemURLforArg(std::string_view argument) const;
    // The URL in the file system whose full path for `localPath` is shortest (the earlier registered
    // wins a tie), or null when no file system holds the path.
    ORVFilesystemURLRef fileSystemURLforLocalPath(const std::string& localPath) const;
    std::optional<std::string> filesystemPathForURL(const ORVFilesystemURL& url) const;
    std::optional<orv::Json> makeEntryForPath(const std::string& fullPath, std::string_view fileSystemName,
                                              bool isDirectory) const;
    std::optional<orv::Json> makeEntryForLocalURL(const ORVFilesystemURL& url) const;
    std::optional<orv::Json> makeEntryForURL(const orv::Url& url) const;
    std::optional<orv::Json> getDirectoryEntry(const std::string& localPath, bool isDirectory) const;

    static std::optional<std::string> getMimeTypeFromPath(const std::optional<std::string>& path);
    static std::optional<std::uint64_t> checkFreeDiskSpace(const std::filesystem::path& path);
    // Percent escapes decoded, then everything that may not stand in a URL escaped again.
    static std::string encodePath(std::string_view text);
    // Creates the directory (with intermediates) and marks it excluded from backup; failures ignored.
    static void makeNonSyncable(const std::filesystem::path& path);

    const std::string& rootDocsPath() const { return rootDocsPath_; }
    const std::string& appDocsPath() const { return appDocsPath_; }
    const std::string& appLibraryPath() const { return appLibraryPath_; }
    const std::string& appTempPath() const { return appTempPath_; }

    // Page actions.
    void requestFileSystem(const ORVInvokedUrlCommand& command);
    void resolveLocalFileSystemURI(const ORVInvokedUrlCommand& command);
    void requestAllFileSystems(const ORVInvokedUrlCommand& command);
    void requestAllPaths(const ORVInvokedUrlCommand& command);
    void getFile(const ORVInvokedUrlCommand& command);
    void getDirectory(const ORVInvokedUrlCommand& command);
    void getParent(const ORVInvokedUrlCommand& command);
    void setMetadata(const ORVInvokedUrlCommand& command);
    void remove(const ORVInvokedUrlCommand& command);
    void removeRecursively(const ORVInvokedUrlCommand& command);
    void readEntries(const ORVInvokedUrlCommand& command);
    void getFileMetadata(const ORVInvokedUrlCommand& command);
    void truncate(const ORVInvokedUrlCommand& command);
    void testFileExists(const ORVInvokedUrlCommand& command);
    void testDirectoryExists(const ORVInvokedUrlCommand& command);
    void getFreeDiskSpace(const ORVInvokedUrlCommand& command);
    void _getLocalFilesystemPath(const ORVInvokedUrlCommand& command);
    void copyTo(const ORVInvokedUrlCommand& command);
    void moveTo(const ORVInvokedUrlCommand& command);
    void readAsText(const ORVInvokedUrlCommand& command);
    void readAsDataURL(const ORVInvokedUrlCommand& command);
    void readAsArrayBuffer(const ORVInvokedUrlCommand& command);
    void readAsBinaryString(const ORVInvokedUrlCommand& command);
    void write(const ORVInvokedUrlCommand& command);

  private:
    struct Target {
        ORVFilesystemURLRef url;
        ORVFileSystemRef fileSystem;
    };
    // The status of what the plain local path names, read beneath the root of a local file system of
    // the page that holds the path (compared by name, links followed only while they stay inside that
    // root); absent for anything else, so paths outside the page's file systems are never looked at.
    std::optional<struct stat> statusInFileSystems(const std::optional<std::string>& localPath) const;
    // The URL record and file system named by the string argument at `index`.
    std::optional<Target> targetForArgument(const ORVInvokedUrlCommand& command, std::size_t index) const;
    template <typename Remove>
    void removeTarget(const ORVInvokedUrlCommand& command, Remove&& remove);
    // Runs `work` in the background after earlier work on the same file; nothing runs (and nothing
    // is sent) once the plugin is gone.
    void runForFile(const Target& target, std::function<void(ORVFile& self)> work);
    void copyOrMove(const ORVInvokedUrlCommand& command, bool copy);
    void readFile(const ORVInvokedUrlCommand& command, std::size_t startIndex,
                  std::function<ORVPluginResult(std::optional<orv::Bytes>&, const std::optional<std::string>&,
                                                std::int32_t)>
                      answer);
    std::string readSetting(std::string_view key, std::string_view defaultValue) const;

    mutable std::shared_mutex registryMutex_;  // guards fileSystems_
    std::vector<ORVFileSystemRef> fileSystems_;
    std::string rootDocsPath_;
    std::string appDocsPath_;
    std::string appLibraryPath_;
    std::string appTempPath_;
    ORVFileOperationQueue fileQueue_;
    // The bytes of writes on their way to the file queue.
    std::shared_ptr<ORVWriteBuffers> writeBuffers_ = ORVWriteBuffers::create();
};
