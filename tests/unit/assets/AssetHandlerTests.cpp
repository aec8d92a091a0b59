#include <gtest/gtest.h>

#include "Platform/Core/Bundle.hpp"
#include "Platform/Core/DataContainer.hpp"
#include "Platform/Core/Log.hpp"
#include "Plugins/orvanta-plugin-wkwebview-engine/TVKAssetHandler.hpp"
#include "tests/support/TestSupport.hpp"

namespace fs = std::filesystem;

namespace {

std::string text(const orv::Bytes& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

// A bundle with its web root, a data container, and a folder outside both, side by side.
class AssetHandlerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        previousBundle_ = orv::Bundle::main();
        previousContainer_ = orv::DataContainer::current();
        www = dir / "App" / "www";
        container = dir / "container";
        outside = dir / "outside";
        dir.write("App/www/index.html", "<html>index</html>");
        dir.write("App/www/js/app.js", "console.log(1)");
        dir.write("App/www/css/site.css", "body{}");
        dir.write("App/www/media/clip.MP4", std::string(1000, 'v'));
        dir.write("App/www/sound.mp3", "");
        dir.write("App/www/module.wasm", std::string_view("\0asm", 4));
        fs::create_directories(www / "pkg.json");
        dir.write("App/resource.json", "{}");
        dir.write("other/index.html", "<html>other</html>");
        dir.write("container/Documents/photo.png", "png-bytes");
        dir.write("container2/Documents/photo.png", "sibling");
        dir.write("container/Library/Caches/cached.json", "[1]");
        dir.write("container/tmp/t.json", "[2]");
        // Beside the page's folders: the web engine's stores and a file at the container's top.
        dir.write("container/WebEngine/Data/cookies.sqlite", "cookies");
        dir.write("container/top.json", "{}");
        dir.write("outside/secret.txt", "secret");
        dir.write("outside/secret.png", "secret");
        fs::create_symlink(outside / "secret.txt", www / "leak.txt");
        fs::create_symlink(outside, www / "linked");
        fs::create_symlink("js/app.js", www / "alias.js");
        fs::create_symlink(www / "js" / "app.js", www / "absolute-alias.js");
        fs::create_symlink("../../outside/secret.txt", www / "climb.txt");
        fs::create_symlink("../../outside", www / "climb");
        fs::create_symlink("../../outside/secret.png", container / "Documents" / "climb.png");
        fs::create_symlink(outside / "secret.png", container / "Documents" / "leak.png");
        fs::create_symlink("../WebEngine/Data/cookies.sqlite", container / "Documents" / "cookies.png");
        orv::Bundle::setMain(std::make_shared<orv::Bundle>(dir / "App", orv::Json::object()));
        orv::DataContainer::setCurrent(std::make_shared<orv::DataContainer>(container));
    }
    void TearDown() override {
        orv::Bundle::setMain(previousBundle_);
        orv::DataContainer::setCurrent(previousContainer_);
    }

    TVKAssetResponse get(const std::string& url, TVKHeaders headers = {}, std::string method = "GET") {
        return handler.startURLSchemeTask(TVKAssetRequest{url, std::move(method), std::move(headers)});
    }

    static void expectNotFound(const TVKAssetResponse& r, const std::string& mime, const std::string& label) {
        EXPECT_EQ(r.statusCode, 404) << label;
        EXPECT_TRUE(r.isHTTPResponse) << label;
        EXPECT_EQ(r.headers, (TVKHeaders{{"Content-Type", mime}, {"Cache-Control", "no-cache"}})) << label;
        EXPECT_TRUE(std::holds_alternative<std::monostate>(r.body)) << label;
        EXPECT_EQ(r.bodyLength(), 0u) << label;
    }

    orv::test::TempDir dir;
    fs::path www, container, outside;
    TVKAssetHandler handler{dir / "App" / "www", "tavik"};

  private:
    std::shared_ptr<orv::Bundle> previousBundle_;
    std::shared_ptr<orv::DataContainer> previousContainer_;
};

