#pragma once
// URLs (RFC 3986): parsing, resolution against a base, percent-encoding, file URLs.
// Components are kept as written (percent-encoded); scheme and host are compared in lower case.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace orv {

class Url {
  public:
    // An absolute URL (with a scheme), or absent when the text is not one (a text holding a NUL never is).
    static std::optional<Url> parse(std::string_view text);
    // `reference` resolved against `base`, or absent when the result is not a URL.
    static std::optional<Url> resolve(const Url& base, std::string_view reference);
    // The file URL of an absolute path ("file:///a%20b/c").
    static Url fileUrl(const std::filesystem::path& path);

    const std::string& absoluteString() const { return text_; }
    const std::string& scheme() const { return scheme_; }  // lower case
    const std::string& host() const { return host_; }      // empty when there is none
    std::optional<int> port() const { return port_; }
    const std::string& user() const { return user_; }
    const std::string& path() const { return path_; }  // percent-encoded, as written
    const std::optional<std::string>& query() const { return query_; }
    const std::optional<std::string>& fragment() const { return fragment_; }
    bool hasAuthority() const { return hasAuthority_; }

    bool isFileUrl() const { return scheme_ == "file"; }
    // The decoded path of a file URL, or absent for other URLs.
    std::optional<std::filesystem::path> filePath() const;
    // Everything but the fragment.
    std::string withoutFragment() const;
    // "scheme://host" with ":port" when the URL names one, in lower case; empty without an authority.
    // A blob URL has the origin of the URL it holds ("blob:tavik://localhost/<id>": "tavik://localhost").
    std::string origin() const;

    bool operator==(const Url& other) const { return text_ == other.text_; }

  private:
    std::string text_;
    std::string scheme_;
    std::string user_;
    std::string host_;
    std::optional<int> port_;
    std::string path_;
    std::optional<std::string> query_;
    std::optional<std::string> fragment_;
    bool hasAuthority_ = false;
};

// Percent-encodes every byte outside the unreserved set (A-Z a-z 0-9 - . _ ~) and `keep`.
std::string percentEncode(std::string_view text, std::string_view keep = {});
// Decodes %XX sequences; absent when a sequence is malformed. When `forbidSlash` is set, an
// encoded "/" (or NUL) is refused too.
std::optional<std::string> percentDecode(std::string_view text, bool forbidSlash = false);
// Decodes every well-formed %XX sequence and keeps any other "%" as written, as lenient servers do.
std::string percentDecodeLeniently(std::string_view text);
// `path` without its "." and ".." segments (RFC 3986, 5.2.4): "/a/b/../c/./d" gives "/a/c/d"; ".."
// never climbs above the root.
std::string removeDotSegments(std::string_view path);

}  // namespace orv
