/*
 * Checks which URLs the orvfile handler takes and what HTTP-like response it loads for them. The
 * loads go through the fixture's plugin and files written into its temporary container, so its own
 * file systems resolve the URLs. Unknown names, directories and a null plugin all end in a 404.
 */
#include "Plugins/orvanta-plugin-file/ORVFilesystemURLProtocol.hpp"
#include "tests/unit/file/FileTestFixture.hpp"

namespace orv::test {
namespace {

using FilesystemURLProtocol = FilePluginTest;

TEST_F(FilesystemURLProtocol, TakesOnlyTheOrvfileScheme) {
    EXPECT_TRUE(ORVFilesystemURLProtocol::canInitWithRequest("orvfile://localhost/persistent/a.txt"));
    EXPECT_TRUE(ORVFilesystemURLProtocol::canInitWithRequest(*Url::parse("orvfile://localhost/temporary/")));
    // The scheme is matched with its case, and "orvfile" alone, with no colon, has no scheme.
    for (const char* other :
         {"file:///a.txt", "https://localhost/a.txt", "ORVFILE://localhost/p/a", "orvfile"}) {
        EXPECT_FALSE(ORVFilesystemURLProtocol::canInitWithRequest(other)) << other;
    }
    // A differing scheme does not matter here, a differing path does.
    EXPECT_TRUE(
        ORVFilesystemURLProtocol::requestIsCacheEquivalent("orvfile://localhost/p/a", "x://localhost/p/a"));
    EXPECT_FALSE(ORVFilesystemURLProtocol::requestIsCacheEquivalent("orvfile://localhost/p/a",
                                                                    "orvfile://localhost/p/b"));
}

TEST_F(FilesystemURLProtocol, AnswersLikeAnHttpServer) {
    plugin();
    dir.write("container/Documents/a.txt", "abc");
    dir.write("container/Documents/blob.unknownext", "zz");
    auto ok = ORVFilesystemURLProtocol::load(sharedPlugin(), "orvfile://localhost/persistent/a.txt");
    EXPECT_EQ(ok.statusCode, 200);
    EXPECT_EQ(ok.httpVersion, "HTTP/1.1");
    EXPECT_EQ(ok.headerFields, (std::map<std::string, std::string>{{"Cache-Control", "no-cache"},
                                                                   {"Content-Type", "text/plain"}}));
    EXPECT_EQ(std::string(ok.body.begin(), ok.body.end()), "abc");
    EXPECT_EQ(ORVFilesystemURLProtocol::load(sharedPlugin(), "orvfile://localhost/persistent/blob.unknownext")
                  .headerFields["Content-Type"],
              "*/*");

    // A missing file, an unknown file system, a directory, an asset while no photo library is set,
    // and dot segments that collapse before the split, so that "etc" becomes the file system name.
    for (const char* missing :
         {"orvfile://localhost/persistent/missing.txt", "orvfile://localhost/nosuch/a.txt",
          "orvfile://localhost/persistent/", "orvfile://localhost/assets-library/asset/a.JPG",
          "orvfile://localhost/persistent/%2E%2E/%2E%2E/etc/hosts"}) {
        SCOPED_TRACE(missing);
        const auto r = ORVFilesystemURLProtocol::load(sharedPlugin(), missing);
        EXPECT_EQ(r.statusCode, 404);
        // The whole map is compared, so a Content-Type on a 404 would fail.
        EXPECT_EQ(r.headerFields, (std::map<std::string, std::string>{{"Cache-Control", "no-cache"}}));
        EXPECT_TRUE(r.body.empty());
    }
}

TEST_F(FilesystemURLProtocol, WithoutAFilePluginEverythingIs404) {
    EXPECT_EQ(ORVFilesystemURLProtocol::load(nullptr, "orvfile://localhost/persistent/a.txt").statusCode,
              404);
}

}  // namespace
}  // namespace orv::test
