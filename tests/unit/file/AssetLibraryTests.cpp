// The file system "assets-library" over a photo library in a temporary Pictures folder, through the
// file plugin's actions as the page calls them.

#include <sys/stat.h>

#include "Platform/Core/Encoding.hpp"
#include "Platform/Core/Log.hpp"
#include "Platform/Core/PhotoLibrary.hpp"
#include "Plugins/orvanta-plugin-file/ORVAssetLibraryFilesystem.hpp"
#include "tests/unit/file/FileTestFixture.hpp"

namespace orv::test {
namespace {

namespace fs = std::filesystem;

// A JPEG's first bytes (the start-of-image and APP0 markers) and some more: 30 bytes.
const std::string kPhoto = std::string("\xFF\xD8\xFF\xE0\x00\x10JFIF\x00", 11) + "0123456789abcdefghi";

// Sets up one photo inside the Pictures folder and one file outside it, then gets the photo's
// asset URL from the library itself, since the id in it cannot be written down by hand.
class AssetLibrary : public FilePluginTest {
  protected:
    void SetUp() override {
        FilePluginTest::SetUp();
        // Resolves symbolic links in the temporary path, so that the library and the tests name
        // the folder in the same way.
        pictures = fs::canonical(dir.path()) / "Pictures";
        dir.write("Pictures/holiday/IMG_0001.jpg", kPhoto);
        dir.write("outside/secret.jpg", "secret");
        library = std::make_shared<PhotoLibrary>(pictures, "key");
        photoLibrary = library;
        auto url = library->assetURLForFile(pictures / "holiday/IMG_0001.jpg");
        // The URL is dereferenced next, so a failure here has to stop the test.
        ASSERT_TRUE(url.ok()) << url.error().message;
        photo = *url;
    }

    // The photo's URL in the "orvfile" form.
    std::string photoAsFileUrl() const { return "orvfile://localhost/assets-library" + photo.substr(16); }

