#pragma once
// Serves filesystem URLs ("orvfile://localhost/<file system>/<path>") as an HTTP server would:
// status 200 with the entry's bytes and MIME type, or 404. A web view backend registers it as the
// handler of the scheme "orvfile".

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "Platform/Core/Json.hpp"
#include "Platform/Core/Url.hpp"

class ORVFile;

struct ORVFilesystemURLResponse {
    int statusCode = 404;
    std::string httpVersion = "HTTP/1.1";
    std::map<std::string, std::string> headerFields;  // "Cache-Control", "Content-Type"
    orv::Bytes body;
};

class ORVFilesystemURLProtocol {
  public:
    using Client = std::function<void(ORVFilesystemURLResponse response)>;

    // True exactly when the URL's scheme is "orvfile" (as written).
    static bool canInitWithRequest(std::string_view url);
    static bool canInitWithRequest(const orv::Url& url);
    // True when both URLs are equal after their scheme and ":".
    static bool requestIsCacheEquivalent(std::string_view a, std::string_view b);

    // Reads the whole entry through the file system the URL names (one of `plugin`'s; none without a
    // plugin) and answers `client` once, on the thread where the read completes. Every failure is a 404.
    static void startLoading(const std::shared_ptr<ORVFile>& plugin, std::string_view url,
                             const Client& client);
    // The same, waiting for the answer.
    static ORVFilesystemURLResponse load(const std::shared_ptr<ORVFile>& plugin, std::string_view url);
};
