#pragma once
// The user's photo library: the pictures in one folder (the user's Pictures folder, or the folder the
// `orvanta` command is given with --pictures-dir), each named by an opaque asset id and reached by an
// asset URL such as "assets-library://asset/asset.JPG?id=<ID>&ext=JPG".
//
// Ids. An id is the HMAC-SHA256 of the picture's path relative to the folder, under a secret key, in
// 64 lower-case hexadecimal digits. So an id says nothing about where the picture lies, cannot be made
// up for a picture that was never handed out, and stays the same across runs as long as the key does:
// the key is kept in the application's data container, outside every folder a page can reach. An id
// is resolved through an index of the folder (id to relative path), built by walking the folder and
// built again when an id is not in it (a picture added since). Hidden entries are not walked and
// linked folders are not followed (no cycles); a link to a picture inside the folder counts.
//
// Containment. Every picture is opened beneath the folder with RootDirectory, so nothing (a ".." in a
// path, a link leading out, a link swapped in meanwhile) resolves outside it. Text that is not of the
// id shape is refused before any look-up.
//
// The unavailable library: when no folder is set, or it is missing or cannot be opened, lookup()
// answers an Error (its code an errno value: ENOENT for a library that is not there, EACCES when
// access is refused) with a description; an id that names no picture is a found-nothing answer.
//
// Threads: every operation may run on any thread at once; the index is guarded by a mutex. The
// process-wide library (current()) is set by the application entry, or by tests.
// Ownership: shared through std::shared_ptr; an Asset is a plain value.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "Platform/Core/Json.hpp"
#include "Platform/Core/Result.hpp"

namespace orv {

class DataContainer;
class RootDirectory;
class Url;

class PhotoLibrary {
  public:
    struct Asset {
        std::string id;
        std::string relativePath;  // beneath the library's folder
        std::string fileName;
        std::uint64_t size = 0;
        double modificationDate = 0;          // milliseconds since 1970-01-01 UTC
        std::optional<std::string> mimeType;  // from the file name, absent when unknown
    };

    // `root` is the library's folder (absent: there is no library); `key` is the secret of the ids.
    PhotoLibrary(std::optional<std::filesystem::path> root, std::string key);

    // The user's Pictures folder as the desktop names it (XDG user directories), or absent.
    static std::optional<std::filesystem::path> userPicturesFolder();
    // A library whose id key is kept in `container` (made on first use). When the key can neither be
    // read nor stored, the ids hold for this run only, and the log says so.
    static std::shared_ptr<PhotoLibrary> open(std::optional<std::filesystem::path> root,
                                              const DataContainer& container);

    // The library of the running application, or null when none was set.
    static std::shared_ptr<PhotoLibrary> current();
    static void setCurrent(std::shared_ptr<PhotoLibrary> library);

    const std::optional<std::filesystem::path>& root() const { return root_; }

    // Whether `text` has the shape of an asset id (64 lower-case hexadecimal digits).
    static bool isAssetId(std::string_view text);
    // The id parameter of an asset URL's query, or absent when it has none of the id shape.
    static std::optional<std::string> assetIdOfURL(const Url& url);

    // The picture named by `assetId`: the asset, absent when the library holds no such picture, or an
    // Error when the library is unavailable.
    Result<std::optional<Asset>> lookup(std::string_view assetId) const;
    // At most `length` bytes of the picture from byte `offset` (fewer at its end; none past it).
    Result<Bytes> read(const Asset& asset, std::uint64_t offset, std::uint64_t length) const;
    // The asset URL of the picture at `path`, which must be a file inside the library's folder.
    Result<std::string> assetURLForFile(const std::filesystem::path& path) const;

  private:
    Result<RootDirectory> openRoot() const;
    std::string idForRelativePath(std::string_view relative) const;
    // Walks the folder and replaces the index. Called with mutex_ held.
    void rebuildIndex(const RootDirectory& root) const;

    std::optional<std::filesystem::path> root_;
    std::string key_;
    mutable std::mutex mutex_;                                    // guards index_
    mutable std::unordered_map<std::string, std::string> index_;  // id -> relative path
};

}  // namespace orv
