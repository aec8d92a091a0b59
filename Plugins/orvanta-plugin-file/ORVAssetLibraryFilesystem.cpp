/*
 * Serves a photo library through the file-system interface without changing it: a record's URL is
 * turned into an asset URL, the id in that URL finds the picture, and the picture's bytes or
 * properties go to the callback. Reading and metadata begin with the same lookup, which tells a
 * library that could not be searched from a picture that is not there. Entries are built from the
 * path text alone and do not touch the library. Operations that would change, list or navigate
 * answer at once with a fixed error.
 */
#include "Plugins/orvanta-plugin-file/ORVAssetLibraryFilesystem.hpp"

#include <cerrno>

#include "Platform/Core/Log.hpp"
#include "Platform/Core/PhotoLibrary.hpp"
#include "Plugins/orvanta-plugin-file/ORVLocalFilesystem.hpp"

using orv::Json;
using orv::PhotoLibrary;

namespace {

ORVPluginResult malformed(std::string message) {
    return ORVPluginResult::resultWithStatusMessageAsString(ORVCommandStatus_MALFORMED_URL_EXCEPTION,
                                                            std::move(message));
}

// The picture a record names: the asset (absent when there is none) or the library's failure.
orv::Result<std::optional<PhotoLibrary::Asset>> lookUp(const PhotoLibrary* library,
                                                       const ORVFilesystemURL& url) {
    if (library == nullptr) {
        return orv::Error{ENOENT, "no photo library is set"};
    }
    auto assetURL = ORVAssetLibraryFilesystem::assetLibraryURLForLocalURL(url);
    // A record that gives no asset URL and an asset URL without an id both end in a lookup with an
    // empty id, so the library gives the answer and no separate error path is needed here.
    auto id = assetURL ? PhotoLibrary::assetIdOfURL(*assetURL) : std::nullopt;
    return library->lookup(id.value_or(""));
}

}  // namespace

std::shared_ptr<ORVAssetLibraryFilesystem> ORVAssetLibraryFilesystem::initWithName(
    std::string name, std::shared_ptr<orv::PhotoLibrary> library) {
    return std::make_shared<ORVAssetLibraryFilesystem>(std::move(name), std::move(library));
}

ORVAssetLibraryFilesystem::ORVAssetLibraryFilesystem(std::string name,
                                                     std::shared_ptr<orv::PhotoLibrary> library)
    : library_(std::move(library)) {
    name_ = std::move(name);
}

std::optional<orv::Url> ORVAssetLibraryFilesystem::assetLibraryURLForLocalURL(const ORVFilesystemURL& url) {
    if (!url.url()) {
        return std::nullopt;
    }
    // Only the wrapped form needs rebuilding; a URL of another scheme comes back unchanged,
    // whatever that scheme is.
    if (url.url()->scheme() != kORVFilesystemURLPrefix) {
        return url.url();
    }
    // From the full path rather than from the URL's text: the page module escapes each segment of an
    // entry's full path, "?" and "&" of the asset's query included, and only the decoded full path
    // still holds that query.
    if (url.fileSystemName() != kORVAssetsLibraryScheme || !url.fullPath()) {
        return std::nullopt;
    }
    return orv::Url::parse(std::string(kORVAssetsLibraryScheme) + ":/" + *url.fullPath());
}

std::optional<std::string> ORVAssetLibraryFilesystem::getMimeTypeFromPath(
    const std::optional<std::string>& path) {
    return ORVLocalFilesystem::getMimeTypeFromPath(path);
}

ORVPluginResult ORVAssetLibraryFilesystem::entryForLocalURI(const ORVFilesystemURL& url) {
    // The dereference relies on makeEntryForLocalURL below giving a value for any URL; an override
    // that could return nothing would break it.
    return ORVPluginResult::resultWithStatusMessageAsDictionary(ORVCommandStatus_OK,
                                                                *makeEntryForLocalURL(url));
}

ORVPluginResult ORVAssetLibraryFilesystem::getFileForURL(const ORVFilesystemURL&, const std::string&,
                                                         const Json*) {
    return malformed("getFile not supported for assets-library URLs.");
}

ORVPluginResult ORVAssetLibraryFilesystem::getParentForURL(const ORVFilesystemURL&) {
    return orvFileIOError(NOT_READABLE_ERR);
}

ORVPluginResult ORVAssetLibraryFilesystem::setMetadataForURL(const ORVFilesystemURL&, const Json*) {
    return ORVPluginResult::resultWithStatus(ORVCommandStatus_ERROR);
}

ORVPluginResult ORVAssetLibraryFilesystem::removeFileAtURL(const ORVFilesystemURL&) {
    return orvFileIOError(INVALID_MODIFICATION_ERR);
}

ORVPluginResult ORVAssetLibraryFilesystem::recursiveRemoveFileAtURL(const ORVFilesystemURL&) {
    return malformed("removeRecursively not supported for assets-library URLs.");
}

ORVPluginResult ORVAssetLibraryFilesystem::readEntriesAtURL(const ORVFilesystemURL&) {
    return malformed("readEntries not supported for assets-library URLs.");
}

ORVPluginResult ORVAssetLibraryFilesystem::truncateFileAtURL(const ORVFilesystemURL&, std::uint64_t) {
    return orvFileIOError(NO_MODIFICATION_ALLOWED_ERR);
}

ORVPluginResult ORVAssetLibraryFilesystem::writeToFileAtURL(const ORVFilesystemURL&,
                                                            std::span<const std::uint8_t>, bool) {
    return orvFileIOError(NO_MODIFICATION_ALLOWED_ERR);
}

ORVPluginResult ORVAssetLibraryFilesystem::writeToFileAtURLAtPosition(const ORVFilesystemURL&,
                                                                      std::span<const std::uint8_t>,
                                                                      std::uint64_t) {
    return orvFileIOError(NO_MODIFICATION_ALLOWED_ERR);
}

