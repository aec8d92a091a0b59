#include "Plugins/orvanta-plugin-wkwebview-engine/TVKAssetHandler.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <limits>

#include "Platform/Core/Bundle.hpp"
#include "Platform/Core/DataContainer.hpp"
#include "Platform/Core/Log.hpp"
#include "Platform/Core/MimeTypes.hpp"
#include "Platform/Core/Text.hpp"
#include "Platform/Core/Url.hpp"

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kAppFilePrefix = "/_app_file_";

constexpr std::array<std::string_view, 11> kMediaExtensions{
    "m4v", "mov", "mp4", "aac", "ac3", "aiff", "au", "flac", "m4a", "mp3", "wav",
};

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

// Whether an error of opening a site path says that no file is there (rather than that the path
// leads somewhere it may not).
bool isMissingFile(int code) {
    return code == ENOENT || code == ENOTDIR || code == EISDIR;
}

// `opened` when it is a regular file. The files are opened with O_NONBLOCK, which keeps a FIFO from
// blocking the open and changes nothing for regular files.
orv::Result<orv::FileDescriptor> regularFile(orv::Result<orv::FileDescriptor> opened, std::string_view name) {
    if (!opened) {
        return opened.error();
    }
    struct stat info {};
    if (::fstat(opened->get(), &info) != 0) {
        return orv::Error::lastErrno("read the status of " + std::string(name));
    }
    if (!S_ISREG(info.st_mode)) {
        return orv::Error::fromErrno(S_ISDIR(info.st_mode) ? EISDIR : EINVAL,
                                     "serve " + std::string(name) + ": not a file");
    }
    return opened;
}

orv::Result<orv::FileDescriptor> openRegularFile(const orv::RootDirectory& root, std::string_view relative) {
    return regularFile(root.openFile(relative, O_RDONLY | O_NONBLOCK), relative);
}

// A decimal number of a Range header; one too large for 64 bits is the largest there is.
orv::Result<std::uint64_t> parseNumber(std::string_view text) {
    std::uint64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || end != text.data() + text.size() ||
        (ec != std::errc() && ec != std::errc::result_out_of_range)) {
        return orv::Error{EINVAL, "not a number: " + std::string(text)};
    }
    return ec == std::errc::result_out_of_range ? std::numeric_limits<std::uint64_t>::max() : value;
}

struct RangeAnswer {
    bool satisfiable = true;
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
};

// A single "bytes=first-last", "bytes=first-" or "bytes=-suffix" range of a file of `size` bytes.
// Absent when the header is malformed or asks for several ranges: the whole file is answered then.
std::optional<RangeAnswer> parseRange(std::string_view header, std::uint64_t size) {
    header = orv::trimmed(header);
    constexpr std::string_view kUnit = "bytes=";
    if (header.size() < kUnit.size() ||
        !orv::equalsIgnoringAsciiCase(header.substr(0, kUnit.size()), kUnit)) {
        return std::nullopt;
    }
    const std::string_view spec = orv::trimmed(header.substr(kUnit.size()));
    const auto dash = spec.find('-');
    if (dash == std::string_view::npos || spec.find(',') != std::string_view::npos) {
        return std::nullopt;
    }
    const std::string_view firstText = orv::trimmed(spec.substr(0, dash));
    const std::string_view lastText = orv::trimmed(spec.substr(dash + 1));
    if (firstText.empty()) {
        const auto suffix = parseNumber(lastText);
        if (!suffix) {
            return std::nullopt;
        }
        if (*suffix == 0 || size == 0) {
            return RangeAnswer{false};
        }
        const std::uint64_t length = std::min(*suffix, size);
        return RangeAnswer{true, size - length, length};
    }
    const auto parsedFirst = parseNumber(firstText);
    if (!parsedFirst) {
        return std::nullopt;
    }
    const std::uint64_t first = *parsedFirst;
    std::uint64_t last = std::numeric_limits<std::uint64_t>::max();
    if (!lastText.empty()) {
        const auto parsedLast = parseNumber(lastText);
        if (!parsedLast || *parsedLast < first) {
            return std::nullopt;
        }
        last = *parsedLast;
    }
    if (first >= size) {
        return RangeAnswer{false};
    }
    last = std::min(last, size - 1);
    return RangeAnswer{true, first, last - first + 1};
}

// The value of `name` in a query of name=value pairs (percent-decoded), or absent.
std::optional<std::string> queryValue(const std::optional<std::string>& query, std::string_view name) {
    std::string_view rest = query ? std::string_view(*query) : std::string_view();
    while (!rest.empty()) {
        const auto amp = rest.find('&');
        const std::string_view pair = rest.substr(0, amp);
        rest = amp == std::string_view::npos ? std::string_view() : rest.substr(amp + 1);
        const auto eq = pair.find('=');
        if (pair.substr(0, eq) == name) {
            return orv::percentDecode(eq == std::string_view::npos ? std::string_view()
                                                                   : pair.substr(eq + 1));
        }
    }
    return std::nullopt;
}

