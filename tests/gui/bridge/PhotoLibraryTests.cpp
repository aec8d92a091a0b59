// The photo library in a real web view: the page reaches a picture of the Pictures folder by its asset
// URL through the file page module (js/plugins/file.js), reads it, describes it and copies it into its
// own folder; every change is refused, and an unavailable library answers as such.

#include <gtest/gtest.h>

#include <filesystem>

#include "Platform/Core/DataContainer.hpp"
#include "Platform/Core/Encoding.hpp"
#include "Platform/Core/PhotoLibrary.hpp"
#include "tests/gui/bridge/BridgeFixture.hpp"

namespace orv {
namespace {

namespace fs = std::filesystem;

constexpr const char* kPhotoFileFeature =
    R"(<feature name="File"><param name="ios-package" value="ORVFile"/><param name="onload" value="true"/></feature>
)";

// A JPEG's first bytes and some more: 30 bytes.
const std::string kPhoto = std::string("\xFF\xD8\xFF\xE0\x00\x10JFIF\x00", 11) + "0123456789abcdefghi";

// Each test starts with a one-picture library installed as the process-wide current one, and with
// the asset URL that stands for that picture.
class PhotoLibraryTest : public BridgeTest {
  protected:
    void SetUp() override {
        BridgeTest::SetUp();
        dir.write("Pictures/2026/IMG_0001.jpg", kPhoto);
        library = std::make_shared<PhotoLibrary>(dir / "Pictures", "key");
        PhotoLibrary::setCurrent(library);
        auto url = library->assetURLForFile(dir / "Pictures/2026/IMG_0001.jpg");
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs with an
        // empty `photo`.
        ASSERT_TRUE(url.ok()) << url.error().message;
        photo = *url;
    }
    // The base goes down first, while the library is still the current one; clearing it afterwards
    // keeps this library out of the next test in the process.
    void TearDown() override {
        BridgeTest::TearDown();
        PhotoLibrary::setCurrent(nullptr);
    }
    // ASSERT in a helper only returns from the helper, so callers wrap this one in
    // ASSERT_NO_FATAL_FAILURE to stop as well. The module stays in window.file, where later
    // scripts find it as plain `file`; the comma expression answers `true` instead of the module
    // object.
    void launchWithFiles() {
        ASSERT_NO_FATAL_FAILURE(launchWithPageModule("file.js", kPhotoFileFeature));
        ASSERT_EQ(page("window.file = orvanta.require('orvanta/plugin/file'), true"), Json(true));
    }

    std::shared_ptr<PhotoLibrary> library;
    std::string photo;
};

// The page's helpers: outcome(promise) answers {ok: value} or {code} / {message} of the failure.
constexpr const char* kOutcome = R"(
      const outcome = p => p.then(v => ({ok: v === undefined ? null : v}),
                                  e => e.name === 'FileError' ? {code: e.code} : {message: e.message});
)";