TEST_F(AssetHandlerTest, ServesFilesOfTheSiteAndTheApplication) {
    struct Case {
        std::string url;
        std::string body;
        std::string mime;
    };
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
        EXPECT_EQ(r.statusCode, 200) << c.url;
        EXPECT_TRUE(r.isHTTPResponse) << c.url;
        EXPECT_EQ(r.url, c.url);
        EXPECT_EQ(r.mimeType, c.mime) << c.url;
        EXPECT_EQ(r.headers, (TVKHeaders{{"Content-Type", c.mime}, {"Cache-Control", "no-cache"}})) << c.url;
        EXPECT_EQ(r.expectedContentLength, c.body.size()) << c.url;
        const auto body = r.readBody();
        ASSERT_TRUE(body) << c.url;
        EXPECT_EQ(text(*body), c.body) << c.url;
    }
}

TEST_F(AssetHandlerTest, MissingFilesAndOtherSchemesAnswerNotFound) {
    const std::pair<std::string, std::string> cases[] = {
        {"tavik://localhost/nothing.css", "text/css"},
        {"tavik://localhost/media/missing.mp4", "video/mp4"},
        {"tavik://localhost/pkg.json", "application/json"},                       // a folder, not a file
        {"tavik://localhost" + (outside / "secret.txt").string(), "text/plain"},  // no /_app_file_
        {"https://localhost/js/app.js", "text/javascript"},
        {"app://localhost/js/app.js", "text/javascript"},
        {"tavik://localhost/_app_file_", "text/html"},
        {"not a url", "text/html"},
    };
    for (const auto& [url, mime] : cases) {
        expectNotFound(get(url), mime, url);
    }
}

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
        EXPECT_EQ(r.statusCode, 404) << url;
        EXPECT_TRUE(std::holds_alternative<std::monostate>(r.body)) << url;
        ASSERT_EQ(r.headers.size(), 2u) << url;
    }
}

TEST_F(AssetHandlerTest, WholeMediaFilesGetAPlainResponse) {
    const auto r = get("tavik://localhost/media/clip.MP4");
    EXPECT_EQ(r.statusCode, 200);
    EXPECT_FALSE(r.isHTTPResponse);
    EXPECT_TRUE(r.headers.empty());
    EXPECT_EQ(r.mimeType, "video/mp4");
    EXPECT_EQ(r.expectedContentLength, 1000u);
    EXPECT_EQ(r.readBody(), orv::Bytes(1000, 'v'));

    const auto empty = get("tavik://localhost/sound.mp3");
    EXPECT_EQ(empty.statusCode, 200);
    EXPECT_FALSE(empty.isHTTPResponse);
    EXPECT_EQ(empty.expectedContentLength, 0u);
}

TEST_F(AssetHandlerTest, MediaAnswersByteRanges) {
    dir.write("App/www/media/count.m4a", [] {
        std::string s;
        for (int i = 0; i < 1000; ++i) {
            s += static_cast<char>('a' + i % 26);
        }
        return s;
    }());
    const std::string all = orv::test::readFile(www / "media" / "count.m4a");
    struct Case {
        const char* range;
        int status;  // 0: the whole file as a plain response
        std::uint64_t offset, length;
        const char* contentRange;
    };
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
        {"bytes=5-2", 0, 0, 1000, nullptr},
        {"bytes=0-1,5-6", 0, 0, 1000, nullptr},
        {"items=0-1", 0, 0, 1000, nullptr},
        {"bytes=abc", 0, 0, 1000, nullptr},
        {"bytes=1-x", 0, 0, 1000, nullptr},
        {"", 0, 0, 1000, nullptr},
    };
    for (const auto& c : cases) {
        const auto r = get("tavik://localhost/media/count.m4a", {{"range", c.range}});
        const auto body = r.readBody();
        ASSERT_TRUE(body) << c.range;
        if (c.status == 0) {
            EXPECT_EQ(r.statusCode, 200) << c.range;
            EXPECT_FALSE(r.isHTTPResponse) << c.range;
            EXPECT_EQ(text(*body), all) << c.range;
            continue;
        }
        EXPECT_EQ(r.statusCode, c.status) << c.range;
        EXPECT_TRUE(r.isHTTPResponse) << c.range;
        EXPECT_EQ(r.headers, (TVKHeaders{{"Content-Type", "audio/mp4"},
                                         {"Cache-Control", "no-cache"},
                                         {"Content-Range", c.contentRange}}))
            << c.range;
        EXPECT_EQ(r.expectedContentLength, c.length) << c.range;
        EXPECT_EQ(text(*body), all.substr(c.offset, c.length)) << c.range;
        if (const auto* file = std::get_if<TVKFileRange>(&r.body)) {
            EXPECT_EQ(file->offset, c.offset) << c.range;
        }
    }
    const auto empty = get("tavik://localhost/sound.mp3", {{"Range", "bytes=0-"}});
    EXPECT_EQ(empty.statusCode, 416);
    EXPECT_EQ(empty.header("Content-Range"), "bytes */0");
}

