#pragma once
// Allow-lists of URLs written as patterns ("https://*.example.org/docs/*", "tel:*", "*").
// Each entry is split into scheme, host, port and path; a URL is allowed when one pattern matches
// all of its parts.

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/Core/Url.hpp"

extern const char* const kORVDefaultWhitelistRejectionString;  // "ERROR whitelist rejection: url='%@'"
extern const char* const kORVDefaultSchemeName;                // "orv-default-scheme"

// One compiled entry. Immutable; an absent part matches anything.
class ORVWhitelistPattern {
  public:
    // Each argument may be absent. Scheme and host match without regard to case, the path with it;
    // "*" (and "/*" for the path) leave the part absent.
    ORVWhitelistPattern(const std::optional<std::string>& scheme, const std::optional<std::string>& host,
                        const std::optional<std::string>& port, const std::optional<std::string>& path);

    // Whether every present part matches the URL (scheme, host, explicit port, decoded path).
    bool matches(const orv::Url& url) const;

    // The regular-expression source that matches `pattern` literally and whole; with `allowWildcards`
    // every "*" matches any text and a trailing "/*" also matches the text without it.
    static std::string regexFromPattern(std::string_view pattern, bool allowWildcards);

    // The sources of the compiled parts, absent for parts that match anything.
    std::optional<std::string> schemeSource() const;
    std::optional<std::string> hostSource() const;
    std::optional<std::int64_t> port() const { return _port; }
    std::optional<std::string> pathSource() const;

  private:
    struct Regex;
    std::shared_ptr<const Regex> _scheme;
    std::shared_ptr<const Regex> _host;
    std::optional<std::int64_t> _port;
    std::shared_ptr<const Regex> _path;
};

class ORVWhitelist {
  public:
    // An allow-list holding every entry in order (initWithArray:). No entries allow nothing.
    explicit ORVWhitelist(const std::vector<std::string>& entries);

    void addWhiteListEntry(std::string_view entry);

    // Whether the URL is allowed; when not and `logFailure` is set, logs errorStringForURL.
    bool URLIsAllowed(const orv::Url& url, bool logFailure = true) const;
    // True for http, https, ftp and ftps, and for schemes that the entries let through.
    bool schemeIsAllowed(const std::string& scheme) const;
    std::string errorStringForURL(const orv::Url& url) const;

    // Absent when every URL is allowed.
    const std::optional<std::vector<ORVWhitelistPattern>>& whitelist() const { return whitelist_; }
    // Absent when any scheme passes; schemes are kept in lower case.
    const std::optional<std::set<std::string>>& permittedSchemes() const { return permittedSchemes_; }
    const std::string& whitelistRejectionFormatString() const { return whitelistRejectionFormatString_; }
    void setWhitelistRejectionFormatString(std::string format) {
        whitelistRejectionFormatString_ = std::move(format);
    }

  private:
    std::optional<std::vector<ORVWhitelistPattern>> whitelist_;
    std::optional<std::set<std::string>> permittedSchemes_;
    std::string whitelistRejectionFormatString_;
};
