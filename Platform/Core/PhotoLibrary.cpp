/*
 * Serves the pictures of one folder under keyed ids. open() obtains the key; lookup() turns an id
 * into an Asset through an index that is rebuilt on a miss, and read() then opens the file by the
 * asset's relative path. assetURLForFile() goes the other way, from a path to an id, and enters it
 * in the same index. Each of these opens the root folder anew, and the mutex covers just the
 * index.
 */
#include "Platform/Core/PhotoLibrary.hpp"

#include <fcntl.h>
#include <glib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <functional>
#include <vector>

#include "Platform/Core/ApplicationRoots.hpp"
#include "Platform/Core/CarefulWrite.hpp"
#include "Platform/Core/DataContainer.hpp"
#include "Platform/Core/Encoding.hpp"
#include "Platform/Core/Log.hpp"
#include "Platform/Core/MimeTypes.hpp"
#include "Platform/Core/RootDirectory.hpp"
#include "Platform/Core/Url.hpp"

namespace orv {
namespace fs = std::filesystem;

namespace {

constexpr std::size_t kIdLength = 64;  // hexadecimal digits of a SHA-256 digest
constexpr std::size_t kKeyBytes = 32;
constexpr const char* kKeyFolder = "PhotoLibrary";
constexpr const char* kKeyFile = "id-key";
// Folders below the library's folder are walked this deep, no deeper.
constexpr int kMaxDepth = 32;

std::mutex& photoLibraryMutex() {
    static std::mutex m;
    return m;
}
std::shared_ptr<PhotoLibrary>& photoLibrarySlot() {
    static std::shared_ptr<PhotoLibrary> slot;
    return slot;
}

bool isLowerHex(std::string_view text) {
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// The key of the ids in the container's own folder (not a page folder), made when missing or unusable.
Result<std::string> keyInContainer(const DataContainer& container) {
    auto folder = RootDirectory::create(container.root() / kKeyFolder);
    if (!folder) {
        return folder.error();
    }
    // A symbolic link in place of the key file is not followed. Any failure to open or read falls
    // through to making a new key.
    if (auto file = folder->openFile(kKeyFile, O_RDONLY | O_NOFOLLOW)) {
        auto text = readAt(file->get(), 0, kIdLength);
        // The key is stored as hexadecimal text, two digits for each of its 32 bytes, so a shorter
        // file or one with other characters is unusable.
        if (text && text->size() == kIdLength) {
            std::string key(text->begin(), text->end());
            if (isLowerHex(key)) {
                return key;
            }
        }
    }
    auto key = randomHexToken(kKeyBytes);
    if (!key) {
        return Error::lastErrno("make a key for the photo library's ids");
    }
    // Replacing the key changes every id, so URLs handed out under an earlier key stop resolving.
    // The mode lets only the owner read it.
    if (auto written = writeFileCarefully(*folder, kKeyFile, *key, Replace::Existing, 0600); !written) {
        return written.error();
    }
    return std::move(*key);
}

// Gives "JPG" for "photo.jpg" and "GZ" for "a.tar.gz". The result is empty for ".jpg", "photo."
// and "a.jp-g", and the URL then carries no extension.
std::string upperCaseExtension(std::string_view fileName) {
    const auto dot = fileName.rfind('.');
    if (dot == std::string_view::npos || dot == 0 || dot + 1 == fileName.size()) {
        return {};
    }
    std::string extension;
    for (const char c : fileName.substr(dot + 1)) {
        // The cast matters: std::isalnum is undefined for negative char values, which bytes of
        // UTF-8 names can be.
        if (!std::isalnum(static_cast<unsigned char>(c))) {
            return {};  // only plain extensions stand in the URL
        }
        extension += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return extension;
}

// Calls `found` with each picture's path relative to the root, without a leading separator.
// assetURLForFile() must arrive at the same spelling, because the id is computed from those bytes.
void walk(const RootDirectory& root, const std::string& folder, int depth,
          const std::function<void(const std::string&)>& found) {
    auto entries = root.list(folder);
    if (!entries) {
        return;  // an unreadable folder holds no pictures we can reach
    }
    for (const auto& entry : *entries) {
        if (entry.name.starts_with('.')) {
            continue;
        }
        const std::string relative = folder.empty() ? entry.name : folder + "/" + entry.name;
        if (entry.type == FileType::Directory) {
            // The root is depth 0, so files in folders up to 32 levels down are found, and folders
            // below those are skipped.
            if (depth < kMaxDepth) {
                walk(root, relative, depth + 1, found);
            }
        } else if (entry.type == FileType::Regular) {
            found(relative);
        } else if (entry.type == FileType::SymbolicLink) {
            // A link counts when it leads to a file beneath the folder.
            if (auto st = root.status(relative); st && S_ISREG(st->st_mode)) {
                found(relative);
            }
        }
    }
}

}  // namespace

PhotoLibrary::PhotoLibrary(std::optional<fs::path> root, std::string key)
    : root_(std::move(root)), key_(std::move(key)) {}

std::optional<fs::path> PhotoLibrary::userPicturesFolder() {
    const gchar* folder = g_get_user_special_dir(G_USER_DIRECTORY_PICTURES);
    if (folder == nullptr || *folder == '\0') {
        return std::nullopt;
    }
    return fs::path(folder);
}

// Always answers a library, in one of three states: with the stored key, with a key for this run,
// or without a folder when no random key can be had. In the last state openRoot() fails, so
// lookups answer an error.
std::shared_ptr<PhotoLibrary> PhotoLibrary::open(std::optional<fs::path> root,
                                                 const DataContainer& container) {
    auto key = keyInContainer(container);
    if (key) {
        return std::make_shared<PhotoLibrary>(std::move(root), std::move(*key));
    }
    log("orvanta: photo ids hold for this run only: {}", key.error().message);
    auto runKey = randomHexToken(kKeyBytes);
    if (!runKey) {
        // No secret at all: a library without pictures is better than guessable ids.
        log("orvanta: no photo library: {}", Error::lastErrno("make a key for the ids").message);
        return std::make_shared<PhotoLibrary>(std::nullopt, std::string());
    }
    return std::make_shared<PhotoLibrary>(std::move(root), std::move(*runKey));
}

std::shared_ptr<PhotoLibrary> PhotoLibrary::current() {
    // The caller receives its own shared reference, so a library replaced by setCurrent() lives on
    // until its users let go.
    std::lock_guard lock(photoLibraryMutex());
    return photoLibrarySlot();
}

void PhotoLibrary::setCurrent(std::shared_ptr<PhotoLibrary> library) {
    std::lock_guard lock(photoLibraryMutex());
    photoLibrarySlot() = std::move(library);
}

bool PhotoLibrary::isAssetId(std::string_view text) {
    return text.size() == kIdLength && isLowerHex(text);
}

std::optional<std::string> PhotoLibrary::assetIdOfURL(const Url& url) {
    if (!url.query()) {
        return std::nullopt;
    }
    std::string_view query = *url.query();
    while (!query.empty()) {
        const auto amp = query.find('&');
        const std::string_view pair = query.substr(0, amp);
        // The first "id=" pair decides: if its value is not of the id shape the answer is absent,
        // even when a later pair would fit. For "ext=JPG&id=..." the first pair is passed over and
        // the second examined.
        if (pair.starts_with("id=")) {
            const std::string_view id = pair.substr(3);
            return isAssetId(id) ? std::optional<std::string>(id) : std::nullopt;
        }
        query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    }
    return std::nullopt;
}

// Opened for every operation, so a folder that appears or is replaced while the application runs
// is picked up. The errno code is kept when the message is extended, since callers tell cases
// apart by it.
Result<RootDirectory> PhotoLibrary::openRoot() const {
    if (!root_ || root_->empty()) {
        return Error{ENOENT, "no photo library: no Pictures folder is set"};
    }
    auto root = RootDirectory::open(*root_);
    if (!root) {
        return Error{root.error().code, "the photo library is unavailable: " + root.error().message};
    }
    return root;
}

std::string PhotoLibrary::idForRelativePath(std::string_view relative) const {
    // The hexadecimal text of the key is used as it stands, not decoded to bytes; decoding it
    // would change every id. GLib allocates the result, which the caller frees with g_free().
    gchar* hex =
        g_compute_hmac_for_data(G_CHECKSUM_SHA256, reinterpret_cast<const guchar*>(key_.data()), key_.size(),
                                reinterpret_cast<const guchar*>(relative.data()), relative.size());
    std::string id(hex);
    g_free(hex);
    return id;
}

void PhotoLibrary::rebuildIndex(const RootDirectory& root) const {
    // Built aside and then swapped in, which also drops entries for files that have gone.
    std::unordered_map<std::string, std::string> index;
    walk(root, "", 0,
         [&](const std::string& relative) { index.emplace(idForRelativePath(relative), relative); });
    index_ = std::move(index);
}

Result<std::optional<PhotoLibrary::Asset>> PhotoLibrary::lookup(std::string_view assetId) const {
    // Refused here, malformed text never costs a walk of the folder.
    if (!isAssetId(assetId)) {
        return std::optional<Asset>();
    }
    auto root = openRoot();
    if (!root) {
        return root.error();
    }
    const std::string id(assetId);
    std::string relative;
    {
        // Held during the walk too, so other threads that need the index wait for one rebuild
        // instead of reading a half-made index.
        std::lock_guard lock(mutex_);
        auto it = index_.find(id);
        if (it == index_.end()) {
            // A well-formed id that names no picture causes a full walk on each lookup, as misses
            // are not remembered.
            rebuildIndex(*root);
            it = index_.find(id);
        }
        if (it == index_.end()) {
            return std::optional<Asset>();
        }
        // Copied because another thread may replace the index once the mutex is released.
        relative = it->second;
    }
    // The index can be older than the folder, so the file is checked again. Refused access is an
    // error, while other failures count as a picture that is not there.
    auto st = root->status(relative);
    if (!st) {
        if (st.error().code == EACCES || st.error().code == EPERM) {
            return Error{st.error().code, "the photo library refused access: " + st.error().message};
        }
        return std::optional<Asset>();  // gone since the index was built, or it leads out
    }
    if (!S_ISREG(st->st_mode)) {
        return std::optional<Asset>();
    }
    Asset asset;
    asset.id = id;
    asset.fileName = fs::path(relative).filename().string();
    asset.relativePath = std::move(relative);
    asset.size = static_cast<std::uint64_t>(st->st_size);
    // Whole milliseconds: 10 s and 250,900,000 ns give 10,250, the rest being cut off by the
    // integer division.
    asset.modificationDate =
        static_cast<double>(st->st_mtim.tv_sec) * 1000.0 + static_cast<double>(st->st_mtim.tv_nsec / 1000000);
    asset.mimeType = mimeTypeForPath(asset.fileName);
    return std::optional<Asset>(std::move(asset));
}

Result<Bytes> PhotoLibrary::read(const Asset& asset, std::uint64_t offset, std::uint64_t length) const {
    auto root = openRoot();
    if (!root) {
        return root.error();
    }
    // Non-blocking, so a named pipe swapped in cannot stall the open.
    auto file = root->openFile(asset.relativePath, O_RDONLY | O_NONBLOCK);
    if (!file) {
        return file.error();
    }
    struct stat st {};
    // Type and size come from the open descriptor, not the path, so they describe the very file
    // that is read, even if the name now leads elsewhere. The size stored in the asset is not
    // relied on.
    if (::fstat(file->get(), &st) != 0) {
        return Error::lastErrno("read the status of " + asset.fileName);
    }
    if (!S_ISREG(st.st_mode)) {
        return Error::fromErrno(EINVAL, asset.fileName + " is no picture file");
    }
    const auto size = static_cast<std::uint64_t>(st.st_size);
    // For a 100-byte file, offset 90 and length 50 leave 10 bytes to read; offset 120 leaves none.
    // Comparing first keeps the unsigned subtraction from wrapping.
    const std::uint64_t available = offset < size ? size - offset : 0;
    auto bytes = readAt(file->get(), offset, std::min(length, available));
    if (!bytes) {
        return Error{bytes.error().code, "read " + asset.fileName + ": " + bytes.error().message};
    }
    return bytes;
}

Result<std::string> PhotoLibrary::assetURLForFile(const fs::path& path) const {
    auto root = openRoot();
    if (!root) {
        return root.error();
    }
    const ApplicationRoots library({std::make_shared<const RootDirectory>(std::move(*root))});
    // A relative argument is taken from the working directory. An empty relative location is the
    // library's folder itself, which is no picture.
    auto location = library.locate(fs::absolute(path).native());
    if (!location || location->relative.empty()) {
        return Error::fromErrno(EXDEV, path.string() + " is not in the photo library");
    }
    const auto& relative = location->relative;
    auto st = location->root->status(relative);
    if (!st) {
        return st.error();
    }
    if (!S_ISREG(st->st_mode)) {
        return Error::fromErrno(EINVAL, path.string() + " is no picture file");
    }
    const std::string id = idForRelativePath(relative);
    {
        std::lock_guard lock(mutex_);
        // Entered at once, so a lookup of the new URL need not walk the folder.
        index_[id] = relative;
    }
    const std::string extension = upperCaseExtension(fs::path(relative).filename().string());
    if (extension.empty()) {
        return "assets-library://asset/asset?id=" + id;
    }
    return "assets-library://asset/asset." + extension + "?id=" + id + "&ext=" + extension;
}

}  // namespace orv
