/*
 * Decides whether a copy of the engine's web storage is fit to replace the original, in two passes
 * that stop at the first fault and return it as an Error. The shape pass works beneath a
 * RootDirectory: it picks a path by the kind of entry, reads headers, salt and origin records, and
 * recomputes folder names from them. The database pass takes a plain filesystem path and lets
 * SQLite examine each database it finds. Nothing is kept between calls, so the caller must run the
 * shape pass first and the database pass on the finished copy.
 */
#include "OrvantaLib/Classes/Private/Plugins/ORVLocalStorage/ORVWebStorageCheck.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <vector>

#include "OrvantaLib/Classes/Private/Plugins/ORVLocalStorage/ORVBackupInfo.hpp"
#include "Platform/Core/CarefulWrite.hpp"
#include "Platform/Core/Encoding.hpp"
#include "Platform/Core/Log.hpp"

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kSaltLength = 8;
// A digest of 32 bytes gives 44 Base64 characters, the last of them "="; without it 43 remain.
constexpr std::size_t kOriginFolderNameLength = 43;  // unpadded Base64 of a SHA-256 digest
constexpr std::size_t kSqliteHeaderLength = 100;
constexpr std::size_t kMaxOriginRecordLength = 64 * 1024;
constexpr char kSqliteMagic[] = "SQLite format 3";  // with its NUL: the first 16 bytes

// Marks content that was read but is not acceptable. Failures of the system calls themselves
// mostly keep their own error instead, so EINVAL from these checks usually means a bad copy rather
// than a failed read.
orv::Error damaged(const std::string& what) {
    return orv::Error{EINVAL, what};
}

// Goes by the end of the name and by case: "Databases.db" and "localstorage.sqlite3" count,
// "localstorage.sqlite3-wal" does not. Both passes use it, so a change here alters what each of
// them examines.
bool isDatabaseName(std::string_view name) {
    return name.ends_with(".sqlite3") || name.ends_with(".db");
}

// Accepts the URL-safe Base64 alphabet at the exact length. A match means only that the name could
// be a hash; checkOriginFolder() proves that it is the right one.
bool isOriginFolderName(std::string_view name) {
    if (name.size() != kOriginFolderNameLength) {
        return false;
    }
    for (char c : name) {
        const bool letterOrDigit = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
        if (!letterOrDigit && c != '-' && c != '_') {
            return false;
        }
    }
    return true;
}

