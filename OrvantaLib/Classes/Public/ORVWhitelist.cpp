/*
 * Compiles allow-list entries into PCRE2 patterns and tests URLs against them. Adding an entry
 * splits it with a grammar regex, stores one or two patterns and records a named scheme in a set.
 * A check first consults that set, which http, https, ftp and ftps bypass, and then tries the
 * patterns in order until one matches. An absent pattern list means no limit, while an empty one
 * refuses each URL, so the two states must not be confused. Once an entry "*" has cleared the
 * list, later entries have no effect.
 */
#include "OrvantaLib/Classes/Public/ORVWhitelist.hpp"

// Must be defined before pcre2.h is included: the header uses it to map the generic pcre2_ names
// to their 8-bit versions.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <charconv>
#include <limits>

#include "Platform/Core/Log.hpp"

const char* const kORVDefaultWhitelistRejectionString = "ERROR whitelist rejection: url='%@'";
const char* const kORVDefaultSchemeName = "orv-default-scheme";

namespace {

struct CodeDeleter {
    void operator()(pcre2_code* code) const { pcre2_code_free(code); }
};
struct MatchDataDeleter {
    void operator()(pcre2_match_data* data) const { pcre2_match_data_free(data); }
};
using CodePtr = std::unique_ptr<pcre2_code, CodeDeleter>;
using MatchDataPtr = std::unique_ptr<pcre2_match_data, MatchDataDeleter>;

// Answers null when the source does not compile; the error code and offset are dropped. The length
// is passed explicitly, so the view need not end in a null character.
CodePtr compile(std::string_view source, uint32_t options) {
    int error = 0;
    PCRE2_SIZE offset = 0;
    return CodePtr(pcre2_compile(reinterpret_cast<PCRE2_SPTR>(source.data()), source.size(), options, &error,
                                 &offset, nullptr));
}

// The entry grammar; groups 2, 3, 7 and 8 are scheme, host, port and path.
const pcre2_code* entryGrammar() {
    // Compiled once, on the first call, and owned by the static; callers borrow the pointer and
    // must not free it.
    static const CodePtr grammar =
        compile(R"(^((\*|[A-Za-z-]+):/?/?)?(((\*\.)?[^*/:]+)|\*)?(:(\d+))?(/.*)?)", 0);
    return grammar.get();
}

// Folds ASCII letters only, so the result does not depend on the locale.
std::string lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return out;
}

bool isNetworkScheme(std::string_view scheme) {
    return scheme == "http" || scheme == "https" || scheme == "ftp" || scheme == "ftps";
}

// The path as a server reaches it, which is what a path part of an entry is matched against: decoded
// (encoded slashes, backslashes and dots are path syntax to many servers), backslashes read as slashes,
// runs of slashes read as one, then dot segments removed. Encoded "..%2f" and "%2e%2e/" climb out of an
// allowed folder as plain "../" would, so they are resolved before the match, never matched as text.
std::string decodedPath(const orv::Url& url) {
    std::string path = orv::percentDecodeLeniently(url.path());
    std::string plain;
    plain.reserve(path.size());
    for (char c : path) {
        if (c == '\\') {
            c = '/';
        }
        // Slashes must be merged before dot segments are removed. In "/docs//../x" the ".." would
        // otherwise cancel just the empty segment and give "/docs/x"; merged first, the path
        // becomes "/docs/../x" and then "/x".
        if (c == '/' && plain.ends_with('/')) {
            continue;
        }
        plain.push_back(c);
    }
    return orv::removeDotSegments(plain);
}

// Reads "8080" as 8080 and answers 0 for text that does not start with a number. A value too large
// for 64 bits becomes the maximum, so the entry keeps a port condition that cannot be met instead
// of losing it.
std::int64_t portValue(std::string_view text) {
    std::int64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    (void)end;
    if (ec == std::errc::result_out_of_range) {
        return std::numeric_limits<std::int64_t>::max();  // no URL has such a port
    }
    return ec == std::errc() ? value : 0;
}

}  // namespace

