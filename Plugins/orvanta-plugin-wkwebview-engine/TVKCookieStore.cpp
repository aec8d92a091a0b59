/*
 * Keeps cookies in one vector, answers a page's reads from it and applies its writes. One counter,
 * clock_, numbers both creations and uses, so the same sequence decides display order, eviction
 * and what is restored after a restart. setCookie() parses without the lock, then changes the
 * vector under it and tells the writer once the lock is free. The writer calls back into
 * fileContents() for a snapshot and written() for the outcome, and both take the same mutex. Reads
 * cause no write by themselves; flush() picks up the changed order of use.
 */
#include "Plugins/orvanta-plugin-wkwebview-engine/TVKCookieStore.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <fstream>
#include <iterator>
#include <limits>
#include <tuple>

#include "Platform/Core/Json.hpp"
#include "Platform/Core/Log.hpp"
#include "Platform/Core/Text.hpp"

namespace {

// Fractions of a second are cut off, so a cookie that expires at 11 is still in effect at 10.9.
std::int64_t seconds(TVKCookieStore::Clock::time_point time) {
    return std::chrono::duration_cast<std::chrono::seconds>(time.time_since_epoch()).count();
}

// The folder of a document's path that is a cookie's default path: up to the last "/", or "/".
std::string defaultPath(std::string_view documentPath) {
    // A document path that isn't absolute falls back to "/", so the result starts with "/" in each
    // case.
    if (documentPath.empty() || documentPath.front() != '/') {
        return "/";
    }
    // "/app/page.html" gives "/app", "/app/" also gives "/app", and "/page" gives "/", since
    // cutting at slash 0 would leave an empty path.
    const auto slash = documentPath.rfind('/');
    return slash == 0 ? std::string("/") : std::string(documentPath.substr(0, slash));
}

// Whether a document at `documentPath` sees a cookie of `cookiePath`.
bool pathMatches(std::string_view cookiePath, std::string_view documentPath) {
    if (documentPath.empty()) {
        documentPath = "/";
    }
    if (!documentPath.starts_with(cookiePath)) {
        return false;
    }
    // A shared prefix must end at a folder boundary: "/app" matches "/app" and "/app/x" but not
    // "/apple", where the next character is "l". A cookie path that ends in "/" already stands at
    // the boundary.
    return documentPath.size() == cookiePath.size() || cookiePath.back() == '/' ||
           documentPath[cookiePath.size()] == '/';
}

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// Days since 1970-01-01 of a date of the proleptic Gregorian calendar.
std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d) {
    // Years are counted from March, so the leap day falls at the end of the year and the month
    // lengths before it follow one formula. January and February belong to the year before.
    y -= m <= 2 ? 1 : 0;
    // An era is 400 years, or 146097 days. The shift by 399 makes the division round down for
    // negative years, which keeps yoe within 0 to 399.
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    // For 21 October 2015, the month counted from March is 7, so doy is 214 + 20 = 234. With era 5
    // and yoe 15, doe is 5475 + 3 + 234 = 5712, and the result is 730485 + 5712 - 719468 = 16729.
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

}  // namespace