// The other origin that an Origin or Referer header of the request names, or absent when both are
// missing or name `origin`. A value that is no URL ("null", the origin of a sandboxed document) is
// another origin as written.
std::optional<std::string> foreignAsker(const orv::SchemeRequest& request, const std::string& origin) {
    for (const std::string_view name : {"Origin", "Referer"}) {
        const auto value = request.header(name);
        if (!value) {
            continue;
        }
        const auto url = orv::Url::parse(orv::trimmed(*value));
        const std::string named = url ? url->origin() : std::string();
        if (named.empty() || named != origin) {
            return named.empty() ? *value : named;
        }
    }
    return std::nullopt;
}

// An empty answer with `status` and headers that keep it out of every cache.
orv::SchemeResponse emptyAnswer(int status) {
    orv::SchemeResponse response;
    response.status = status;
    response.mimeType = "text/plain";
    response.headers = {
        {"Content-Type", "text/plain"}, {"Cache-Control", "no-store"}, {"Content-Length", "0"}};
    return response;
}

// The answer to a request the local origin does not serve, with the log line that says why.
orv::SchemeResponse refusal(const orv::SchemeRequest& request, std::string_view reason) {
    const std::string& path = request.url.path();
    orv::log("TVKAssetHandler: refused {} {}: {}", request.method,
             path.empty() ? std::string_view("/") : path, reason);
    return emptyAnswer(403);
}

}  // namespace

namespace {

std::shared_ptr<const orv::RootDirectory> openRoot(const std::optional<fs::path>& path) {
    if (!path || path->empty()) {
        return nullptr;
    }
    auto root = orv::RootDirectory::open(*path);
    return root ? std::make_shared<const orv::RootDirectory>(std::move(*root)) : nullptr;
}

}  // namespace

TVKAssetHandler::TVKAssetHandler(std::optional<fs::path> basePath, std::string scheme)
    : root_(openRoot(basePath)), openByPath_(true), scheme_(std::move(scheme)) {
    basePath_ = std::move(basePath);
    origin_ = orv::asciiLowercase(scheme_) + "://localhost";
}

void TVKAssetHandler::setLocalOrigin(std::string origin, std::string token) {
    std::lock_guard lock(mutex_);
    origin_ = orv::asciiLowercase(origin);
    token_ = std::move(token);
}

void TVKAssetHandler::setAssetPath(std::optional<fs::path> basePath) {
    auto root = openRoot(basePath);
    std::lock_guard lock(mutex_);
    basePath_ = std::move(basePath);
    root_ = std::move(root);
    openByPath_ = true;
}

void TVKAssetHandler::setAssetRoot(fs::path basePath, std::shared_ptr<const orv::RootDirectory> root) {
    std::lock_guard lock(mutex_);
    basePath_ = std::move(basePath);
    root_ = std::move(root);
    openByPath_ = false;
}

std::optional<fs::path> TVKAssetHandler::basePath() const {
    std::lock_guard lock(mutex_);
    return basePath_;
}

std::shared_ptr<const orv::RootDirectory> TVKAssetHandler::assetRoot() const {
    std::lock_guard lock(mutex_);
    if (!root_ && openByPath_) {
        // A folder given by path that did not exist yet is opened once it does.
        root_ = openRoot(basePath_);
    }
    return root_;
}

void TVKAssetHandler::setApplicationFiles(std::shared_ptr<orv::DataContainer> container,
                                          std::shared_ptr<orv::Bundle> bundle) {
    std::lock_guard lock(mutex_);
    container_ = std::move(container);
    bundle_ = std::move(bundle);
    containerRoots_ = {};
}

orv::ApplicationRoots TVKAssetHandler::appFileRoots() const {
    std::shared_ptr<orv::Bundle> bundle;
    orv::ApplicationRoots roots;
    {
        std::lock_guard lock(mutex_);
        if (container_ && containerRoots_.empty()) {
            containerRoots_ = orv::ApplicationRoots::applicationFiles(container_.get(), nullptr);
        }
        roots = containerRoots_;
        bundle = bundle_;
    }
    if (bundle) {
        roots.add(bundle->rootDirectory());
    }
    return roots;
}

std::string TVKAssetHandler::getMimeType(std::string_view extension) {
    if (extension.empty()) {
        return "text/html";
    }
    return orv::mimeTypeForPath("file." + std::string(extension)).value_or("application/octet-stream");
}