struct ORVWhitelistPattern::Regex {
    // PCRE2_DOLLAR_ENDONLY makes "$" match at the very end only. By default it also matches before
    // a final newline, so a path decoded from "/docs%0A" would pass for "/docs".
    Regex(std::string text, bool caseless)
        : source(std::move(text)),
          code(compile(source, PCRE2_DOLLAR_ENDONLY | (caseless ? PCRE2_CASELESS : 0u))) {}

    // Whether the whole text matches (anchored at the start here and at the end by the source's "$").
    bool matches(std::string_view text) const {
        // A source that failed to compile matches nothing, so a broken part makes its pattern
        // refuse URLs rather than accept them.
        if (!code) {
            return false;
        }
        MatchDataPtr data(pcre2_match_data_create_from_pattern(code.get(), nullptr));
        if (!data) {
            return false;
        }
        return pcre2_match(code.get(), reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), 0,
                           PCRE2_ANCHORED, data.get(), nullptr) >= 0;
    }

    // Must stay declared before `code`: members are initialised in declaration order, and `code`
    // is compiled from this string.
    std::string source;
    CodePtr code;
};

ORVWhitelistPattern::ORVWhitelistPattern(const std::optional<std::string>& scheme,
                                         const std::optional<std::string>& host,
                                         const std::optional<std::string>& port,
                                         const std::optional<std::string>& path) {
    if (scheme && *scheme != "*") {
        _scheme = std::make_shared<const Regex>(regexFromPattern(*scheme, false), true);
    }
    if (host && *host != "*") {
        if (host->starts_with("*.")) {
            // The optional prefix has to end in a dot. "*.example.org" becomes
            // "([a-z0-9.-]*\.)?example\.org$", which matches "example.org" and "a.b.example.org"
            // but not "badexample.org".
            std::string source = "([a-z0-9.-]*\\.)?";
            source += regexFromPattern(std::string_view(*host).substr(2), false);
            _host = std::make_shared<const Regex>(std::move(source), true);
        } else {
            _host = std::make_shared<const Regex>(regexFromPattern(*host, false), true);
        }
    }
    if (port && *port != "*") {
        _port = portValue(*port);
    }
    if (path && *path != "/*") {
        _path = std::make_shared<const Regex>(regexFromPattern(*path, true), false);
    }
}

// Builds the source character by character, escaping regex syntax so that the dot in "example.org"
// does not match any other character. Without `allowWildcards` a "*" is escaped too and stands for
// itself. The closing "$" is what makes a match cover the whole text, since matching is anchored
// only at the start.
std::string ORVWhitelistPattern::regexFromPattern(std::string_view pattern, bool allowWildcards) {
    static constexpr std::string_view kSpecial = "*?+[(){}^$|\\./";
    std::string regex;
    regex.reserve(pattern.size() * 2 + 8);
    for (char c : pattern) {
        if (c == '*' && allowWildcards) {
            regex += ".*";
        } else {
            if (kSpecial.find(c) != std::string_view::npos) {
                regex += '\\';
            }
            regex += c;
        }
    }
    if (allowWildcards && regex.ends_with("\\/.*")) {
        regex.resize(regex.size() - 4);
        regex += "(\\/.*)?";
    }
    regex += '$';
    return regex;
}

std::optional<std::string> ORVWhitelistPattern::schemeSource() const {
    return _scheme ? std::optional(_scheme->source) : std::nullopt;
}

std::optional<std::string> ORVWhitelistPattern::hostSource() const {
    return _host ? std::optional(_host->source) : std::nullopt;
}

std::optional<std::string> ORVWhitelistPattern::pathSource() const {
    return _path ? std::optional(_path->source) : std::nullopt;
}

bool ORVWhitelistPattern::matches(const orv::Url& url) const {
    if (_scheme && !_scheme->matches(url.scheme())) {
        return false;
    }
    // A pattern that names a host never matches a URL without one.
    if (_host && (url.host().empty() || !_host->matches(url.host()))) {
        return false;
    }
    // A URL that reports no port fails here; no default port is assumed for its scheme.
    if (_port && (!url.port() || *url.port() != *_port)) {
        return false;
    }
    if (_path) {
        return _path->matches(decodedPath(url));
    }
    return true;
}