// The date algorithm of cookies: tokens between delimiters, the first of each kind that fits wins (a
// time hh:mm:ss, a day of one or two digits, a month by its first three letters, a year of two to
// four digits).
std::optional<std::int64_t> TVKCookieStore::parseCookieDate(std::string_view text) {
    // The colon (0x3A) is left out so that a time stays one token, while "-" splits "21-Oct-2015"
    // into three. The unsigned cast keeps bytes from 0x80 up from turning negative; they count as
    // part of a token.
    auto isDelimiter = [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return u == 0x09 || (u >= 0x20 && u <= 0x2F) || (u >= 0x3B && u <= 0x40) ||
               (u >= 0x5B && u <= 0x60) || (u >= 0x7B && u <= 0x7E);
    };
    static constexpr std::array<std::string_view, 12> kMonths{"jan", "feb", "mar", "apr", "may", "jun",
                                                              "jul", "aug", "sep", "oct", "nov", "dec"};
    // Each field is filled once and then skipped. In "Wed, 21 Oct 2015 07:28:00 GMT", "Wed" and
    // "GMT" fit nothing, and the rest gives 1445412480.
    std::optional<int> hour, minute, second, day, month, year;
    std::size_t i = 0;
    while (i < text.size()) {
        while (i < text.size() && isDelimiter(text[i])) {
            ++i;
        }
        const std::size_t start = i;
        while (i < text.size() && !isDelimiter(text[i])) {
            ++i;
        }
        const std::string_view token = text.substr(start, i - start);
        // Empty only when delimiters end the text; the outer loop then stops.
        if (token.empty()) {
            continue;
        }
        // Leading digits of the token (at most `max`), and whether they are followed by a non-digit.
        auto digits = [&](std::string_view t, std::size_t min, std::size_t max) -> std::optional<int> {
            std::size_t n = 0;
            while (n < t.size() && isDigit(t[n])) {
                ++n;
            }
            // The whole run of digits is counted before the check, so "2015" is refused as a day
            // instead of being read as "20", and stays available for the year.
            if (n < min || n > max) {
                return std::nullopt;
            }
            int value = 0;
            std::from_chars(t.data(), t.data() + n, value);
            return value;
        };
        // The time is tried before the day, because "07:28:00" also starts with two digits and
        // would otherwise be taken as day 7.
        if (!hour) {
            // hh:mm:ss, each one or two digits.
            int parts[3] = {0, 0, 0};
            std::size_t at = 0;
            bool ok = true;
            for (int p = 0; p < 3 && ok; ++p) {
                std::size_t n = 0;
                while (at + n < token.size() && isDigit(token[at + n])) {
                    ++n;
                }
                // A third digit fails the part, so a year such as "2015" falls through to the
                // later checks.
                ok = n >= 1 && n <= 2;
                if (ok) {
                    std::from_chars(token.data() + at, token.data() + at + n, parts[p]);
                    at += n;
                    if (p < 2) {
                        // A colon must follow the hours and the minutes. After the seconds, other
                        // characters may follow in the token.
                        ok = at < token.size() && token[at] == ':';
                        ++at;
                    }
                }
            }
            if (ok) {
                hour = parts[0];
                minute = parts[1];
                second = parts[2];
                continue;
            }
        }
        // The day comes before the year, so of two tokens with two digits the first is the day:
        // "21 Oct 15" is day 21, year 15.
        if (!day) {
            if (auto value = digits(token, 1, 2)) {
                day = value;
                continue;
            }
        }
        if (!month && token.size() >= 3) {
            for (std::size_t m = 0; m < kMonths.size(); ++m) {
                if (orv::equalsIgnoringAsciiCase(token.substr(0, 3), kMonths[m])) {
                    month = static_cast<int>(m) + 1;
                    break;
                }
            }
            if (month) {
                continue;
            }
        }
        if (!year) {
            if (auto value = digits(token, 2, 4)) {
                year = value;
                continue;
            }
        }
    }
    if (year && *year >= 70 && *year <= 99) {
        *year += 1900;
    } else if (year && *year >= 0 && *year <= 69) {
        *year += 2000;
    }
    // A missing field makes the whole text no date. A year of three digits gets no century added
    // above and fails the 1601 limit here.
    if (!hour || !day || !month || !year || *day < 1 || *day > 31 || *year < 1601 || *hour > 23 ||
        *minute > 59 || *second > 59) {
        return std::nullopt;
    }
    return daysFromCivil(*year, static_cast<unsigned>(*month), static_cast<unsigned>(*day)) * 86400 +
           *hour * 3600 + *minute * 60 + *second;
}

// The callbacks hold `this`, so the store must stay at its address, which the deleted copy
// operations ensure.
TVKCookieStore::TVKCookieStore(std::optional<std::filesystem::path> file) {
    if (!file) {
        return;
    }
    // Loading comes before the writer exists and before the path is moved into it. It needs no
    // lock, as no other thread can know the store yet.
    load(*file);
    writer_.emplace(
        std::move(*file), 0600, [this] { return fileContents(); },
        [this](const orv::Result<void>& outcome) { written(outcome); });
}

