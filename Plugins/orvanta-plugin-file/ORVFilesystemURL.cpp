/*
 * Splits a URL's text into the name of a file system and the full path inside it. The
 * constructors, static factories and static lookups all end in partsOf, which first has kindOf
 * sort the raw text and then cuts up the parsed URL. A text that does not parse, or is of another
 * kind, leaves name and path absent.
 */
#include "Plugins/orvanta-plugin-file/ORVFilesystemURL.hpp"

#include <fmt/format.h>

const char* const kORVFilesystemURLPrefix = "orvfile";
const char* const kORVAssetsLibraryScheme = "assets-library";
const char* const kORVAssetsLibraryPrefix = "assets-library://";
const char* const kORVAssetsLibraryPrefixes = "assets-library://";

namespace {

// Other covers every text that names no file system, and partsOf answers it with nothing set.
enum class Kind { Filesystem, Asset, Other };

// The scheme and host exactly as written (the parsed URL keeps them in lower case only).
Kind kindOf(std::string_view text) {
    const auto colon = text.find(':');
    if (colon == std::string_view::npos) {
        return Kind::Other;
    }
    const std::string_view scheme = text.substr(0, colon);
    if (scheme == kORVAssetsLibraryScheme) {
        return Kind::Asset;
    }
    if (scheme != kORVFilesystemURLPrefix || text.substr(colon + 1, 2) != "//") {
        return Kind::Other;
    }
    std::string_view authority = text.substr(colon + 3);
    authority = authority.substr(0, authority.find_first_of("/?#"));
    // User info goes before the port, since it may hold a colon itself: "user:pw@localhost:80"
    // becomes "localhost:80", then "localhost". Cutting at the last colon first would leave "user"
    // for "user:pw@localhost".
    if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
        authority = authority.substr(at + 1);
    }
    if (const auto port = authority.rfind(':'); port != std::string_view::npos) {
        authority = authority.substr(0, port);
    }
    return authority == "localhost" ? Kind::Filesystem : Kind::Other;
}

struct Parts {
    std::optional<std::string> name;
    std::optional<std::string> fullPath;
};

Parts partsOf(std::string_view rawText, const std::optional<orv::Url>& url) {
    Parts parts;
    if (!url) {
        return parts;
    }
    switch (kindOf(rawText)) {
        case Kind::Other:
            return parts;
        case Kind::Asset: {
            parts.name = kORVAssetsLibraryScheme;
            const std::string& absolute = url->absoluteString();
            const std::size_t skip = std::string_view(kORVAssetsLibraryScheme).size() + 2;
            parts.fullPath = absolute.size() > skip ? absolute.substr(skip) : std::string();
            return parts;
        }
        case Kind::Filesystem:
            break;
    }
    std::string path = orv::percentDecode(url->path()).value_or(url->path());
    // Name: the first path segment.
    const auto begin = path.find_first_not_of('/');
    if (begin != std::string::npos) {
        // For "/temporary/a" this takes 9 characters from index 1, "temporary". Without a second
        // slash the count is huge and substr stops at the end.
        parts.name = path.substr(begin, path.find('/', begin) - begin);
    }
    // Full path: the decoded path without a trailing "/", the query as written, then everything from
    // the first "/" after the leading one.
    if (path.size() > 1 && path.back() == '/') {
        path.pop_back();
    }
    if (url->query()) {
        path += '?';
        path += *url->query();
    }
    // "/temporary/docs/" with the query "x=1" is "/temporary/docs?x=1" by now and gives
    // "/docs?x=1". "/temporary/" has lost its last slash, so nothing is found and the path is
    // empty, the root.
    const auto slash = path.size() > 1 ? path.find('/', 1) : std::string::npos;
    parts.fullPath = slash == std::string::npos ? std::string() : path.substr(slash);
    return parts;
}

}  // namespace

std::shared_ptr<const ORVFilesystemURL> ORVFilesystemURL::fileSystemURLWithString(std::string_view string) {
    return std::make_shared<const ORVFilesystemURL>(string);
}

std::shared_ptr<const ORVFilesystemURL> ORVFilesystemURL::fileSystemURLWithURL(const orv::Url& url) {
    return std::make_shared<const ORVFilesystemURL>(url);
}

ORVFilesystemURL::ORVFilesystemURL(std::string_view string) {
    initWithText(string);
}

ORVFilesystemURL::ORVFilesystemURL(const orv::Url& url) {
    initWithText(url.absoluteString());
}

void ORVFilesystemURL::initWithText(std::string_view text) {
    url_ = orv::Url::parse(text);
    Parts parts = partsOf(text, url_);
    fileSystemName_ = std::move(parts.name);
    fullPath_ = std::move(parts.fullPath);
}

std::optional<std::string> ORVFilesystemURL::filesystemNameForLocalURI(std::string_view urlText) {
    return partsOf(urlText, orv::Url::parse(urlText)).name;
}

std::optional<std::string> ORVFilesystemURL::fullPathForLocalURI(std::string_view urlText) {
    return partsOf(urlText, orv::Url::parse(urlText)).fullPath;
}

std::string ORVFilesystemURL::absoluteURL() const {
    std::string text = fmt::format("{}://localhost/", kORVFilesystemURLPrefix);
    text.append(fileSystemName_.value_or(std::string()));
    text.append(fullPath_.value_or(std::string()));
    return text;
}