TEST_F(AssetHandlerTest, RangesAreIgnoredForOtherFilesAndHeadHasNoBody) {
    const auto js = get("tavik://localhost/js/app.js", {{"Range", "bytes=0-1"}});
    EXPECT_EQ(js.statusCode, 200);
    EXPECT_EQ(js.headers.size(), 2u);
    EXPECT_EQ(js.readBody(),
              orv::Bytes({'c', 'o', 'n', 's', 'o', 'l', 'e', '.', 'l', 'o', 'g', '(', '1', ')'}));

    const auto head = get("tavik://localhost/js/app.js", {}, "HEAD");
    EXPECT_EQ(head.statusCode, 200);
    EXPECT_EQ(head.headers.size(), 2u);
    EXPECT_EQ(head.expectedContentLength, 14u);
    EXPECT_TRUE(std::holds_alternative<std::monostate>(head.body));
}

TEST_F(AssetHandlerTest, AssetPathCanBeReplacedOrCleared) {
    handler.setAssetPath(dir / "other");
    EXPECT_EQ(text(*get("tavik://localhost/").readBody()), "<html>other</html>");
    expectNotFound(get("tavik://localhost/js/app.js"), "text/javascript", "old folder");

    handler.setAssetPath(std::nullopt);
    expectNotFound(get("tavik://localhost/"), "text/html", "no folder");
    EXPECT_EQ(
        get("tavik://localhost/_app_file_" + (container / "Documents" / "photo.png").string()).statusCode,
        200)
        << "device files do not depend on the served folder";
}

TEST_F(AssetHandlerTest, ABodyIsTheFileAsItWasOpened) {
    // Replaced by a link that leads out after the answer: the body is still the file that was opened.
    const auto r = get("tavik://localhost/js/app.js");
    fs::remove(www / "js" / "app.js");
    fs::create_symlink(outside / "secret.txt", www / "js" / "app.js");
    EXPECT_EQ(r.readBody(),
              orv::Bytes({'c', 'o', 'n', 's', 'o', 'l', 'e', '.', 'l', 'o', 'g', '(', '1', ')'}));

    // Cut short after the answer: the body can no longer be read whole.
    const auto css = get("tavik://localhost/css/site.css");
    fs::resize_file(www / "css" / "site.css", 2);
    EXPECT_FALSE(css.readBody());
}

// A link that points inside and outside in turn while requests are answered, again and again: the
// outside file is never served.
TEST_F(AssetHandlerTest, ALinkSwappedInWhileServingNeverLeadsOut) {
    dir.write("outside/app.js", "secret");
    dir.write("outside/photo.png", "secret");
    const struct {
        fs::path link;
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
        orv::test::LinkSwapper swapper(c.link, c.inside, outside);
        int served = 0;
        int refused = 0;
        for (int i = 0; i < 20000 && (served < 5 || refused < 5); ++i) {
            const auto r = get(c.url);
            if (r.statusCode == 200) {
                const auto body = r.readBody();
                ASSERT_TRUE(body) << c.url;
                ASSERT_EQ(text(*body), c.body) << c.url;
                ++served;
            } else {
                ASSERT_EQ(r.statusCode, 404) << c.url;
                ++refused;
            }
        }
        EXPECT_GT(served, 0) << c.url;
        EXPECT_GT(refused, 0) << c.url;
    }
}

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
    orv::CapturedLog log;
    handler.stopURLSchemeTask(TVKAssetRequest{"tavik://localhost/", "GET", {}});
    EXPECT_EQ(log.lines(), std::vector<std::string>{"stop"});
}

}  // namespace
