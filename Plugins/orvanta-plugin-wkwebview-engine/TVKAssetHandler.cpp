#include "Plugins/orvanta-plugin-wkwebview-engine/TVKAssetHandler.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <charconv>
#include <limits>

#include "Platform/Core/Bundle.hpp"
#include "Platform/Core/DataContainer.hpp"
#include "Platform/Core/Log.hpp"
#include "Platform/Core/MimeTypes.hpp"
#include "Platform/Core/Paths.hpp"
#include "Platform/Core/Url.hpp"

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kAppFilePrefix = "/_app_file_";

constexpr std::array<std::string_view, 11> kMediaExtensions{
    "m4v", "mov", "mp4", "aac", "ac3", "aiff", "au", "flac", "m4a", "mp3", "wav",
};

char lowerChar(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        c = lowerChar(c);
    }
    return out;
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (lowerChar(a[i]) != lowerChar(b[i])) {
            return false;
        }
    }
    return true;
}

std::optional<std::string> findHeader(const TVKHeaders& headers, std::string_view name) {
    for (const auto& [key, value] : headers) {
        if (equalsIgnoringCase(key, name)) {
            return value;
        }
    }
    return std::nullopt;
}

// The extension of the path's last component (trailing slashes ignored): the text after its last
// dot, or "" when it has none or is a dot file.
std::string pathExtension(std::string_view path) {
    while (!path.empty() && path.back() == '/') {
        path.remove_suffix(1);
    }
    const auto slash = path.find_last_of('/');
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    const auto dot = name.find_last_of('.');
    if (dot == std::string_view::npos || dot == 0) {
        return {};
    }
    return std::string(name.substr(dot + 1));
}

bool hasParentSegment(std::string_view path) {
    std::size_t start = 0;
    while (start <= path.size()) {
        const auto end = std::min(path.find('/', start), path.size());
        if (path.substr(start, end - start) == "..") {
            return true;
        }
        start = end + 1;
    }
    return false;
}

// The size of the regular file at `path` when it can be opened for reading.
std::optional<std::uint64_t> readableFileSize(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        return std::nullopt;
    }
    struct stat info {};
    const bool regular = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
    ::close(fd);
    if (!regular) {
        return std::nullopt;
    }
    return static_cast<std::uint64_t>(info.st_size);
}

// An absolute device path named after "/_app_file_", when it lies (links followed) inside the data
// container or the bundle.
std::optional<fs::path> appFilePath(std::string_view path) {
    if (path.empty() || path.front() != '/') {
        return std::nullopt;
    }
    const fs::path candidate = fs::path(path).lexically_normal();
    std::vector<fs::path> roots;
    if (auto container = orv::DataContainer::current()) {
        roots.push_back(container->root());
    }
    if (auto bundle = orv::Bundle::main()) {
        roots.push_back(bundle->bundlePath());
    }
    for (const auto& root : roots) {
        if (orv::isInside(root, candidate) && orv::staysInsideAfterLinks(root, candidate)) {
            return candidate;
        }
    }
    return std::nullopt;
}

std::uint64_t parseNumber(std::string_view text, bool& ok) {
    std::uint64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    ok = !text.empty() && end == text.data() + text.size() &&
         (ec == std::errc() || ec == std::errc::result_out_of_range);
    return ec == std::errc::result_out_of_range ? std::numeric_limits<std::uint64_t>::max() : value;
}

std::string_view trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
        text.remove_prefix(1);
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) {
        text.remove_suffix(1);
    }
    return text;
}

struct RangeAnswer {
    bool satisfiable = true;
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
};

// A single "bytes=first-last", "bytes=first-" or "bytes=-suffix" range of a file of `size` bytes.
// Absent when the header is malformed or asks for several ranges: the whole file is answered then.
std::optional<RangeAnswer> parseRange(std::string_view header, std::uint64_t size) {
    header = trim(header);
    constexpr std::string_view kUnit = "bytes=";
    if (header.size() < kUnit.size() || !equalsIgnoringCase(header.substr(0, kUnit.size()), kUnit)) {
        return std::nullopt;
    }
    const std::string_view spec = trim(header.substr(kUnit.size()));
    const auto dash = spec.find('-');
    if (dash == std::string_view::npos || spec.find(',') != std::string_view::npos) {
        return std::nullopt;
    }
    const std::string_view firstText = trim(spec.substr(0, dash));
    const std::string_view lastText = trim(spec.substr(dash + 1));
    bool ok = false;
    if (firstText.empty()) {
        const std::uint64_t suffix = parseNumber(lastText, ok);
        if (!ok) {
            return std::nullopt;
        }
        if (suffix == 0 || size == 0) {
            return RangeAnswer{false};
        }
        const std::uint64_t length = std::min(suffix, size);
        return RangeAnswer{true, size - length, length};
    }
    const std::uint64_t first = parseNumber(firstText, ok);
    if (!ok) {
        return std::nullopt;
    }
    std::uint64_t last = std::numeric_limits<std::uint64_t>::max();
    if (!lastText.empty()) {
        last = parseNumber(lastText, ok);
        if (!ok || last < first) {
            return std::nullopt;
        }
    }
    if (first >= size) {
        return RangeAnswer{false};
    }
    last = std::min(last, size - 1);
    return RangeAnswer{true, first, last - first + 1};
}

}  // namespace

std::optional<std::string> TVKAssetRequest::header(std::string_view name) const {
    return findHeader(headers, name);
}

std::optional<std::string> TVKAssetResponse::header(std::string_view name) const {
    return findHeader(headers, name);
}

