#pragma once
// The local asset server: answers requests of the web view's custom scheme (for example
// tavik://localhost/js/app.js) from the served folder, and "/_app_file_/<absolute path>" from the
// application's data container and bundle. Platform-independent: a request goes in, a response
// comes out whose body names a byte range of a file for the web view backend to stream (or holds
// bytes), so a real web view can stream large files and a test web view can answer in memory.

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "Platform/Core/Json.hpp"

using TVKHeaders = std::vector<std::pair<std::string, std::string>>;

struct TVKAssetRequest {
    std::string url;  // the absolute URL text
    std::string method = "GET";
    TVKHeaders headers;

    // The first header named `name` (compared without regard to case), or absent.
    std::optional<std::string> header(std::string_view name) const;
};

// `length` bytes of the file at `path`, from `offset`.
struct TVKFileRange {
    std::filesystem::path path;
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
};

struct TVKAssetResponse {
    std::string url;  // the request's URL
    int statusCode = 404;
    // False for the plain (non-HTTP) answer given to whole media files: no status line, no header
    // fields, only the MIME type and `expectedContentLength`.
    bool isHTTPResponse = true;
    std::string mimeType;
    TVKHeaders headers;  // HTTP answers only
    std::optional<std::uint64_t> expectedContentLength;
    // No body, a byte range of a file to stream, or bytes.
    std::variant<std::monostate, TVKFileRange, orv::Bytes> body;

    std::optional<std::string> header(std::string_view name) const;
    std::uint64_t bodyLength() const;
    // The body read into memory; absent when its file can no longer be read whole.
    std::optional<orv::Bytes> readBody() const;
};

class TVKAssetHandler {
  public:
    // The handler for `scheme` serving `basePath` as the site root (initWithBasePath:andScheme:).
    TVKAssetHandler(std::optional<std::filesystem::path> basePath, std::string scheme);

    // Replaces the served folder; absent leaves every site request unanswered (404).
    void setAssetPath(std::optional<std::filesystem::path> basePath);
    std::optional<std::filesystem::path> basePath() const;
    const std::string& scheme() const { return scheme_; }

    // Answers one request completely. Thread-safe.
    TVKAssetResponse startURLSchemeTask(const TVKAssetRequest& request) const;
    // A task stopped by the web view; every task is already answered, so this only logs.
    void stopURLSchemeTask(const TVKAssetRequest& request) const;

    // The MIME type for a filename extension: "text/html" for none, "application/octet-stream" when
    // unknown.
    static std::string getMimeType(std::string_view extension);
    static bool isMediaExtension(std::string_view extension);

  private:
    std::optional<std::filesystem::path> filePathForRequest(const std::string& decodedPath,
                                                            std::string_view rawPath,
                                                            std::string_view extension) const;

    mutable std::mutex mutex_;  // guards basePath_
    std::optional<std::filesystem::path> basePath_;
    std::string scheme_;
};