bool TVKAssetHandler::isMediaExtension(std::string_view extension) {
    const std::string ext = orv::asciiLowercase(extension);
    for (const auto media : kMediaExtensions) {
        if (ext == media) {
            return true;
        }
    }
    return false;
}

// An absolute device path named after "/_app_file_", opened beneath the data container's page folder
// or the bundle that holds it; never from the web engine's stores.
orv::Result<orv::FileDescriptor> TVKAssetHandler::openAppFile(std::string_view path) const {
    return regularFile(appFileRoots().openFile(path, O_RDONLY | O_NONBLOCK), path);
}

// The file that answers a request of this handler's scheme: paths are decoded, may not hold encoded
// slashes or climb above their folder, and are opened beneath the served folder, or beneath the
// container or the bundle for "/_app_file_".
auto TVKAssetHandler::openFileForRequest(const std::string& decodedPath, std::string_view rawPath,
                                         std::string_view extension, bool navigation) const
    -> orv::Result<ServedFile> {
    auto served = [](orv::Result<orv::FileDescriptor> file, bool index = false) -> orv::Result<ServedFile> {
        if (!file) {
            return file.error();
        }
        return ServedFile{std::move(*file), index};
    };
    const auto strict = orv::percentDecode(rawPath, true);
    if (decodedPath.starts_with(kAppFilePrefix)) {
        if (!strict) {
            return orv::Error::fromErrno(EXDEV, "serve an application file with an unsafe path");
        }
        return served(openAppFile(std::string_view(*strict).substr(kAppFilePrefix.size())));
    }
    const auto root = assetRoot();
    if (!root) {
        return orv::Error::fromErrno(ENOENT, "serve a site file without a served folder");
    }
    if (decodedPath.empty() || extension.empty()) {
        return served(openRegularFile(*root, "index.html"));
    }
    if (!strict) {
        return orv::Error::fromErrno(EXDEV, "serve a site file with an unsafe path");
    }
    auto file = openRegularFile(*root, *strict);
    if (!file && navigation && isMissingFile(file.error().code)) {
        // A route of the application loaded as the page: the index page starts it.
        return served(openRegularFile(*root, "index.html"), true);
    }
    return served(std::move(file));
}

void TVKAssetHandler::setByteResultURLs(std::shared_ptr<ORVByteResultURLs> urls) {
    std::lock_guard lock(mutex_);
    byteURLs_ = std::move(urls);
}

void TVKAssetHandler::setCookieStore(std::shared_ptr<TVKCookieStore> cookies) {
    std::lock_guard lock(mutex_);
    cookies_ = std::move(cookies);
}

bool TVKAssetHandler::isDocumentNavigation(const orv::SchemeRequest& request) {
    if (!orv::equalsIgnoringAsciiCase(request.method, "GET") &&
        !orv::equalsIgnoringAsciiCase(request.method, "HEAD")) {
        return false;
    }
    const auto upgrade = request.header("Upgrade-Insecure-Requests");
    const auto accept = request.header("Accept");
    if (!upgrade || orv::trimmed(*upgrade) != "1" || !accept) {
        return false;
    }
    const std::string_view first =
        orv::trimmed(std::string_view(*accept).substr(0, accept->find_first_of(",;")));
    return orv::equalsIgnoringAsciiCase(first, "text/html");
}

bool TVKAssetHandler::carriesToken(const orv::SchemeRequest& request) const {
    const auto sent = request.header(kTokenHeader);
    std::lock_guard lock(mutex_);
    return !token_.empty() && sent && *sent == token_;
}

orv::SchemeResponse TVKAssetHandler::answerByteResult(const orv::SchemeRequest& request,
                                                      ORVByteResultURLs& urls) const {
    if (!carriesToken(request)) {
        return refusal(request, "a byte result asked for without the token of the application's documents");
    }
    const orv::Url& url = request.url;
    orv::SchemeResponse response;
    response.mimeType = "application/octet-stream";
    response.headers = {{"Content-Type", response.mimeType},
                        {"Cache-Control", "no-store"},
                        {"X-Content-Type-Options", "nosniff"},
                        {"Cross-Origin-Resource-Policy", "same-origin"}};
    // A URL of another server is none of ours.
    std::shared_ptr<const orv::Bytes> bytes;
    if (url.origin() == orv::asciiLowercase(urls.origin()) &&
        orv::equalsIgnoringAsciiCase(request.method, "GET")) {
        bytes = urls.take(url.path());
    }
    if (!bytes) {
        response.status = 404;
        response.headers.emplace_back("Content-Length", "0");
        return response;
    }
    response.status = 200;
    response.headers.emplace_back("Content-Length", std::to_string(bytes->size()));
    response.body = orv::Bytes(*bytes);
    return response;
}