// A destructor can't hand back the result, so a failure of this last write shows only through the
// log in written().
TVKCookieStore::~TVKCookieStore() {
    (void)flush();
}

// A store without a file has nothing to wait for and answers success.
orv::Result<void> TVKCookieStore::flush() {
    if (!writer_) {
        return {};
    }
    bool useUnsaved = false;
    {
        // The flag is copied and the lock released before the writer is called, because the
        // writer's callbacks lock the same mutex, which isn't recursive.
        std::lock_guard lock(mutex_);
        useUnsaved = useUnsaved_;
    }
    // Reads change only the order of use, which no write has taken yet: it goes with this flush.
    if (useUnsaved) {
        writer_->changed();
    }
    return writer_->flush();
}

// Cookies past their expiry are loaded too; the first read or write afterwards drops them. The
// caller needs no lock only because this runs from the constructor.
void TVKCookieStore::load(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        return;  // nothing kept yet
    }
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    try {
        const orv::Json stored = orv::Json::parse(text);
        for (const auto& item : stored) {
            Cookie cookie;
            cookie.name = item.at("name").get<std::string>();
            cookie.value = item.at("value").get<std::string>();
            cookie.path = item.at("path").get<std::string>();
            cookie.expires = item.at("expires").get<std::int64_t>();
            // The file holds the cookies oldest first, and the order of their last use (files written
            // before that order was kept have none: the older the less recently used).
            cookie.created = clock_++;
            cookie.used = item.contains("used") ? item.at("used").get<std::uint64_t>() : cookie.created;
            cookies_.push_back(std::move(cookie));
        }
    } catch (const orv::Json::exception& e) {
        // One bad entry discards the whole file: entries read before it are cleared and the
        // counter starts again, so the store is as if no file had existed.
        orv::log("The cookies of the local origin in {} cannot be read: {}", file.string(), e.what());
        cookies_.clear();
        clock_ = 0;
        return;
    }
    // Each cookie's rank by use becomes its order of use in this run, after every order of creation.
    std::vector<Cookie*> byUse;
    for (Cookie& cookie : cookies_) {
        byUse.push_back(&cookie);
    }
    // Stored uses of 9, 4 and 9 become 4, 3 and 5. The stable sort puts the older first among
    // equals, which is the order eviction would have taken them in. The pointers hold because
    // cookies_ doesn't change size here.
    std::stable_sort(byUse.begin(), byUse.end(),
                     [](const Cookie* a, const Cookie* b) { return a->used < b->used; });
    for (Cookie* cookie : byUse) {
        cookie->used = clock_++;
    }
    // A file may hold more cookies than the limit, so the excess goes now, after the order of use
    // has been restored.
    evictDownTo(kMaxCookies);
}

// Runs when the writer asks for the text, so it takes in changes made up to that moment. The
// caller must not hold the lock.
std::string TVKCookieStore::fileContents() {
    std::lock_guard lock(mutex_);
    // Cleared under the same lock as the snapshot: a read that comes later sets it again and isn't
    // lost to this write.
    useUnsaved_ = false;
    std::vector<const Cookie*> kept;
    for (const Cookie& cookie : cookies_) {
        if (cookie.expires) {
            kept.push_back(&cookie);
        }
    }
    // The vector isn't in order of creation, since a replaced cookie moves to its end but keeps
    // its number. load() numbers cookies by their place in the file, so they have to be sorted
    // here.
    std::sort(kept.begin(), kept.end(),
              [](const Cookie* a, const Cookie* b) { return a->created < b->created; });
    orv::Json stored = orv::Json::array();
    for (const Cookie* cookie : kept) {
        stored.push_back({{"name", cookie->name},
                          {"value", cookie->value},
                          {"path", cookie->path},
                          {"expires", *cookie->expires},
                          {"used", cookie->used}});
    }
    // A page's text that is no UTF-8 is kept with its faults replaced, as document.cookie reads it.
    return stored.dump(-1, ' ', false, orv::Json::error_handler_t::replace);
}

