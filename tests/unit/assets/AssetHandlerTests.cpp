/*
 * Checks how the handler of an application's own URL scheme answers requests: site files,
 * application files, byte ranges, index page fallback, refusals by origin, single-use byte results
 * and cookies. The fixture builds a real directory tree with links in a temporary folder and
 * points one handler at it, while tests that need no files create their own handler. A request
 * goes through request() into startURLSchemeTask, and the response comes back as a value whose
 * status, headers, body and log lines are compared. Optional services, such as the byte result
 * URLs and the cookie store, are set on the handler before the first request that needs them.
 */
#include <gtest/gtest.h>

#include "Platform/Core/Bundle.hpp"
#include "Platform/Core/DataContainer.hpp"
#include "Platform/Core/Log.hpp"
#include "Plugins/orvanta-plugin-wkwebview-engine/TVKAssetHandler.hpp"
#include "tests/support/TestSupport.hpp"

namespace fs = std::filesystem;

namespace {

// The string is built from the iterator range, so zero bytes are kept; the four bytes of
// module.wasm start with one and would otherwise compare as empty.
std::string text(const orv::Bytes& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

// A request as a backend hands it over, its URL parsed.
orv::SchemeRequest request(const std::string& url, orv::HttpHeaders headers = {},
                           std::string method = "GET") {
    // The URL must parse here, before the handler sees it. The refusals of odd paths such as
    // js/app.js%00 are therefore the handler's decision and not the parser's.
    return orv::SchemeRequest{orv::Url::parse(url).value(), std::move(method), std::move(headers)};
}

// A bundle with its web root, a data container, and a folder outside both, side by side.
class AssetHandlerTest : public ::testing::Test {
  protected:
    // Runs after the members are constructed and before each test body. Tests may change the tree
    // freely, since gtest makes a new fixture object for each of them.
    void SetUp() override {
        www = dir / "App" / "www";
        container = dir / "container";
        outside = dir / "outside";
        dir.write("App/www/index.html", "<html>index</html>");
        dir.write("App/www/js/app.js", "console.log(1)");
        dir.write("App/www/css/site.css", "body{}");
        dir.write("App/www/media/clip.MP4", std::string(1000, 'v'));
        // An empty file, for the edge case of a range asked of zero bytes.
        dir.write("App/www/sound.mp3", "");
        // The length is given because the data starts with a zero byte; taken as a C string it
        // would be empty.
        dir.write("App/www/module.wasm", std::string_view("\0asm", 4));
        // A folder whose name looks like a file's, to show that the extension alone does not make
        // a path servable.
        fs::create_directories(www / "pkg.json");
        // Inside the bundle but beside its web root, so it is reached through /_app_file_ and not
        // as a path of the site.
        dir.write("App/resource.json", "{}");
        // A second site, which AssetPathCanBeReplacedOrCleared switches to.
        dir.write("other/index.html", "<html>other</html>");
        dir.write("container/Documents/photo.png", "png-bytes");
        // The folder name starts with the container's own name, so comparing paths as plain text
        // prefixes would wrongly take container2 for a part of container.
        dir.write("container2/Documents/photo.png", "sibling");
        dir.write("container/Library/Caches/cached.json", "[1]");
        dir.write("container/tmp/t.json", "[2]");
        // Beside the page's folders: the web engine's stores and a file at the container's top.
        dir.write("container/WebEngine/Data/cookies.sqlite", "cookies");
        dir.write("container/top.json", "{}");
        dir.write("outside/secret.txt", "secret");
        dir.write("outside/secret.png", "secret");
        // These two links have absolute targets, one a file and one a folder. The folder link puts
        // the step that leads out in the middle of a requested path instead of at its end.
        fs::create_symlink(outside / "secret.txt", www / "leak.txt");
        fs::create_symlink(outside, www / "linked");
        // A relative link that stays inside the web root; this kind is followed and served.
        fs::create_symlink("js/app.js", www / "alias.js");
        // The same target written as an absolute path, which is refused although the file lies
        // inside.
        fs::create_symlink(www / "js" / "app.js", www / "absolute-alias.js");
        // A relative target is resolved from the link's own folder: from App/www, two steps up is
        // the temporary folder, so this reaches outside/secret.txt.
        fs::create_symlink("../../outside/secret.txt", www / "climb.txt");
        fs::create_symlink("../../outside", www / "climb");
        // The same climb from container/Documents, where two steps up is again the temporary
        // folder.
        fs::create_symlink("../../outside/secret.png", container / "Documents" / "climb.png");
        fs::create_symlink(outside / "secret.png", container / "Documents" / "leak.png");
        // This one stays within the container but leaves the page's folders, so a check against
        // the container's top alone would let it through.
        fs::create_symlink("../WebEngine/Data/cookies.sqlite", container / "Documents" / "cookies.png");
        // The data container and the bundle are what make /_app_file_ paths answerable; the asset
        // path given to the constructor covers the site only.
        handler.setApplicationFiles(std::make_shared<orv::DataContainer>(container),
                                    std::make_shared<orv::Bundle>(dir / "App", orv::Json::object()));
    }

    // Sends one request through the handler and returns its answer. Without headers it is a plain
    // GET that does not count as a page navigation.
    orv::SchemeResponse get(const std::string& url, orv::HttpHeaders headers = {},
                            std::string method = "GET") {
        return handler.startURLSchemeTask(request(url, std::move(headers), std::move(method)));
    }

    // Checks the full shape of a 404: exactly two headers, no body and no Content-Length. The MIME
    // type still follows the extension of the requested path, so callers pass the one they expect.
    static void expectNotFound(const orv::SchemeResponse& r, const std::string& mime,
                               const std::string& label) {
        EXPECT_EQ(r.status, 404) << label;
        EXPECT_EQ(r.headers, (orv::HttpHeaders{{"Content-Type", mime}, {"Cache-Control", "no-cache"}}))
            << label;
        EXPECT_TRUE(std::holds_alternative<std::monostate>(r.body)) << label;
        EXPECT_EQ(r.bodyLength(), 0u) << label;
    }

    // Must stay declared before handler, whose initializer reads it; members are constructed in
    // the order of their declaration and destroyed in reverse.
    orv::test::TempDir dir;
    fs::path www, container, outside;
    // Constructed before SetUp has written the site, so the handler is given a root whose files
    // appear only afterwards.
    TVKAssetHandler handler{dir / "App" / "www", "tavik"};
};

// Covers the ways of naming a file that work. The host is not compared, the scheme is matched
// without regard to case, and query and fragment play no part. A path whose last segment has no
// extension, such as /some/route, gives the index page even without navigation headers.
TEST_F(AssetHandlerTest, ServesFilesOfTheSiteAndTheApplication) {
    struct Case {
        std::string url;
        std::string body;
        std::string mime;
    };
    // The path is absolute, so appending it to /_app_file_ yields the form the handler expects,
    // with a slash right after the prefix.
    const std::string doc = (container / "Documents" / "photo.png").string();
    const Case cases[] = {
        {"tavik://localhost", "<html>index</html>", "text/html"},
        {"tavik://localhost/", "<html>index</html>", "text/html"},
        {"tavik://localhost/some/route", "<html>index</html>", "text/html"},
        {"tavik://localhost/some/route/?q=1#x", "<html>index</html>", "text/html"},
        {"tavik://other-host/js/app.js", "console.log(1)", "text/javascript"},
        {"tavik://localhost/js/app.js?v=2", "console.log(1)", "text/javascript"},
        {"TAVIK://localhost/css/site.css", "body{}", "text/css"},
        {"tavik://localhost/module.wasm", std::string("\0asm", 4), "application/wasm"},
        {"tavik://localhost/alias.js", "console.log(1)", "text/javascript"},
        {"tavik://localhost/js/./app.js", "console.log(1)", "text/javascript"},
        {"tavik://localhost/_app_file_" + doc, "png-bytes", "image/png"},
        {"tavik://localhost/_app_file_" + (dir / "App" / "resource.json").string(), "{}", "application/json"},
        {"tavik://localhost/_app_file_" + (container / "Library/Caches/cached.json").string(), "[1]",
         "application/json"},
        {"tavik://localhost/_app_file_" + (container / "tmp/t.json").string(), "[2]", "application/json"},
    };
    for (const auto& c : cases) {
        const auto r = get(c.url);
        EXPECT_EQ(r.status, 200) << c.url;
        EXPECT_EQ(r.mimeType, c.mime) << c.url;
        // The whole header list is compared, so an added, missing or reordered header fails the
        // test too.
        EXPECT_EQ(r.headers, (orv::HttpHeaders{{"Content-Type", c.mime},
                                               {"Cache-Control", "no-cache"},
                                               {"Accept-Ranges", "bytes"},
                                               {"Content-Length", std::to_string(c.body.size())}}))
            << c.url;
        EXPECT_EQ(r.bodyLength(), c.body.size()) << c.url;
        const auto body = r.readBody();
        // Stops the test here if the body can't be read, because the next line dereferences it.
        ASSERT_TRUE(body) << c.url;
        EXPECT_EQ(text(*body), c.body) << c.url;
    }
}

// Each of these ends as a plain 404 whose type comes from the path. The bare /_app_file_ has no
// extension and so reports text/html, yet it does not turn into the index page as a route would.
TEST_F(AssetHandlerTest, MissingFilesAndOtherSchemesAnswerNotFound) {
    const std::pair<std::string, std::string> cases[] = {
        {"tavik://localhost/nothing.css", "text/css"},
        {"tavik://localhost/media/missing.mp4", "video/mp4"},
        {"tavik://localhost/pkg.json", "application/json"},                       // a folder, not a file
        {"tavik://localhost" + (outside / "secret.txt").string(), "text/plain"},  // no /_app_file_
        {"https://localhost/js/app.js", "text/javascript"},
        {"app://localhost/js/app.js", "text/javascript"},
        {"tavik://localhost/_app_file_", "text/html"},
    };
    for (const auto& [url, mime] : cases) {
        expectNotFound(get(url), mime, url);
    }
}

// Covers dot segments in plain and encoded form, encoded slashes, zero bytes, links that lead out
// and files of the container outside the page's folders. An encoded slash is not taken as a
// separator: js%2Fapp.js is refused although js/app.js exists.
TEST_F(AssetHandlerTest, NothingOutsideTheServedFolderIsServed) {
    const std::string out = outside.string();
    const std::string urls[] = {
        "tavik://localhost/../outside/secret.txt",
        "tavik://localhost/js/../../outside/secret.txt",
        "tavik://localhost/%2e%2e/outside/secret.txt",
        "tavik://localhost/js/%2E%2E/%2E%2E/outside/secret.txt",
        "tavik://localhost/%2e%2e%2foutside%2fsecret.txt",
        "tavik://localhost/..%2f..%2foutside/secret.txt",
        "tavik://localhost/js%2Fapp.js",
        "tavik://localhost/js/app.js%00.png",
        "tavik://localhost/leak.txt",
        "tavik://localhost/linked/secret.txt",
        "tavik://localhost/climb.txt",
        "tavik://localhost/climb/secret.txt",
        "tavik://localhost/absolute-alias.js",  // an absolute link is refused even when it points inside
        "tavik://localhost/js/app.js%00",
        "tavik://localhost/_app_file_" + out + "/secret.txt",
        "tavik://localhost/_app_file_/etc/passwd",
        "tavik://localhost/_app_file_" + container.string() + "/../outside/secret.txt",
        "tavik://localhost/_app_file_" + container.string() + "/%2e%2e/outside/secret.txt",
        "tavik://localhost/_app_file_" + container.string() + "/Documents/leak.png",
        "tavik://localhost/_app_file_" + container.string() + "/Documents/climb.png",
        "tavik://localhost/_app_file_" + container.string() + "/Documents/photo.png%00",
        "tavik://localhost/_app_file_" + container.string() + "%2F..%2Foutside%2Fsecret.png",
        "tavik://localhost/_app_file_" + container.string() + "/%2E%2E%2Foutside/secret.png",
        "tavik://localhost/_app_file_" + (dir / "container2" / "Documents" / "photo.png").string(),
        "tavik://localhost/_app_file_%2F" + container.string().substr(1) + "/Documents/photo.png",
        "tavik://localhost/_app_file_Documents/photo.png",
        // The web engine's stores and anything else outside the page's folders of the container.
        "tavik://localhost/_app_file_" + container.string() + "/WebEngine/Data/cookies.sqlite",
        "tavik://localhost/_app_file_" + container.string() + "/top.json",
        "tavik://localhost/_app_file_" + container.string() + "/Documents/cookies.png",
    };
    for (const auto& url : urls) {
        const auto r = get(url);
        EXPECT_EQ(r.status, 404) << url;
        EXPECT_TRUE(std::holds_alternative<std::monostate>(r.body)) << url;
        // Just the two headers checked in expectNotFound. A Content-Length or a Content-Range here
        // would tell the page something about a file it may not read.
        ASSERT_EQ(r.headers.size(), 2u) << url;
    }
}

// A route of a single-page application loaded as the page gets the index page, whatever its last
// segment looks like; sub-resources keep their 404, and nothing unsafe becomes the index page. A
// navigation is told by the headers the engine sends for one.
const orv::HttpHeaders kNavigation{
    {"Accept", "text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8"},
    {"Upgrade-Insecure-Requests", "1"},
};
// Lacks both signs of a navigation: its Accept does not start with text/html, and
// Upgrade-Insecure-Requests is absent.
const orv::HttpHeaders kSubResource{{"Accept", "*/*"}};

// A navigation is a GET or HEAD whose first accepted type is text/html and whose
// Upgrade-Insecure-Requests is 1; both are required. Names and the type are compared without case,
// and spaces and parameters are dropped, so " Text/HTML ;q=1" counts. With
// "application/xhtml+xml,text/html" the first type is another one, so it does not.
TEST(AssetRequest, DocumentNavigationsAreToldByTheirHeaders) {
    const struct {
        const char* method;
        orv::HttpHeaders headers;
        bool navigation;
    } cases[] = {
        {"GET", kNavigation, true},
        {"HEAD", kNavigation, true},
        {"GET", {{"accept", " Text/HTML ;q=1"}, {"upgrade-insecure-requests", "1"}}, true},
        {"POST", kNavigation, false},
        {"GET", kSubResource, false},
        {"GET", {{"Accept", "text/html"}}, false},
        {"GET", {{"Accept", "*/*"}, {"Upgrade-Insecure-Requests", "1"}}, false},
        {"GET", {{"Accept", "application/xhtml+xml,text/html"}, {"Upgrade-Insecure-Requests", "1"}}, false},
        {"GET", {{"Accept", "text/html"}, {"Upgrade-Insecure-Requests", "0"}}, false},
        {"GET", {{"Upgrade-Insecure-Requests", "1"}}, false},
    };
    for (const auto& c : cases) {
        // The path a.b has an extension and names no file, which leaves the method and the headers
        // as the only things that differ between the cases.
        EXPECT_EQ(
            TVKAssetHandler::isDocumentNavigation(request("tavik://localhost/a.b", c.headers, c.method)),
            c.navigation)
            << c.method << " " << (c.headers.empty() ? "" : c.headers.front().second);
    }
}

// Sends the same kinds of path as a page load and as a sub-resource. For /users/jane.doe the first
// gets the index page with 200 and the second a 404 typed application/octet-stream, because "doe"
// is no known extension. A link that leads out, or a missing /_app_file_ path, stays 404 even for
// a page load.
TEST_F(AssetHandlerTest, MissingPathsLoadedAsThePageAnswerTheIndexPage) {
    const struct {
        std::string url;
        // Chooses between kNavigation and kSubResource; the handler learns of the frame through
        // these headers alone.
        bool mainFrame;
        int status;
        std::string body;
        std::string mime;
    } cases[] = {
        {"tavik://localhost/users/jane.doe", true, 200, "<html>index</html>", "text/html"},
        {"tavik://localhost/releases/v1.2?tab=notes#top", true, 200, "<html>index</html>", "text/html"},
        {"tavik://localhost/docs/guide.pdf", true, 200, "<html>index</html>", "text/html"},
        {"tavik://localhost/pkg.json", true, 200, "<html>index</html>", "text/html"},  // a folder
        {"tavik://localhost/js/app.js/more.js", true, 200, "<html>index</html>", "text/html"},
        {"tavik://localhost/css/site.css", true, 200, "body{}", "text/css"},  // a file stays itself
        {"tavik://localhost/users/jane.doe", false, 404, "", "application/octet-stream"},
        {"tavik://localhost/nothing.css", false, 404, "", "text/css"},
        {"tavik://localhost/some/route", false, 200, "<html>index</html>", "text/html"},
        // Refused paths stay refused.
        {"tavik://localhost/leak.txt", true, 404, "", "text/plain"},
        {"tavik://localhost/climb/secret.txt", true, 404, "", "text/plain"},
        {"tavik://localhost/_app_file_" + container.string() + "/Documents/none.png", true, 404, "",
         "image/png"},
    };
    for (const auto& c : cases) {
        const std::string label = c.url + (c.mainFrame ? " (page)" : " (sub-resource)");
        const auto r = get(c.url, c.mainFrame ? kNavigation : kSubResource);
        EXPECT_EQ(r.status, c.status) << label;
        EXPECT_EQ(r.mimeType, c.mime) << label;
        EXPECT_EQ(r.header("Content-Type"), c.mime) << label;
        const auto body = r.readBody();
        // A 404 has a readable body too, an empty one, so the same comparison serves both
        // outcomes.
        ASSERT_TRUE(body) << label;
        EXPECT_EQ(text(*body), c.body) << label;
    }
}

// Every file answers byte ranges, media or not: 206 with the range, 416 for a range beyond the end,
// and the whole file for a header that is not one single byte range.
TEST_F(AssetHandlerTest, EveryFileAnswersByteRanges) {
    // The letters repeat every 26 bytes, so a range read from a slightly wrong place shows in its
    // text: offset 100 begins with 'w', since 100 % 26 is 22.
    std::string letters;
    for (int i = 0; i < 1000; ++i) {
        letters += static_cast<char>('a' + i % 26);
    }
    dir.write("App/www/media/count.m4a", letters);
    dir.write("App/www/data/count.txt", letters);
    struct Case {
        const char* range;
        int status;
        // The bytes expected in the body. For a 416 both are 0, which makes the expected text
        // empty.
        std::uint64_t offset, length;
        const char* contentRange;  // absent for a whole file
    };
    // An end past the file is cut to its last byte: 900-5000 becomes 900-999, 100 bytes. A suffix
    // counts from the end, so -100 starts at 900, and -5000 covers the whole file. A start at or
    // past 1000 gives 416, as does the empty suffix -0. Numbers too large for 64 bits behave like
    // any other large value. A reversed, multiple or malformed range is ignored and answered with
    // 200.
    const Case cases[] = {
        {"bytes=0-", 206, 0, 1000, "bytes 0-999/1000"},
        {"bytes=100-199", 206, 100, 100, "bytes 100-199/1000"},
        {"bytes=-100", 206, 900, 100, "bytes 900-999/1000"},
        {"bytes=-5000", 206, 0, 1000, "bytes 0-999/1000"},
        {"bytes=900-5000", 206, 900, 100, "bytes 900-999/1000"},
        {"bytes=999-999", 206, 999, 1, "bytes 999-999/1000"},
        {"Bytes=1-1", 206, 1, 1, "bytes 1-1/1000"},
        {"bytes=0-99999999999999999999999", 206, 0, 1000, "bytes 0-999/1000"},
        {"bytes=1000-", 416, 0, 0, "bytes */1000"},
        {"bytes=99999999999999999999999-", 416, 0, 0, "bytes */1000"},
        {"bytes=-0", 416, 0, 0, "bytes */1000"},
        {"bytes=5-2", 200, 0, 1000, nullptr},
        {"bytes=0-1,5-6", 200, 0, 1000, nullptr},
        {"items=0-1", 200, 0, 1000, nullptr},
        {"bytes=abc", 200, 0, 1000, nullptr},
        {"bytes=1-x", 200, 0, 1000, nullptr},
        {"", 200, 0, 1000, nullptr},
    };
    for (const auto& [file, mime] :
         {std::pair{"media/count.m4a", "audio/mp4"}, {"data/count.txt", "text/plain"}}) {
        for (const auto& c : cases) {
            const std::string label = std::string(file) + " " + c.range;
            // The header name is sent in lower case, which must work as well as the "Range" used
            // further down.
            const auto r = get(std::string("tavik://localhost/") + file, {{"range", c.range}});
            EXPECT_EQ(r.status, c.status) << label;
            orv::HttpHeaders expected{
                {"Content-Type", mime}, {"Cache-Control", "no-cache"}, {"Accept-Ranges", "bytes"}};
            // The order of these lines matters, since the list is compared in sequence: a 416 has
            // Content-Length before Content-Range, a 206 the other way round.
            if (c.status == 416) {
                expected.emplace_back("Content-Length", "0");
                expected.emplace_back("Content-Range", c.contentRange);
            } else {
                // A whole file has no Content-Range, even when the request carried a Range header
                // that was ignored.
                if (c.contentRange != nullptr) {
                    expected.emplace_back("Content-Range", c.contentRange);
                }
                expected.emplace_back("Content-Length", std::to_string(c.length));
            }
            EXPECT_EQ(r.headers, expected) << label;
            EXPECT_EQ(r.bodyLength(), c.length) << label;
            const auto body = r.readBody();
            ASSERT_TRUE(body) << label;
            EXPECT_EQ(text(*body), letters.substr(c.offset, c.length)) << label;
            // For 200 and 206 the body is a range of an open file, and its offset is checked
            // directly because the repeating letters could match at another multiple of 26. Any
            // other kind of body is accepted only for a 416.
            if (const auto* range = std::get_if<orv::FileRange>(&r.body)) {
                EXPECT_EQ(range->offset, c.offset) << label;
            } else {
                EXPECT_EQ(c.status, 416) << label << ": the body is a range of the open file";
            }
        }
    }
    // An empty file has no byte 0, so even the widest range lies beyond its end and gives 416,
    // while a request without a range is an ordinary 200 of length 0.
    const auto empty = get("tavik://localhost/sound.mp3", {{"Range", "bytes=0-"}});
    EXPECT_EQ(empty.status, 416);
    EXPECT_EQ(empty.header("Content-Range"), "bytes */0");
    const auto whole = get("tavik://localhost/sound.mp3");
    EXPECT_EQ(whole.status, 200);
    EXPECT_EQ(whole.header("Content-Length"), "0");
}

// The GET answer serves as the expected value, so the two methods can't drift apart in status or
// headers, for a whole file or a range.
TEST_F(AssetHandlerTest, HeadAnswersTheHeadersOfGetWithoutABody) {
    for (const orv::HttpHeaders& headers : {orv::HttpHeaders{}, orv::HttpHeaders{{"Range", "bytes=2-5"}}}) {
        const std::string label = headers.empty() ? "whole" : "range";
        const auto get_ = get("tavik://localhost/js/app.js", headers);
        const auto head = get("tavik://localhost/js/app.js", headers, "HEAD");
        EXPECT_EQ(head.status, get_.status) << label;
        EXPECT_EQ(head.headers, get_.headers) << label;
        EXPECT_TRUE(std::holds_alternative<std::monostate>(head.body)) << label;
    }
    // Content-Length tells the size a GET would send, the 14 characters of console.log(1),
    // although no body comes with it.
    EXPECT_EQ(get("tavik://localhost/js/app.js", {}, "HEAD").header("Content-Length"), "14");
    // The method is recognised in lower case too.
    EXPECT_EQ(get("tavik://localhost/js/app.js", {{"Range", "bytes=2-5"}}, "head").status, 206);
}

TEST_F(AssetHandlerTest, AssetPathCanBeReplacedOrCleared) {
    handler.setAssetPath(dir / "other");
    EXPECT_EQ(text(*get("tavik://localhost/").readBody()), "<html>other</html>");
    // The other folder has only an index page, so a file of the first site must be gone once the
    // path is replaced.
    expectNotFound(get("tavik://localhost/js/app.js"), "text/javascript", "old folder");

    // With no folder at all even the index page is a 404, as there is nothing left to fall back
    // on.
    handler.setAssetPath(std::nullopt);
    expectNotFound(get("tavik://localhost/"), "text/html", "no folder");
    EXPECT_EQ(get("tavik://localhost/_app_file_" + (container / "Documents" / "photo.png").string()).status,
              200)
        << "device files do not depend on the served folder";
}

// The response keeps the file it opened, so later changes to the path can't redirect its body.
// Changes to the file itself do reach it, as the second half shows.
TEST_F(AssetHandlerTest, ABodyIsTheFileAsItWasOpened) {
    // Replaced by a link that leads out after the answer: the body is still the file that was opened.
    const auto r = get("tavik://localhost/js/app.js");
    // The path has to be freed first, because create_symlink fails when something already exists
    // there.
    fs::remove(www / "js" / "app.js");
    fs::create_symlink(outside / "secret.txt", www / "js" / "app.js");
    EXPECT_EQ(r.readBody(),
              orv::Bytes({'c', 'o', 'n', 's', 'o', 'l', 'e', '.', 'l', 'o', 'g', '(', '1', ')'}));

    // Cut short after the answer: the body can no longer be read whole.
    const auto css = get("tavik://localhost/css/site.css");
    // The answer was made for the 5 bytes of body{} and only 2 remain. The read reports failure
    // and does not return a short body that contradicts the length already given.
    fs::resize_file(www / "css" / "site.css", 2);
    EXPECT_FALSE(css.readBody());
}

// A link that points inside and outside in turn while requests are answered, again and again: the
// outside file is never served.
TEST_F(AssetHandlerTest, ALinkSwappedInWhileServingNeverLeadsOut) {
    // The outside folder needs files with the requested names. Without them a link pointing
    // outside would lead to a missing file, and the 404 would prove nothing.
    dir.write("outside/app.js", "secret");
    dir.write("outside/photo.png", "secret");
    const struct {
        fs::path link;
        // A relative target, as absolute ones are refused: "js" leads from www to the scripts, and
        // "." makes swap stand for Documents itself, so swap/photo.png is photo.png.
        fs::path inside;
        std::string url;
        std::string body;
    } cases[] = {
        {www / "swap", "js", "tavik://localhost/swap/app.js", "console.log(1)"},
        {container / "Documents" / "swap", ".",
         "tavik://localhost/_app_file_" + (container / "Documents" / "swap" / "photo.png").string(),
         "png-bytes"},
    };
    for (const auto& c : cases) {
        // Changes the link's target while the loop below sends requests, and lives for one case
        // only.
        orv::test::LinkSwapper swapper(c.link, c.inside, outside);
        int served = 0;
        int refused = 0;
        // Ends as soon as both outcomes were seen five times; the limit of 20000 keeps a run
        // finite when one of them does not turn up.
        for (int i = 0; i < 20000 && (served < 5 || refused < 5); ++i) {
            const auto r = get(c.url);
            if (r.status == 200) {
                const auto body = r.readBody();
                ASSERT_TRUE(body) << c.url;
                // The body is what matters here: a 200 that carries "secret" means the file was
                // opened through the link after it had turned outward.
                ASSERT_EQ(text(*body), c.body) << c.url;
                ++served;
            } else {
                ASSERT_EQ(r.status, 404) << c.url;
                ++refused;
            }
        }
        // Both outcomes must have occurred, or the link was never seen in one of its two states
        // and the run tested nothing.
        EXPECT_GT(served, 0) << c.url;
        EXPECT_GT(refused, 0) << c.url;
    }
}

// An empty extension maps to text/html, which is what gives routes their type, and an unknown one
// to application/octet-stream. Case is ignored. "mp" and "mp44" show that a media extension has to
// match as a whole.
TEST(AssetHandler, MimeTypesAndMediaExtensions) {
    const std::pair<const char*, const char*> mimes[] = {
        {"", "text/html"},          {"html", "text/html"},        {"js", "text/javascript"},
        {"mjs", "text/javascript"}, {"wasm", "application/wasm"}, {"svg", "image/svg+xml"},
        {"PNG", "image/png"},       {"mp4", "video/mp4"},         {"zzqqunknown", "application/octet-stream"},
    };
    for (auto [ext, mime] : mimes) {
        EXPECT_EQ(TVKAssetHandler::getMimeType(ext), mime) << ext;
    }
    for (const char* ext :
         {"m4v", "mov", "mp4", "aac", "ac3", "aiff", "au", "flac", "m4a", "mp3", "wav", "MOV"}) {
        EXPECT_TRUE(TVKAssetHandler::isMediaExtension(ext)) << ext;
    }
    for (const char* ext : {"", "ogg", "webm", "mp", "mp44", "png"}) {
        EXPECT_FALSE(TVKAssetHandler::isMediaExtension(ext)) << ext;
    }
}

TEST(AssetHandler, StoppingATaskOnlyLogs) {
    TVKAssetHandler handler(std::nullopt, "tavik");
    // Has to exist before the call, so that the line is captured; comparing the full list also
    // rules out a second one.
    orv::CapturedLog log;
    handler.stopURLSchemeTask(request("tavik://localhost/"));
    EXPECT_EQ(log.lines(), std::vector<std::string>{"stop"});
}

// The local origin answers its own documents only: a request that names another origin in Origin or
// Referer is refused with a 403 and one log line, whatever it asks for; one that names the local origin
// or no one is answered.
TEST_F(AssetHandlerTest, RequestsThatNameAnotherOriginAreRefused) {
    handler.setLocalOrigin("tavik://localhost", "t0ken");
    const std::string file =
        "tavik://localhost/_app_file_" + (container / "Documents" / "photo.png").string();
    const struct {
        orv::HttpHeaders headers;
        int status;
        std::string logged;  // "" when nothing is
    } cases[] = {
        {{}, 200, ""},
        {{{"Origin", "tavik://localhost"}}, 200, ""},
        {{{"Referer", "tavik://localhost"}}, 200, ""},
        {{{"Referer", "TAVIK://LocalHost/index.html?a=1"}, {"Origin", "tavik://localhost"}}, 200, ""},
        {{{"Referer", "blob:tavik://localhost/5b1c2e4d"}}, 200, ""},  // a worker made from a blob
        {{{"Referer", "blob:http://127.0.0.1:8080/5b1c2e4d"}}, 403, "asked by http://127.0.0.1:8080"},
        {{{"Origin", "http://127.0.0.1:8080"}, {"Referer", "http://127.0.0.1:8080/"}},
         403,
         "asked by http://127.0.0.1:8080"},
        {{{"Origin", "null"}}, 403, "asked by null"},
        {{{"origin", "tavik://localhost.example.com"}}, 403, "asked by tavik://localhost.example.com"},
        {{{"Origin", "tavik://localhost"}, {"Referer", "https://example.com/page.html"}},
         403,
         "asked by https://example.com"},
        {{{"Referer", "tavik://localhost:1/"}}, 403, "asked by tavik://localhost:1"},
    };
    for (const auto& c : cases) {
        // Site files and application files take different routes through the handler, so the rule
        // is checked on both.
        for (const std::string& url : {std::string("tavik://localhost/js/app.js"), file}) {
            SCOPED_TRACE(url + " " + ::testing::PrintToString(c.headers));
            // A new capture for each request, so that a line logged for one can't be counted for
            // the next.
            orv::CapturedLog log;
            const auto r = get(url, c.headers);
            EXPECT_EQ(r.status, c.status);
            if (c.logged.empty()) {
                EXPECT_TRUE(log.lines().empty());
                // The remaining checks describe a refusal and don't apply to an answered request.
                continue;
            }
            // Unlike a 404 for a missing file, the 403 states a Content-Length of 0.
            EXPECT_EQ(r.bodyLength(), 0u);
            EXPECT_EQ(r.header("Content-Length"), "0");
            const std::string path = orv::Url::parse(url)->path();
            EXPECT_EQ(log.lines(),
                      std::vector<std::string>{"TVKAssetHandler: refused GET " + path + ": " + c.logged +
                                               ", not by the application's own documents"});
        }
    }
}

// A byte result's single-use URL: answered once, then 404, only with the run's token and to the local
// origin; a refused request leaves the URL as it was.
TEST(AssetHandler, AByteResultURLAnswersOnceAndOnlyWithTheToken) {
    TVKAssetHandler handler(std::nullopt, "tavik");
    handler.setLocalOrigin("tavik://localhost", "t0ken");
    auto urls = std::make_shared<ORVByteResultURLs>("tavik://localhost");
    handler.setByteResultURLs(urls);
    const orv::Bytes bytes{0, 1, 2, 250};
    // Includes a zero byte and one above 127, so a body treated as text on its way would come out
    // changed.
    const std::string url = *urls->keep(std::make_shared<const orv::Bytes>(bytes));
    // The rest of the URL after the origin, needed to ask another host for the same path and to
    // predict the log line.
    const std::string path = url.substr(std::string("tavik://localhost").size());
    const orv::HttpHeaders token{{"X-Orvanta-Token", "t0ken"}};
    auto ask = [&](const std::string& target, std::string method, orv::HttpHeaders headers) {
        return handler.startURLSchemeTask(request(target, std::move(headers), std::move(method)));
    };

    const std::string noToken = "a byte result asked for without the token of the application's documents";
    // The origin is judged before the token, so a correct token with a foreign Origin is logged as
    // "asked by". The token must match in full: "t0ke" fails, and a local Referer does not replace
    // it. With a valid token, another host or another method gets a 404 and no log line.
    const struct {
        std::string url;
        std::string method;
        orv::HttpHeaders headers;
        int status;
        std::string logged;  // after "refused METHOD PATH: "; "" when nothing is logged
    } refused[] = {
        {url, "GET", {}, 403, noToken},
        {url, "GET", {{"X-Orvanta-Token", "t0ke"}}, 403, noToken},
        {url, "GET", {{"X-Orvanta-Token", ""}}, 403, noToken},
        {url, "GET", {{"Referer", "tavik://localhost/index.html"}}, 403, noToken},
        {url,
         "GET",
         {{"X-Orvanta-Token", "t0ken"}, {"Origin", "https://example.com"}},
         403,
         "asked by https://example.com, not by the application's own documents"},
        {"tavik://other" + path, "GET", token, 404, ""},
        {url, "HEAD", token, 404, ""},
        {url, "POST", token, 404, ""},
    };
    for (const auto& r : refused) {
        SCOPED_TRACE(r.url + " " + r.method + " " + ::testing::PrintToString(r.headers));
        orv::CapturedLog log;
        const auto answer = ask(r.url, r.method, r.headers);
        EXPECT_EQ(answer.status, r.status);
        EXPECT_EQ(answer.bodyLength(), 0u);
        EXPECT_EQ(log.lines(), r.logged.empty()
                                   ? std::vector<std::string>{}
                                   : std::vector<std::string>{"TVKAssetHandler: refused " + r.method + " " +
                                                              path + ": " + r.logged});
    }
    // None of the refused requests took the result. An assertion, because the successful fetch
    // below depends on it still being there.
    ASSERT_EQ(urls->count(), 1u);

    const auto answer = ask(url, "GET", {{"X-Orvanta-Token", "t0ken"}, {"Referer", "tavik://localhost/"}});
    EXPECT_EQ(answer.status, 200);
    // This fetch uses the URL up, which is why the same request is a 404 a few lines later.
    EXPECT_EQ(answer.readBody(), bytes);
    EXPECT_EQ(answer.header("Content-Length"), "4");
    // The result can be fetched once only, so no cache may keep a copy of it.
    EXPECT_EQ(answer.header("Cache-Control"), "no-store");
    EXPECT_EQ(answer.header("Cross-Origin-Resource-Policy"), "same-origin");
    EXPECT_EQ(answer.header("X-Content-Type-Options"), "nosniff");
    // No header may open the answer to other origins.
    EXPECT_FALSE(answer.header("Access-Control-Allow-Origin"));

    const auto again = ask(url, "GET", token);
    EXPECT_EQ(again.status, 404);
    EXPECT_EQ(again.bodyLength(), 0u);

    // A handler whose token was never set lets no one in.
    TVKAssetHandler unset(std::nullopt, "tavik");
    unset.setByteResultURLs(urls);
    // The first result is gone by now, so a second one is kept for the last two checks.
    const std::string other = *urls->keep(std::make_shared<const orv::Bytes>(bytes));
    // The empty header would equal a token that was never set if the two were simply compared; it
    // must be refused all the same.
    EXPECT_EQ(unset.startURLSchemeTask(request(other, {{"X-Orvanta-Token", ""}})).status, 403);

    // Without URLs (or once withdrawn) the path is an ordinary missing file.
    handler.setByteResultURLs(nullptr);
    EXPECT_EQ(ask(other, "GET", token).status, 404);
    // Neither the 403 nor the 404 removed the second result: a handler without the URLs has no
    // means to take it.
    EXPECT_EQ(urls->count(), 1u);
}

// The cookies of the local origin: read by a GET, assigned by a POST, both only with the run's token and
// answered as a JSON string (as a script it does nothing); a GET changes nothing.
TEST(AssetHandler, TheCookiesAnswerTheTokenOnlyAndChangeOnlyOnAPost) {
    TVKAssetHandler handler(std::nullopt, "tavik");
    handler.setLocalOrigin("tavik://localhost", "t0ken");
    auto cookies = std::make_shared<TVKCookieStore>(std::nullopt);
    handler.setCookieStore(cookies);
    const orv::HttpHeaders token{{"X-Orvanta-Token", "t0ken"}};
    // Values in the query are percent-encoded: path is the page's path, and set is the text a
    // script would assign as a cookie.
    auto ask = [&](const std::string& query, const std::string& method, const orv::HttpHeaders& headers) {
        return handler.startURLSchemeTask(
            request("tavik://localhost/_app_cookies_?" + query, headers, method));
    };
    // An unreadable body becomes a marker text, so the comparison fails with a readable message
    // instead of dereferencing nothing.
    auto body = [](const orv::SchemeResponse& r) {
        const auto bytes = r.readBody();
        return bytes ? text(*bytes) : std::string("<unreadable>");
    };

    // The set value decodes to "n=42; path=/". The explicit path matters: the page is /app/page,
    // and by the cookie rules the default would be /app, which the read for / below would not
    // match. The answer to the write is already the resulting cookie string.
    auto written = ask("path=%2Fapp%2Fpage&set=n%3D42%3B%20path%3D%2F", "POST", token);
    EXPECT_EQ(written.status, 200);
    // The quotes inside the raw string belong to the answer, which is a JSON string and not bare
    // text.
    EXPECT_EQ(body(written), R"("n=42")");
    const auto read = ask("path=%2F", "GET", token);
    EXPECT_EQ(read.status, 200);
    EXPECT_EQ(body(read), R"("n=42")");
    EXPECT_EQ(read.header("Content-Type"), "application/json; charset=utf-8");
    EXPECT_EQ(read.header("Cache-Control"), "no-store");
    EXPECT_EQ(read.header("X-Content-Type-Options"), "nosniff");
    EXPECT_EQ(read.header("Cross-Origin-Resource-Policy"), "same-origin");

    const std::string noToken = "the cookies asked for without the token of the application's documents";
    // The token is compared with case, so T0KEN fails. A GET that carries set is answered as an
    // ordinary read and its set is ignored, while a PUT with a valid token gets 405 and no log
    // line.
    const struct {
        std::string query;
        std::string method;
        orv::HttpHeaders headers;
        int status;
        std::string logged;
    } refused[] = {
        {"path=%2F", "GET", {}, 403, noToken},
        {"path=%2F&set=evil%3D1", "POST", {}, 403, noToken},
        {"path=%2F&set=evil%3D1", "POST", {{"X-Orvanta-Token", "T0KEN"}}, 403, noToken},
        {"path=%2F&set=evil%3D1",
         "POST",
         {{"X-Orvanta-Token", "t0ken"}, {"Origin", "http://127.0.0.1:8080"}},
         403,
         "asked by http://127.0.0.1:8080, not by the application's own documents"},
        {"path=%2F&set=evil%3D1", "GET", token, 200, ""},
        {"path=%2F&set=evil%3D1", "PUT", token, 405, ""},
    };
    for (const auto& r : refused) {
        SCOPED_TRACE(r.method + " " + r.query + " " + ::testing::PrintToString(r.headers));
        orv::CapturedLog log;
        const auto answer = ask(r.query, r.method, r.headers);
        EXPECT_EQ(answer.status, r.status);
        // The logged path has no query, so cookie values sent with a refused request don't end up
        // in the log.
        EXPECT_EQ(log.lines(), r.logged.empty()
                                   ? std::vector<std::string>{}
                                   : std::vector<std::string>{"TVKAssetHandler: refused " + r.method +
                                                              " /_app_cookies_: " + r.logged});
        // The GET in the table succeeds and has a body, so only the other answers must be empty.
        if (r.status != 200) {
            EXPECT_EQ(answer.bodyLength(), 0u);
        }
    }
    // Asks the store directly and not through the handler, so a cookie named evil would show up
    // here whatever the answers said.
    EXPECT_EQ(cookies->cookieString("/"), "n=42") << "no refused request and no GET changed a cookie";

    // Another host's path is an ordinary file of the site.
    EXPECT_EQ(handler.startURLSchemeTask(request("tavik://other/_app_cookies_?path=%2F", token)).status, 404);
}

}  // namespace
