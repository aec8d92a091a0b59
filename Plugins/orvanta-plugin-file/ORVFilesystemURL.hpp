#pragma once
// A filesystem URL ("orvfile://localhost/<file system><full path>") or a photo-library asset URL,
// parsed into the name of the file system it points into and the full path inside it.
// Records are immutable, so they may be read from any thread.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "Platform/Core/Url.hpp"

extern const char* const kORVFilesystemURLPrefix;    // "orvfile"
extern const char* const kORVAssetsLibraryScheme;    // "assets-library"
extern const char* const kORVAssetsLibraryPrefix;    // "assets-library://"
extern const char* const kORVAssetsLibraryPrefixes;  // "assets-library://"

class ORVFilesystemURL {
  public:
    // Parses `string` as a URL; a string that is not one gives a record with nothing set.
    static std::shared_ptr<const ORVFilesystemURL> fileSystemURLWithString(std::string_view string);
    static std::shared_ptr<const ORVFilesystemURL> fileSystemURLWithURL(const orv::Url& url);

    explicit ORVFilesystemURL(std::string_view string);
    explicit ORVFilesystemURL(const orv::Url& url);

    // The name of the file system, or absent (then no file system will be found for the record).
    static std::optional<std::string> filesystemNameForLocalURI(std::string_view urlText);
    // The full path: empty for the root, else beginning with "/" (a query is kept behind "?").
    static std::optional<std::string> fullPathForLocalURI(std::string_view urlText);

    const std::optional<orv::Url>& url() const { return url_; }
    const std::optional<std::string>& fileSystemName() const { return fileSystemName_; }
    const std::optional<std::string>& fullPath() const { return fullPath_; }
    // "orvfile://localhost/" + name + full path, put in as they are (not escaped).
    std::string absoluteURL() const;

  private:
    void initWithText(std::string_view text);

    std::optional<orv::Url> url_;
    std::optional<std::string> fileSystemName_;
    std::optional<std::string> fullPath_;
};

using ORVFilesystemURLRef = std::shared_ptr<const ORVFilesystemURL>;
