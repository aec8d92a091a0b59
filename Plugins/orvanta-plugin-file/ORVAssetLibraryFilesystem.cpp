#include "Plugins/orvanta-plugin-file/ORVAssetLibraryFilesystem.hpp"

using orv::Json;

namespace {
ORVPluginResult notFound() {
    return orvFileIOError(NOT_FOUND_ERR);
}
ORVPluginResult refused() {
    return orvFileIOError(NO_MODIFICATION_ALLOWED_ERR);
}
}  // namespace

std::shared_ptr<ORVAssetLibraryFilesystem> ORVAssetLibraryFilesystem::initWithName(std::string name) {
    return std::make_shared<ORVAssetLibraryFilesystem>(std::move(name));
}

ORVAssetLibraryFilesystem::ORVAssetLibraryFilesystem(std::string name) {
    name_ = std::move(name);
}

ORVPluginResult ORVAssetLibraryFilesystem::entryForLocalURI(const ORVFilesystemURL&) {
    return notFound();
}
ORVPluginResult ORVAssetLibraryFilesystem::getFileForURL(const ORVFilesystemURL&, const std::string&,
                                                         const Json*) {
    return notFound();
}
ORVPluginResult ORVAssetLibraryFilesystem::getParentForURL(const ORVFilesystemURL&) {
    return notFound();
}
ORVPluginResult ORVAssetLibraryFilesystem::setMetadataForURL(const ORVFilesystemURL&, const Json*) {
    return refused();
}
ORVPluginResult ORVAssetLibraryFilesystem::removeFileAtURL(const ORVFilesystemURL&) {
    return refused();
}
ORVPluginResult ORVAssetLibraryFilesystem::recursiveRemoveFileAtURL(const ORVFilesystemURL&) {
    return refused();
}
ORVPluginResult ORVAssetLibraryFilesystem::readEntriesAtURL(const ORVFilesystemURL&) {
    return notFound();
}
ORVPluginResult ORVAssetLibraryFilesystem::truncateFileAtURL(const ORVFilesystemURL&, std::uint64_t) {
    return refused();
}
ORVPluginResult ORVAssetLibraryFilesystem::writeToFileAtURL(const ORVFilesystemURL&,
                                                            std::span<const std::uint8_t>, bool) {
    return refused();
}
ORVPluginResult ORVAssetLibraryFilesystem::writeToFileAtURLAtPosition(const ORVFilesystemURL&,
                                                                      std::span<const std::uint8_t>,
                                                                      std::uint64_t) {
    return refused();
}

void ORVAssetLibraryFilesystem::copyFileToURL(const ORVFilesystemURL&, const std::string&,
                                              const ORVFileSystemRef&, const ORVFilesystemURL&, bool,
                                              const ORVFileResultCallback& callback) {
    callback(refused());
}

void ORVAssetLibraryFilesystem::readFileAtURL(const ORVFilesystemURL&, std::int64_t, std::int64_t,
                                              const ORVFileReadCallback& callback) {
    callback(std::nullopt, std::nullopt, NOT_FOUND_ERR);
}

void ORVAssetLibraryFilesystem::getFileMetadataForURL(const ORVFilesystemURL&,
                                                      const ORVFileResultCallback& callback) {
    callback(notFound());
}

std::optional<Json> ORVAssetLibraryFilesystem::makeEntryForLocalURL(const ORVFilesystemURL&) {
    return std::nullopt;
}

Json ORVAssetLibraryFilesystem::makeEntryForPath(const std::string& fullPath, bool isDirectory) {
    std::string path = fullPath;
    std::string_view trimmed = path;
    while (trimmed.size() > 1 && trimmed.back() == '/') {
        trimmed.remove_suffix(1);
    }
    const auto slash = trimmed.rfind('/');
    const std::string entryName(
        trimmed == "/" || slash == std::string_view::npos ? trimmed : trimmed.substr(slash + 1));
    if (isDirectory && (path.empty() || path.back() != '/')) {
        path += '/';
    }
    std::string nativeURL = std::string(kORVAssetsLibraryScheme) + ":/" + fullPath;
    if (auto parsed = orv::Url::parse(nativeURL)) {
        nativeURL = (urlTransformer_ ? urlTransformer_(*parsed) : *parsed).absoluteString();
    }
    return Json{{"isFile", !isDirectory}, {"isDirectory", isDirectory}, {"fullPath", path},
                {"name", entryName},      {"filesystemName", name_},    {"nativeURL", nativeURL}};
}