void TVKCookieStore::written(const orv::Result<void>& outcome) {
    bool report = false;
    {
        std::lock_guard lock(mutex_);
        // Only the step from success to failure is reported: of the outcomes fail, fail, success,
        // fail, the first and the last are logged. Logging waits until the lock is released.
        report = !outcome && !writeFailed_;
        writeFailed_ = !outcome;
    }
    if (report) {
        orv::log("The cookies of the local origin cannot be kept in {}: {}", writer_->file().string(),
                 outcome.error().message);
    }
}

// The caller holds the lock. A cookie is gone in the very second of its expiry, and session
// cookies stay. No write is requested, so an expired cookie may remain in the file until the next
// one.
void TVKCookieStore::dropExpired(std::int64_t now) {
    std::erase_if(cookies_, [now](const Cookie& cookie) { return cookie.expires && *cookie.expires <= now; });
}

bool TVKCookieStore::evictDownTo(std::size_t count) {
    bool persistent = false;
    while (cookies_.size() > count) {
        // Cookies read together share one value of `used`, so the order of creation settles which
        // of them goes first.
        const auto oldest =
            std::min_element(cookies_.begin(), cookies_.end(), [](const Cookie& a, const Cookie& b) {
                return std::tie(a.used, a.created) < std::tie(b.used, b.created);
            });
        persistent = persistent || oldest->expires.has_value();
        cookies_.erase(oldest);
    }
    return persistent;
}

std::string TVKCookieStore::cookieString(std::string_view documentPath, Clock::time_point now) {
    std::lock_guard lock(mutex_);
    dropExpired(seconds(now));
    std::vector<Cookie*> seen;
    for (Cookie& cookie : cookies_) {
        if (pathMatches(cookie.path, documentPath)) {
            seen.push_back(&cookie);
        }
    }
    std::stable_sort(seen.begin(), seen.end(), [](const Cookie* a, const Cookie* b) {
        // Longer paths come first, so a cookie of "/app" precedes one of the same name for "/".
        return a->path.size() != b->path.size() ? a->path.size() > b->path.size() : a->created < b->created;
    });
    std::string out;
    // One number for the whole read, so the cookies it returns count as used at the same time.
    const std::uint64_t use = clock_++;
    for (Cookie* cookie : seen) {
        cookie->used = use;
        // Only marks the change; asking for a write here would cost disk work on each read of
        // document.cookie.
        useUnsaved_ = useUnsaved_ || cookie->expires.has_value();
        if (!out.empty()) {
            out += "; ";
        }
        // A cookie without a name shows as its value alone, as browsers show it.
        out += cookie->name.empty() ? cookie->value : cookie->name + "=" + cookie->value;
    }
    return out;
}