std::uint64_t TVKAssetResponse::bodyLength() const {
    if (const auto* range = std::get_if<TVKFileRange>(&body)) {
        return range->length;
    }
    if (const auto* bytes = std::get_if<orv::Bytes>(&body)) {
        return bytes->size();
    }
    return 0;
}

std::optional<orv::Bytes> TVKAssetResponse::readBody() const {
    if (const auto* bytes = std::get_if<orv::Bytes>(&body)) {
        return *bytes;
    }
    const auto* range = std::get_if<TVKFileRange>(&body);
    if (range == nullptr) {
        return orv::Bytes{};
    }
    const int fd = ::open(range->path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return std::nullopt;
    }
    orv::Bytes data(range->length);
    std::uint64_t done = 0;
    while (done < range->length) {
        const ssize_t n =
            ::pread(fd, data.data() + done, range->length - done, static_cast<off_t>(range->offset + done));
        if (n <= 0) {
            break;
        }
        done += static_cast<std::uint64_t>(n);
    }
    ::close(fd);
    if (done != range->length) {
        return std::nullopt;
    }
    return data;
}

TVKAssetHandler::TVKAssetHandler(std::optional<fs::path> basePath, std::string scheme)
    : basePath_(std::move(basePath)), scheme_(std::move(scheme)) {}

void TVKAssetHandler::setAssetPath(std::optional<fs::path> basePath) {
    std::lock_guard lock(mutex_);
    basePath_ = std::move(basePath);
}

std::optional<fs::path> TVKAssetHandler::basePath() const {
    std::lock_guard lock(mutex_);
    return basePath_;
}

std::string TVKAssetHandler::getMimeType(std::string_view extension) {
    if (extension.empty()) {
        return "text/html";
    }
    return orv::mimeTypeForPath("file." + std::string(extension)).value_or("application/octet-stream");
}

bool TVKAssetHandler::isMediaExtension(std::string_view extension) {
    const std::string ext = lower(extension);
    for (const auto media : kMediaExtensions) {
        if (ext == media) {
            return true;
        }
    }
    return false;
}

// The file that answers a request of this handler's scheme, or absent when there is none that may
// be served: paths are decoded, may not hold ".." segments or encoded slashes, and stay (links
// followed) inside the served folder, or inside the container or bundle for "/_app_file_".
std::optional<fs::path> TVKAssetHandler::filePathForRequest(const std::string& decodedPath,
                                                            std::string_view rawPath,
                                                            std::string_view extension) const {
    const std::optional<fs::path> base = basePath();
    if (decodedPath.starts_with(kAppFilePrefix)) {
        const auto strict = orv::percentDecode(rawPath, true);
        if (!strict || hasParentSegment(*strict)) {
            return std::nullopt;
        }
        return appFilePath(std::string_view(*strict).substr(kAppFilePrefix.size()));
    }
    if (!base || base->empty()) {
        return std::nullopt;
    }
    if (decodedPath.empty() || extension.empty()) {
        return orv::resolveInside(*base, "index.html");
    }
    const auto strict = orv::percentDecode(rawPath, true);
    if (!strict || hasParentSegment(*strict)) {
        return std::nullopt;
    }
    return orv::resolveInside(*base, *strict);
}

TVKAssetResponse TVKAssetHandler::startURLSchemeTask(const TVKAssetRequest& request) const {
    TVKAssetResponse response;
    response.url = request.url;
    response.mimeType = "text/html";

    std::optional<fs::path> filePath;
    std::string extension;
    if (const auto url = orv::Url::parse(request.url)) {
        const std::string decodedPath = orv::percentDecode(url->path()).value_or(url->path());
        extension = pathExtension(decodedPath);
        response.mimeType = getMimeType(extension);
        if (url->scheme() == lower(scheme_)) {
            filePath = filePathForRequest(decodedPath, url->path(), extension);
        }
    }
    const std::optional<std::uint64_t> size = filePath ? readableFileSize(*filePath) : std::nullopt;
    const bool withBody = !equalsIgnoringCase(request.method, "HEAD");
    auto setBody = [&](std::uint64_t offset, std::uint64_t length) {
        response.expectedContentLength = length;
        if (withBody) {
            response.body = TVKFileRange{*filePath, offset, length};
        }
    };
    auto setHeaders = [&] {
        response.headers = {{"Content-Type", response.mimeType}, {"Cache-Control", "no-cache"}};
    };

    if (!size) {
        response.statusCode = 404;
        response.expectedContentLength = 0;
        setHeaders();
        return response;
    }
    if (isMediaExtension(extension)) {
        if (const auto range = request.header("Range")) {
            if (const auto answer = parseRange(*range, *size)) {
                setHeaders();
                if (!answer->satisfiable) {
                    response.statusCode = 416;
                    response.expectedContentLength = 0;
                    response.headers.emplace_back("Content-Range", "bytes */" + std::to_string(*size));
                    return response;
                }
                response.statusCode = 206;
                response.headers.emplace_back("Content-Range",
                                              "bytes " + std::to_string(answer->offset) + "-" +
                                                  std::to_string(answer->offset + answer->length - 1) + "/" +
                                                  std::to_string(*size));
                setBody(answer->offset, answer->length);
                return response;
            }
        }
        response.statusCode = 200;
        response.isHTTPResponse = false;
        setBody(0, *size);
        return response;
    }
    response.statusCode = 200;
    setHeaders();
    setBody(0, *size);
    return response;
}

void TVKAssetHandler::stopURLSchemeTask(const TVKAssetRequest& /*request*/) const {
    orv::log("stop");
}
