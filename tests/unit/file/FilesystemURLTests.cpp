/*
 * Checks how an orvfile URL is split into a file system name and a decoded full path, and how the
 * two are put back together. Parsing never throws here: what does not fit leaves fields absent,
 * and the tests tell absent from empty throughout. The same answers are expected from the object
 * and from the static helpers that take plain text.
 */
#include <gtest/gtest.h>

#include "Plugins/orvanta-plugin-file/ORVFilesystemURL.hpp"

namespace {

struct UrlCase {
    const char* text;
    std::optional<std::string> name;
    std::optional<std::string> fullPath;
};

TEST(FilesystemURL, ParsesNameAndFullPath) {
    const std::optional<std::string> absent;
    // The path is decoded but a query stays as written: "a%20b.txt" gives "a b.txt", while
    // "?x=%20y" keeps its "%20". Fragments and a trailing slash are dropped.
    const UrlCase cases[] = {
        {"orvfile://localhost/persistent", "persistent", ""},
        {"orvfile://localhost/persistent/", "persistent", ""},
        {"orvfile://localhost/persistent/docs/a%20b.txt", "persistent", "/docs/a b.txt"},
        {"orvfile://localhost/temporary/dir/", "temporary", "/dir"},
        {"orvfile://localhost/persistent/a.txt?x=1", "persistent", "/a.txt?x=1"},
        {"orvfile://localhost/persistent/a.txt?x=%20y", "persistent", "/a.txt?x=%20y"},
        {"orvfile://localhost/persistent/a.txt#frag", "persistent", "/a.txt"},
        {"orvfile://localhost/persistent/%C3%A9t%C3%A9.txt", "persistent", "/\xC3\xA9t\xC3\xA9.txt"},
        // Dot segments are removed from the URL first, encoded or not; an encoded "/" is not a separator.
        {"orvfile://localhost/persistent/%2E%2E/%2E%2E/etc", "etc", ""},
        {"orvfile://localhost/persistent/..%2F..%2Fetc", "persistent", "/../../etc"},
        {"orvfile://localhost", absent, ""},
        {"orvfile://otherhost/persistent/a", absent, absent},
        {"file:///var/a.txt", absent, absent},
        {"ORVFILE://localhost/persistent/a", absent, absent},
        {"orvfile://LOCALHOST/persistent/a", absent, absent},
        {"orvfile://LocalHost/persistent/a", absent, absent},
        {"assets-library://asset/asset.JPG?id=1&ext=JPG", "assets-library", "/asset/asset.JPG?id=1&ext=JPG"},
        {"not a url", absent, absent},
        {"", absent, absent},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto url = ORVFilesystemURL::fileSystemURLWithString(c.text);
        EXPECT_EQ(url->fileSystemName(), c.name);
        EXPECT_EQ(url->fullPath(), c.fullPath);
        EXPECT_EQ(ORVFilesystemURL::filesystemNameForLocalURI(c.text), c.name);
        EXPECT_EQ(ORVFilesystemURL::fullPathForLocalURI(c.text), c.fullPath);
    }
}

TEST(FilesystemURL, AnUnparsableStringLeavesEveryFieldAbsent) {
    // No scheme, a broken percent escape, and a path without scheme or host.
    for (const char* text : {"not a url", "orvfile://localhost/p/a%zz", "/relative/path"}) {
        SCOPED_TRACE(text);
        const ORVFilesystemURL url(text);
        EXPECT_FALSE(url.url());
        EXPECT_FALSE(url.fileSystemName());
        EXPECT_FALSE(url.fullPath());
    }
}

TEST(FilesystemURL, AbsoluteURLPutsTheDecodedPartsInVerbatim) {
    // The result is for display or comparison by text: "%20" comes out as a space and is not
    // encoded again.
    const auto url = ORVFilesystemURL::fileSystemURLWithString("orvfile://localhost/persistent/a%20b/c.txt");
    EXPECT_EQ(url->absoluteURL(), "orvfile://localhost/persistent/a b/c.txt");
    EXPECT_EQ(ORVFilesystemURL::fileSystemURLWithString("orvfile://localhost/temporary/")->absoluteURL(),
              "orvfile://localhost/temporary");
}

TEST(FilesystemURL, BuildsFromAParsedUrl) {
    const auto parsed = orv::Url::parse("orvfile://localhost/library-nosync/x/y.bin");
    // Stops here on a failed parse, since the optional is dereferenced next.
    ASSERT_TRUE(parsed);
    const auto url = ORVFilesystemURL::fileSystemURLWithURL(*parsed);
    EXPECT_EQ(url->fileSystemName(), "library-nosync");
    EXPECT_EQ(url->fullPath(), "/x/y.bin");
    ASSERT_TRUE(url->url());
    EXPECT_EQ(url->url()->absoluteString(), "orvfile://localhost/library-nosync/x/y.bin");
}

}  // namespace