void TVKCookieStore::setCookie(std::string_view text, std::string_view documentPath, Clock::time_point now) {
    if (text.size() > kMaxCookieLength) {
        return;
    }
    const auto semicolon = text.find(';');
    const std::string_view pair = text.substr(0, semicolon);
    std::string_view attributes =
        semicolon == std::string_view::npos ? std::string_view() : text.substr(semicolon + 1);
    // The first "=" splits the pair, so "a=b=c" is name "a" with value "b=c". Text without "="
    // becomes the value of a cookie without a name.
    const auto equals = pair.find('=');
    Cookie cookie;
    if (equals == std::string_view::npos) {
        cookie.value = std::string(orv::trimmed(pair));
    } else {
        cookie.name = std::string(orv::trimmed(pair.substr(0, equals)));
        cookie.value = std::string(orv::trimmed(pair.substr(equals + 1)));
    }
    if (cookie.name.empty() && cookie.value.empty()) {
        return;
    }
    for (char c : cookie.name + cookie.value) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7F) {
            return;  // control characters make no cookie
        }
    }

    std::optional<std::int64_t> maxAge;
    std::optional<std::int64_t> expires;
    std::optional<std::string> path;
    // A repeated attribute overrides the earlier one, but a Max-Age or Expires that can't be read
    // leaves the earlier value in place.
    while (!attributes.empty()) {
        const auto end = attributes.find(';');
        const std::string_view attribute = attributes.substr(0, end);
        attributes = end == std::string_view::npos ? std::string_view() : attributes.substr(end + 1);
        const auto eq = attribute.find('=');
        const std::string_view key = orv::trimmed(attribute.substr(0, eq));
        const std::string_view value =
            eq == std::string_view::npos ? std::string_view() : orv::trimmed(attribute.substr(eq + 1));
        if (orv::equalsIgnoringAsciiCase(key, "max-age")) {
            std::int64_t number = 0;
            const bool negative = !value.empty() && value.front() == '-';
            const std::string_view digits = negative ? value.substr(1) : value;
            const auto [at, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
            // The sign was removed above, yet from_chars would accept another, so the first
            // character must be a digit; "--5" is ignored. Trailing text such as "60s" fails too.
            if (!digits.empty() && at == digits.data() + digits.size() && isDigit(digits.front())) {
                // On overflow from_chars still passes over the digits but leaves `number` at 0,
                // which would delete the cookie instead of keeping it long.
                if (ec == std::errc::result_out_of_range) {
                    number = std::numeric_limits<std::int64_t>::max() / 2;
                }
                maxAge = negative ? -number : number;
            }
        } else if (orv::equalsIgnoringAsciiCase(key, "expires")) {
            if (auto date = parseCookieDate(value)) {
                expires = date;
            }
        } else if (orv::equalsIgnoringAsciiCase(key, "path")) {
            path = !value.empty() && value.front() == '/' ? std::string(value) : defaultPath(documentPath);
        } else if (orv::equalsIgnoringAsciiCase(key, "httponly")) {
            // Drops the whole assignment, so an existing cookie of that name stays as it was.
            return;  // no script may set what only a server could
        }
        // Secure, SameSite and Domain change nothing on an origin of one host that is a secure context.
    }
    cookie.path = path.value_or(defaultPath(documentPath));
    const std::int64_t nowSeconds = seconds(now);
    if (maxAge) {
        // The smallest value lies before any current time, so the check below treats the cookie as
        // a deletion. At time 1000, Max-Age=60 gives 1060.
        cookie.expires = *maxAge <= 0 ? std::numeric_limits<std::int64_t>::min() : nowSeconds + *maxAge;
    } else if (expires) {
        cookie.expires = *expires;
    }

    bool fileChanged = false;
    {
        std::lock_guard lock(mutex_);
        // Expired cookies go before the search, so a new cookie doesn't inherit the order of
        // creation of one that has already ended.
        dropExpired(nowSeconds);
        auto existing = std::find_if(cookies_.begin(), cookies_.end(), [&](const Cookie& c) {
            return c.name == cookie.name && c.path == cookie.path;
        });
        if (existing != cookies_.end()) {
            // Replacing or deleting a cookie that had an expiry changes the file even when the new
            // one is a session cookie.
            fileChanged = existing->expires.has_value();
            // Keeping the number keeps the cookie's place among those with equally long paths in
            // document.cookie.
            cookie.created = existing->created;
            cookies_.erase(existing);
        } else {
            cookie.created = clock_;
        }
        cookie.used = clock_++;
        // A cookie already expired isn't added, and since the old one was erased above, this is
        // how a deletion works. It evicts nothing.
        if (!cookie.expires || *cookie.expires > nowSeconds) {
            // Leaves one place free for the push below. The eviction stands first because "||"
            // would skip it if fileChanged were already true.
            fileChanged = evictDownTo(kMaxCookies - 1) || fileChanged || cookie.expires.has_value();
            cookies_.push_back(std::move(cookie));
        }
    }
    // Called after the lock is released, as the writer's callbacks need it.
    if (fileChanged && writer_) {
        writer_->changed();
    }
}

// Answers a copy in storage order, and unlike cookieString() doesn't count as a use.
std::vector<TVKCookieStore::Cookie> TVKCookieStore::cookies(Clock::time_point now) {
    std::lock_guard lock(mutex_);
    dropExpired(seconds(now));
    return cookies_;
}