// Both optionals start with empty containers, not absent: an absent list would allow each URL and
// make addWhiteListEntry return at once.
ORVWhitelist::ORVWhitelist(const std::vector<std::string>& entries)
    : whitelist_(std::vector<ORVWhitelistPattern>{}),
      permittedSchemes_(std::set<std::string>{}),
      whitelistRejectionFormatString_(kORVDefaultWhitelistRejectionString) {
    for (const auto& entry : entries) {
        addWhiteListEntry(entry);
    }
}

void ORVWhitelist::addWhiteListEntry(std::string_view entry) {
    if (!whitelist_) {
        return;
    }
    if (entry == "*") {
        orv::log("Unlimited access to network resources");
        whitelist_.reset();
        permittedSchemes_.reset();
        return;
    }
    const pcre2_code* grammar = entryGrammar();
    MatchDataPtr data(pcre2_match_data_create_from_pattern(grammar, nullptr));
    if (!grammar || !data ||
        pcre2_match(grammar, reinterpret_cast<PCRE2_SPTR>(entry.data()), entry.size(), 0, 0, data.get(),
                    nullptr) < 0) {
        return;
    }
    const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(data.get());
    const uint32_t groups = pcre2_get_ovector_count(data.get());
    auto group = [&](uint32_t n) -> std::optional<std::string> {
        if (n >= groups || ovector[2 * n] == PCRE2_UNSET) {
            return std::nullopt;
        }
        return std::string(entry.substr(ovector[2 * n], ovector[2 * n + 1] - ovector[2 * n]));
    };
    const std::optional<std::string> scheme = group(2);
    std::optional<std::string> host = group(3);
    const std::optional<std::string> port = group(7);
    const std::optional<std::string> path = group(8);

    if (scheme && !host && (lower(*scheme) == "file" || lower(*scheme) == "content")) {
        host = "*";
    }
    if (scheme) {
        whitelist_->emplace_back(scheme, host, port, path);
    } else {
        // An entry without a scheme, such as "example.org", covers both web schemes. Neither goes
        // into the permitted set, because schemeIsAllowed passes them anyway.
        whitelist_->emplace_back(std::string("http"), host, port, path);
        whitelist_->emplace_back(std::string("https"), host, port, path);
    }
    if (permittedSchemes_) {
        if (scheme == "*") {
            // Lifts the scheme limit alone; the URL must still match a pattern. Once reset, the
            // set is not created again by later entries.
            permittedSchemes_.reset();
        } else if (scheme) {
            permittedSchemes_->insert(lower(*scheme));
        }
    }
}

// Compares exactly, so the caller passes the scheme in lower case, as URLIsAllowed does.
bool ORVWhitelist::schemeIsAllowed(const std::string& scheme) const {
    if (isNetworkScheme(scheme)) {
        return true;
    }
    return !permittedSchemes_ || permittedSchemes_->contains(scheme);
}

std::string ORVWhitelist::errorStringForURL(const orv::Url& url) const {
    std::string text = whitelistRejectionFormatString_;
    // Replaces the first "%@" only; a format without one is used unchanged.
    if (const auto at = text.find("%@"); at != std::string::npos) {
        text.replace(at, 2, url.absoluteString());
    }
    return text;
}

bool ORVWhitelist::URLIsAllowed(const orv::Url& url, bool logFailure) const {
    if (!whitelist_) {
        return true;
    }
    const std::string scheme = lower(url.scheme());
    bool allowed = false;
    if (schemeIsAllowed(scheme)) {
        if (isNetworkScheme(scheme)) {
            std::string text = kORVDefaultSchemeName;
            text += "://";
            text += url.host();
            text += orv::percentEncode(decodedPath(url), "/!$&'()*+,;=:@");
            const auto companion = orv::Url::parse(text);
            allowed = companion && URLIsAllowed(*companion, false);
        }
        for (auto it = whitelist_->begin(); !allowed && it != whitelist_->end(); ++it) {
            allowed = it->matches(url);
        }
    }
    if (!allowed && logFailure) {
        orv::logLine(errorStringForURL(url));
    }
    return allowed;
}