TEST_F(PhotoLibraryTest, ThePageReadsDescribesAndCopiesAPhotoAndChangesNothing) {
    ASSERT_NO_FATAL_FAILURE(launchWithFiles());
    fs::remove(DataContainer::current()->documents() / "copy.jpg");
    // Json(photo).dump() turns the URL into a quoted, escaped script literal. The calls expected
    // to fail go through `outcome`, so a rejected promise becomes a value in the answer and does
    // not end the script.
    const Json out = runAsync(std::string(kOutcome) + "const url = " + Json(photo).dump() + R"(;
      const entry = await file.resolveLocalFileSystemURL(url);
      const tail = await file.readAsArrayBuffer(entry, {start: 10});
      const meta = await file.getMetadata(entry);
      const persistent = await file.requestFileSystem(file.LocalFileSystem.PERSISTENT, 0);
      return {
        entry,
        dataURL: await outcome(file.readAsDataURL(entry)),
        fromURL: await outcome(file.readAsDataURL(url)),
        tail: tail.byteLength,
        meta: {size: meta.size, name: meta.name, type: meta.type, fullPath: meta.fullPath,
               dated: meta.lastModifiedDate > 0},
        copy: await outcome(file.copyTo(entry, persistent.root, 'copy.jpg')),
        moved: await outcome(file.moveTo(entry, persistent.root, 'moved.jpg')),
        remove: await outcome(file.remove(entry)),
        removeRecursively: await outcome(file.removeRecursively(entry)),
        readEntries: await outcome(file.readEntries(entry)),
        getParent: await outcome(file.getParent(entry)),
        truncate: await outcome(file.truncate(entry, 0)),
        write: await outcome(file.write(entry, 'overwritten', 0)),
      };
    )");
    // The first four awaits are not wrapped in `outcome`: a rejection there ends the script before
    // the answer is built, leaving the checks below nothing to look at.
    ASSERT_TRUE(out.contains("entry")) << out.dump();
    // Everything from the '?' on; substr throws if the URL has no query.
    const std::string query = photo.substr(photo.find('?'));
    // The entry is named after the URL, query included, and not after the file; the metadata
    // checked further down gives IMG_0001.jpg.
    EXPECT_EQ(plain(out["entry"]), nlohmann::json({{"isFile", true},
                                                   {"isDirectory", false},
                                                   {"fullPath", "/asset/asset.JPG" + query},
                                                   {"name", "asset.JPG" + query},
                                                   {"filesystemName", "assets-library"},
                                                   {"nativeURL", photo}}));
    const Json dataURL = Json{{"ok", "data:image/jpeg;base64," + base64Encode(kPhoto)}};
    EXPECT_EQ(out["dataURL"], dataURL);
    EXPECT_EQ(out["fromURL"], dataURL);
    // kPhoto has 11 + 19 = 30 bytes, so a read starting at 10 leaves 20.
    EXPECT_EQ(out["tail"], kPhoto.size() - 10);
    EXPECT_EQ(plain(out["meta"]), nlohmann::json({{"size", kPhoto.size()},
                                                  {"name", "IMG_0001.jpg"},
                                                  {"type", "image/jpeg"},
                                                  {"fullPath", "/asset/asset.JPG" + query},
                                                  {"dated", true}}));
    EXPECT_EQ(out["copy"]["ok"]["fullPath"], "/copy.jpg") << out["copy"].dump();
    // A move is expected to answer like a copy: the new file appears and the original stays, which
    // the last check compares byte for byte.
    EXPECT_EQ(out["moved"]["ok"]["fullPath"], "/moved.jpg") << out["moved"].dump();
    EXPECT_EQ(test::readFile(DataContainer::current()->documents() / "copy.jpg"), kPhoto);
    EXPECT_EQ(test::readFile(DataContainer::current()->documents() / "moved.jpg"), kPhoto);
    EXPECT_EQ(out["remove"], Json({{"code", 9}}));
    // `outcome` gives a code only for a FileError, so an expected message also pins that the call
    // fails with another kind of error.
    EXPECT_EQ(out["removeRecursively"],
              Json({{"message", "removeRecursively not supported for assets-library URLs."}}));
    EXPECT_EQ(out["readEntries"], Json({{"message", "readEntries not supported for assets-library URLs."}}));
    EXPECT_EQ(out["getParent"], Json({{"code", 4}}));
    EXPECT_EQ(out["truncate"], Json({{"code", 6}}));
    EXPECT_EQ(out["write"], Json({{"code", 6}}));
    EXPECT_EQ(test::readFile(dir / "Pictures/2026/IMG_0001.jpg"), kPhoto) << "the photo stays as it was";
}

// With the Pictures folder gone, the library cannot be looked up: reads answer 2 (and the log says why)
// and metadata says why; a crafted id finds nothing.
TEST_F(PhotoLibraryTest, AnUnavailableLibraryAndCraftedIdsAnswerThePage) {
    // Lies beside Pictures, just where ../secret.jpg leads from the library's folder, so the
    // failure below cannot come from a missing file.
    dir.write("secret.jpg", "secret");
    ASSERT_NO_FATAL_FAILURE(launchWithFiles());
    const Json crafted = runAsync(std::string(kOutcome) + R"(
      return await outcome(file.readAsText('assets-library://asset/asset.JPG?id=../secret.jpg&ext=JPG'));
    )");
    EXPECT_EQ(crafted, Json({{"code", 1}}));

    // The URL was made in SetUp while the picture was there, so it is a genuine one; only the
    // folder behind it is gone.
    fs::remove_all(dir / "Pictures");
    const Json out = runAsync(std::string(kOutcome) + "const url = " + Json(photo).dump() + R"(;
      return {
        entry: await outcome(file.resolveLocalFileSystemURL(url)),
        read: await outcome(file.readAsDataURL(url)),
        meta: await outcome(file.getMetadata(url)),
      };
    )");
    // Resolving still succeeds without the folder; the failure shows once content or metadata is
    // asked for.
    EXPECT_TRUE(out["entry"].contains("ok")) << out.dump();
    EXPECT_EQ(out["read"], Json({{"code", 2}}));
    EXPECT_EQ(out["meta"],
              Json({{"message", "the photo library is unavailable: open " + (dir / "Pictures").string() +
                                    ": No such file or directory"}}));
}

}  // namespace
}  // namespace orv
