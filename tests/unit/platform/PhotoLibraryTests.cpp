#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "Platform/Core/DataContainer.hpp"
#include "Platform/Core/PhotoLibrary.hpp"
#include "Platform/Core/RootDirectory.hpp"
#include "Platform/Core/Url.hpp"
#include "tests/support/TestSupport.hpp"

namespace fs = std::filesystem;
using namespace orv;

namespace {

constexpr std::string_view kKey = "a key for the tests";

// Pictures/ with a photo, a photo in a subfolder, a hidden file, a link to a photo inside and links
// that lead out; outside/secret.jpg beside it.
struct Library {
    test::TempDir dir;
    fs::path root = dir / "Pictures";
    Library() {
        dir.write("Pictures/beach.jpg", "0123456789abcdefghij");
        dir.write("Pictures/2026/party.PNG", "png bytes");
        dir.write("Pictures/.thumbnails/t.png", "thumb");
        dir.write("outside/secret.jpg", "secret");
        fs::create_symlink("2026/party.PNG", root / "favourite.png");
        fs::create_symlink("../outside/secret.jpg", root / "climb.jpg");
        fs::create_symlink(dir / "outside", root / "away");
    }
    PhotoLibrary open(std::string key = std::string(kKey)) const {
        return PhotoLibrary(root, std::move(key));
    }
};

std::string idOf(const std::string& assetURL) {
    auto url = Url::parse(assetURL);
    EXPECT_TRUE(url) << assetURL;
    return url ? PhotoLibrary::assetIdOfURL(*url).value_or("") : "";
}

std::string urlOf(const PhotoLibrary& library, const fs::path& path) {
    auto url = library.assetURLForFile(path);
    EXPECT_TRUE(url.ok()) << path << ": " << (url.ok() ? "" : url.error().message);
    return url.ok() ? *url : "";
}

// The id the library's key gives to `relative`, minted by a library where that path is a plain file.
std::string mintedId(std::string_view relative) {
    test::TempDir elsewhere;
    const fs::path file = elsewhere.write(std::string(relative), "x");
    return idOf(urlOf(PhotoLibrary(elsewhere.path(), std::string(kKey)), file));
}

}  // namespace

TEST(PhotoLibrary, AssetUrlsCarryOpaqueIdsThatResolveToThePicture) {
    Library pictures;
    const PhotoLibrary library = pictures.open();
    const std::string url = urlOf(library, pictures.root / "beach.jpg");
    const std::string id = idOf(url);
    EXPECT_EQ(url, "assets-library://asset/asset.JPG?id=" + id + "&ext=JPG");
    EXPECT_TRUE(PhotoLibrary::isAssetId(id));
    EXPECT_EQ(url.find("beach"), std::string::npos) << "the id tells nothing of the path";

    auto found = library.lookup(id);
    ASSERT_TRUE(found.ok()) << found.error().message;
    ASSERT_TRUE(*found);
    const auto& asset = **found;
    EXPECT_EQ(asset.fileName, "beach.jpg");
    EXPECT_EQ(asset.size, 20u);
    EXPECT_EQ(asset.mimeType, "image/jpeg");
    struct stat st {};
    ASSERT_EQ(::stat((pictures.root / "beach.jpg").c_str(), &st), 0);
    EXPECT_EQ(asset.modificationDate, static_cast<double>(st.st_mtim.tv_sec) * 1000.0 +
                                          static_cast<double>(st.st_mtim.tv_nsec / 1000000));

    // The same key gives the same ids in another run; another key gives others.
    EXPECT_EQ(urlOf(pictures.open(), pictures.root / "beach.jpg"), url);
    EXPECT_NE(urlOf(pictures.open("another key"), pictures.root / "beach.jpg"), url);
    EXPECT_FALSE(*pictures.open("another key").lookup(id));
    // Pictures in subfolders and through links inside are found; their extension is upper-cased.
    const std::string party = urlOf(library, pictures.root / "2026/party.PNG");
    EXPECT_NE(party.find("asset.PNG?id="), std::string::npos) << party;
    EXPECT_EQ((*library.lookup(idOf(party)))->fileName, "party.PNG");
    EXPECT_EQ((*library.lookup(idOf(urlOf(library, pictures.root / "favourite.png"))))->size, 9u);
}

// A fresh library finds pictures by walking its folder, and walks again for a picture added since.
TEST(PhotoLibrary, IdsResolveWithoutBeingHandedOutFirst) {
    Library pictures;
    const std::string beach = idOf(urlOf(pictures.open(), pictures.root / "beach.jpg"));
    const PhotoLibrary fresh = pictures.open();
    ASSERT_TRUE(*fresh.lookup(beach));
    EXPECT_FALSE(*fresh.lookup(std::string(64, 'a')));

    pictures.dir.write("Pictures/new.jpg", "new");
    const std::string added = idOf(urlOf(pictures.open(), pictures.root / "new.jpg"));
    auto found = fresh.lookup(added);
    ASSERT_TRUE(found.ok() && *found);
    EXPECT_EQ((*found)->fileName, "new.jpg");

    fs::remove(pictures.root / "new.jpg");
    EXPECT_FALSE(*fresh.lookup(added)) << "a removed picture is no longer found";
}

