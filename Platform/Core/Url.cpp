/*
 * Splits URLs into parts with GLib's GUri and converts between raw and percent-encoded text. parse
 * is the way in: resolve and fileUrl build a string and pass it there, so the parts and the text
 * come from one place. The parts stay encoded, and filePath decodes when asked for a path. The
 * coding functions and removeDotSegments work on plain text without a Url.
 */
#include "Platform/Core/Url.hpp"
#include "Platform/Core/Text.hpp"

#include <glib.h>

#include <memory>

namespace orv {
namespace {

struct UriDeleter {
    void operator()(GUri* uri) const { g_uri_unref(uri); }
};
using UriPtr = std::unique_ptr<GUri, UriDeleter>;

// With the parts left encoded, an escaped '/' or '#' is not mistaken for a delimiter, and filePath
// does the decoding itself.
constexpr GUriFlags kFlags = static_cast<GUriFlags>(G_URI_FLAGS_ENCODED | G_URI_FLAGS_NON_DNS);

std::string lower(std::string s) {
    for (char& c : s) {
        c = static_cast<char>(g_ascii_tolower(c));
    }
    return s;
}

}  // namespace

std::optional<Url> Url::parse(std::string_view text) {
    // No URL holds a NUL: the text would be read only up to it, and mean another URL than it says.
    if (text.find('\0') != std::string_view::npos) {
        return std::nullopt;
    }
    std::string input(text);
    UriPtr uri(g_uri_parse(input.c_str(), kFlags, nullptr));
    if (!uri) {
        return std::nullopt;
    }
    Url url;
    char* whole = g_uri_to_string(uri.get());
    url.text_ = whole;
    g_free(whole);
    url.scheme_ = lower(g_uri_get_scheme(uri.get()));
    if (const char* user = g_uri_get_userinfo(uri.get())) {
        url.user_ = user;
    }
    // An empty host still counts as an authority, as in a file URL with three slashes; null means
    // there is none.
    if (const char* host = g_uri_get_host(uri.get())) {
        url.host_ = lower(host);
        url.hasAuthority_ = true;
    }
    if (g_uri_get_port(uri.get()) > 0) {
        url.port_ = g_uri_get_port(uri.get());
    }
    url.path_ = g_uri_get_path(uri.get());
    if (const char* query = g_uri_get_query(uri.get())) {
        url.query_ = query;
    }
    if (const char* fragment = g_uri_get_fragment(uri.get())) {
        url.fragment_ = fragment;
    }
    return url;
}

std::optional<Url> Url::resolve(const Url& base, std::string_view reference) {
    if (reference.find('\0') != std::string_view::npos) {
        return std::nullopt;
    }
    std::string ref(reference);
    gchar* resolved = g_uri_resolve_relative(base.text_.c_str(), ref.c_str(), kFlags, nullptr);
    if (resolved == nullptr) {
        return std::nullopt;
    }
    auto url = parse(resolved);
    g_free(resolved);
    return url;
}

Url Url::fileUrl(const std::filesystem::path& path) {
    const std::string absolute = std::filesystem::absolute(path).string();
    // Keeps '/' but encodes '?', '#' and '%', which would otherwise begin a query, fragment or
    // escape: "/tmp/a b#1" becomes "/tmp/a%20b%231".
    return *parse("file://" + percentEncode(absolute, "/!$&'()*+,;=:@"));
}

std::optional<std::filesystem::path> Url::filePath() const {
    if (!isFileUrl()) {
        return std::nullopt;
    }
    // A malformed escape gives no path rather than a wrong one.
    auto decoded = percentDecode(path_);
    if (!decoded || decoded->empty()) {
        return std::nullopt;
    }
    return std::filesystem::path(*decoded);
}

std::string Url::withoutFragment() const {
    const auto hash = text_.find('#');
    return hash == std::string::npos ? text_ : text_.substr(0, hash);
}

std::string Url::origin() const {
    if (scheme_ == "blob") {
        // A blob URL's path is itself a URL and supplies the origin. Refusing a blob within a blob
        // limits the recursion to one step.
        const auto inner = Url::parse(path_);
        return inner && inner->scheme_ != "blob" ? inner->origin() : std::string();
    }
    if (!hasAuthority_)
        return {};
    std::string origin = scheme_ + "://" + host_;
    if (port_)
        origin += ":" + std::to_string(*port_);
    return origin;
}

std::string percentEncode(std::string_view text, std::string_view keep) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (char ch : text) {
        // char may be signed, and a negative value would index outside kHex. The byte 0xE9 gives
        // 14 and 9, so "%E9".
        const auto c = static_cast<unsigned char>(ch);
        if (g_ascii_isalnum(static_cast<gchar>(c)) || c == '-' || c == '.' || c == '_' || c == '~' ||
            keep.find(static_cast<char>(c)) != std::string_view::npos) {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 15]);
        }
    }
    return out;
}

std::optional<std::string> percentDecode(std::string_view text, bool forbidSlash) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out.push_back(text[i]);
            continue;
        }
        // Both digits must exist: "%4" fails, while "%41" has its last digit at index 2 of size 3.
        if (i + 2 >= text.size()) {
            return std::nullopt;
        }
        const int hi = hexDigitValue(text[i + 1]);
        const int lo = hexDigitValue(text[i + 2]);
        if (hi < 0 || lo < 0) {
            return std::nullopt;
        }
        const char c = static_cast<char>(hi * 16 + lo);
        // Refuses an escaped slash, so decoding cannot add a path separator; a literal one was
        // copied above.
        if (forbidSlash && (c == '/' || c == '\0')) {
            return std::nullopt;
        }
        out.push_back(c);
        i += 2;
    }
    return out;
}

std::string percentDecodeLeniently(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const int hi = text[i] == '%' && i + 2 < text.size() ? hexDigitValue(text[i + 1]) : -1;
        const int lo = hi >= 0 ? hexDigitValue(text[i + 2]) : -1;
        // lo is -1 for an ordinary character and a broken escape alike, so "%4x" loses nothing:
        // its '%' is copied and the rest follows on later turns.
        if (lo < 0) {
            out.push_back(text[i]);
            continue;
        }
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
    }
    return out;
}

// Moves segments from in to out, each with its leading slash if it has one. "/a/b/../c" first puts
// "/a/b" in out; "/../" then cuts that to "/a" and leaves "/c", giving "/a/c".
std::string removeDotSegments(std::string_view path) {
    std::string out;
    out.reserve(path.size());
    auto dropLastSegment = [&out] {
        const auto slash = out.rfind('/');
        // On an empty result this does nothing, so "/../a" cannot climb above the root and gives
        // "/a".
        out.erase(slash == std::string::npos ? 0 : slash);
    };
    std::string_view in = path;
    while (!in.empty()) {
        if (in.starts_with("../")) {
            in.remove_prefix(3);
        } else if (in.starts_with("./")) {
            in.remove_prefix(2);
        } else if (in.starts_with("/./")) {
            in.remove_prefix(2);
        } else if (in == "/.") {
            in = "/";
        } else if (in.starts_with("/../")) {
            in.remove_prefix(3);
            dropLastSegment();
        } else if (in == "/..") {
            in = "/";
            dropLastSegment();
        } else if (in == "." || in == "..") {
            in = {};
        } else {
            // Searching from 1 passes over the leading slash, so at least one character moves and
            // the loop comes to an end.
            const auto end = in.find('/', 1);
            const std::size_t length = end == std::string_view::npos ? in.size() : end;
            out.append(in.substr(0, length));
            in.remove_prefix(length);
        }
    }
    return out;
}

}  // namespace orv
