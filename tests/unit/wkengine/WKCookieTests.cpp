#include <gtest/gtest.h>

#include "Platform/Core/Log.hpp"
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
            EXPECT_TRUE(store.setCookie(assignment, path, kNow).ok()) << c.name;
        }
        EXPECT_EQ(store.cookieString(c.readAt, kNow), c.expected) << c.name;
    }
    TVKCookieStore store(std::nullopt);
    EXPECT_TRUE(store.setCookie("a=" + std::string(TVKCookieStore::kMaxCookieLength, 'x'), "/", kNow).ok());
    EXPECT_EQ(store.cookieString("/", kNow), "") << "longer than a browser takes";
}

TEST(CookieStore, CookiesExpireWithTime) {
    TVKCookieStore store(std::nullopt);
    ASSERT_TRUE(store.setCookie("short=1; max-age=10", "/", kNow).ok());
    ASSERT_TRUE(store.setCookie("dated=1; expires=Wed, 02 Jan 2030 03:05:05 GMT", "/", kNow).ok());
    ASSERT_TRUE(store.setCookie("session=1", "/", kNow).ok());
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
        ASSERT_TRUE(store.setCookie("kept=1; max-age=3600", "/", kNow).ok());
        ASSERT_TRUE(store.setCookie("session=1", "/", kNow).ok());
        ASSERT_TRUE(store.setCookie("gone=1; max-age=3600", "/", kNow).ok());
        ASSERT_TRUE(store.setCookie("gone=; max-age=0", "/", kNow).ok());
        ASSERT_TRUE(store.setCookie("deep=2; max-age=3600; path=/app", "/", kNow).ok());
    }
    EXPECT_TRUE(fs::exists(file));
    TVKCookieStore again(file);
    EXPECT_EQ(again.cookieString("/app", kNow), "deep=2; kept=1") << "session cookies end with the store";
    EXPECT_EQ(again.cookieString("/", kNow + std::chrono::hours(2)), "") << "expired since";

    // A file that is no store is logged and taken as empty.
    dir.write("broken.json", "{not json");
    CapturedLog log;
    TVKCookieStore broken(dir / "broken.json");
    EXPECT_EQ(broken.cookieString("/", kNow), "");
    EXPECT_TRUE(log.containsPart("The cookies of the local origin in "));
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
    std::string wrong = first;
    wrong[0] = wrong[0] == '0' ? '1' : '0';
    EXPECT_EQ(cookieRequest("path=%2Fapp%2Fx", "GET", wrong), "<403>");
    EXPECT_TRUE(fs::exists(container->library() / "Cookies" / "local-origin.json"));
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

    // The next start of the application sees the cookie, and has another token.
    stop();
    ASSERT_NO_FATAL_FAILURE(start());
    EXPECT_NE(token(), first);
    EXPECT_EQ(cookieRequest("path=%2Fapp%2F", "GET", first), "<403>");
    EXPECT_EQ(cookieRequest("path=%2Fapp%2F", "GET", token()), R"("a=1")");
}

}  // namespace
