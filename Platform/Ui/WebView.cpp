/*
 * Holds the parts of the web view's interface that need no engine: looking up header fields, and
 * measuring or loading a response body held in memory or as a range of an open file.
 */
#include "Platform/Ui/WebView.hpp"

#include <unistd.h>

#include <cerrno>

#include "Platform/Core/Text.hpp"

namespace orv {

std::optional<std::string> headerValue(const HttpHeaders& headers, std::string_view name) {
    for (const auto& [key, value] : headers) {
        if (equalsIgnoringAsciiCase(key, name)) {
            return value;
        }
    }
    return std::nullopt;
}

std::optional<Bytes> FileRange::read() const {
    if (!file || !file->valid()) {
        return std::nullopt;
    }
    Bytes data(length);
    std::uint64_t done = 0;
    // pread may deliver less than asked, so the loop goes on from offset + done until the range is
    // full.
    while (done < length) {
        const ssize_t n =
            ::pread(file->get(), data.data() + done, length - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // Zero means the file ended early; the length check below then refuses the partial data.
        if (n <= 0) {
            break;
        }
        done += static_cast<std::uint64_t>(n);
    }
    if (done != length) {
        return std::nullopt;
    }
    return data;
}

std::uint64_t SchemeResponse::bodyLength() const {
    if (const auto* range = std::get_if<FileRange>(&body)) {
        return range->length;
    }
    if (const auto* bytes = std::get_if<Bytes>(&body)) {
        return bytes->size();
    }
    return 0;
}

std::optional<Bytes> SchemeResponse::readBody() const {
    if (const auto* bytes = std::get_if<Bytes>(&body)) {
        return *bytes;
    }
    if (const auto* range = std::get_if<FileRange>(&body)) {
        return range->read();
    }
    // No body counts as an empty one, not as a failure.
    return Bytes{};
}

}  // namespace orv