void ORVAssetLibraryFilesystem::copyFileToURL(const ORVFilesystemURL&, const std::string&,
                                              const ORVFileSystemRef&, const ORVFilesystemURL&, bool,
                                              const ORVFileResultCallback& callback) {
    // The refusal has to go through the callback: the method returns nothing, and the plugin
    // replies to the page only from there.
    callback(orvFileIOError(INVALID_MODIFICATION_ERR));
}

void ORVAssetLibraryFilesystem::readFileAtURL(const ORVFilesystemURL& url, std::int64_t start,
                                              std::int64_t end, const ORVFileReadCallback& callback) {
    const auto& library = library_;
    auto found = lookUp(library.get(), url);
    if (!found) {
        // The library could not be looked up at all (none is set, its folder is missing or refused).
        orv::log("Error: {}", found.error().message);
        callback(std::nullopt, std::nullopt, SECURITY_ERR);
        return;
    }
    // The outer result says whether the library could be searched, the inner optional whether it
    // has the picture; both are tested before the double dereference.
    if (!*found) {
        callback(std::nullopt, std::nullopt, NOT_FOUND_ERR);
        return;
    }
    const PhotoLibrary::Asset& asset = **found;
    // [start, end) when end lies after start (a negative start counts as 0), else from start to the end of
    // the picture.
    const std::uint64_t offset = start > 0 ? static_cast<std::uint64_t>(start) : 0;
    std::uint64_t length = asset.size;
    // Start 100 and end 300 give offset 100 and length 200; -5 and 10 give 0 and 10. Start 0 and
    // end 0 fail this test and keep the full size, which is how a read without bounds arrives.
    if (start < end && end >= 0) {
        const auto last = static_cast<std::uint64_t>(end);
        // The two are equal only for a negative start with end 0, which reads nothing.
        length = last > offset ? last - offset : 0;
    }
    auto bytes = library->read(asset, offset, length);
    if (!bytes) {
        // The picture was found a moment ago but its file may have gone since, so ENOENT is still
        // told apart from other read failures.
        callback(std::nullopt, std::nullopt, bytes.error().code == ENOENT ? NOT_FOUND_ERR : NOT_READABLE_ERR);
        return;
    }
    callback(std::move(*bytes), asset.mimeType, 0);
}

void ORVAssetLibraryFilesystem::getFileMetadataForURL(const ORVFilesystemURL& url,
                                                      const ORVFileResultCallback& callback) {
    const auto& library = library_;
    auto found = lookUp(library.get(), url);
    if (!found) {
        callback(ORVPluginResult::resultWithStatusMessageAsString(ORVCommandStatus_IO_EXCEPTION,
                                                                  found.error().message));
        return;
    }
    if (!*found) {
        callback(orvFileIOError(NOT_FOUND_ERR));
        return;
    }
    const PhotoLibrary::Asset& asset = **found;
    Json metadata{{"size", asset.size}, {"fullPath", url.fullPath().value_or("")}, {"name", asset.fileName}};
    // The key is left out when the name gives no type. The type comes from the file name here,
    // while a read reports the asset's own mimeType.
    if (auto type = getMimeTypeFromPath(asset.fileName)) {
        metadata["type"] = *type;
    }
    metadata["lastModifiedDate"] = asset.modificationDate;
    callback(ORVPluginResult::resultWithStatusMessageAsDictionary(ORVCommandStatus_OK, std::move(metadata)));
}

std::optional<Json> ORVAssetLibraryFilesystem::makeEntryForLocalURL(const ORVFilesystemURL& url) {
    return makeEntryForPath(url.fullPath().value_or(""), false);
}

Json ORVAssetLibraryFilesystem::makeEntryForPath(const std::string& fullPath, bool isDirectory) {
    std::string path = fullPath;
    std::string_view trimmed = path;
    while (trimmed.size() > 1 && trimmed.back() == '/') {
        trimmed.remove_suffix(1);
    }
    const auto slash = trimmed.rfind('/');
    // Copied into its own string before path can grow: trimmed is a view into path, and appending
    // a slash could leave it dangling. The root keeps "/" as its name.
    const std::string entryName(
        trimmed == "/" || slash == std::string_view::npos ? trimmed : trimmed.substr(slash + 1));
    if (isDirectory && (path.empty() || path.back() != '/')) {
        path += '/';
    }
    // Built from fullPath rather than path, so the slash added for a directory does not enter the
    // URL. Text that does not parse is used as it is, without the transformer.
    std::string nativeURL = std::string(kORVAssetsLibraryScheme) + ":/" + fullPath;
    if (auto parsed = orv::Url::parse(nativeURL)) {
        nativeURL = (urlTransformer_ ? urlTransformer_(*parsed) : *parsed).absoluteString();
    }
    return Json{{"isFile", !isDirectory}, {"isDirectory", isDirectory}, {"fullPath", path},
                {"name", entryName},      {"filesystemName", name_},    {"nativeURL", nativeURL}};
}

std::optional<std::string> ORVAssetLibraryFilesystem::filesystemPathForURL(const ORVFilesystemURL& url) {
    std::string path;
    if (url.url() && url.url()->scheme() == kORVAssetsLibraryScheme) {
        // The URL's path is still escaped, whereas a record's full path is already decoded, so
        // only this branch decodes.
        path = orv::percentDecodeLeniently(url.url()->path());
    } else if (url.fullPath()) {
        path = *url.fullPath();
    } else {
        return std::nullopt;
    }
    // A lone "/" becomes empty text here, unlike the name in makeEntryForPath.
    if (!path.empty() && path.back() == '/') {
        path.pop_back();
    }
    return path;
}