orv::SchemeResponse TVKAssetHandler::answerCookies(const orv::SchemeRequest& request,
                                                   TVKCookieStore& cookies) const {
    if (!carriesToken(request)) {
        return refusal(request, "the cookies asked for without the token of the application's documents");
    }
    const orv::Url& url = request.url;
    const bool write = orv::equalsIgnoringAsciiCase(request.method, "POST");
    if (!write && !orv::equalsIgnoringAsciiCase(request.method, "GET")) {
        orv::SchemeResponse response = emptyAnswer(405);
        response.headers.emplace_back("Allow", "GET, POST");
        return response;
    }
    const std::string path = queryValue(url.query(), "path").value_or("/");
    if (auto assignment = write ? queryValue(url.query(), "set") : std::nullopt) {
        cookies.setCookie(*assignment, path);
    }
    // A JSON string: as a script it is an expression that does nothing.
    const std::string text =
        orv::Json(cookies.cookieString(path)).dump(-1, ' ', false, orv::Json::error_handler_t::replace);
    orv::SchemeResponse response;
    response.status = 200;
    response.mimeType = "application/json";
    response.headers = {{"Content-Type", "application/json; charset=utf-8"},
                        {"Cache-Control", "no-store"},
                        {"X-Content-Type-Options", "nosniff"},
                        {"Cross-Origin-Resource-Policy", "same-origin"},
                        {"Content-Length", std::to_string(text.size())}};
    response.body = orv::Bytes(text.begin(), text.end());
    return response;
}

orv::SchemeResponse TVKAssetHandler::startURLSchemeTask(const orv::SchemeRequest& request) const {
    const orv::Url& url = request.url;
    std::string origin;
    std::shared_ptr<ORVByteResultURLs> urls;
    std::shared_ptr<TVKCookieStore> cookies;
    {
        std::lock_guard lock(mutex_);
        origin = origin_;
        urls = byteURLs_;
        cookies = cookies_;
    }
    if (auto asker = foreignAsker(request, origin)) {
        return refusal(request, "asked by " + *asker + ", not by the application's own documents");
    }
    if (urls && ORVByteResultURLs::isBytePath(url.path())) {
        return answerByteResult(request, *urls);
    }
    if (cookies && url.path() == TVKCookieStore::kPath && url.origin() == origin) {
        return answerCookies(request, *cookies);
    }
    orv::SchemeResponse response;

    std::optional<orv::Result<ServedFile>> opened;
    const std::string decodedPath = orv::percentDecode(url.path()).value_or(url.path());
    const std::string extension = pathExtension(decodedPath);
    response.mimeType = getMimeType(extension);
    if (url.scheme() == orv::asciiLowercase(scheme_)) {
        opened = openFileForRequest(decodedPath, url.path(), extension, isDocumentNavigation(request));
        if (*opened && (*opened)->index) {
            response.mimeType = getMimeType("");
        }
    }
    // Every failure to find a file that may be served is a 404 for the page.
    std::shared_ptr<const orv::FileDescriptor> file;
    std::optional<std::uint64_t> size;
    if (opened && opened->ok()) {
        file = std::make_shared<const orv::FileDescriptor>(std::move((*opened)->file));
        struct stat info {};
        if (::fstat(file->get(), &info) == 0) {
            size = static_cast<std::uint64_t>(info.st_size);
        }
    }
    auto setHeaders = [&] {
        response.headers = {{"Content-Type", response.mimeType}, {"Cache-Control", "no-cache"}};
    };
    if (!size) {
        response.status = 404;
        setHeaders();
        return response;
    }

    // Every file answers as an HTTP server would: its length, byte ranges of any file, and HEAD with
    // the headers of GET but no body. The body stays a range of the open file, streamed by the view.
    setHeaders();
    response.headers.emplace_back("Accept-Ranges", "bytes");
    std::uint64_t offset = 0;
    std::uint64_t length = *size;
    response.status = 200;
    if (const auto range = request.header("Range")) {
        if (const auto answer = parseRange(*range, *size)) {
            if (!answer->satisfiable) {
                response.status = 416;
                response.headers.emplace_back("Content-Length", "0");
                response.headers.emplace_back("Content-Range", "bytes */" + std::to_string(*size));
                return response;
            }
            response.status = 206;
            offset = answer->offset;
            length = answer->length;
            response.headers.emplace_back("Content-Range", "bytes " + std::to_string(offset) + "-" +
                                                               std::to_string(offset + length - 1) + "/" +
                                                               std::to_string(*size));
        }
    }
    response.headers.emplace_back("Content-Length", std::to_string(length));
    if (!orv::equalsIgnoringAsciiCase(request.method, "HEAD")) {
        response.body = orv::FileRange{file, offset, length};
    }
    return response;
}

void TVKAssetHandler::stopURLSchemeTask(const orv::SchemeRequest& /*request*/) const {
    orv::log("stop");
}
