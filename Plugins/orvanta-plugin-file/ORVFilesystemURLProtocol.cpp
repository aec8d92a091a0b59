/*
 * Answers a request for a filesystem URL by finding the file system through the plugin, reading
 * the entry and turning the outcome into an HTTP-like response. startLoading does the work and
 * reports through a callback; load wraps it in a promise and blocks for the result.
 */
#include "Plugins/orvanta-plugin-file/ORVFilesystemURLProtocol.hpp"

#include <future>

#include "Plugins/orvanta-plugin-file/ORVFile.hpp"

bool ORVFilesystemURLProtocol::canInitWithRequest(std::string_view url) {
    const auto colon = url.find(':');
    return colon != std::string_view::npos && url.substr(0, colon) == kORVFilesystemURLPrefix;
}

bool ORVFilesystemURLProtocol::canInitWithRequest(const orv::Url& url) {
    return canInitWithRequest(url.absoluteString());
}

bool ORVFilesystemURLProtocol::requestIsCacheEquivalent(std::string_view a, std::string_view b) {
    // A text without a colon is compared whole.
    auto specifier = [](std::string_view url) {
        const auto colon = url.find(':');
        return colon == std::string_view::npos ? url : url.substr(colon + 1);
    };
    return specifier(a) == specifier(b);
}

void ORVFilesystemURLProtocol::startLoading(const std::shared_ptr<ORVFile>& plugin, std::string_view url,
                                            const Client& client) {
    auto notFound = [] {
        ORVFilesystemURLResponse response;
        response.statusCode = 404;
        response.headerFields["Cache-Control"] = "no-cache";
        return response;
    };
    auto record = ORVFilesystemURL::fileSystemURLWithString(url);
    auto fileSystem = plugin && record->url() ? plugin->filesystemForURL(*record) : nullptr;
    if (!fileSystem) {
        client(notFound());
        return;
    }
    // Start 0 and end -1 ask for the whole entry. The callback holds its own copy of the client,
    // because the read may complete after this call has returned.
    fileSystem->readFileAtURL(*record, 0, -1,
                              [client, notFound](std::optional<orv::Bytes> data,
                                                 std::optional<std::string> mimeType, std::int32_t error) {
                                  if (error != 0 || !data) {
                                      client(notFound());
                                      return;
                                  }
                                  ORVFilesystemURLResponse response;
                                  response.statusCode = 200;
                                  response.headerFields["Cache-Control"] = "no-cache";
                                  if (mimeType) {
                                      response.headerFields["Content-Type"] = *mimeType;
                                  }
                                  response.body = std::move(*data);
                                  client(std::move(response));
                              });
}

ORVFilesystemURLResponse ORVFilesystemURLProtocol::load(const std::shared_ptr<ORVFile>& plugin,
                                                        std::string_view url) {
    // Shared because std::function needs a copyable callable and a promise can only be moved.
    auto promise = std::make_shared<std::promise<ORVFilesystemURLResponse>>();
    auto future = promise->get_future();
    startLoading(plugin, url,
                 [promise](ORVFilesystemURLResponse response) { promise->set_value(std::move(response)); });
    // Blocks until the callback has run, so the read must complete inside startLoading or on
    // another thread; one queued to this thread would wait forever.
    return future.get();
}
