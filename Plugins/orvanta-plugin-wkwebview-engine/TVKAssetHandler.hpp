#pragma once
// The local asset server: answers requests of the web view's custom scheme (for example
// tavik://localhost/js/app.js) from the served folder, and "/_app_file_/<absolute path>" from the
// page folders of the application's data container (not the web engine's stores) and the bundle.
// Platform-independent: a request goes in, a response comes out whose body is a byte range of a file already
// open for reading (or bytes), so a real web view can stream large files and a test web view can answer in
// memory.
//
// Files are opened beneath a RootDirectory of the served folder (opened once per base path), of each
// page folder of the data container and of the bundle: the kernel refuses ".." above the folder, links that
// lead out and links swapped in while a request is answered, and nothing is opened by name a second time.
//
// Threads: startURLSchemeTask may run on any thread, concurrently with setAssetPath. Ownership: the
// handler shares its roots with the responses' files only through the open descriptors.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "OrvantaLib/Classes/Public/ORVByteResultURLs.hpp"
#include "Platform/Core/FileDescriptor.hpp"
#include "Platform/Core/Json.hpp"
#include "Platform/Core/Result.hpp"
#include "Platform/Core/RootDirectory.hpp"
#include "Platform/Core/Url.hpp"

using TVKHeaders = std::vector<std::pair<std::string, std::string>>;

struct TVKAssetRequest {
    std::string url;  // the absolute URL text
    std::string method = "GET";
    TVKHeaders headers;

    // The first header named `name` (compared without regard to case), or absent.
    std::optional<std::string> header(std::string_view name) const;

    // Whether the request loads a document as the page (a start, a reload, a link, a location change)
    // rather than a sub-resource (fetch, XHR, script, style, image, media). The scheme request of
    // WebKitGTK says nothing of its destination or frame (no Sec-Fetch-Dest for a custom scheme, and
    // the view's URL changes only after the main resource was asked for), but a navigation asks with
    // the Accept of a document ("text/html" first) and "Upgrade-Insecure-Requests: 1", which no
    // sub-resource request of the engine sends; this is how a web server with a history fallback tells
    // them apart too. A frame navigated to a route of the application is a navigation as well.
    bool isDocumentNavigation() const;
};

// `length` bytes of an open file, from `offset` (read with pread, so one descriptor may serve
// several readers).
struct TVKFileRange {
    std::shared_ptr<const orv::FileDescriptor> file;
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
};

struct TVKAssetResponse {
    std::string url;  // the request's URL
    int statusCode = 404;
    // Every answer is an HTTP answer (status line and header fields).
    bool isHTTPResponse = true;
    std::string mimeType;
    TVKHeaders headers;  // HTTP answers only
    std::optional<std::uint64_t> expectedContentLength;
    // No body, a byte range of a file to stream, or bytes.
    std::variant<std::monostate, TVKFileRange, orv::Bytes> body;

    std::optional<std::string> header(std::string_view name) const;
    std::uint64_t bodyLength() const;
    // The body read into memory; absent when its file can no longer be read whole (it was cut short).
    std::optional<orv::Bytes> readBody() const;
};

class TVKAssetHandler {
  public:
    // The handler for `scheme` serving `basePath` as the site root (initWithBasePath:andScheme:).
    TVKAssetHandler(std::optional<std::filesystem::path> basePath, std::string scheme);

    // Replaces the served folder, opened here (or at the first request after it appears); absent, or
    // a folder that cannot be opened, leaves every site request unanswered (404).
    void setAssetPath(std::optional<std::filesystem::path> basePath);
    // Replaces the served folder with `root`, already opened by the caller (for example beneath the
    // folders it may be chosen from); `basePath` is the name it is known by.
    void setAssetRoot(std::filesystem::path basePath, std::shared_ptr<const orv::RootDirectory> root);
    // The served folder as opened, or null.
    std::shared_ptr<const orv::RootDirectory> assetRoot() const;
    std::optional<std::filesystem::path> basePath() const;
    const std::string& scheme() const { return scheme_; }

    // The single-use URLs of large byte results this server answers (see ORVByteResultURLs), or null.
    void setByteResultURLs(std::shared_ptr<ORVByteResultURLs> urls);

    // Answers one request completely. Thread-safe.
    //
    // A GET of a byte-result URL of the local origin answers its bytes once (then 404), and only to the
    // local origin's own pages: a request that names another origin (Origin or Referer) gets a 404 and
    // leaves the URL as it was.
    //
    // A site path that names no file answers the index page when the request is a document navigation
    // (see TVKAssetRequest), whatever its last segment looks like ("/users/jane.doe", "/releases/v1.2":
    // routes of a single-page application), and also for any request whose path has no extension; other
    // requests for missing files answer 404. A file answers with Content-Type, Cache-Control, Accept-Ranges
    // and Content-Length; a single satisfiable Range (bytes=a-b, a-, -n) answers 206 with Content-Range, an
    // unsatisfiable one 416 with "Content-Range: bytes */<size>"; HEAD answers the headers only.
    TVKAssetResponse startURLSchemeTask(const TVKAssetRequest& request) const;
    // A task stopped by the web view; every task is already answered, so this only logs.
    void stopURLSchemeTask(const TVKAssetRequest& request) const;

    // The MIME type for a filename extension: "text/html" for none, "application/octet-stream" when
    // unknown.
    static std::string getMimeType(std::string_view extension);
    static bool isMediaExtension(std::string_view extension);

  private:
    TVKAssetResponse answerByteResult(const TVKAssetRequest& request, const orv::Url& url,
                                      ORVByteResultURLs& urls) const;
    // The regular file that answers a request, opened for reading beneath the folder it may come
    // from; an Error (ENOENT, EXDEV, ...) when there is none that may be served. `servedIndex` is set
    // when a document navigation to a missing file gets the index page instead.
    orv::Result<orv::FileDescriptor> openFileForRequest(const std::string& decodedPath,
                                                        std::string_view rawPath, std::string_view extension,
                                                        bool navigation, bool& servedIndex) const;
    orv::Result<orv::FileDescriptor> openAppFile(std::string_view path) const;
    // The data container's page folders (see DataContainer), each opened as a root.
    std::vector<std::shared_ptr<const orv::RootDirectory>> containerRoots() const;

    mutable std::mutex mutex_;  // guards basePath_, root_ and the container's roots
    std::optional<std::filesystem::path> basePath_;
    mutable std::shared_ptr<const orv::RootDirectory> root_;
    // Whether root_ is opened from basePath_ (and so may be opened later when the folder was missing),
    // rather than handed over by setAssetRoot.
    bool openByPath_ = false;
    // The data container's page folders, reopened when the current container changes.
    mutable std::filesystem::path containerPath_;
    mutable std::vector<std::shared_ptr<const orv::RootDirectory>> containerRoots_;
    std::string scheme_;
    std::shared_ptr<ORVByteResultURLs> byteURLs_;  // guarded by mutex_
};