    fs::path pictures;
    std::shared_ptr<PhotoLibrary> library;
    std::string photo;  // assets-library://asset/asset.JPG?id=...&ext=JPG
};

// The bytes of an ArrayBuffer answer as the page receives it.
std::string bytesOf(const SentResult& r) {
    // Without this check a failed read would be dereferenced below. It records a failure and
    // returns no bytes, so the caller's comparison still runs and reports.
    if (!r.message || !r.message->contains("data")) {
        ADD_FAILURE() << "no bytes: " << (r.message ? r.message->dump() : "(none)");
        return {};
    }
    EXPECT_EQ((*r.message)["ORVType"], "ArrayBuffer");
    const auto bytes = base64Decode((*r.message)["data"].get<std::string>());
    EXPECT_TRUE(bytes) << "not Base64";
    return bytes ? std::string(bytes->begin(), bytes->end()) : std::string();
}

// An asset URL resolves to its entry without the library being asked, also for no such picture.
TEST_F(AssetLibrary, ResolvesEntriesWithoutLookingUp) {
    // The id has the usual length of 64 characters but belongs to no picture.
    const std::string missing = "assets-library://asset/asset.JPG?id=" + std::string(64, '0') + "&ext=JPG";
    // With no current library, any attempt to look the picture up would fail, so success shows
    // that the entry comes from the URL alone.
    PhotoLibrary::setCurrent(nullptr);
    for (const std::string& u : {photo, photoAsFileUrl(), missing}) {
        SCOPED_TRACE(u);
        const auto r = call("resolveLocalFileSystemURI", Json{u});
        ASSERT_EQ(r.status, ORVCommandStatus_OK);
        const std::string query = u.substr(u.find('?'));
        // The query is what tells one photo from another, so it stays part of the name, the full
        // path and the native URL.
        EXPECT_EQ(*r.message, (Json{{"isFile", true},
                                    {"isDirectory", false},
                                    {"fullPath", "/asset/asset.JPG" + query},
                                    {"name", "asset.JPG" + query},
                                    {"filesystemName", "assets-library"},
                                    {"nativeURL", "assets-library://asset/asset.JPG" + query}}));
    }
}

// The asset URL, its "orvfile" form and the escaped form must all lead to the same bytes.
TEST_F(AssetLibrary, ReadsThePhotoInEveryForm) {
    // Everything after the host is percent-encoded, so the question mark becomes part of the path
    // and has to be recognised as the start of the query again.
    const std::string escaped =
        "orvfile://localhost/assets-library/asset/" +
        percentEncode(photo.substr(std::string_view("assets-library://asset/").size()));
    for (const std::string& u : {photo, photoAsFileUrl(), escaped}) {
        SCOPED_TRACE(u);
        auto r = call("readAsDataURL", Json{u, 0, -1});
        ASSERT_EQ(r.status, ORVCommandStatus_OK) << r.message->dump();
        EXPECT_EQ(*r.message, "data:image/jpeg;base64," + base64Encode(kPhoto));
    }
    // The end is exclusive and -1 means up to the end. The header takes 11 bytes, so 11 to 14
    // gives "012". An end past the 30 bytes is cut, so 25 to 1000 gives 5 bytes; a start past them
    // gives none; a negative start counts as 0, so -4 to 2 gives 2 bytes.
    const struct {
        std::int64_t start, end;
        std::string bytes;
    } ranges[] = {
        {0, -1, kPhoto},
        {10, -1, kPhoto.substr(10)},  // the whole size from 10: size - 10 bytes
        {11, 14, "012"},
        {25, 1000, kPhoto.substr(25)},
        {40, -1, ""},
        {5, 3, kPhoto.substr(5)},  // an end before the start reads on to the end
        {-4, 2, kPhoto.substr(0, 2)},
    };
    for (const auto& c : ranges) {
        SCOPED_TRACE(std::to_string(c.start) + ".." + std::to_string(c.end));
        const auto r = call("readAsArrayBuffer", Json{photo, c.start, c.end});
        ASSERT_EQ(r.status, ORVCommandStatus_OK);
        EXPECT_EQ(bytesOf(r), c.bytes);
    }
    // Skips the 11 header bytes, which are not valid UTF-8, and reads the remaining 19 as text.
    const auto text = call("readAsText", Json{photo, "UTF-8", 11, 30});
    EXPECT_EQ(*text.message, "0123456789abcdefghi");
}

TEST_F(AssetLibrary, DescribesThePhoto) {
    // The expected modification time is taken from the file system, as the file was written only
    // moments ago.
    struct stat st {};
    ASSERT_EQ(::stat((pictures / "holiday/IMG_0001.jpg").c_str(), &st), 0);
    const auto r = call("getFileMetadata", Json{photo});
    ASSERT_EQ(r.status, ORVCommandStatus_OK);
    // Dropping 16 characters removes "assets-library:/" and leaves "/asset/asset.JPG?id=..." as
    // the full path. The name is the real file's, unlike the one in a resolved entry. The time is
    // in whole milliseconds: the nanoseconds are divided as integers before they are added.
    EXPECT_EQ(*r.message,
              (Json{{"size", kPhoto.size()},
                    {"fullPath", photo.substr(16)},
                    {"name", "IMG_0001.jpg"},
                    {"type", "image/jpeg"},
                    {"lastModifiedDate", static_cast<double>(st.st_mtim.tv_sec) * 1000.0 +
                                             static_cast<double>(st.st_mtim.tv_nsec / 1000000)}}));

    // No type for a name the type table does not know: the key is left out.
    dir.write("Pictures/raw.zzqq", "raw");
    const auto raw = call("getFileMetadata", Json{*library->assetURLForFile(pictures / "raw.zzqq")});
    ASSERT_EQ(raw.status, ORVCommandStatus_OK);
    EXPECT_FALSE(raw.message->contains("type")) << raw.message->dump();
    EXPECT_EQ((*raw.message)["name"], "raw.zzqq");
}

// Copying or moving a photo into a local directory writes its bytes there and leaves the photo.
TEST_F(AssetLibrary, CopiesAndMovesLeaveThePhotoInPlace) {
    // The target directory must exist before a photo can be written into it.
    fs::create_directories(documents());
    for (const char* action : {"copyTo", "moveTo"}) {
        SCOPED_TRACE(action);
        const std::string name = std::string(action) + ".jpg";
        const auto r = call(action, Json{photo, fileUrl("persistent", "/"), name});
        ASSERT_EQ(r.status, ORVCommandStatus_OK) << r.message->dump();
        EXPECT_EQ((*r.message)["fullPath"], "/" + name);
        EXPECT_EQ(readFile(documents() / name), kPhoto);
        // Holds for moveTo as well: the library is read-only, so a move acts as a copy.
        EXPECT_EQ(readFile(pictures / "holiday/IMG_0001.jpg"), kPhoto);
    }
    // An id that belongs to no picture must fail as not found, and the attempt must not leave an
    // empty target file behind.
    const std::string missing = "assets-library://asset/asset.JPG?id=" + std::string(64, '0') + "&ext=JPG";
    const auto r = call("copyTo", Json{missing, fileUrl("persistent", "/"), "none.jpg"});
    EXPECT_EQ(r.status, ORVCommandStatus_IO_EXCEPTION);
    EXPECT_EQ(*r.message, NOT_FOUND_ERR);
    EXPECT_FALSE(fs::exists(documents() / "none.jpg"));
}

// Every change, and every operation that lists or walks, is refused with its own answer.
TEST_F(AssetLibrary, RefusesEveryChange) {
    const std::string local = fileUrl("persistent", "/");
    fs::create_directories(documents());
    // The source for the two cases that try to bring a local file into the library.
    dir.write("container/Documents/a.txt", "a");
    // The answers differ by action: some name the unsupported action in a text, others give a
    // numeric file error, and setMetadata gives an error with no message at all. The page can tell
    // them apart only by status and message together, so both are compared.
    const struct {
        std::string action;
        Json arguments;
        int status;
        Json message;  // null: no message
    } cases[] = {
        {"remove", Json{photo}, ORVCommandStatus_IO_EXCEPTION, INVALID_MODIFICATION_ERR},
        {"removeRecursively", Json{photo}, ORVCommandStatus_MALFORMED_URL_EXCEPTION,
         "removeRecursively not supported for assets-library URLs."},
        {"readEntries", Json{photo}, ORVCommandStatus_MALFORMED_URL_EXCEPTION,
         "readEntries not supported for assets-library URLs."},
        {"getFile", Json{photo, "x.jpg", Json{{"create", true}}}, ORVCommandStatus_MALFORMED_URL_EXCEPTION,
         "getFile not supported for assets-library URLs."},
        {"getParent", Json{photo}, ORVCommandStatus_IO_EXCEPTION, NOT_READABLE_ERR},
        {"truncate", Json{photo, 0}, ORVCommandStatus_IO_EXCEPTION, NO_MODIFICATION_ALLOWED_ERR},
        {"write", Json{photo, "overwritten", 0}, ORVCommandStatus_IO_EXCEPTION, NO_MODIFICATION_ALLOWED_ERR},
        {"setMetadata", Json{photo, Json{{"com.apple.MobileBackup", 1}}}, ORVCommandStatus_ERROR, nullptr},
        {"copyTo", Json{fileUrl("persistent", "/a.txt"), photo, "b.txt"}, ORVCommandStatus_IO_EXCEPTION,
         INVALID_MODIFICATION_ERR},
        {"moveTo", Json{fileUrl("persistent", "/a.txt"), photo, "b.txt"}, ORVCommandStatus_IO_EXCEPTION,
         INVALID_MODIFICATION_ERR},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.action);
        const auto r = call(c.action, c.arguments);
        EXPECT_EQ(r.status, c.status);
        if (c.message.is_null()) {
            EXPECT_FALSE(r.message) << r.message->dump();
        } else {
            // The message is dereferenced on the next line, so its absence has to end the test
            // here.
            ASSERT_TRUE(r.message);
            EXPECT_EQ(*r.message, c.message);
        }
    }
    // A refusal must also leave no trace: the photo is unchanged in spite of the write and
    // truncate, and the local file is still there after the refused move.
    EXPECT_EQ(readFile(pictures / "holiday/IMG_0001.jpg"), kPhoto);
    EXPECT_EQ(readFile(documents() / "a.txt"), "a");
    EXPECT_EQ(fs::directory_iterator(pictures / "holiday")->path().filename(), "IMG_0001.jpg");
}

// URLs made to reach outside the Pictures folder read nothing: not found.
TEST_F(AssetLibrary, CraftedUrlsNeverReachOutside) {
    // A link inside the Pictures folder whose target lies outside it. Its relative target is
    // resolved from the Pictures folder.
    fs::create_symlink("../outside/secret.jpg", pictures / "link.jpg");
    // Makes an id for the name link.jpg with the same key, using an ordinary file in a separate
    // folder. That gives the URLs below a well-formed id for the link without asking the library
    // under test for one. In the query, substr(3, 64) skips "id=" and takes the 64 characters of
    // the id.
    const std::string outsideId = [&] {
        TempDir mint;
        const auto file = mint.write("link.jpg", "x");
        return Url::parse(*PhotoLibrary(mint.path(), "key").assetURLForFile(file))->query()->substr(3, 64);
    }();
    // The attempts put a relative path in the id, plain and percent-encoded, or in the URL's path,
    // or use the id made for the link.
    for (const std::string& u : {
             std::string("assets-library://asset/asset.JPG?id=../../outside/secret.jpg&ext=JPG"),
             std::string("assets-library://asset/../../outside/secret.jpg"),
             std::string("assets-library://asset/asset.JPG?id=%2e%2e%2foutside%2fsecret.jpg"),
             "assets-library://asset/asset.JPG?id=" + outsideId + "&ext=JPG",
             "orvfile://localhost/assets-library/../outside/secret.jpg?id=" + outsideId,
         }) {
        SCOPED_TRACE(u);
        const auto r = call("readAsText", Json{u, "UTF-8", 0, -1});
        EXPECT_EQ(r.status, ORVCommandStatus_IO_EXCEPTION);
        EXPECT_EQ(*r.message, NOT_FOUND_ERR);
        // Metadata takes a different action from reading, so it has to refuse the same URLs by
        // itself.
        const auto m = call("getFileMetadata", Json{u});
        EXPECT_NE(m.status, ORVCommandStatus_OK);
        EXPECT_EQ(*m.message, NOT_FOUND_ERR);
    }
}

// Without a library, or with its folder missing: the lookup fails, so reads answer 2 and log why, and
// metadata says why.
TEST_F(AssetLibrary, AnUnavailableLibraryAnswersSecurityErrorAndADescription) {
    // Three ways to have no usable library: none at all, one without a folder, and one whose
    // folder does not exist. The description is compared word for word, both in the log and as the
    // metadata answer.
    const struct {
        std::shared_ptr<PhotoLibrary> library;
        std::string description;
    } cases[] = {
        {nullptr, "no photo library is set"},
        {std::make_shared<PhotoLibrary>(std::nullopt, "key"), "no photo library: no Pictures folder is set"},
        {std::make_shared<PhotoLibrary>(dir / "NoPictures", "key"),
         "the photo library is unavailable: open " + (dir / "NoPictures").string() +
             ": No such file or directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.description);
        photoLibrary = c.library;
        // The plugin made in SetUp belongs to the earlier library, so a new one is needed for the
        // replacement to count.
        remakePlugin();
        CapturedLog log;
        const auto r = call("readAsDataURL", Json{photo, 0, -1});
        EXPECT_EQ(r.status, ORVCommandStatus_IO_EXCEPTION);
        EXPECT_EQ(*r.message, SECURITY_ERR);
        EXPECT_TRUE(log.contains("Error: " + c.description));
        const auto m = call("getFileMetadata", Json{photo});
        EXPECT_EQ(m.status, ORVCommandStatus_IO_EXCEPTION);
        EXPECT_EQ(*m.message, c.description);
        // Resolving still succeeds, because it does not need the library.
        EXPECT_EQ(call("resolveLocalFileSystemURI", Json{photo}).status, ORVCommandStatus_OK);
    }
}

// Two mappings are checked for each URL. The asset URL exists only for records of this file
// system, so a "persistent" URL gives none. The path of an "orvfile" record includes "/asset" and
// the query, while for a native asset URL "asset" is the host and the path is just "/asset.JPG". A
// trailing slash is dropped: "/dir/" becomes "/dir".
TEST(AssetLibraryFilesystem, AssetUrlsOfRecordsAndTheirPaths) {
    const struct {
        std::string_view url;
        std::optional<std::string_view> assetURL;
        std::optional<std::string_view> path;
    } cases[] = {
        {"orvfile://localhost/assets-library/asset/asset.JPG?id=ABC&ext=JPG",
         "assets-library://asset/asset.JPG?id=ABC&ext=JPG", "/asset/asset.JPG?id=ABC&ext=JPG"},
        {"assets-library://asset/asset.JPG?id=ABC&ext=JPG", "assets-library://asset/asset.JPG?id=ABC&ext=JPG",
         "/asset.JPG"},
        // Escaped by the page module: the query is part of the full path.
        {"orvfile://localhost/assets-library/asset/asset.JPG%3Fid%3DABC%26ext%3DJPG",
         "assets-library://asset/asset.JPG?id=ABC&ext=JPG", "/asset/asset.JPG?id=ABC&ext=JPG"},
        {"assets-library://asset/dir/", "assets-library://asset/dir/", "/dir"},
        {"orvfile://localhost/persistent/a.txt", std::nullopt, "/a.txt"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        const auto record = ORVFilesystemURL::fileSystemURLWithString(c.url);
        const auto assetURL = ORVAssetLibraryFilesystem::assetLibraryURLForLocalURL(*record);
        // Compares presence first, so that the expected value is dereferenced below only when
        // there is one.
        ASSERT_EQ(assetURL.has_value(), c.assetURL.has_value());
        if (assetURL) {
            EXPECT_EQ(assetURL->absoluteString(), *c.assetURL);
        }
        ORVAssetLibraryFilesystem fileSystem("assets-library", nullptr);
        EXPECT_EQ(fileSystem.filesystemPathForURL(*record), c.path);
    }
}

}  // namespace
}  // namespace orv::test
