/*
 * Sends the file plugin's actions by name with JSON arguments, as a page does, and checks the
 * status, the message and what is really on disk. A test lays out files in a temporary container
 * and sets preferences on the delegate before its first call, because the plugin is made on first
 * use. call() returns the answer to one action, while runAction() sends without waiting and the
 * answer is fetched later from the delegate by its callback id. The same error code can come with
 * different statuses, so expectAnswer() compares both.
 */
#include <sys/xattr.h>

#include "Platform/Core/Encoding.hpp"
#include "Platform/Core/Errors.hpp"
#include "Platform/Core/Log.hpp"
#include "Plugins/orvanta-plugin-file/ORVLocalFilesystem.hpp"
#include "tests/unit/file/FileTestFixture.hpp"

namespace orv::test {
namespace {

namespace fs = std::filesystem;

// A missing message stops this helper before the dereference, but the calling test goes on. The
// message is compared by value, so an error code, a count or a text all fit.
void expectAnswer(const SentResult& r, int status, const Json& message) {
    EXPECT_EQ(r.status, status);
    ASSERT_TRUE(r.message);
    EXPECT_EQ(*r.message, message);
}

// The form in which binary data crosses to the page. It serves both ways here: as data handed to
// "write" and as the answer expected from "readAsArrayBuffer".
Json arrayBuffer(std::string_view bytes) {
    return Json{{"ORVType", "ArrayBuffer"}, {"data", base64Encode(bytes)}};
}

// Keeps the order of the entries, so comparing the result also checks the order of registration.
std::vector<std::string> names(const Json& entries) {
    std::vector<std::string> out;
    for (const auto& e : entries) {
        out.push_back(e["filesystemName"].get<std::string>());
    }
    return out;
}

using FilePlugin = FilePluginTest;

TEST_F(FilePlugin, RegistersTheDefaultFileSystemsInOrderWithoutTheDevicesRoot) {
    const auto r = call("requestAllFileSystems", Json::array());
    ASSERT_EQ(r.status, ORVCommandStatus_OK);
    // The positions matter below: index 0 is "temporary", 1 is "persistent" and 8 is "bundle".
    EXPECT_EQ(names(*r.message), (std::vector<std::string>{"temporary", "persistent", "assets-library",
                                                           "library", "library-nosync", "documents",
                                                           "documents-nosync", "cache", "bundle"}));
    for (const auto& root : *r.message) {
        EXPECT_EQ(root["fullPath"], "/");
        EXPECT_EQ(root["isDirectory"], true);
    }
    // With no preference set, "persistent" has its root in Documents. The slash is added by hand
    // because the URL built from the folder's path has none, while the root entry's URL ends with
    // one.
    EXPECT_EQ((*r.message)[1]["nativeURL"], Url::fileUrl(documents()).absoluteString() + "/");
    EXPECT_EQ((*r.message)[0]["nativeURL"], Url::fileUrl(tmp()).absoluteString() + "/");
    EXPECT_EQ((*r.message)[8]["nativeURL"], Url::fileUrl(bundle->bundlePath()).absoluteString() + "/");
    EXPECT_EQ(plugin().fileSystemByName("root"), nullptr);
    // These folders are not laid out by the test: they appear with the two "-nosync" file systems,
    // which need them as roots.
    EXPECT_TRUE(fs::is_directory(library() / "NoCloud"));
    EXPECT_TRUE(fs::is_directory(documents() / "NoCloud"));
}

TEST_F(FilePlugin, RequestFileSystemByTypeNumber) {
    // The type is an index into the registered list, so 1 gives "persistent" and 8 gives "bundle",
    // the last of nine.
    auto r = call("requestFileSystem", Json{1, 0});
    ASSERT_EQ(r.status, ORVCommandStatus_OK);
    EXPECT_EQ((*r.message)["name"], "persistent");
    EXPECT_EQ((*r.message)["root"]["fullPath"], "/");
    EXPECT_EQ((*r.message)["root"]["name"], "/");
    EXPECT_EQ((*call("requestFileSystem", Json{8, 1024}).message)["name"], "bundle");

    CapturedLog log;
    // One below the range, one past its end (9 with nine file systems), a number written as text,
    // and null. None of them is converted to a valid index.
    for (const Json& type : {Json(-1), Json(9), Json("0"), Json(nullptr)}) {
        SCOPED_TRACE(type.dump());
        expectAnswer(call("requestFileSystem", Json{type, 0}), ORVCommandStatus_ERROR, NOT_FOUND_ERR);
    }
    // One log line for each of the four refused types.
    EXPECT_EQ(log.count("No filesystem of type requested"), 4u);
    // Type 0 is valid, so here the size decides: 9.0e18 is more than the disk can offer, and the
    // quota error comes with another status than a bad type.
    expectAnswer(call("requestFileSystem", Json{0, 9.0e18}), ORVCommandStatus_IO_EXCEPTION,
                 QUOTA_EXCEEDED_ERR);
}

TEST_F(FilePlugin, ExtraFileSystemsFollowThePreferenceList) {
    // The list is split at commas and put in lower case but not trimmed. "documents" is added
    // once, " cache" keeps its space and is unknown, the second "documents" is skipped,
    // "temporary" is not an accepted extra, and "ROOT" becomes "root".
    delegate->settingsValue = Json{{"iosextrafilesystems", "documents, cache,documents,Temporary,ROOT"}};
    CapturedLog log;
    const auto r = call("requestAllFileSystems", Json::array());
    // The first three are there whatever the preference says; the accepted extras follow in the
    // order they were named.
    EXPECT_EQ(names(*r.message),
              (std::vector<std::string>{"temporary", "persistent", "assets-library", "documents", "root"}));
    // Two spaces: one belongs to the message and one to the untrimmed name.
    EXPECT_TRUE(log.contains("Unrecognized extra filesystem identifier:  cache"));
    EXPECT_TRUE(log.contains("Unrecognized extra filesystem identifier: temporary"));
    // A repeated name is dropped silently, since it is known and merely registered already.
    EXPECT_EQ(log.count("Unrecognized extra filesystem identifier: documents"), 0u);
    // "documents-nosync" was not asked for, so its folder is not made either.
    EXPECT_FALSE(fs::exists(documents() / "NoCloud"));
}

TEST_F(FilePlugin, PersistentLocationPreference) {
    // The value is matched without regard to case, and moves the persistent root from Documents to
    // Library/files.
    delegate->settingsValue = Json{{"iospersistentfilelocation", "Library"}};
    const auto r = call("requestFileSystem", Json{1, 0});
    EXPECT_EQ((*r.message)["root"]["nativeURL"], Url::fileUrl(library() / "files").absoluteString() + "/");
}

// An unknown location is a configuration error found by the check the host runs at start-up; a
// plugin made later (on its first use) logs it and keeps working with "compatibility".
TEST_F(FilePlugin, AnUnknownPersistentLocationIsFoundAtStartUpAndNeverEndsTheApplication) {
    // The whole text is compared, because the start-up check returns it and the plugin logs the
    // same words.
    const std::string message =
        "File plugin configuration error: Please set iosPersistentFileLocation in config.xml to one of "
        "\"library\" (for new applications) or \"compatibility\" (for compatibility with previous versions)";
    // A missing value and one that is not a string, such as 3, count as not set and give no error.
    // An empty string is a value, and not an accepted one, so it gives the message.
    const std::pair<Json, std::optional<std::string>> cases[] = {
        {Json::object(), std::nullopt},
        {Json{{"iospersistentfilelocation", "Library"}}, std::nullopt},
        {Json{{"iospersistentfilelocation", "COMPATIBILITY"}}, std::nullopt},
        {Json{{"iospersistentfilelocation", 3}}, std::nullopt},
        {Json{{"iospersistentfilelocation", "elsewhere"}}, message},
        {Json{{"iospersistentfilelocation", ""}}, message},
    };
    for (const auto& [settings, expected] : cases) {
        SCOPED_TRACE(settings.dump());
        // The settings are passed straight to the factory, so this part does not depend on the
        // delegate's settings.
        EXPECT_EQ(ORVPluginFactory::shared().settingsError("ORVFile", settings), expected);
    }

    // The same bad value now reaches the plugin through the delegate. It must be set before
    // call(), which is the first use of the plugin in this test.
    delegate->settingsValue = Json{{"iospersistentfilelocation", "elsewhere"}};
    CapturedLog log;
    const auto r = call("requestFileSystem", Json{1, 0});
    ASSERT_EQ(r.status, ORVCommandStatus_OK);
    // Documents is the root that "compatibility" stands for.
    EXPECT_EQ((*r.message)["root"]["nativeURL"], Url::fileUrl(documents()).absoluteString() + "/");
    EXPECT_TRUE(log.contains(message));
}

// "root" is the whole device: only there when the application names it, and never written.
TEST_F(FilePlugin, TheDevicesRootIsAbsentByDefault) {
    const std::string hosts = Url::fileUrl("/etc/hosts").absoluteString();
    // No registered file system holds this path, so the URL cannot be turned into an entry at all:
    // an encoding error, not a missing file.
    expectAnswer(call("resolveLocalFileSystemURI", Json{hosts}), ORVCommandStatus_ERROR, ENCODING_ERR);
    // Here the URL names the absent file system itself, and the read action answers that as not
    // found.
    expectAnswer(call("readAsText", Json{fileUrl("root", "/etc/hosts"), "UTF-8", 0, -1}),
                 ORVCommandStatus_IO_EXCEPTION, NOT_FOUND_ERR);
}

TEST_F(FilePlugin, TheDevicesRootWhenNamedIsReadOnly) {
    delegate->settingsValue = Json{{"iosextrafilesystems", "documents,root"}};
    dir.write("container/Documents/src.txt", "src");
    // Once "root" is registered the same URL resolves, because a file system now holds the path.
    const auto r = call("resolveLocalFileSystemURI", Json{Url::fileUrl("/etc/hosts").absoluteString()});
    ASSERT_EQ(r.status, ORVCommandStatus_OK);
    EXPECT_EQ((*r.message)["filesystemName"], "root");
    EXPECT_EQ(call("readAsText", Json{fileUrl("root", "/etc/hosts"), "UTF-8", 0, -1}).status,
              ORVCommandStatus_OK);

    // Lies beside the container, so of the file systems registered here only "root" reaches it.
    const fs::path victim = dir / "victim.txt";  // on the device, outside the container
    dir.write("victim.txt", "keep");
    const std::string victimUrl = fileUrl("root", victim.string());
    const std::string folderUrl = fileUrl("root", dir.path().string() + "/");
    const std::string src = fileUrl("persistent", "/src.txt");
    // Each way to change something, with the device's root as target, as destination or, in the
    // last row, as source. That last move has a writable destination but would have to remove the
    // victim, so it is refused as well.
    const std::pair<std::string, Json> changes[] = {
        {"write", Json{victimUrl, "changed", 0}},
        {"write", Json{fileUrl("root", victim.string() + ".new"), "new", 0}},
        {"truncate", Json{victimUrl, 1}},
        {"remove", Json{victimUrl}},
        {"removeRecursively", Json{folderUrl}},
        {"getFile", Json{folderUrl, "created.txt", Json{{"create", true}}}},
        {"getDirectory", Json{folderUrl, "created", Json{{"create", true}}}},
        {"copyTo", Json{src, folderUrl, "copied.txt"}},
        {"moveTo", Json{src, folderUrl, "moved.txt"}},
        {"moveTo", Json{victimUrl, fileUrl("persistent", "/"), "taken.txt"}},
    };
    for (const auto& [action, arguments] : changes) {
        SCOPED_TRACE(action + " " + arguments.dump());
        const auto answer = call(action, arguments);
        EXPECT_NE(answer.status, ORVCommandStatus_OK);
        // The optional message is compared directly with a value, so an answer without a message
        // fails the check and nothing is dereferenced.
        EXPECT_EQ(answer.message, Json(NO_MODIFICATION_ALLOWED_ERR));
    }
    // Stands apart from the table because its refusal is checked by status alone.
    EXPECT_EQ(call("setMetadata", Json{victimUrl, Json{{"com.apple.MobileBackup", true}}}).status,
              ORVCommandStatus_ERROR);
    // The answers are not enough: the disk is read to show that nothing happened. src.txt must
    // survive too, since a half-done move could have removed it.
    EXPECT_EQ(readFile(victim), "keep");
    EXPECT_EQ(readFile(documents() / "src.txt"), "src");
    for (const char* name : {"victim.txt.new", "created.txt", "created", "copied.txt", "moved.txt"}) {
        EXPECT_FALSE(fs::exists(dir / name)) << name;
    }
    EXPECT_FALSE(fs::exists(documents() / "taken.txt"));
}

TEST_F(FilePlugin, FileUrlsResolveIntoTheFileSystemWithTheShortestFullPath) {
    dir.write("container/Documents/a b.txt", "a");
    dir.write("container/Library/NoCloud/n.txt", "n");
    dir.write("container/Library/Caches/c.txt", "c");
    dir.write("container/Library/l.txt", "l");
    dir.write("container/tmp/t.txt", "t");
    // A link from outside the container into Documents; a path through it must resolve to the same
    // entry as the direct path.
    fs::create_symlink(documents(), dir / "docs-link");
    struct Case {
        fs::path path;
        const char* fileSystem;
        const char* fullPath;
    };
    // The deepest root gives the shortest full path and wins. Library/NoCloud/n.txt would be
    // "/NoCloud/n.txt" in "library" but is "/n.txt" in "library-nosync", so the latter is chosen.
    // l.txt lies in none of the deeper roots and stays in "library".
    const Case cases[] = {
        {documents() / "a b.txt", "persistent", "/a b.txt"},  // "persistent" and "documents" tie: first wins
        {dir / "docs-link" / "a b.txt", "persistent", "/a b.txt"},
        {library() / "NoCloud/n.txt", "library-nosync", "/n.txt"},
        {library() / "Caches/c.txt", "cache", "/c.txt"},
        {library() / "l.txt", "library", "/l.txt"},
        {tmp() / "t.txt", "temporary", "/t.txt"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.string());
        const auto r = call("resolveLocalFileSystemURI", Json{Url::fileUrl(c.path).absoluteString()});
        ASSERT_EQ(r.status, ORVCommandStatus_OK);
        EXPECT_EQ((*r.message)["filesystemName"], c.fileSystem);
        EXPECT_EQ((*r.message)["fullPath"], c.fullPath);
    }
}

TEST_F(FilePlugin, ResolvesFilesystemUrlsWrittenEitherWay) {
    dir.write("container/Documents/my file.txt", "x");
    // A raw space and %20 name the same file, and "documents" reaches it as well as "persistent",
    // since both have Documents as root.
    for (const char* u :
         {"orvfile://localhost/persistent/my file.txt", "orvfile://localhost/persistent/my%20file.txt",
          "orvfile://localhost/documents/my%20file.txt"}) {
        SCOPED_TRACE(u);
        const auto r = call("resolveLocalFileSystemURI", Json{u});
        ASSERT_EQ(r.status, ORVCommandStatus_OK);
        EXPECT_EQ((*r.message)["name"], "my file.txt");
        EXPECT_EQ((*r.message)["isFile"], true);
    }
    // Two groups of failures. A URL that belongs to no file system, or is not a string, gives
    // ERROR with ENCODING_ERR. One that belongs to a file system but names no entry gives
    // IO_EXCEPTION with NOT_FOUND_ERR; a stray percent sign falls in this group and does not make
    // the URL invalid.
    const std::pair<Json, std::pair<int, int>> errors[] = {
        {Json("orvfile://localhost/nosuchfs/a.txt"), {ORVCommandStatus_ERROR, ENCODING_ERR}},
        {Json("orvfile://otherhost/persistent/a.txt"), {ORVCommandStatus_ERROR, ENCODING_ERR}},
        {Json("https://example.com/a.txt"), {ORVCommandStatus_ERROR, ENCODING_ERR}},
        {Json(42), {ORVCommandStatus_ERROR, ENCODING_ERR}},
        {Json(nullptr), {ORVCommandStatus_ERROR, ENCODING_ERR}},
        {Json("orvfile://localhost/persistent/missing.txt"), {ORVCommandStatus_IO_EXCEPTION, NOT_FOUND_ERR}},
        {Json("orvfile://localhost/persistent/100%"), {ORVCommandStatus_IO_EXCEPTION, NOT_FOUND_ERR}},
        {Json(Url::fileUrl(documents() / "no/such/file").absoluteString()),
         {ORVCommandStatus_IO_EXCEPTION, NOT_FOUND_ERR}},
        {Json("file:///no/such/file"), {ORVCommandStatus_ERROR, ENCODING_ERR}},  // in no file system
    };
    for (const auto& [argument, expected] : errors) {
        SCOPED_TRACE(argument.dump());
        expectAnswer(call("resolveLocalFileSystemURI", Json{argument}), expected.first, expected.second);
    }
}

TEST_F(FilePlugin, GetFileAndGetDirectory) {
    const std::string root = fileUrl("persistent", "/");
    // Without "create" a missing folder is an error and is not made.
    expectAnswer(call("getDirectory", Json{root, "sub"}), ORVCommandStatus_IO_EXCEPTION, NOT_FOUND_ERR);
    auto r = call("getDirectory", Json{root, "sub", Json{{"create", true}}});
    ASSERT_EQ(r.status, ORVCommandStatus_OK);
    // The full path of a directory ends with a slash, that of a file does not.
    EXPECT_EQ((*r.message)["fullPath"], "/sub/");
    EXPECT_TRUE(fs::is_directory(documents() / "sub"));
    EXPECT_EQ(call("getDirectory", Json{root, "sub"}).status, ORVCommandStatus_OK);
    // Null options count as no options, so the folder made above is simply looked up.
    EXPECT_EQ(call("getDirectory", Json{root, "sub", nullptr}).status, ORVCommandStatus_OK);
    // The entry exists but is a directory, which is told apart from a missing one.
    expectAnswer(call("getFile", Json{root, "sub"}), ORVCommandStatus_IO_EXCEPTION, TYPE_MISMATCH_ERR);
    // The parent is given without a trailing slash and the name is still joined correctly: "/sub"
    // and "f.txt" give "/sub/f.txt".
    r = call("getFile", Json{fileUrl("persistent", "/sub"), "f.txt", Json{{"create", true}}});
    EXPECT_EQ((*r.message)["fullPath"], "/sub/f.txt");
    EXPECT_EQ((*r.message)["nativeURL"], Url::fileUrl(documents() / "sub/f.txt").absoluteString());
    // A colon is refused in a name even when "create" is set.
    expectAnswer(call("getFile", Json{root, "x:y", Json{{"create", true}}}), ORVCommandStatus_IO_EXCEPTION,
                 ENCODING_ERR);
    r = call("getParent", Json{fileUrl("persistent", "/sub/f.txt")});
    EXPECT_EQ((*r.message)["fullPath"], "/sub/");
}

TEST_F(FilePlugin, TheRootOfAFileSystemIsNeverRemoved) {
    dir.write("container/Documents/keep.txt", "k");
    for (const char* action : {"remove", "removeRecursively"}) {
        // The root must be recognised with and without its final slash, or one of the two
        // spellings would get past the check and delete keep.txt.
        for (const char* u : {"orvfile://localhost/persistent/", "orvfile://localhost/persistent"}) {
            expectAnswer(call(action, Json{u}), ORVCommandStatus_IO_EXCEPTION, NO_MODIFICATION_ALLOWED_ERR);
        }
    }
    EXPECT_TRUE(fs::exists(documents() / "keep.txt"));
    // Not a root, but the bundle cannot be written, so the answer is the same code.
    expectAnswer(call("remove", Json{"orvfile://localhost/bundle/www"}), ORVCommandStatus_IO_EXCEPTION,
                 NO_MODIFICATION_ALLOWED_ERR);
    EXPECT_TRUE(fs::exists(bundle->bundlePath() / "www"));
}

TEST_F(FilePlugin, CopyAndMoveArguments) {
    dir.write("container/Documents/src.txt", "src");
    const std::string src = fileUrl("persistent", "/src.txt");
    const std::string dest = fileUrl("temporary", "/");
    // A new name must be a single path component: a colon or a slash in it is an encoding error.
    expectAnswer(call("copyTo", Json{src, dest, "a:b"}), ORVCommandStatus_IO_EXCEPTION, ENCODING_ERR);
    expectAnswer(call("copyTo", Json{src, dest, "a/b"}), ORVCommandStatus_IO_EXCEPTION, ENCODING_ERR);
    // A null name is refused, unlike a name left out, which is allowed further down.
    expectAnswer(call("copyTo", Json{src, dest, nullptr}), ORVCommandStatus_IO_EXCEPTION, ENCODING_ERR);
    // Without a destination there is no file system to copy to, which is answered as not found,
    // like the null source and the unknown destination below.
    expectAnswer(call("copyTo", Json{src}), ORVCommandStatus_IO_EXCEPTION, NOT_FOUND_ERR);
    expectAnswer(call("moveTo", Json{nullptr, dest, "x"}), ORVCommandStatus_IO_EXCEPTION, NOT_FOUND_ERR);
    expectAnswer(call("copyTo", Json{src, "orvfile://localhost/nosuch/", "x"}), ORVCommandStatus_IO_EXCEPTION,
                 NOT_FOUND_ERR);
    // Counts the entries of the temporary folder: none of the refused calls may have left a
    // partial copy there.
    EXPECT_EQ(std::distance(fs::directory_iterator(tmp()), fs::directory_iterator()), 0);

    // Without a name the copy keeps the source's (decoded) name.
    auto r = call("copyTo", Json{src, dest});
    ASSERT_EQ(r.status, ORVCommandStatus_OK);
    EXPECT_EQ((*r.message)["filesystemName"], "temporary");
    EXPECT_EQ((*r.message)["fullPath"], "/src.txt");
    // The first copy is now in the way, and a copy does not overwrite it.
    expectAnswer(call("copyTo", Json{src, dest}), ORVCommandStatus_IO_EXCEPTION, PATH_EXISTS_ERR);
    // Moving within one folder under a new name is how a file is renamed.
    r = call("moveTo", Json{src, fileUrl("persistent", "/"), "renamed.txt"});
    ASSERT_EQ(r.status, ORVCommandStatus_OK);
    EXPECT_EQ(readFile(documents() / "renamed.txt"), "src");
    EXPECT_FALSE(fs::exists(documents() / "src.txt"));
    // The source is fine; the refusal comes from the read-only destination.
    expectAnswer(call("copyTo", Json{fileUrl("persistent", "/renamed.txt"), fileUrl("bundle", "/"), "x.txt"}),
                 ORVCommandStatus_IO_EXCEPTION, NO_MODIFICATION_ALLOWED_ERR);
}

TEST_F(FilePlugin, ReadsInEveryEncoding) {
    // The accented letter takes two bytes, so the file has 12 bytes for 11 characters. The
    // positions used below count bytes.
    dir.write("container/Documents/t.txt", "h\xC3\xA9llo world");
    // The length is given because the data starts with a zero byte, where a plain C string would
    // end.
    dir.write("container/Documents/bin.dat", std::string("\x00\x7F\x80\xFF", 4));
    const std::string text = fileUrl("persistent", "/t.txt");
    const std::string binary = fileUrl("persistent", "/bin.dat");

    expectAnswer(call("readAsText", Json{text, "UTF-8", 0, -1}), ORVCommandStatus_OK, "h\xC3\xA9llo world");
    // The start is included and the end is not: bytes 7 to 11 of 12 are "world". The encoding name
    // is accepted in lower case too.
    expectAnswer(call("readAsText", Json{text, "utf-8", 7, 12}), ORVCommandStatus_OK, "world");
    // A null encoding is read as UTF-8.
    expectAnswer(call("readAsText", Json{text, nullptr, 0, 1}), ORVCommandStatus_OK, "h");
    {
        CapturedLog log;
        expectAnswer(call("readAsText", Json{text, "latin1", 0, -1}), ORVCommandStatus_IO_EXCEPTION,
                     ENCODING_ERR);
        // A number is not taken as an encoding name, and is refused with the same log line as an
        // unsupported one.
        expectAnswer(call("readAsText", Json{text, 8, 0, -1}), ORVCommandStatus_IO_EXCEPTION, ENCODING_ERR);
        EXPECT_EQ(log.count("Only UTF-8 encodings are currently supported by readAsText"), 2u);
    }
    // Cutting a two-byte character in half leaves text that is not UTF-8.
    expectAnswer(call("readAsText", Json{text, "UTF-8", 0, 2}), ORVCommandStatus_IO_EXCEPTION, ENCODING_ERR);
    // 0x80 cannot start a UTF-8 character, so the bytes are refused and not passed on as broken
    // text.
    expectAnswer(call("readAsText", Json{binary, "UTF-8", 0, -1}), ORVCommandStatus_IO_EXCEPTION,
                 ENCODING_ERR);
    expectAnswer(call("readAsText", Json{fileUrl("nosuch", "/t.txt"), "UTF-8", 0, -1}),
                 ORVCommandStatus_IO_EXCEPTION, NOT_FOUND_ERR);

    expectAnswer(call("readAsDataURL", Json{text, 0, 1}), ORVCommandStatus_OK, "data:text/plain;base64,aA==");
    expectAnswer(call("readAsDataURL", Json{binary, 0, -1}), ORVCommandStatus_OK, "data:*/*;base64,AH+A/w==");
    // Bytes 1 and 2 of the four, the end again being left out.
    expectAnswer(call("readAsArrayBuffer", Json{binary, 1, 3}), ORVCommandStatus_OK,
                 arrayBuffer(std::string("\x7F\x80", 2)));
    // Each byte becomes the character with the same number, which the message holds as UTF-8: 0x80
    // turns into C2 80 and 0xFF into C3 BF, so four bytes give six.
    expectAnswer(call("readAsBinaryString", Json{binary, 0, -1}), ORVCommandStatus_OK,
                 std::string("\x00\x7F\xC2\x80\xC3\xBF", 6));
    for (const char* action : {"readAsDataURL", "readAsArrayBuffer", "readAsBinaryString"}) {
        expectAnswer(call(action, Json{fileUrl("persistent", "/gone"), 0, -1}), ORVCommandStatus_IO_EXCEPTION,
                     NOT_FOUND_ERR);
    }
}

TEST_F(FilePlugin, WritesLandAtThePositionGiven) {
    dir.write("container/Documents/w.txt", "0123456789");
    const std::string u = fileUrl("persistent", "/w.txt");
    // A write cuts the file at the position before adding the data, so writing three bytes at 0
    // leaves three bytes, not "abc3456789". The answer is the number of bytes written.
    expectAnswer(call("write", Json{u, "abc", 0}), ORVCommandStatus_OK, 3);
    EXPECT_EQ(readFile(documents() / "w.txt"), "abc");
    expectAnswer(call("write", Json{u, arrayBuffer("\x01\x02"), 3}), ORVCommandStatus_OK, 2);
    EXPECT_EQ(readFile(documents() / "w.txt"), "abc\x01\x02");
    // The file is five bytes long, so a write at 7 fills bytes 5 and 6 with zeros and ends at
    // eight. The zeros are not counted in the answer.
    expectAnswer(call("write", Json{u, "Z", 7}), ORVCommandStatus_OK, 1);
    EXPECT_EQ(readFile(documents() / "w.txt"), std::string("abc\x01\x02\0\0Z", 8));
    // Empty data still cuts the file at the position: eight bytes become three. JSON numbers
    // compare by value, so 0.0 also matches an integer zero.
    expectAnswer(call("write", Json{u, "", 3}), ORVCommandStatus_OK, 0.0);
    EXPECT_EQ(readFile(documents() / "w.txt"), "abc");

    // Data of the wrong type is refused before the file is touched.
    for (const Json& data : {Json{{"a", 1}}, Json(5), Json(nullptr)}) {
        // The message is a text here, not an error code, unlike the other refusals.
        expectAnswer(call("write", Json{u, data, 0}), ORVCommandStatus_ERROR, "Invalid parameter type");
    }
    EXPECT_EQ(readFile(documents() / "w.txt"), "abc");
    // An unknown file system is answered with ERROR here, while the read actions use IO_EXCEPTION
    // for it.
    expectAnswer(call("write", Json{fileUrl("nosuch", "/x"), "a", 0}), ORVCommandStatus_ERROR, NOT_FOUND_ERR);
    expectAnswer(call("write", Json{fileUrl("bundle", "/orv-never.txt"), "a", 0}),
                 ORVCommandStatus_IO_EXCEPTION, NO_MODIFICATION_ALLOWED_ERR);
    // The refused write must leave no file in the bundle, nor one of the same name in /tmp.
    EXPECT_FALSE(fs::exists(bundle->bundlePath() / "orv-never.txt"));
    EXPECT_FALSE(fs::exists("/tmp/orv-never.txt"));
}

// Writes sent one after another without waiting are carried out in the order sent.
TEST_F(FilePlugin, WritesToOneFileStayInOrder) {
    const std::string u = fileUrl("persistent", "/ordered.txt");
    std::string expected;
    constexpr int kChunks = 64;
    for (int i = 0; i < kChunks; ++i) {
        // Five bytes a piece, such as "0007|", so piece i starts at 5 * i, and piece 7 at 35.
        const std::string chunk = fmt::format("{:04}|", i);
        // Sent without waiting, under its own id. Since a write cuts the file at its position, one
        // carried out late would remove the pieces after it, and the final text would show it.
        runAction(plugin(), "write", Json{u, chunk, expected.size()}, "w" + std::to_string(i));
        expected += chunk;
    }
    // 64 pieces make 320 bytes, so the cut at 315 takes off exactly the last piece. Done too early
    // it would not have this effect.
    runAction(plugin(), "truncate", Json{u, expected.size() - 5}, "t");
    runAction(plugin(), "readAsText", Json{u, "UTF-8", 0, -1}, "r");
    // The last action is awaited first: its text alone proves the order of the writes and the cut
    // before it.
    const auto read = delegate->waitForResult("r");
    ASSERT_TRUE(read);
    EXPECT_EQ(*read->message, expected.substr(0, expected.size() - 5));
    const auto truncated = delegate->waitForResult("t");
    ASSERT_TRUE(truncated);
    // Truncate answers with the new length, 315.
    EXPECT_EQ(*truncated->message, Json(expected.size() - 5));
    for (int i = 0; i < kChunks; ++i) {
        const auto w = delegate->waitForResult("w" + std::to_string(i));
        ASSERT_TRUE(w);
        // Each write reports its own five bytes, not the size of the file.
        EXPECT_EQ(*w->message, Json(5));
    }
}

TEST_F(FilePlugin, MetadataBackupFlagAndPaths) {
    dir.write("container/Documents/m.json", "{}");
    const std::string u = fileUrl("persistent", "/m.json");
    auto r = call("getFileMetadata", Json{u});
    ASSERT_EQ(r.status, ORVCommandStatus_OK);
    // The type follows the .json name, and the size is that of the two bytes written above.
    EXPECT_EQ((*r.message)["type"], "application/json");
    EXPECT_EQ((*r.message)["size"], 2);
    // A missing file gives ERROR here, where the read actions answer IO_EXCEPTION with the same
    // code.
    expectAnswer(call("getFileMetadata", Json{fileUrl("persistent", "/none")}), ORVCommandStatus_ERROR,
                 NOT_FOUND_ERR);
    r = call("setMetadata", Json{u, Json{{"com.apple.MobileBackup", true}}});
    EXPECT_EQ(r.status, ORVCommandStatus_OK);
    // Success is told by the status alone, without a message.
    EXPECT_FALSE(r.message);
    // Without the metadata object there is nothing to set, which is an error and not a silent
    // success.
    EXPECT_EQ(call("setMetadata", Json{u}).status, ORVCommandStatus_ERROR);

    expectAnswer(call("_getLocalFilesystemPath", Json{u}), ORVCommandStatus_OK,
                 (documents() / "m.json").string());
    expectAnswer(call("_getLocalFilesystemPath", Json{fileUrl("nosuch", "/m.json")}), ORVCommandStatus_ERROR,
                 "Cannot resolve URL to a file");
    expectAnswer(call("testFileExists", Json{(documents() / "m.json").string()}), ORVCommandStatus_OK, 1);
    // These tests take plain paths, so a URL answers 0 even though its file exists.
    expectAnswer(call("testFileExists", Json{u}), ORVCommandStatus_OK, 0);
    expectAnswer(call("testDirectoryExists", Json{(documents() / "m.json").string()}), ORVCommandStatus_OK,
                 0);
    expectAnswer(call("testDirectoryExists", Json{documents().string()}), ORVCommandStatus_OK, 1);
    // The free space comes as a string, not a number, and must consist of digits.
    r = call("getFreeDiskSpace", Json::array());
    ASSERT_TRUE(r.message && r.message->is_string());
    EXPECT_EQ(r.message->get<std::string>().find_first_not_of("0123456789"), std::string::npos);
}

// The plain-path tests answer for paths inside the page's file systems only: anything elsewhere on the
// machine (existing or not), the container outside its page folders, another application's container,
// and a link inside a file system that leads out of it all answer 0.
TEST_F(FilePlugin, PathTestsAnswerOnlyInsideThePagesFileSystems) {
    dir.write("container/Documents/notes/a.txt", "a");
    dir.write("container/WebEngine/Data/cookies.sqlite", "c");
    dir.write("other-app/Documents/secret.txt", "s");
    dir.write("outside/file.txt", "o");
    // Two links inside Documents that differ only in where they lead: "out" leaves the file
    // systems, while "in" is relative and stays beside "notes".
    fs::create_symlink(dir / "outside", documents() / "out");
    fs::create_symlink("notes", documents() / "in");
    // HOME may be unset, for example in a container, and a path must not be built from a null
    // pointer.
    const fs::path home = std::getenv("HOME") != nullptr ? std::getenv("HOME") : "/root";
    struct Case {
        fs::path path;
        // testFileExists answers 1 for a folder as well, so a folder has 1 in both columns; the
        // directory column tells them apart.
        int file;
        int directory;
    };
    // A path is judged by where it ends up. "notes/../notes/a.txt" stays inside and answers 1,
    // while "../../other-app" climbs from Documents past the container and answers 0 although the
    // file exists. The last row is relative and answers 0, even though it would name a real file
    // from the test directory.
    const Case cases[] = {
        {documents() / "notes/a.txt", 1, 0},
        {documents() / "notes", 1, 1},
        {documents() / "notes/", 1, 1},
        {documents() / "notes/../notes/a.txt", 1, 0},
        {documents() / "in/a.txt", 1, 0},
        {tmp(), 1, 1},
        {documents() / "missing", 0, 0},
        {"/etc/passwd", 0, 0},
        {"/etc", 0, 0},
        {"/", 0, 0},
        {home, 0, 0},
        {container->root(), 0, 0},
        {container->root() / "WebEngine/Data/cookies.sqlite", 0, 0},
        {dir / "other-app/Documents/secret.txt", 0, 0},
        {documents() / "../../other-app/Documents/secret.txt", 0, 0},
        {documents() / "out", 0, 0},
        {documents() / "out/file.txt", 0, 0},
        {"container/Documents/notes/a.txt", 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.string());
        // The status is OK for a refused path too, so the page cannot tell a path outside its file
        // systems from a missing one.
        expectAnswer(call("testFileExists", Json{c.path.string()}), ORVCommandStatus_OK, c.file);
        expectAnswer(call("testDirectoryExists", Json{c.path.string()}), ORVCommandStatus_OK, c.directory);
    }
}

TEST_F(FilePlugin, RequestAllPathsNamesTheWellKnownDirectories) {
    const auto r = call("requestAllPaths", Json::array());
    ASSERT_EQ(r.status, ORVCommandStatus_OK);
    const Json& paths = *r.message;
    // Directory URLs end with a slash, so a page can append a file name to them directly.
    auto dirUrl = [](const fs::path& p) { return Url::fileUrl(p).absoluteString() + "/"; };
    EXPECT_EQ(paths["applicationDirectory"], dirUrl(bundle->bundlePath()));
    EXPECT_EQ(paths["applicationStorageDirectory"], dirUrl(container->root()));
    EXPECT_EQ(paths["dataDirectory"], dirUrl(library() / "NoCloud"));
    // "Cloud" is the synced counterpart of "NoCloud". The check at the end shows that the folder
    // exists by the time its URL is handed out.
    EXPECT_EQ(paths["syncedDataDirectory"], dirUrl(library() / "Cloud"));
    EXPECT_EQ(paths["documentsDirectory"], dirUrl(documents()));
    EXPECT_EQ(paths["cacheDirectory"], dirUrl(container->caches()));
    EXPECT_EQ(paths["tempDirectory"], dirUrl(tmp()));
    EXPECT_TRUE(fs::is_directory(library() / "Cloud"));
}

TEST_F(FilePlugin, EntriesPassThroughTheDelegatesUrlTransformer) {
    dir.write("container/Documents/a.txt", "a");
    plugin();
    // Set after the plugin is up and still used, so the transformer is applied when an entry is
    // made and not fixed at start-up.
    delegate->setUrlTransformer(
        [](const Url& u) { return *Url::parse("tavik://localhost/_app_file_" + u.path()); });
    const auto r = call("resolveLocalFileSystemURI", Json{fileUrl("persistent", "/a.txt")});
    // The page gets the transformed URL, which here carries the file's full path behind a marker.
    EXPECT_EQ((*r.message)["nativeURL"], "tavik://localhost/_app_file_" + (documents() / "a.txt").string());
}

TEST_F(FilePlugin, FilesRemovedBetweenCallsAnswerNotFound) {
    dir.write("container/Documents/brief.txt", "here");
    const std::string u = fileUrl("persistent", "/brief.txt");
    ASSERT_EQ(call("resolveLocalFileSystemURI", Json{u}).status, ORVCommandStatus_OK);
    // Removed behind the plugin's back, after it has resolved the entry once. The calls below must
    // look at the disk again and not rely on that earlier answer.
    fs::remove(documents() / "brief.txt");
    expectAnswer(call("readAsText", Json{u, "UTF-8", 0, -1}), ORVCommandStatus_IO_EXCEPTION, NOT_FOUND_ERR);
    // The same code as for the read above, but with ERROR as status.
    expectAnswer(call("getFileMetadata", Json{u}), ORVCommandStatus_ERROR, NOT_FOUND_ERR);
    expectAnswer(call("remove", Json{u}), ORVCommandStatus_IO_EXCEPTION, NOT_FOUND_ERR);
    // Truncating a missing file succeeds with length 0, and must not create it.
    expectAnswer(call("truncate", Json{u, 0}), ORVCommandStatus_OK, 0);
    EXPECT_FALSE(fs::exists(documents() / "brief.txt"));
}

// Missing or wrongly typed arguments: every action answers once, with an error, and nothing crashes.
TEST_F(FilePlugin, BadArgumentsAnswerWithErrors) {
    // Five kinds of bad input: nothing at all, nulls, wrong types, a well-formed URL of an unknown
    // file system with wrongly typed values after it, and bytes that are not valid UTF-8.
    const Json badArguments[] = {Json::array(), Json{nullptr, nullptr, nullptr, nullptr},
                                 Json{42, Json::object(), true, "x"},
                                 Json{"orvfile://localhost/nosuch/a", "b", 1, 2}, Json{"\xFF\xFE not a url"}};
    // Actions whose first argument is a URL. They are run with the whole list above, so a new
    // action of this kind belongs here too.
    const char* actions[] = {"resolveLocalFileSystemURI",
                             "getFile",
                             "getDirectory",
                             "getParent",
                             "setMetadata",
                             "remove",
                             "removeRecursively",
                             "readEntries",
                             "getFileMetadata",
                             "truncate",
                             "_getLocalFilesystemPath",
                             "copyTo",
                             "moveTo",
                             "readAsText",
                             "readAsDataURL",
                             "readAsArrayBuffer",
                             "readAsBinaryString",
                             "write"};
    for (const char* action : actions) {
        for (const Json& arguments : badArguments) {
            // The replace handler is needed because dump() throws by default on a string that is
            // not UTF-8, as in the last argument list.
            SCOPED_TRACE(std::string(action) + " " +
                         arguments.dump(-1, ' ', false, Json::error_handler_t::replace));
            const auto r = call(action, arguments);
            EXPECT_NE(r.status, ORVCommandStatus_OK);
            EXPECT_NE(r.status, -1);
        }
    }
    // Plain-path actions answer 0 for anything that is not an existing path.
    for (const char* action : {"testFileExists", "testDirectoryExists"}) {
        for (const Json& arguments : badArguments) {
            // A missing, null or wrongly typed path counts as a path that does not exist, so the
            // status stays OK.
            expectAnswer(call(action, arguments), ORVCommandStatus_OK, 0);
        }
    }
}

}  // namespace
}  // namespace orv::test