std::uint32_t bigEndian32(const unsigned char* p) {
    // The bytes are widened before the shift because a byte of 0x80 or more shifted by 24 would
    // not fit a signed int. The bytes 00 00 01 02 give 258.
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

// A file of the copy, opened for reading without following a link and without blocking on a pipe.
struct OpenedFile {
    orv::FileDescriptor fd;
    struct stat status {};
};

orv::Result<OpenedFile> openFileOfCopy(const orv::RootDirectory& root, const std::string& relative) {
    auto fd = root.openFile(relative, O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
    if (!fd) {
        return fd.error();
    }
    OpenedFile file{std::move(*fd), {}};
    // The status is taken from the open descriptor, not from the path, so type and size belong to
    // the very file that is read afterwards, even if the name is replaced in between.
    if (::fstat(file.fd.get(), &file.status) != 0) {
        return orv::Error::lastErrno("read the status of " + relative);
    }
    // A read-only open also succeeds on a folder, and on a pipe when it does not block, so the
    // type has to be tested after opening.
    if (!S_ISREG(file.status.st_mode)) {
        return damaged(relative + " is not a regular file");
    }
    return file;
}

// The file starts like a SQLite database and is as long as its header says.
orv::Result<void> checkDatabaseHeader(const orv::RootDirectory& root, const std::string& relative) {
    auto file = openFileOfCopy(root, relative);
    if (!file) {
        return file.error();
    }
    const auto size = static_cast<std::uint64_t>(file->status.st_size);
    auto header = orv::readAt(file->fd.get(), 0, kSqliteHeaderLength);
    if (!header) {
        return header.error();
    }
    // A file shorter than the header is refused before any field is read, which keeps the offsets
    // up to 95 used below inside the buffer. An empty file ends here too.
    if (header->size() < kSqliteHeaderLength ||
        std::memcmp(header->data(), kSqliteMagic, sizeof kSqliteMagic) != 0) {
        return damaged(relative + " is not a SQLite database");
    }
    const unsigned char* h = header->data();
    const std::uint32_t rawPageSize = (std::uint32_t{h[16]} << 8) | h[17];
    // The field has two bytes and cannot hold 65536, so the format writes that size as 1. The
    // bytes 10 00 give 4096, and 00 01 give 65536.
    const std::uint32_t pageSize = rawPageSize == 1 ? 65536 : rawPageSize;
    // A power of two shares no bit with the number below it: 4096 & 4095 is 0, while 5000 & 4999
    // is not. The lower bound also rules out zero before the division below.
    if (pageSize < 512 || pageSize > 65536 || (pageSize & (pageSize - 1)) != 0) {
        return damaged(relative + " is not a SQLite database (its page size is " +
                       std::to_string(rawPageSize) + ")");
    }
    // A database is a whole number of pages, so a copy cut off inside a page shows here: 10000
    // bytes with pages of 4096 leave 1808.
    if (size % pageSize != 0) {
        return damaged(fmt::format("{} is not a whole SQLite database ({} bytes, pages of {})", relative,
                                   size, pageSize));
    }
    // The page count of the header holds when the change counter matches the one it was written with.
    const std::uint32_t pages = bigEndian32(h + 28);
    // With 3 pages of 4096 the file must have 12288 bytes; 8192 would pass the test above but fail
    // here. The product is taken in 64 bits because large databases exceed 32. A zero count or
    // differing counters skip the comparison, as the field then says nothing reliable.
    if (pages != 0 && bigEndian32(h + 24) == bigEndian32(h + 92) && std::uint64_t{pages} * pageSize != size) {
        return damaged(
            fmt::format("{} is not the SQLite database it claims to be ({} bytes, its header says {})",
                        relative, size, std::uint64_t{pages} * pageSize));
    }
    return {};
}

// The file or folder holds no links, no special files, and only databases that pass the header check
// where a database is named.
orv::Result<void> checkTree(const orv::RootDirectory& root, const std::string& relative) {
    auto entries = root.list(relative);
    if (!entries) {
        return entries.error();
    }
    for (const auto& entry : *entries) {
        const std::string path = relative + "/" + entry.name;
        switch (entry.type) {
            case orv::FileType::SymbolicLink:
                return damaged(path + " is a link (a copy holds none)");
            case orv::FileType::Directory:
                // Links are refused rather than followed, so the descent stays within the copy and
                // cannot run in a circle.
                if (auto checked = checkTree(root, path); !checked) {
                    return checked;
                }
                break;
            case orv::FileType::Regular:
                // Companion files do not begin with the database header, so they are let through
                // without this check.
                if (isDatabaseName(entry.name) && !ORVBackupInfo::isDatabaseCompanion(entry.name)) {
                    if (auto checked = checkDatabaseHeader(root, path); !checked) {
                        return checked;
                    }
                }
                break;
            case orv::FileType::Other:
                return damaged(path + " is not a regular file");
        }
    }
    return {};
}

// Latin-1 or UTF-16 text of an origin record, as UTF-8.
class OriginRecordReader {
  public:
    explicit OriginRecordReader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

    // protocol "://" host [":" port]
    std::optional<std::string> origin() {
        // The parts are read in the order they are stored, and each read moves at_. Once one fails
        // the rest are not tried, because their start would be unknown.
        auto protocol = text();
        auto host = protocol ? text() : std::nullopt;
        if (!host || !has(1)) {
            return std::nullopt;
        }
        std::string origin = *protocol + "://" + *host;
        // The flag must be exactly 0 or 1; any other value means the bytes are not a record.
        // Without a port the text ends at the host, and this must stay so because the text is what
        // gets hashed.
        if (const std::uint8_t hasPort = bytes_[at_++]; hasPort == 1) {
            if (!has(2)) {
                return std::nullopt;
            }
            // The low byte comes first: 90 1F is 0x1F90, which appends ":8080".
            origin += ":" + std::to_string(bytes_[at_] | (bytes_[at_ + 1] << 8));
            at_ += 2;
        } else if (hasPort != 0) {
            return std::nullopt;
        }
        return origin;
    }
    bool atEnd() const { return at_ == bytes_.size(); }

  private:
    // The subtraction cannot wrap as long as at_ never passes the end, so every advance of at_
    // must follow a successful has() for the same number of bytes.
    bool has(std::size_t count) const { return bytes_.size() - at_ >= count; }

    // Reads a five-byte prefix and then the characters: 02 00 00 00 01 68 69 is the Latin-1 text
    // "hi". On failure at_ may already stand behind the prefix; it is not put back, since the
    // caller gives up the whole record.
    std::optional<std::string> text() {
        if (!has(5)) {
            return std::nullopt;
        }
        const std::uint32_t length = bytes_[at_] | (bytes_[at_ + 1] << 8) | (bytes_[at_ + 2] << 16) |
                                     (std::uint32_t{bytes_[at_ + 3]} << 24);
        const std::uint8_t latin1 = bytes_[at_ + 4];
        at_ += 5;
        std::string out;
        if (latin1 == 1) {
            if (!has(length)) {
                return std::nullopt;
            }
            for (std::size_t i = 0; i < length; ++i) {
                // A Latin-1 byte equals its Unicode code point, so it needs no table: E9 becomes
                // the UTF-8 bytes C3 A9.
                appendCodePoint(out, bytes_[at_ + i]);
            }
            at_ += length;
            return out;
        }
        // The length counts UTF-16 units, not bytes. Comparing it with half the record first keeps
        // the doubling from wrapping where size_t has 32 bits.
        if (latin1 != 0 || length > bytes_.size() / 2 || !has(std::size_t{length} * 2)) {
            return std::nullopt;
        }
        for (std::size_t i = 0; i < length; ++i) {
            std::uint32_t unit = bytes_[at_ + 2 * i] | (bytes_[at_ + 2 * i + 1] << 8);
            // A high surrogate followed by a low one forms a single code point, and the extra step
            // of i consumes the second unit. D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
            // The test on i + 1 keeps the look-ahead inside the text.
            if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < length) {
                const std::uint32_t low = bytes_[at_ + 2 * i + 2] | (bytes_[at_ + 2 * i + 3] << 8);
                if (low >= 0xDC00 && low <= 0xDFFF) {
                    unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
                    ++i;
                }
            }
            appendCodePoint(out, unit);
        }
        at_ += std::size_t{length} * 2;
        return out;
    }

    static void appendCodePoint(std::string& out, std::uint32_t c) {
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else if (c < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (c >> 6)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else if (c < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (c >> 12)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (c >> 18)));
            out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }

    std::span<const std::uint8_t> bytes_;
    std::size_t at_ = 0;
};

// The folder of one origin (<top>/<frame>) is named after the origins its record holds, under `salt`.
orv::Result<void> checkOriginFolder(const orv::RootDirectory& root, const std::string& relative,
                                    std::string_view top, std::string_view frame, std::string_view salt) {
    auto file = openFileOfCopy(root, relative + "/origin");
    if (!file) {
        return damaged(relative + " has no origin record");
    }
    // The limit bounds how much a huge file under this name can make the check load.
    auto bytes = orv::readAt(file->fd.get(), 0, kMaxOriginRecordLength + 1);
    if (!bytes) {
        return bytes.error();
    }
    OriginRecordReader reader(*bytes);
    const auto topOrigin = reader.origin();
    const auto frameOrigin = topOrigin ? reader.origin() : std::nullopt;
    // Bytes left over after the second origin also refuse the record, so a valid beginning is not
    // enough.
    if (!frameOrigin || !reader.atEnd()) {
        return damaged(relative + "/origin is not an origin record");
    }
    // Both levels must match: the outer folder is the hash of the first origin, the inner one that
    // of the second. The salt takes part in both, so a replaced salt fails at the first origin
    // folder.
    if (orvWebStorageOriginFolderName(*topOrigin, salt) != top ||
        orvWebStorageOriginFolderName(*frameOrigin, salt) != frame) {
        return damaged(
            fmt::format("{} is not named after its origin {} under the salt (a salt from another store)",
                        relative, orv::escapedForLog(*frameOrigin)));
    }
    return {};
}

orv::Result<void> checkStorageFolder(const orv::RootDirectory& root, const std::string& name) {
    auto salt = openFileOfCopy(root, name + "/salt");
    if (!salt) {
        return damaged(name + " has no salt file");
    }
    if (salt->status.st_size != static_cast<off_t>(kSaltLength)) {
        return damaged(
            fmt::format("{}/salt holds {} bytes, not {}", name, salt->status.st_size, kSaltLength));
    }
    auto saltBytes = orv::readAt(salt->fd.get(), 0, kSaltLength);
    if (!saltBytes || saltBytes->size() != kSaltLength) {
        return saltBytes ? damaged(name + "/salt cannot be read") : saltBytes.error();
    }
    const std::string saltText(saltBytes->begin(), saltBytes->end());
    auto tops = root.list(name);
    if (!tops) {
        return tops.error();
    }
    for (const auto& top : *tops) {
        // Other entries are only passed over here; checkTree() at the end still visits them and
        // applies its rules. A folder with a salt and no origins is accepted.
        if (top.type != orv::FileType::Directory || !isOriginFolderName(top.name)) {
            continue;
        }
        auto frames = root.list(name + "/" + top.name);
        if (!frames) {
            return frames.error();
        }
        for (const auto& frame : *frames) {
            if (frame.type == orv::FileType::Directory && isOriginFolderName(frame.name)) {
                if (auto checked = checkOriginFolder(root, name + "/" + top.name + "/" + frame.name, top.name,
                                                     frame.name, saltText);
                    !checked) {
                    return checked;
                }
            }
        }
    }
    return checkTree(root, name);
}

// A collation the engine defines for its own databases (IndexedDB's "IDBKEY"), stood in for by byte
// order: the quick check reads the schema, which names it, but never compares keys with it (only the
// full integrity check, which matches indexes against their tables, does).
void standInCollation(void*, sqlite3* db, int, const char* name) {
    sqlite3_create_collation(db, name, SQLITE_UTF8, nullptr,
                             [](void*, int lengthA, const void* a, int lengthB, const void* b) {
                                 // The common prefix decides first, then the length: "ab" sorts
                                 // before "abc" because 2 - 3 is negative.
                                 const int common = std::memcmp(a, b, std::min(lengthA, lengthB));
                                 return common != 0 ? common : lengthA - lengthB;
                             });
}

// The first row of PRAGMA quick_check of the database at `file`: "ok" when it is sound.
orv::Result<void> quickCheck(const fs::path& file, const std::string& shown) {
    sqlite3* db = nullptr;
    std::string answer;
    int rc = sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    if (rc == SQLITE_OK) {
        // This must be registered before the first statement runs, because reading a schema that
        // names an unknown collation would otherwise fail and refuse a sound IndexedDB copy.
        sqlite3_collation_needed(db, nullptr, standInCollation);
        rc = sqlite3_exec(
            db, "PRAGMA quick_check(1)",
            [](void* out, int, char** values, char**) {
                *static_cast<std::string*>(out) = values[0] != nullptr ? values[0] : "";
                return 0;
            },
            &answer, nullptr);
    }
    // The message belongs to the connection, so it is copied before the close. A failed open can
    // still leave a handle, which is why the close runs on both paths; closing null does nothing.
    const std::string error =
        rc == SQLITE_OK ? "" : (db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
    sqlite3_close_v2(db);
    if (rc != SQLITE_OK) {
        return damaged(shown + " fails SQLite's check: " + error);
    }
    // If no row arrives the answer stays empty and the database is refused.
    if (answer != "ok") {
        return damaged(shown + " fails SQLite's check: " + orv::escapedForLog(answer));
    }
    return {};
}

}  // namespace

// An unrecognised label falls to StorageFolder, the kind that also demands a salt and matching
// origin folders. A new entry in the backup table with another layout needs its own case here.
ORVWebStorageKind orvWebStorageKindForLabel(std::string_view label) {
    if (label == "websql main database") {
        return ORVWebStorageKind::Database;
    }
    if (label == "websql databases") {
        return ORVWebStorageKind::DatabaseFolder;
    }
    return ORVWebStorageKind::StorageFolder;
}

// Hashes the origin's bytes followed directly by the salt's, with no separator. Order, missing
// padding and the replaced characters must all match the engine, or intact copies would be
// refused; "/" could not stand in a folder name anyway.
std::string orvWebStorageOriginFolderName(std::string_view origin, std::string_view salt) {
    std::vector<std::uint8_t> bytes(origin.begin(), origin.end());
    bytes.insert(bytes.end(), salt.begin(), salt.end());
    const auto digest = orv::sha256(bytes);
    std::string name = orv::base64Encode(digest);
    while (!name.empty() && name.back() == '=') {
        name.pop_back();
    }
    for (char& c : name) {
        c = c == '+' ? '-' : c == '/' ? '_' : c;
    }
    return name;
}

orv::Result<void> checkWebStorageShape(const orv::RootDirectory& root, const std::string& name,
                                       ORVWebStorageKind kind) {
    auto status = root.linkStatus(name);
    if (!status) {
        return status.error();
    }
    const bool folder = S_ISDIR(status->st_mode);
    switch (kind) {
        case ORVWebStorageKind::StorageFolder:
            return folder ? checkStorageFolder(root, name) : damaged(name + " is not a folder");
        case ORVWebStorageKind::DatabaseFolder:
            return folder ? checkTree(root, name) : damaged(name + " is not a folder");
        case ORVWebStorageKind::Database:
            // No folder test is needed for this kind, because opening the file refuses anything
            // that is not a regular one.
            return checkDatabaseHeader(root, name);
    }
    return {};
}

orv::Result<void> checkWebStorageDatabases(const fs::path& path) {
    std::error_code ec;
    if (fs::is_regular_file(fs::symlink_status(path, ec))) {
        return quickCheck(path, path.filename().string());
    }
    // A missing path or an unreadable folder sets ec instead of throwing, and that ends the loop.
    for (auto it = fs::recursive_directory_iterator(path, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (!it->is_regular_file(ec) || !isDatabaseName(it->path().filename().string())) {
            continue;
        }
        // The name shown is relative to the copy, so the message does not expose the temporary
        // name it is built under.
        if (auto checked = quickCheck(it->path(), it->path().lexically_relative(path).string()); !checked) {
            return checked;
        }
    }
    // Tells a walk that broke off from one that reached the end; without it, databases never
    // visited would count as sound.
    if (ec) {
        return orv::Error{ec.value(), "walk the copy: " + ec.message()};
    }
    return {};
}
