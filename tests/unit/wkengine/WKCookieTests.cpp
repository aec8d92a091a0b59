#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <set>
#include <tuple>

#include "Platform/Core/Log.hpp"
#include "Platform/Core/NotificationCenter.hpp"
#include "Platform/Core/Notifications.hpp"
#include "Plugins/orvanta-plugin-wkwebview-engine/TVKCookieStore.hpp"
#include "tests/support/TestSupport.hpp"
#include "tests/unit/wkengine/WKEngineFixture.hpp"

using namespace orv;
using namespace orv::test;
namespace fs = std::filesystem;

namespace {

using Clock = TVKCookieStore::Clock;

// 2030-01-02 03:04:05 UTC.
const Clock::time_point kNow = Clock::time_point(std::chrono::seconds(1893553445));

TEST(CookieStore, AssignmentsAsDocumentCookieTakesThem) {
    const struct {
        const char* name;
        std::vector<std::pair<const char*, const char*>> writes;  // assignment, document path
        const char* readAt;
        const char* expected;
    } cases[] = {
        {"one", {{"a=1", "/"}}, "/", "a=1"},
        {"spaces trimmed", {{"  a = 1 ; path=/", "/"}}, "/", "a=1"},
        {"replaced", {{"a=1", "/"}, {"a=2", "/"}}, "/", "a=2"},
        {"in creation order", {{"b=1", "/"}, {"a=2", "/"}}, "/", "b=1; a=2"},
        {"no name", {{"plain", "/"}}, "/", "plain"},
        {"empty", {{"", "/"}, {"=", "/"}}, "/", ""},
        {"default path is the document's folder", {{"a=1", "/app/page.html"}}, "/app/other", "a=1"},
        {"not seen outside its path", {{"a=1", "/app/page.html"}}, "/", ""},
        {"nor by a sibling that shares a prefix", {{"a=1; path=/app", "/"}}, "/application", ""},
        {"seen below its path", {{"a=1; Path=/app", "/"}}, "/app/x/y", "a=1"},
        {"longest path first", {{"a=1; path=/", "/"}, {"b=2; path=/app", "/"}}, "/app/x", "b=2; a=1"},
        {"same name, two paths", {{"a=1; path=/", "/"}, {"a=2; path=/app", "/"}}, "/app", "a=2; a=1"},
        {"a relative path is the default", {{"a=1; path=app", "/x/y"}}, "/x/z", "a=1"},
        {"secure, samesite and domain change nothing",
         {{"a=1; Secure; SameSite=Strict; Domain=localhost", "/"}},
         "/",
         "a=1"},
        {"httponly is refused", {{"a=1; HttpOnly", "/"}}, "/", ""},
        {"control characters are refused", {{"a=1\x01", "/"}}, "/", ""},
        {"max-age zero deletes", {{"a=1", "/"}, {"a=; max-age=0", "/"}}, "/", ""},
        {"negative max-age deletes", {{"a=1; max-age=60", "/"}, {"a=1; Max-Age=-1", "/"}}, "/", ""},
        {"a past expiry deletes",
         {{"a=1", "/"}, {"a=1; expires=Thu, 01 Jan 1970 00:00:00 GMT", "/"}},
         "/",
         ""},
        {"a future expiry keeps", {{"a=1; expires=Fri, 01 Jan 2100 00:00:00 GMT", "/"}}, "/", "a=1"},
        {"max-age wins over expires",
         {{"a=1; expires=Thu, 01 Jan 1970 00:00:00 GMT; max-age=60", "/"}},
         "/",
         "a=1"},
        {"deleting needs the same path",
         {{"a=1; path=/app", "/"}, {"a=; max-age=0; path=/", "/"}},
         "/app",
         "a=1"},
        {"a bad expiry is ignored", {{"a=1; expires=soon", "/"}}, "/", "a=1"},
    };
    for (const auto& c : cases) {
        TVKCookieStore store(std::nullopt);
        for (const auto& [assignment, path] : c.writes) {
            store.setCookie(assignment, path, kNow);
        }
        EXPECT_EQ(store.cookieString(c.readAt, kNow), c.expected) << c.name;
    }
    TVKCookieStore store(std::nullopt);
    store.setCookie("a=" + std::string(TVKCookieStore::kMaxCookieLength, 'x'), "/", kNow);
    EXPECT_EQ(store.cookieString("/", kNow), "") << "longer than a browser takes";
}

TEST(CookieStore, CookiesExpireWithTime) {
    TVKCookieStore store(std::nullopt);
    store.setCookie("short=1; max-age=10", "/", kNow);
    store.setCookie("dated=1; expires=Wed, 02 Jan 2030 03:05:05 GMT", "/", kNow);
    store.setCookie("session=1", "/", kNow);
    EXPECT_EQ(store.cookieString("/", kNow), "short=1; dated=1; session=1");
    EXPECT_EQ(store.cookieString("/", kNow + std::chrono::seconds(10)), "dated=1; session=1");
    EXPECT_EQ(store.cookieString("/", kNow + std::chrono::seconds(60)), "session=1");
}

TEST(CookieStore, CookieDates) {
    const std::pair<const char*, std::optional<std::int64_t>> cases[] = {
        {"Wed, 21 Oct 2015 07:28:00 GMT", 1445412480},
        {"Wednesday, 21-Oct-15 07:28:00 GMT", 1445412480},
        {"Wed Oct 21 07:28:00 2015", 1445412480},
        {"21 oct 2015 7:28:0", 1445412480},
        {"Thu, 01 Jan 1970 00:00:00 GMT", 0},
        {"Sat, 29 Feb 2020 12:00:00 GMT", 1582977600},
        {"Wed, 21 Oct 2015", std::nullopt},           // no time
        {"Wed, 32 Oct 2015 07:28:00", std::nullopt},  // no such day
        {"Wed, 21 Foo 2015 07:28:00", std::nullopt},
        {"Wed, 21 Oct 1500 07:28:00", std::nullopt},
        {"Wed, 21 Oct 2015 25:28:00", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(TVKCookieStore::parseCookieDate(text), expected) << text;
    }
}

TEST(CookieStore, CookiesWithAnExpiryAreKeptInTheFile) {
    TempDir dir;
    const fs::path file = dir / "Library" / "Cookies" / "local-origin.json";
    {
        TVKCookieStore store(file);
        store.setCookie("kept=1; max-age=3600", "/", kNow);
        store.setCookie("session=1", "/", kNow);
        store.setCookie("gone=1; max-age=3600", "/", kNow);
        store.setCookie("gone=; max-age=0", "/", kNow);
        store.setCookie("deep=2; max-age=3600; path=/app", "/", kNow);
    }
    EXPECT_TRUE(fs::exists(file)) << "written when the store goes";
    TVKCookieStore again(file);
    EXPECT_EQ(again.cookieString("/app", kNow), "deep=2; kept=1") << "session cookies end with the store";
    EXPECT_EQ(again.cookieString("/", kNow + std::chrono::hours(2)), "") << "expired since";
}

// What a file holds is read back; a file that is no jar is logged and taken as empty, and the next
// write replaces it.
TEST(CookieStore, AFileThatIsNoJarIsTakenAsEmpty) {
    const std::string until = std::to_string(
        std::chrono::duration_cast<std::chrono::seconds>((kNow + std::chrono::hours(1)).time_since_epoch())
            .count());
    const struct {
        const char* name;
        std::string text;
        const char* expected;
        bool logged;
    } cases[] = {
        {"no JSON", "{not json", "", true},
        {"no list", "42", "", true},
        {"a cookie without its path", R"([{"name":"a","value":"1","expires":)" + until + "}]", "", true},
        {"a list without the order of use",
         R"([{"name":"a","value":"1","path":"/","expires":)" + until +
             R"(},{"name":"b","value":"2","path":"/","expires":)" + until + "}]",
         "a=1; b=2", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const fs::path file = dir.write("local-origin.json", c.text);
        CapturedLog log;
        TVKCookieStore store(file);
        EXPECT_EQ(store.cookieString("/", kNow), c.expected);
        EXPECT_EQ(
            log.containsPart("The cookies of the local origin in " + file.string() + " cannot be read: "),
            c.logged);
        store.setCookie("c=3; max-age=60", "/", kNow);
        ASSERT_TRUE(store.flush().ok());
        TVKCookieStore again(file);
        EXPECT_EQ(again.cookieString("/", kNow), c.logged ? "c=3" : "a=1; b=2; c=3");
    }
}

// kMaxCookies cookies "c0" (the least recently used) to "c179", each with an expiry and a path of its
// own ("/p0", ...), set at kNow.
void fillJar(TVKCookieStore& store) {
    for (std::size_t i = 0; i < TVKCookieStore::kMaxCookies; ++i) {
        const std::string n = std::to_string(i);
        store.setCookie("c" + n + "=1; max-age=3600; path=/p" + n, "/", kNow);
    }
}

std::set<std::string> namesIn(TVKCookieStore& store, Clock::time_point now) {
    std::set<std::string> names;
    for (const auto& cookie : store.cookies(now)) {
        names.insert(cookie.name);
    }
    return names;
}

// A full jar takes every new cookie: expired cookies make room first, then the one least recently
// used (written or read); a cookie that replaces another needs no room.
TEST(CookieStore, AFullJarMakesRoomForANewCookie) {
    const auto later = kNow + std::chrono::minutes(1);
    const struct {
        const char* name;
        std::function<void(TVKCookieStore&)> before;  // on the full jar
        std::string assignment;                       // then made at `later`
        std::vector<std::string> gone;                // of the jar's cookies
    } cases[] = {
        {"the least recently used goes", nullptr, "new=1", {"c0"}},
        {"with an expiry or not", nullptr, "new=1; max-age=60", {"c0"}},
        {"a cookie read was used",
         [](TVKCookieStore& s) { (void)s.cookieString("/p0/page", kNow); },
         "new=1",
         {"c1"}},
        {"a cookie written again was used",
         [](TVKCookieStore& s) { s.setCookie("c0=2; max-age=3600; path=/p0", "/", kNow); },
         "new=1",
         {"c1"}},
        {"an expired cookie goes first",
         [](TVKCookieStore& s) { s.setCookie("c7=2; max-age=30; path=/p7", "/", kNow); },
         "new=1",
         {"c7"}},
        {"a deleted cookie leaves room",
         [](TVKCookieStore& s) { s.setCookie("c9=; max-age=0; path=/p9", "/", kNow); },
         "new=1",
         {"c9"}},
        {"a replacement takes no room", nullptr, "c0=2; max-age=3600; path=/p0", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TVKCookieStore store(std::nullopt);
        fillJar(store);
        ASSERT_EQ(store.cookies(kNow).size(), TVKCookieStore::kMaxCookies);
        if (c.before) {
            c.before(store);
        }
        store.setCookie(c.assignment, "/", later);
        std::set<std::string> expected;
        for (std::size_t i = 0; i < TVKCookieStore::kMaxCookies; ++i) {
            expected.insert("c" + std::to_string(i));
        }
        for (const auto& name : c.gone) {
            expected.erase(name);
        }
        if (c.assignment.starts_with("new=")) {
            expected.insert("new");
        }
        EXPECT_EQ(namesIn(store, later), expected);
    }
}

// A document that writes cookie after cookie cannot fill the jar for good: the jar keeps the newest
// ones, and a cookie that the application keeps reading stays among them.
TEST(CookieStore, AFloodOfCookiesKeepsTheNewestAndTheOnesInUse) {
    TVKCookieStore store(std::nullopt);
    store.setCookie("app=1; max-age=3600; path=/app", "/", kNow);
    const std::size_t flood = 10 * TVKCookieStore::kMaxCookies;
    for (std::size_t i = 0; i < flood; ++i) {
        store.setCookie("f" + std::to_string(i) + "=1; max-age=3600; path=/frame", "/", kNow);
        if (i % 100 == 0) {
            EXPECT_EQ(store.cookieString("/app/", kNow), "app=1");
        }
    }
    std::set<std::string> expected{"app"};
    for (std::size_t i = flood - TVKCookieStore::kMaxCookies + 1; i < flood; ++i) {
        expected.insert("f" + std::to_string(i));
    }
    EXPECT_EQ(namesIn(store, kNow), expected);
    store.setCookie("last=1", "/", kNow);
    EXPECT_EQ(store.cookieString("/", kNow), "last=1") << "the application's newest cookie is taken";
}

// The cookies with an expiry, oldest first, with their order of use (the session cookies left out).
std::vector<std::tuple<std::string, std::string, std::string, std::int64_t>> keptCookies(
    TVKCookieStore& store, Clock::time_point now, std::vector<std::string>* byUse = nullptr) {
    auto cookies = store.cookies(now);
    std::erase_if(cookies, [](const TVKCookieStore::Cookie& c) { return !c.expires; });
    if (byUse) {
        std::sort(cookies.begin(), cookies.end(), [](const auto& a, const auto& b) {
            return std::tie(a.used, a.created) < std::tie(b.used, b.created);
        });
        byUse->clear();
        for (const auto& c : cookies) {
            byUse->push_back(c.name + c.path);
        }
    }
    std::sort(cookies.begin(), cookies.end(),
              [](const auto& a, const auto& b) { return a.created < b.created; });
    std::vector<std::tuple<std::string, std::string, std::string, std::int64_t>> kept;
    for (const auto& c : cookies) {
        kept.emplace_back(c.name, c.value, c.path, *c.expires);
    }
    return kept;
}

// A burst of writes is kept whole: once flushed (or once the store is gone) the file holds the jar as
// it stands, and a store that reads it has the same cookies in the same order of creation and of use,
// so a full jar makes room the same way after a new start.
TEST(CookieStore, ABurstOfWritesIsKeptWholeAndReadBackTheSame) {
    TempDir dir;
    const fs::path file = dir / "Library" / "Cookies" / "local-origin.json";
    std::vector<std::tuple<std::string, std::string, std::string, std::int64_t>> kept;
    std::vector<std::string> used;
    {
        TVKCookieStore store(file);
        // More names than the jar holds; some without an expiry, some deleted again, some in a folder.
        for (int i = 0; i < 3000; ++i) {
            const int n = (i * 7) % 250;
            std::string assignment = "k" + std::to_string(n) + "=" + std::to_string(i);
            if (n % 10 == 1) {
                assignment += "; max-age=" + std::string(i % 3 == 0 ? "0" : "600");
            } else if (n % 10 != 0) {
                assignment += "; max-age=" + std::to_string(3600 + i);
            }
            store.setCookie(assignment, n % 4 == 0 ? "/app/page" : "/", kNow);
            if (i % 500 == 0) {
                (void)store.cookieString("/", kNow);
            }
        }
        ASSERT_TRUE(store.flush().ok());
        {
            TVKCookieStore reader(file);
            std::vector<std::string> readerUse, storeUse;
            EXPECT_EQ(keptCookies(reader, kNow, &readerUse), keptCookies(store, kNow, &storeUse))
                << "flushed";
            EXPECT_EQ(readerUse, storeUse);
        }
        store.setCookie("last=1; max-age=3600", "/", kNow);
        ASSERT_TRUE(store.flush().ok());
        // A read at "/" leaves the cookies of "/app" out: the order of use is not that of creation. No
        // write follows the read: the store writes what it changed when it goes.
        (void)store.cookieString("/", kNow);
        ASSERT_EQ(store.cookies(kNow).size(), TVKCookieStore::kMaxCookies)
            << "more cookies than the jar holds";
        kept = keptCookies(store, kNow, &used);
    }
    TVKCookieStore again(file);
    std::vector<std::string> usedAgain;
    EXPECT_EQ(keptCookies(again, kNow, &usedAgain), kept) << "written when the store went";
    EXPECT_EQ(usedAgain, used);
    // Filled up with session cookies, the jar makes room by evicting the least recently used cookie.
    const std::size_t room = TVKCookieStore::kMaxCookies - kept.size();
    for (std::size_t i = 0; i <= room; ++i) {
        again.setCookie("s" + std::to_string(i) + "=1", "/", kNow);
    }
    std::vector<std::string> usedAfter;
    (void)keptCookies(again, kNow, &usedAfter);
    EXPECT_EQ(usedAfter, std::vector<std::string>(used.begin() + 1, used.end()));
}

// A write that fails is answered by flush() and logged once, however many fail after it, while the
// cookies stay in effect; the first write that succeeds again keeps them all.
TEST(CookieStore, AFailedWriteIsLoggedOnceAndLosesNothing) {
    TempDir dir;
    const fs::path blocker = dir.write("Cookies", "a file where the folder should be");
    const fs::path file = blocker / "local-origin.json";
    TVKCookieStore store(file);
    CapturedLog log;
    for (int i = 0; i < 3; ++i) {
        store.setCookie("k" + std::to_string(i) + "=1; max-age=3600", "/", kNow);
        EXPECT_FALSE(store.flush().ok());
    }
    EXPECT_EQ(store.cookieString("/", kNow), "k0=1; k1=1; k2=1");
    const auto lines = log.lines();
    const std::string failure = "The cookies of the local origin cannot be kept in " + file.string() + ": ";
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [&](const std::string& line) { return line.starts_with(failure); }),
              1)
        << testing::PrintToString(lines);

    fs::remove(blocker);
    store.setCookie("k3=1; max-age=3600", "/", kNow);
    EXPECT_TRUE(store.flush().ok());
    TVKCookieStore again(file);
    EXPECT_EQ(again.cookieString("/", kNow), "k0=1; k1=1; k2=1; k3=1");
}

class WKCookieTest : public WKEngineFixture {
  protected:
    // Reads (GET) or assigns (POST) document.cookie as the engine's script does, with `token`.
    std::string cookieRequest(const std::string& query, const std::string& method, const std::string& token) {
        auto response = web->fetch(*Url::parse("tavik://localhost/_app_cookies_?" + query),
                                   {{std::string(TVKAssetHandler::kTokenHeader), token}}, method);
        if (!response || response->status != 200)
            return "<" + std::to_string(response ? response->status : 0) + ">";
        const auto* bytes = std::get_if<Bytes>(&response->body);
        return bytes ? std::string(bytes->begin(), bytes->end()) : "<no body>";
    }
    // The run's token, as the page is handed it.
    std::string token() const { return engine->byteResultURLs()->requestToken(); }
};

// The engine answers the reserved path of its own host from the store kept in the data container, to
// requests with the run's token, which it hands to the script that makes document.cookie use the path
// in every frame. Each run has a token of its own.
TEST_F(WKCookieTest, TheEngineAnswersCookieRequestsOfItsOwnOriginWithTheRunsToken) {
    ASSERT_NO_FATAL_FAILURE(start());
    const std::string first = token();
    EXPECT_EQ(first.size(), 32u);
    EXPECT_EQ(cookieRequest("path=%2F", "GET", first), R"("")");
    EXPECT_EQ(cookieRequest("path=%2Fapp%2Fpage&set=a%3D1%3B%20max-age%3D3600", "POST", first), R"("a=1")");
    EXPECT_EQ(cookieRequest("path=%2Fapp%2Fx", "GET", first), R"("a=1")");
    EXPECT_EQ(cookieRequest("path=%2F", "GET", first), R"("")");
    ASSERT_TRUE(engine->cookieStore()->flush().ok());
    EXPECT_TRUE(fs::exists(container->library() / "Cookies" / "local-origin.json"));
    std::string wrong = first;
    wrong[0] = wrong[0] == '0' ? '1' : '0';
    EXPECT_EQ(cookieRequest("path=%2Fapp%2Fx", "GET", wrong), "<403>");
    const auto other = web->fetch(*Url::parse("tavik://other/_app_cookies_?path=%2Fapp%2F"),
                                  {{std::string(TVKAssetHandler::kTokenHeader), first}});
    ASSERT_TRUE(other);
    const auto* otherBody = std::get_if<FileRange>(&other->body);
    ASSERT_TRUE(otherBody) << "another host gets the asset server's answer, not the cookies";
    EXPECT_EQ(readRange(*otherBody), "<html></html>");

    const auto& scripts = web->configuration().userScripts;
    const auto script = std::find_if(scripts.begin(), scripts.end(), [](const UserScript& s) {
        return s.source.find("/_app_cookies_") != std::string::npos;
    });
    ASSERT_NE(script, scripts.end());
    EXPECT_TRUE(script->atDocumentStart);
    EXPECT_FALSE(script->mainFrameOnly);
    EXPECT_NE(script->source.find("var origin = \"tavik://localhost\";"), std::string::npos);
    EXPECT_NE(script->source.find("var token = \"" + first + "\";"), std::string::npos);

    // The end of the application waits for the file to hold every cookie.
    EXPECT_EQ(cookieRequest("path=%2F&set=b%3D2%3B%20max-age%3D3600", "POST", first), R"("b=2")");
    NotificationCenter::defaultCenter().post(kApplicationWillTerminateNotification);
    EXPECT_NE(readFile(container->library() / "Cookies" / "local-origin.json").find(R"("name":"b")"),
              std::string::npos);

    // The next start of the application sees the cookies, and has another token.
    stop();
    ASSERT_NO_FATAL_FAILURE(start());
    EXPECT_NE(token(), first);
    EXPECT_EQ(cookieRequest("path=%2Fapp%2F", "GET", first), "<403>");
    EXPECT_EQ(cookieRequest("path=%2Fapp%2F", "GET", token()), R"("a=1; b=2")");
}

}  // namespace