// Nothing outside the folder is ever an asset: not through links, not through ids made for paths that
// climb out (even with the key), not through text of another shape, and hidden entries are not walked.
TEST(PhotoLibrary, NothingOutsideTheFolderResolves) {
    Library pictures;
    const PhotoLibrary library = pictures.open();
    for (const fs::path& path :
         {pictures.dir / "outside/secret.jpg", pictures.root / "climb.jpg", pictures.root / "away/secret.jpg",
          pictures.root / "2026", pictures.root / "../outside/secret.jpg", pictures.root}) {
        SCOPED_TRACE(path.string());
        EXPECT_FALSE(library.assetURLForFile(path).ok());
    }
    // Ids made with the library's own key for what lies out of reach: a link that climbs out, a
    // file behind a linked folder, a hidden file.
    for (const std::string_view relative : {"climb.jpg", "away/secret.jpg", ".thumbnails/t.png"}) {
        SCOPED_TRACE(relative);
        auto found = library.lookup(mintedId(relative));
        ASSERT_TRUE(found.ok());
        EXPECT_FALSE(*found);
    }
    for (const std::string_view id : {"../outside/secret.jpg", "", "beach.jpg", "ABCDEF", "%2e%2e%2f",
                                      "0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF",
                                      "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcde"}) {
        SCOPED_TRACE(id);
        auto found = library.lookup(id);
        ASSERT_TRUE(found.ok());
        EXPECT_FALSE(*found);
    }
}

// A picture replaced by a link that leads out after its id was handed out is no longer read.
TEST(PhotoLibrary, APictureSwappedForALinkOutIsNotRead) {
    Library pictures;
    const PhotoLibrary library = pictures.open();
    const std::string id = idOf(urlOf(library, pictures.root / "beach.jpg"));
    auto asset = **library.lookup(id);
    fs::remove(pictures.root / "beach.jpg");
    fs::create_symlink(pictures.dir / "outside/secret.jpg", pictures.root / "beach.jpg");
    EXPECT_FALSE(*library.lookup(id));
    EXPECT_FALSE(library.read(asset, 0, 100).ok());
}

TEST(PhotoLibrary, ReadsByteRanges) {
    Library pictures;
    const PhotoLibrary library = pictures.open();
    const auto asset = **library.lookup(idOf(urlOf(library, pictures.root / "beach.jpg")));
    const struct {
        std::uint64_t offset, length;
        std::string bytes;
    } cases[] = {
        {0, 20, "0123456789abcdefghij"},
        {10, 20, "abcdefghij"},
        {5, 3, "567"},
        {19, 5, "j"},
        {20, 5, ""},
        {1000, UINT64_MAX, ""},
        {0, UINT64_MAX, "0123456789abcdefghij"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.offset) + "+" + std::to_string(c.length));
        auto bytes = library.read(asset, c.offset, c.length);
        ASSERT_TRUE(bytes.ok()) << bytes.error().message;
        EXPECT_EQ(std::string(bytes->begin(), bytes->end()), c.bytes);
    }
}

// Without a folder, or with one that is missing or no folder, every look-up says why.
TEST(PhotoLibrary, AnUnavailableLibraryAnswersAnErrorWithADescription) {
    test::TempDir dir;
    dir.write("file.jpg", "x");
    const std::string id(64, 'a');
    const struct {
        std::optional<fs::path> root;
        int code;
        std::string_view text;
    } cases[] = {
        {std::nullopt, ENOENT, "no photo library: no Pictures folder is set"},
        {fs::path(), ENOENT, "no photo library: no Pictures folder is set"},
        {dir / "missing", ENOENT, "the photo library is unavailable: open "},
        {dir / "file.jpg", ENOTDIR, "the photo library is unavailable: open "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.root ? c.root->string() : "(none)");
        const PhotoLibrary library(c.root, std::string(kKey));
        auto found = library.lookup(id);
        ASSERT_FALSE(found.ok());
        EXPECT_EQ(found.error().code, c.code);
        EXPECT_TRUE(found.error().message.starts_with(c.text)) << found.error().message;
        EXPECT_FALSE(library.assetURLForFile(dir / "file.jpg").ok());
    }
}

// The key of the ids is kept in the data container, outside the page's folders, readable by the owner
// only: ids stay the same across runs of the application.
TEST(PhotoLibrary, TheKeyOfTheIdsIsKeptInTheDataContainer) {
    Library pictures;
    const DataContainer container(pictures.dir / "container");
    const auto first = PhotoLibrary::open(pictures.root, container);
    const std::string url = urlOf(*first, pictures.root / "beach.jpg");
    EXPECT_EQ(urlOf(*PhotoLibrary::open(pictures.root, container), pictures.root / "beach.jpg"), url);
    EXPECT_NE(urlOf(*PhotoLibrary::open(pictures.root, DataContainer(pictures.dir / "other")),
                    pictures.root / "beach.jpg"),
              url);

    const fs::path key = container.root() / "PhotoLibrary/id-key";
    ASSERT_TRUE(fs::is_regular_file(key));
    EXPECT_EQ(fs::status(key).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    for (const auto& folder : container.pageFolders()) {
        EXPECT_FALSE(relativePathBelow(folder, key)) << folder;
    }
    // A damaged key is replaced.
    { std::ofstream(key) << "damaged"; }
    EXPECT_NE(urlOf(*PhotoLibrary::open(pictures.root, container), pictures.root / "beach.jpg"), url);
    EXPECT_EQ(test::readFile(key).size(), 64u);
}
