/*
 * Exercises ORVLocalFilesystem on real directories: path translation, look-up, listing, removal,
 * reading, writing, metadata, copying and moving. Each test gets a fresh temporary folder with a
 * root for the file system and, beside it, an outside folder that operations must not reach.
 * Helpers turn full paths into URLs and catch callback answers in local values, so that tests read
 * as plain calls. Most failures are checked twice: by the code in the answer and by what is left
 * on disk. A file size limit and small mounted disks bring about writes that fail part way.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/xattr.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>

#include "Platform/Core/Log.hpp"
#include "Plugins/orvanta-plugin-file/ORVLocalFilesystem.hpp"
#include "tests/support/SmallFileSystem.hpp"
#include "tests/support/TestSupport.hpp"

namespace {

namespace fs = std::filesystem;
using orv::Json;
using orv::test::readFile;

// What one read handed to its callback. The error starts at -1, so a callback that never ran is
// not taken for success, which is 0.
struct ReadResult {
    std::optional<orv::Bytes> data;
    std::optional<std::string> mimeType;
    int error = -1;
    // Keeps absent data apart from a read of zero bytes, which gives "".
    std::string text() const { return data ? std::string(data->begin(), data->end()) : "<absent>"; }
};

class LocalFilesystemTest : public ::testing::Test {
  protected:
    // The base is resolved first because a temporary folder may itself lie behind a symbolic link,
    // and tests compare full path strings. The secret file outside gives the escape tests
    // something to find.
    void SetUp() override {
        base = fs::canonical(dir.path());
        root = base / "root";
        outside = base / "outside";
        fs::create_directories(root);
        fs::create_directories(outside);
        dir.write("outside/secret.txt", "secret");
        fileSystem = ORVLocalFilesystem::initWithName("persistent", root);
    }

    ORVFilesystemURLRef url(const std::string& fullPath) const {
        return fileSystem->URLforFullPath(fullPath);
    }
    fs::path write(const std::string& relative, std::string_view contents) const {
        return dir.write(fs::path("root") / relative, contents);
    }

    // The callback writes into a local by reference, so this works only because readFileAtURL
    // calls back before it returns. The metadata and copy helpers below rely on the same thing.
    ReadResult read(const std::string& fullPath, std::int64_t start, std::int64_t end) {
        ReadResult result;
        fileSystem->readFileAtURL(
            *url(fullPath), start, end,
            [&](std::optional<orv::Bytes> data, std::optional<std::string> mime, int error) {
                result = {std::move(data), std::move(mime), error};
            });
        return result;
    }
    ORVPluginResult metadata(const std::string& fullPath) {
        ORVPluginResult answer;
        fileSystem->getFileMetadataForURL(*url(fullPath), [&](const ORVPluginResult& r) { answer = r; });
        return answer;
    }
    // The call is made on the destination's file system, with the source's passed along. A null
    // `srcFs` means that both are the fixture's own; `source->URLforFullPath` then gives the URL
    // the right file system name.
    ORVPluginResult copyOrMove(const std::string& src, const std::string& destDir, const std::string& name,
                               bool copy, const std::shared_ptr<ORVLocalFilesystem>& srcFs = nullptr) {
        ORVPluginResult answer;
        const auto source = srcFs ? srcFs : fileSystem;
        fileSystem->copyFileToURL(*url(destDir), name, source, *source->URLforFullPath(src), copy,
                                  [&](const ORVPluginResult& r) { answer = r; });
        return answer;
    }
    // Goes through the positional write, which also cuts the file after the data; plain appends
    // and replacements call writeToFileAtURL directly.
    ORVPluginResult writeAt(const std::string& fullPath, std::string_view data, std::uint64_t position) {
        const orv::Bytes bytes(data.begin(), data.end());
        return fileSystem->writeToFileAtURLAtPosition(*url(fullPath), bytes, position);
    }

    orv::test::TempDir dir;
    fs::path base;
    fs::path root;
    fs::path outside;
    std::shared_ptr<ORVLocalFilesystem> fileSystem;
};

// The ASSERT guards the dereference after it, but it leaves just this helper: the calling test
// runs on after a failure here.
void expectCode(const ORVPluginResult& result, int status, int code) {
    EXPECT_EQ(result.status(), status);
    ASSERT_TRUE(result.message());
    EXPECT_EQ(*result.message(), Json(code));
}
// For failures answered with the I/O status. Failed writes and metadata look-ups answer
// ORVCommandStatus_ERROR with their code instead, and go through expectCode; writes refused by a
// read-only file system do use this one.
void expectIOError(const ORVPluginResult& result, int code) {
    expectCode(result, ORVCommandStatus_IO_EXCEPTION, code);
}

// A ".." takes away the component before it, or nothing at the start: "/a/../../b" loses "a", then
// has nothing left to remove, and ends as "/b". Relative input stays relative ("../../x" gives
// "x"), repeated and trailing slashes go, and a single "." is kept as it is.
TEST_F(LocalFilesystemTest, NormalizesDotDotWithoutEverClimbingAboveTheStart) {
    const std::pair<const char*, const char*> cases[] = {
        {"/a/b/../c", "/a/c"},    {"a/b/../../c", "c"}, {"../../x", "x"},     {"/..", "/"},
        {"/a/../../b", "/b"},     {"//a///b/", "/a/b"}, {"/a/./b", "/a/./b"}, {"", ""},
        {"/a/b/c/../../..", "/"},
    };
    for (const auto& [in, out] : cases) {
        EXPECT_EQ(ORVLocalFilesystem::normalizePath(in), out) << in;
    }
}

TEST_F(LocalFilesystemTest, TranslatesBetweenFullPathsLocalPathsAndURLs) {
    EXPECT_EQ(fileSystem->fsRoot(), root.string());
    // Both spellings of the root give the same local path, without a trailing slash.
    EXPECT_EQ(fileSystem->filesystemPathForFullPath(""), root.string());
    EXPECT_EQ(fileSystem->filesystemPathForFullPath("/"), root.string());
    // A query is no part of the file name, so it is cut before the path is joined to the root.
    EXPECT_EQ(fileSystem->filesystemPathForFullPath("/d/a.txt?x=1"), (root / "d/a.txt").string());
    EXPECT_EQ(fileSystem->filesystemPathForFullPath("/d/"), (root / "d").string());
    // The two ".." have nothing to remove, so "etc/passwd" is looked for beneath the root.
    EXPECT_EQ(fileSystem->filesystemPathForFullPath("/../../etc/passwd"), (root / "etc/passwd").string());

    EXPECT_EQ(fileSystem->fullPathForFileSystemPath((root / "d/a.txt").string()), "/d/a.txt");
    EXPECT_EQ(fileSystem->fullPathForFileSystemPath(root.string()), "");
    // Containment is on whole components: a sibling whose name starts like the root is outside.
    EXPECT_EQ(fileSystem->fullPathForFileSystemPath(root.string() + "2/a.txt"), std::nullopt);
    // The ".." must be resolved before the containment check: as plain text this path does start
    // with the root.
    EXPECT_EQ(fileSystem->fullPathForFileSystemPath((root / "../outside/secret.txt").string()), std::nullopt);

    // "%" and "#" would change the meaning of the URL if put in raw. They are encoded as "%25" and
    // "%23", and the full path read back is the one that went in.
    const auto u = fileSystem->URLforFullPath("/a b/c%d#e.txt");
    ASSERT_TRUE(u && u->url());
    EXPECT_EQ(u->url()->absoluteString(), "orvfile://localhost/persistent/a%20b/c%25d%23e.txt");
    EXPECT_EQ(u->fullPath(), "/a b/c%d#e.txt");
    EXPECT_EQ(fileSystem->URLforFullPath("x")->url()->absoluteString(), "orvfile://localhost/persistent/x");
    // No full path gives no URL object at all, unlike an empty one, which names the root.
    EXPECT_EQ(fileSystem->URLforFullPath(std::nullopt), nullptr);

    // A file system configured through a link knows local paths by that name and by its real one.
    fs::create_symlink(root, base / "alias");
    const auto aliased = ORVLocalFilesystem::initWithName("alias", base / "alias");
    EXPECT_EQ(aliased->fullPathForFileSystemPath((base / "alias/d/a.txt").string()), "/d/a.txt");
    EXPECT_EQ(aliased->fullPathForFileSystemPath((root / "d/a.txt").string()), "/d/a.txt");
    // The ".." after the link leads to the base folder whether it is taken textually or through
    // the link, and "outside" there is not beneath the root.
    EXPECT_EQ(aliased->fullPathForFileSystemPath((base / "alias/../outside").string()), std::nullopt);

    // With "/" as the root, the prefix is itself a slash: stripping it must keep the leading slash
    // of the full path, and joining must not double it.
    const auto rootFs = ORVLocalFilesystem::initWithName("root", "/");
    EXPECT_EQ(rootFs->fullPathForFileSystemPath("/etc/hosts"), "/etc/hosts");
    EXPECT_EQ(rootFs->filesystemPathForFullPath("/etc/hosts"), "/etc/hosts");
}

// The second argument of makeEntryForPath decides between file and directory. A query stays in the
// full path of an entry but is left out of its name and native URL.
TEST_F(LocalFilesystemTest, EntriesDescribeFilesAndDirectories) {
    write("d/a.txt", "x");
    const Json file = fileSystem->makeEntryForPath("/d/a.txt?v=2", false);
    EXPECT_EQ(file["isFile"], true);
    EXPECT_EQ(file["isDirectory"], false);
    EXPECT_EQ(file["fullPath"], "/d/a.txt?v=2");
    EXPECT_EQ(file["name"], "a.txt");
    EXPECT_EQ(file["filesystemName"], "persistent");
    EXPECT_EQ(file["nativeURL"], "file://" + (root / "d/a.txt").string());

    const Json directory = fileSystem->makeEntryForPath("/d", true);
    // Directories get a trailing slash in the full path and native URL, not in the name.
    EXPECT_EQ(directory["fullPath"], "/d/");
    EXPECT_EQ(directory["name"], "d");
    EXPECT_EQ(directory["nativeURL"], "file://" + (root / "d").string() + "/");
    // The name is the last path component, so the root is called "/" or "" depending on how it was
    // spelled.
    EXPECT_EQ(fileSystem->makeEntryForPath("/", true)["name"], "/");
    EXPECT_EQ(fileSystem->makeEntryForPath("", true)["name"], "");

    // Once set, the transformer's result replaces the file URL in later entries. It gets the file
    // URL, whose path is the full local path.
    fileSystem->setUrlTransformer(
        [](const orv::Url& u) { return *orv::Url::parse("tavik://localhost/_app_file_" + u.path()); });
    EXPECT_EQ(fileSystem->makeEntryForPath("/d/a.txt", false)["nativeURL"],
              "tavik://localhost/_app_file_" + (root / "d/a.txt").string());
}

// Without "create" an entry must exist and be of the asked kind. With it a missing entry is made,
// but not its parents, and "exclusive" turns an existing entry into an error.
TEST_F(LocalFilesystemTest, GetFileFollowsTheLookUpAndCreationRules) {
    struct Case {
        const char* path;
        Json options;
        int expected;  // 0 for OK
    };
    write("file.txt", "abc");
    fs::create_directories(root / "dir");
    // The rows run in order on one tree, so a row that creates something changes what later rows
    // would find. Flags may be numbers: 1 counts as true. In the row with "yes", "create" is
    // false, and "exclusive" alone has no effect, so the existing file is answered.
    const Case cases[] = {
        {"file.txt", nullptr, 0},
        {"file.txt", Json{{"getDir", true}}, TYPE_MISMATCH_ERR},
        {"dir", nullptr, TYPE_MISMATCH_ERR},
        {"dir", Json{{"getDir", 1}}, 0},
        {"missing.txt", nullptr, NOT_FOUND_ERR},
        {"missing.txt", Json{{"create", false}}, NOT_FOUND_ERR},
        {"file.txt", Json{{"create", true}, {"exclusive", true}}, PATH_EXISTS_ERR},
        {"dir", Json{{"create", true}, {"exclusive", true}, {"getDir", true}}, PATH_EXISTS_ERR},
        {"file.txt", Json{{"create", true}, {"exclusive", false}}, 0},
        {"file.txt", Json{{"create", "yes"}, {"exclusive", true}}, 0},  // a text flag counts as false
        {"no/parent.txt", Json{{"create", true}}, ABORT_ERR},
        {"no/parent", Json{{"create", true}, {"getDir", true}}, ABORT_ERR},
        {"a:b.txt", Json{{"create", true}}, ENCODING_ERR},
        {"new.txt", Json{{"create", 1}}, 0},
        {"newdir", Json{{"create", true}, {"getDir", true}}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.path) + " " + c.options.dump());
        // A null in the table stands for a call without any options, which is passed as a null
        // pointer.
        const auto result =
            fileSystem->getFileForURL(*url(""), c.path, c.options.is_null() ? nullptr : &c.options);
        if (c.expected == 0) {
            EXPECT_EQ(result.status(), ORVCommandStatus_OK);
        } else {
            expectIOError(result, c.expected);
        }
    }
    EXPECT_EQ(fs::file_size(root / "new.txt"), 0u);
    EXPECT_TRUE(fs::is_directory(root / "newdir"));
    EXPECT_EQ(readFile(root / "file.txt"), "abc");  // create without exclusive keeps the contents
}

TEST_F(LocalFilesystemTest, GetFileJoinsOntoTheBaseAndNeverLeavesTheRoot) {
    fs::create_directories(root / "d");
    const Json create{{"create", true}};
    // "/d" and "../../x.txt" join to "/d/../../x.txt". The first ".." removes "d", the second has
    // nothing left, and the file lands at "/x.txt" in the root instead of beside it.
    auto result = fileSystem->getFileForURL(*url("/d"), "../../x.txt", &create);
    ASSERT_EQ(result.status(), ORVCommandStatus_OK);
    EXPECT_EQ((*result.message())["fullPath"], "/x.txt");
    EXPECT_TRUE(fs::exists(root / "x.txt"));
    EXPECT_FALSE(fs::exists(base / "x.txt"));

    // A leading slash does not restart at the root: the path is still joined onto "/d".
    result = fileSystem->getFileForURL(*url("/d"), "/y.txt", &create);
    ASSERT_EQ(result.status(), ORVCommandStatus_OK);
    EXPECT_EQ((*result.message())["fullPath"], "/d/y.txt");

    const Json directory{{"create", true}, {"getDir", true}};
    result = fileSystem->getFileForURL(*url("/d"), "sub", &directory);
    EXPECT_EQ((*result.message())["fullPath"], "/d/sub/");
    EXPECT_EQ((*result.message())["isDirectory"], true);
}

TEST_F(LocalFilesystemTest, ParentsAndListings) {
    write("d/a.txt", "a");
    fs::create_directories(root / "d/sub");
    auto parent = fileSystem->getParentForURL(*url("/d/a.txt"));
    ASSERT_EQ(parent.status(), ORVCommandStatus_OK);
    EXPECT_EQ((*parent.message())["fullPath"], "/d/");
    parent = fileSystem->getParentForURL(*url("/d"));
    EXPECT_EQ((*parent.message())["fullPath"], "/");
    // The root has no parent to climb to; the answer is still a directory entry, not an error.
    parent = fileSystem->getParentForURL(*url(""));
    EXPECT_EQ((*parent.message())["isDirectory"], true);
    // The parent itself must exist: "/gone" does not.
    expectIOError(fileSystem->getParentForURL(*url("/gone/x.txt")), NOT_FOUND_ERR);

    auto listing = fileSystem->readEntriesAtURL(*url("/d"));
    ASSERT_EQ(listing.status(), ORVCommandStatus_OK);
    // A map, because a directory is listed in no fixed order. The trailing slash of "/d/sub/"
    // comes from the entry rule for directories.
    std::map<std::string, bool> seen;
    for (const auto& entry : *listing.message()) {
        seen[entry["fullPath"].get<std::string>()] = entry["isDirectory"].get<bool>();
    }
    EXPECT_EQ(seen, (std::map<std::string, bool>{{"/d/a.txt", false}, {"/d/sub/", true}}));
    // An empty directory answers an empty array, not a missing message.
    EXPECT_EQ(*fileSystem->readEntriesAtURL(*url("/d/sub")).message(), Json::array());
    expectIOError(fileSystem->readEntriesAtURL(*url("/missing")), NOT_FOUND_ERR);
    // Listing a file gives the same code as listing nothing, not a type mismatch.
    expectIOError(fileSystem->readEntriesAtURL(*url("/d/a.txt")), NOT_FOUND_ERR);
}

// A plain removal takes files and empty directories; the recursive one takes whole trees. Neither
// may remove the root, however it is spelled.
TEST_F(LocalFilesystemTest, RemovalRules) {
    write("d/a.txt", "a");
    write("lonely.txt", "x");
    fs::create_directories(root / "empty");
    // Set up before the first removal, so that the log check at the end covers all of them.
    orv::CapturedLog log;
    expectIOError(fileSystem->removeFileAtURL(*url("/d")), INVALID_MODIFICATION_ERR);
    expectIOError(fileSystem->removeFileAtURL(*url("/nothing")), NOT_FOUND_ERR);
    expectIOError(fileSystem->removeFileAtURL(*url("")), NO_MODIFICATION_ALLOWED_ERR);
    // Once normalized, "/d/.." is the root, so it has to be caught after normalizing and not by
    // comparing the text given.
    expectIOError(fileSystem->removeFileAtURL(*url("/d/..")), NO_MODIFICATION_ALLOWED_ERR);
    expectIOError(fileSystem->recursiveRemoveFileAtURL(*url("/")), NO_MODIFICATION_ALLOWED_ERR);
    EXPECT_EQ(fileSystem->removeFileAtURL(*url("/lonely.txt")).status(), ORVCommandStatus_OK);
    EXPECT_EQ(fileSystem->removeFileAtURL(*url("/empty")).status(), ORVCommandStatus_OK);
    EXPECT_EQ(fileSystem->recursiveRemoveFileAtURL(*url("/d")).status(), ORVCommandStatus_OK);
    EXPECT_FALSE(fs::exists(root / "d"));
    EXPECT_TRUE(fs::exists(root));
    expectIOError(fileSystem->recursiveRemoveFileAtURL(*url("/d")), NOT_FOUND_ERR);
    EXPECT_TRUE(log.containsPart("error removing filesystem entry at " + (root / "d").string()));
}

// The end is exclusive and -1 means up to the end of the file. Bounds outside the file are pulled
// in: {8, 100} reads bytes 8 and 9, {-4, 2} starts at 0 and gives "01". A start at or past the
// end, or an end before the start, reads nothing and is no error.
TEST_F(LocalFilesystemTest, ReadsByteRanges) {
    write("ten.txt", "0123456789");
    struct Case {
        std::int64_t start, end;
        const char* expected;
    };
    const Case cases[] = {
        {0, -1, "0123456789"}, {2, 5, "234"}, {0, 10, "0123456789"}, {8, 100, "89"},     {20, -1, ""},
        {10, -1, ""},          {5, 3, ""},    {-4, 2, "01"},         {3, -1, "3456789"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.start) + ".." + std::to_string(c.end));
        const auto r = read("/ten.txt", c.start, c.end);
        EXPECT_EQ(r.error, 0);
        EXPECT_EQ(r.text(), c.expected);
        // The type comes with the answer even when the range is empty.
        EXPECT_EQ(r.mimeType, "text/plain");
    }
    write("blob.unknownext", "z");
    EXPECT_EQ(read("/blob.unknownext", 0, -1).mimeType, "*/*");
    fs::create_directories(root / "dir");
    // A directory cannot be read as a file and answers like a missing one.
    for (const char* path : {"/missing.txt", "/dir"}) {
        const auto r = read(path, 0, -1);
        EXPECT_EQ(r.error, NOT_FOUND_ERR) << path;
        EXPECT_FALSE(r.data) << path;
    }
}

TEST_F(LocalFilesystemTest, WritesAtAPositionCutTheFileRightAfterTheData) {
    struct Case {
        std::uint64_t position;
        std::string expected;
    };
    // At position 4 the first four bytes stay, "abc" follows, and "789" is cut: 7 bytes in all.
    // Position 12 lies two bytes past the end, so the gap is filled with zeros. The length 15 is
    // given to the string because it would otherwise end at the first zero.
    const Case cases[] = {
        {0, "abc"},
        {4, "0123abc"},
        {10, "0123456789abc"},
        {12, std::string("0123456789\0\0abc", 15)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.position);
        // Restores the ten bytes, as the write before may have cut or extended them.
        write("f.bin", "0123456789");
        const auto result = writeAt("/f.bin", "abc", c.position);
        ASSERT_EQ(result.status(), ORVCommandStatus_OK);
        // The answer counts the bytes written, not the new length of the file: 3 in each case.
        EXPECT_EQ(*result.message(), Json(3));
        EXPECT_EQ(readFile(root / "f.bin"), c.expected);
    }
    // A missing file is created; empty data creates nothing but still cuts an existing file.
    EXPECT_EQ(writeAt("/new.txt", "hello", 7).status(), ORVCommandStatus_OK);
    // On a file that did not exist, position 7 leaves no gap: the data starts at 0.
    EXPECT_EQ(readFile(root / "new.txt"), "hello");
    auto empty = writeAt("/none.txt", "", 0);
    EXPECT_EQ(empty.status(), ORVCommandStatus_OK);
    // Checks the JSON type itself: the answer to an empty write is a floating-point number, which
    // comparing values alone could miss.
    EXPECT_TRUE(empty.message()->is_number_float());
    EXPECT_FALSE(fs::exists(root / "none.txt"));
    // Nothing is written, yet the file "hello" is cut at position 2.
    EXPECT_EQ(writeAt("/new.txt", "", 2).status(), ORVCommandStatus_OK);
    EXPECT_EQ(readFile(root / "new.txt"), "he");
}

// With the flag true the data goes after the old contents, with false it takes their place. Either
// way the answer is the size of the data, 2, and not the size of the file, which is 5 after the
// append.
TEST_F(LocalFilesystemTest, PlainWritesAppendOrReplace) {
    write("f.txt", "abc");
    const orv::Bytes more{'d', 'e'};
    EXPECT_EQ(*fileSystem->writeToFileAtURL(*url("/f.txt"), more, true).message(), Json(2));
    EXPECT_EQ(readFile(root / "f.txt"), "abcde");
    EXPECT_EQ(*fileSystem->writeToFileAtURL(*url("/f.txt"), more, false).message(), Json(2));
    EXPECT_EQ(readFile(root / "f.txt"), "de");
    // Missing parent folders are not made, even for an append that would create its file.
    expectCode(fileSystem->writeToFileAtURL(*url("/no/such/dir.txt"), more, true), ORVCommandStatus_ERROR,
               INVALID_MODIFICATION_ERR);
}

// Files in `folder` (recursively) with their contents, hidden temporaries included.
std::map<std::string, std::string> filesIn(const fs::path& folder) {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        // This test follows links, so a link to a file is listed too, with the contents of its
        // target. The iterator itself does not descend into linked directories.
        if (entry.is_regular_file()) {
            files[fs::relative(entry.path(), folder).string()] = readFile(entry.path());
        }
    }
    return files;
}

// Lets this process write files of at most `bytes` bytes (writes beyond fail with EFBIG instead of
// a signal) until destroyed: a write that fails part way, without a full disk.
class FileSizeLimit {
  public:
    // The signal is ignored before the limit drops, so no write can meet the low limit while
    // SIGXFSZ still ends the process. Both settings are process-wide and reach every thread.
    explicit FileSizeLimit(rlim_t bytes) {
        ::getrlimit(RLIMIT_FSIZE, &saved_);
        oldHandler_ = ::signal(SIGXFSZ, SIG_IGN);
        // Starts from the saved values so that the hard limit stays: a process without privileges
        // may raise the soft limit again only up to the hard one.
        rlimit limit = saved_;
        limit.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    // The reverse order: the limit goes back up while the signal is still ignored, then the old
    // handler returns.
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &saved_);
        ::signal(SIGXFSZ, oldHandler_);
    }
    // A copy would restore the settings a second time, perhaps while another limit is in force.
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

  private:
    rlimit saved_{};
    sighandler_t oldHandler_ = SIG_DFL;
};

// Every write that fails part way leaves the old contents whole and no temporary behind: whether it
// would cut the file (replaced in one step) or extend it (cut back to its old size).
TEST_F(LocalFilesystemTest, AWriteThatFailsPartWayKeepsTheOldContents) {
    // The sizes are chosen for the 4096-byte limit below. The old file is well under it, and 16
    // KiB crosses it from every position used: at 50, for instance, 4046 bytes could be written
    // before the failure.
    const std::string old(100, 'o');
    const std::string big(16 * 1024, 'n');
    struct Case {
        const char* name;
        std::function<ORVPluginResult()> write;
    };
    // Position 100 is exactly the old size, so it is the first one that cuts nothing; 200 also
    // leaves a gap before the data.
    const Case cases[] = {
        {"over the whole file", [&] { return writeAt("/f.txt", big, 0); }},
        {"cutting the tail", [&] { return writeAt("/f.txt", big, 50); }},
        {"at the end", [&] { return writeAt("/f.txt", big, 100); }},
        {"after the end", [&] { return writeAt("/f.txt", big, 200); }},
        {"replacing",
         [&] {
             return fileSystem->writeToFileAtURL(*url("/f.txt"), orv::Bytes(big.begin(), big.end()), false);
         }},
        {"appending",
         [&] {
             return fileSystem->writeToFileAtURL(*url("/f.txt"), orv::Bytes(big.begin(), big.end()), true);
         }},
        {"through a link inside", [&] { return writeAt("/link.txt", big, 0); }},
    };
    write("f.txt", old);
    // A relative target, since absolute links are refused even when they point inside.
    fs::create_symlink("f.txt", root / "link.txt");
    ::chmod((root / "f.txt").c_str(), 0640);
    const auto before = filesIn(root);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ORVPluginResult result;
        {
            // The inner block ends the limit before the checks below run, so that the test itself
            // works without it.
            FileSizeLimit limit(4096);
            result = c.write();
        }
        EXPECT_EQ(result.status(), ORVCommandStatus_ERROR);
        // The whole tree is compared, so a leftover temporary shows up under any name, as would a
        // change seen through the link.
        EXPECT_EQ(filesIn(root), before);
        // Replacing by rename at the link's own path would turn the link into a plain file.
        EXPECT_TRUE(fs::is_symlink(root / "link.txt"));
        // A replacement file gets permissions of its own, so the mode 0640 has to be carried over
        // from the old file.
        EXPECT_EQ(fs::status(root / "f.txt").permissions(), fs::perms(0640));
    }
    // A new file that cannot be written whole is not left half written.
    {
        FileSizeLimit limit(4096);
        EXPECT_EQ(writeAt("/new.txt", big, 0).status(), ORVCommandStatus_ERROR);
    }
    EXPECT_EQ(filesIn(root), before);

    // The same writes succeed without the limit; a write through a link changes what it names,
    // and a replaced file keeps its permissions.
    EXPECT_EQ(*writeAt("/link.txt", "short", 0).message(), Json(5));
    EXPECT_TRUE(fs::is_symlink(root / "link.txt"));
    EXPECT_EQ(readFile(root / "f.txt"), "short");
    EXPECT_EQ(fs::status(root / "f.txt").permissions(), fs::perms(0640));
}

// A full disk answers the quota error, whatever the write: on a device that is always full, and on a
// small file system of its own (when this process may mount one), where an overwrite also keeps the
// old contents.
TEST_F(LocalFilesystemTest, AFullDiskAnswersTheQuotaError) {
    const orv::Bytes data(64, 'x');
    // Writing to this device always fails for lack of space, which needs neither a mount nor
    // special rights.
    if (fs::exists("/dev/full")) {
        const auto devices = ORVLocalFilesystem::initWithName("devices", "/dev");
        expectCode(devices->writeToFileAtURLAtPosition(*devices->URLforFullPath("/full"), data, 0),
                   ORVCommandStatus_ERROR, QUOTA_EXCEEDED_ERR);
        expectCode(devices->writeToFileAtURL(*devices->URLforFullPath("/full"), data, true),
                   ORVCommandStatus_ERROR, QUOTA_EXCEEDED_ERR);
    }

    const fs::path small = base / "small";
    const orv::test::SmallFileSystem disk(small, "64k");
    // The device checks above have run by now; the skip leaves out just the part that needs the
    // mount.
    if (!disk.mounted()) {
        GTEST_SKIP() << "cannot mount a small file system here (" << disk.failure()
                     << "): the full-disk overwrite is not tested";
    }
    const auto full = ORVLocalFilesystem::initWithName("full", small);
    const std::string old = "the old contents";
    dir.write("small/f.txt", old);
    // Four times the size of the disk, so none of the writes can fit, wherever it starts.
    const orv::Bytes big(256 * 1024, 'n');
    const std::pair<const char*, std::function<ORVPluginResult()>> writes[] = {
        {"overwrite",
         [&] { return full->writeToFileAtURLAtPosition(*full->URLforFullPath("/f.txt"), big, 0); }},
        {"extend", [&] { return full->writeToFileAtURLAtPosition(*full->URLforFullPath("/f.txt"), big, 5); }},
        {"append", [&] { return full->writeToFileAtURL(*full->URLforFullPath("/f.txt"), big, true); }},
        {"new file",
         [&] { return full->writeToFileAtURLAtPosition(*full->URLforFullPath("/g.txt"), big, 0); }},
    };
    // `write` is the function from the pair here and hides the fixture's helper of that name.
    for (const auto& [name, write] : writes) {
        SCOPED_TRACE(name);
        expectCode(write(), ORVCommandStatus_ERROR, QUOTA_EXCEEDED_ERR);
        // The file is not written anew between the cases, so each one also depends on the one
        // before having left it whole.
        EXPECT_EQ(filesIn(small), (std::map<std::string, std::string>{{"f.txt", old}}));
    }
}

// On a small disk, a write answers OK only for bytes it stored: one too big for the disk fails and gives
// back all the room it took (so a later write that fits succeeds, with room that was really there); one
// that does not fit beside another file fails and stores nothing; one that fits stores every byte it
// reports.
TEST_F(LocalFilesystemTest, AWriteOnASmallDiskReportsOnlyWhatItStored) {
    const fs::path small = base / "small";
    const orv::test::SmallFileSystem disk(small, "1m");
    if (!disk.mounted()) {
        GTEST_SKIP() << "cannot mount a small file system here (" << disk.failure() << ")";
    }
    // f_bavail counts units of f_frsize bytes, so the product is in bytes: 256 units of 4096 make
    // 1 MiB. It is widened to 64 bits before multiplying.
    auto freeBytes = [&] {
        struct statvfs status {};
        EXPECT_EQ(::statvfs(small.c_str(), &status), 0);
        return std::uint64_t{status.f_bavail} * status.f_frsize;
    };
    const auto onDisk = ORVLocalFilesystem::initWithName("small", small);
    auto writeNew = [&](const std::string& name, const orv::Bytes& data) {
        return onDisk->writeToFileAtURLAtPosition(*onDisk->URLforFullPath("/" + name), data, 0);
    };
    // Taken while the disk is empty: the reference for what a failed write must give back, and the
    // base for the filler's size.
    const std::uint64_t room = freeBytes();
    // Twice the size of the disk, so it fails even with nothing else stored.
    expectCode(writeNew("fill.bin", orv::Bytes(2 * 1024 * 1024, 'f')), ORVCommandStatus_ERROR,
               QUOTA_EXCEEDED_ERR);
    EXPECT_TRUE(filesIn(small).empty());
    EXPECT_EQ(freeBytes(), room) << "the failed write gave back the room it took";

    const orv::Bytes data(100 * 1024, 'd');
    {
        // The block closes the stream, which flushes its buffer, before the free space is
        // measured.
        std::ofstream filler(small / "filler.bin", std::ios::binary);
        // Leaves about 50 KiB free for a write of 100 KiB.
        filler << std::string(room - 50 * 1024, 'x');
    }
    // Makes sure that the filler really took its room; otherwise the write below might fit and the
    // test would prove nothing.
    ASSERT_LT(freeBytes(), data.size());
    expectCode(writeNew("new.bin", data), ORVCommandStatus_ERROR, QUOTA_EXCEEDED_ERR);
    EXPECT_FALSE(fs::exists(small / "new.bin"));

    // With the filler gone the same write fits, which shows that it was refused for lack of room
    // alone.
    fs::remove(small / "filler.bin");
    const auto written = writeNew("new.bin", data);
    ASSERT_EQ(written.status(), ORVCommandStatus_OK);
    // The reported count is checked together with the contents read back, so a short write
    // reported as whole would be found out.
    EXPECT_EQ(*written.message(), Json(data.size()));
    EXPECT_EQ(readFile(small / "new.bin"), std::string(data.begin(), data.end()));
}

TEST_F(LocalFilesystemTest, TruncationAnswersTheNewLengthIn64Bits) {
    write("f.txt", "0123456789");
    auto result = fileSystem->truncateFileAtURL(*url("/f.txt"), 4);
    EXPECT_EQ(*result.message(), Json(4));
    EXPECT_EQ(readFile(root / "f.txt"), "0123");
    // Beyond 4 GiB: the file grows sparsely and the length is not cut to 32 bits.
    const std::uint64_t big = (std::uint64_t{1} << 32) + 5;
    // The length is 4294967301, of which 32 bits would keep just 5.
    result = fileSystem->truncateFileAtURL(*url("/f.txt"), big);
    // Not every file system allows a file this long. Where it is refused, the checks on the length
    // are passed over.
    if (result.status() == ORVCommandStatus_OK) {
        EXPECT_EQ(*result.message(), Json(big));
        EXPECT_EQ(fs::file_size(root / "f.txt"), big);
    }
    // Gives up the huge length again before the test goes on.
    fs::resize_file(root / "f.txt", 0);
    // A missing file is not created and answers 0.
    result = fileSystem->truncateFileAtURL(*url("/missing.txt"), 3);
    EXPECT_EQ(result.status(), ORVCommandStatus_OK);
    EXPECT_EQ(*result.message(), Json(0));
    EXPECT_FALSE(fs::exists(root / "missing.txt"));
}

TEST_F(LocalFilesystemTest, MetadataOfFilesAndDirectories) {
    write("notes.txt", "12345");
    // A directory named like a text file: its type is taken from the extension, not from what the
    // entry is. Without an extension the type is the generic "application/octet-stream".
    fs::create_directories(root / "pics.txt");
    fs::create_directories(root / "plain");
    auto result = metadata("/notes.txt");
    ASSERT_EQ(result.status(), ORVCommandStatus_OK);
    // Refers into `result`, so `result` must not be assigned again while `m` is used.
    const Json& m = *result.message();
    EXPECT_EQ(m["fullPath"], "/notes.txt");
    EXPECT_EQ(m["type"], "text/plain");
    EXPECT_EQ(m["name"], "notes.txt");
    EXPECT_EQ(m["size"], 5);
    const auto mtime = fs::last_write_time(root / "notes.txt");
    // The file clock may count from another epoch than the system clock, so the time is converted
    // before it is compared. The value in the metadata is in milliseconds since the Unix epoch.
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::file_clock::to_sys(mtime).time_since_epoch())
                        .count();
    // A tolerance of one millisecond allows for either side rounding the fraction differently.
    EXPECT_NEAR(m["lastModifiedDate"].get<double>(), static_cast<double>(ms), 1.0);

    // Directories answer 0 and not the size that the file system keeps for them.
    EXPECT_EQ((*metadata("/pics.txt").message())["size"], 0);
    EXPECT_EQ((*metadata("/pics.txt").message())["type"], "text/plain");
    EXPECT_EQ((*metadata("/plain").message())["type"], "application/octet-stream");

    orv::CapturedLog log;
    expectCode(metadata("/missing"), ORVCommandStatus_ERROR, NOT_FOUND_ERR);
    EXPECT_TRUE(log.containsPart("error getting metadata: "));
}

// The flag may be a number or a boolean. A text value, no metadata at all and a missing file are
// each answered with an error.
TEST_F(LocalFilesystemTest, BackupExclusionIsAnExtendedAttribute) {
    write("keep.txt", "x");
    const Json exclude{{"com.apple.MobileBackup", 1}};
    const Json include{{"com.apple.MobileBackup", false}};
    const Json wrong{{"com.apple.MobileBackup", "yes"}};
    EXPECT_EQ(fileSystem->setMetadataForURL(*url("/keep.txt"), &wrong).status(), ORVCommandStatus_ERROR);
    EXPECT_EQ(fileSystem->setMetadataForURL(*url("/keep.txt"), nullptr).status(), ORVCommandStatus_ERROR);
    EXPECT_EQ(fileSystem->setMetadataForURL(*url("/missing.txt"), &exclude).status(), ORVCommandStatus_ERROR);
    const auto set = fileSystem->setMetadataForURL(*url("/keep.txt"), &exclude);
    EXPECT_EQ(set.status(), ORVCommandStatus_OK);
    // Success carries no message, unlike the write and truncate answers.
    EXPECT_FALSE(set.message());
    // Tries an attribute of its own, because reading the mark back below needs user attributes,
    // which some file systems do not have.
    if (::setxattr((root / "keep.txt").c_str(), "user.orv.probe", "1", 1, 0) != 0) {
        GTEST_SKIP() << "no user extended attributes on this file system";
    }
    EXPECT_TRUE(ORVLocalFilesystem::isExcludedFromBackup(root / "keep.txt"));
    // A false value takes the mark away again.
    EXPECT_EQ(fileSystem->setMetadataForURL(*url("/keep.txt"), &include).status(), ORVCommandStatus_OK);
    EXPECT_FALSE(ORVLocalFilesystem::isExcludedFromBackup(root / "keep.txt"));
}

// A copy never replaces anything: an existing entry at the new place is an error. New names must
// be a single component, so slashes, colons and ".." are refused before anything is copied.
TEST_F(LocalFilesystemTest, CopyRules) {
    struct Case {
        const char* name;
        const char* src;
        const char* destDir;
        const char* newName;
        int expected;                 // 0 for OK
        const char* check = nullptr;  // a file of the copy and its contents
        const char* contents = nullptr;
    };
    // Copying "/d/a" to "/d/ab" must work although the text "/d/ab" starts with "/d/a": the check
    // against copying a directory into itself has to compare whole components. A file onto itself
    // gets its own code, not the one for an existing target.
    const Case cases[] = {
        {"file to a new name", "/d/a/f.txt", "/d", "g.txt", 0, "d/g.txt", "source"},
        {"file onto an existing file", "/d/a/f.txt", "/d", "other.txt", PATH_EXISTS_ERR},
        {"file onto an existing directory", "/d/a/f.txt", "/d", "empty", PATH_EXISTS_ERR},
        {"file onto itself", "/d/a/f.txt", "/d/a", "f.txt", INVALID_MODIFICATION_ERR},
        {"directory into itself", "/d/a", "/d/a", "b", INVALID_MODIFICATION_ERR},
        {"directory into its own child", "/d/a", "/d/a/inner", "x", INVALID_MODIFICATION_ERR},
        {"directory beside a name that starts like it", "/d/a", "/d", "ab", 0, "d/ab/inner/deep.txt", "deep"},
        {"directory onto an existing file", "/d/a", "/d", "other.txt", INVALID_MODIFICATION_ERR},
        {"missing source", "/d/none", "/d", "x", NOT_FOUND_ERR},
        {"missing destination", "/d/a/f.txt", "/nowhere", "x", NOT_FOUND_ERR},
        {"name with a slash", "/d/a/f.txt", "/d", "x/y", ENCODING_ERR},
        {"name with a colon", "/d/a/f.txt", "/d", "x:y", ENCODING_ERR},
        {"name that climbs", "/d/a/f.txt", "/d", "..", ENCODING_ERR},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from the same tree, whatever the one before copied.
        fs::remove_all(root / "d");
        write("d/a/f.txt", "source");
        write("d/a/inner/deep.txt", "deep");
        write("d/other.txt", "other");
        fs::create_directories(root / "d/empty");
        const auto result = copyOrMove(c.src, c.destDir, c.newName, true);
        if (c.expected != 0) {
            expectIOError(result, c.expected);
            EXPECT_EQ(readFile(root / "d/other.txt"), "other");
            continue;
        }
        ASSERT_EQ(result.status(), ORVCommandStatus_OK);
        // The leading slash is dropped because joining an absolute path with `/` would discard the
        // root and look at the real "/d".
        EXPECT_TRUE(fs::exists(root / (std::string(c.src).substr(1))));  // the source stays
        EXPECT_EQ(readFile(root / c.check), c.contents);
        // No temporary names are left behind.
        for (const auto& entry : fs::directory_iterator(root / "d")) {
            // The rows use no names that start with a dot, so any such entry here would be a
            // leftover.
            EXPECT_NE(entry.path().filename().string().front(), '.') << entry.path();
        }
    }
}

// Unlike a copy, a move may replace what is at the new place, if the kinds match: a file replaces
// a file, a directory an empty directory. Directories with contents are never replaced.
TEST_F(LocalFilesystemTest, MoveRules) {
    struct Case {
        const char* name;
        const char* src;
        const char* newName;
        int expected;
        const char* check = nullptr;  // a file at the new place and its contents
        const char* contents = nullptr;
    };
    // In the last row source and target are both "/d/a", so the move would go onto the directory
    // itself.
    const Case cases[] = {
        {"file to a new name", "/d/f.txt", "g.txt", 0, "d/g.txt", "moved"},
        {"file onto an existing file replaces it", "/d/f.txt", "other.txt", 0, "d/other.txt", "moved"},
        {"file onto an empty directory", "/d/f.txt", "empty", INVALID_MODIFICATION_ERR},
        {"directory onto an empty directory replaces it", "/d/a", "empty", 0, "d/empty/inside.txt", "inside"},
        {"directory onto a non-empty directory", "/d/a", "full", INVALID_MODIFICATION_ERR},
        {"directory onto a file", "/d/a", "other.txt", INVALID_MODIFICATION_ERR},
        {"directory into itself", "/d/a", "a", INVALID_MODIFICATION_ERR},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(root / "d");
        write("d/f.txt", "moved");
        write("d/a/inside.txt", "inside");
        write("d/other.txt", "other");
        write("d/full/keep.txt", "keep");
        fs::create_directories(root / "d/empty");
        const auto result = copyOrMove(c.src, "/d", c.newName, false);
        if (c.expected != 0) {
            expectIOError(result, c.expected);
            // A refused move must not have removed its source, nor touched the entries it was
            // refused for.
            EXPECT_TRUE(fs::exists(root / std::string(c.src).substr(1)));
            EXPECT_EQ(readFile(root / "d/full/keep.txt"), "keep");
            EXPECT_EQ(readFile(root / "d/other.txt"), "other");
            continue;
        }
        ASSERT_EQ(result.status(), ORVCommandStatus_OK);
        EXPECT_FALSE(fs::exists(root / std::string(c.src).substr(1)));
        // rfind with position 0 matches at the start alone, so this asks for a prefix. It lets
        // through the trailing slash of a moved directory, "/d/empty/".
        EXPECT_EQ((*result.message())["fullPath"].get<std::string>().rfind(std::string("/d/") + c.newName, 0),
                  0u);
        EXPECT_EQ(readFile(root / c.check), c.contents);
    }
}

TEST_F(LocalFilesystemTest, MovesAndCopiesAcrossFileSystems) {
    fs::create_directories(base / "other");
    const auto otherFs = ORVLocalFilesystem::initWithName("temporary", base / "other");
    dir.write("other/t.txt", "from temporary");
    fs::create_directories(root / "in");
    // The source belongs to the other file system, while the entry answered describes the new
    // place, with the destination's file system name.
    auto result = copyOrMove("/t.txt", "/in", "t.txt", false, otherFs);
    ASSERT_EQ(result.status(), ORVCommandStatus_OK);
    EXPECT_EQ((*result.message())["filesystemName"], "persistent");
    EXPECT_EQ((*result.message())["fullPath"], "/in/t.txt");
    EXPECT_EQ(readFile(root / "in/t.txt"), "from temporary");
    EXPECT_FALSE(fs::exists(base / "other/t.txt"));
}

// Every operation on a path that leads out of the root through a symbolic link is refused, and
// nothing outside the root is read, changed or created.
TEST_F(LocalFilesystemTest, LinksOutOfTheRootAreNeverFollowed) {
    // Three ways out: a linked directory, a link to an existing file, and a link to a file that
    // does not exist yet. Opening the last one for writing would create "created.txt" outside.
    fs::create_directory_symlink(outside, root / "out");
    fs::create_symlink(outside / "secret.txt", root / "secret-link");
    fs::create_symlink(outside / "created.txt", root / "dangling");
    write("inside.txt", "inside");
    fs::create_symlink("inside.txt", root / "inner-link");
    // An absolute link is refused even when it names an entry inside: it cannot be followed beneath
    // the root.
    fs::create_symlink(root / "inside.txt", root / "absolute-inner-link");
    const orv::Bytes data{'x'};
    const Json create{{"create", true}};
    const Json exclude{{"com.apple.MobileBackup", 1}};

    // "/out/new.txt" does not exist, so it checks that nothing is made through the linked
    // directory, which the other paths cannot show.
    for (const char* path :
         {"/out/secret.txt", "/secret-link", "/dangling", "/out/new.txt", "/absolute-inner-link"}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(read(path, 0, -1).error, NOT_FOUND_ERR);
        expectIOError(fileSystem->entryForLocalURI(*url(path)), NOT_FOUND_ERR);
        expectCode(fileSystem->writeToFileAtURLAtPosition(*url(path), data, 0), ORVCommandStatus_ERROR,
                   NOT_FOUND_ERR);
        expectCode(fileSystem->writeToFileAtURL(*url(path), data, true), ORVCommandStatus_ERROR,
                   NOT_FOUND_ERR);
        expectIOError(fileSystem->truncateFileAtURL(*url(path), 0), NOT_FOUND_ERR);
        // Removal is refused too, although it would take away just the link and not its target.
        expectIOError(fileSystem->removeFileAtURL(*url(path)), NOT_FOUND_ERR);
        expectIOError(fileSystem->recursiveRemoveFileAtURL(*url(path)), NOT_FOUND_ERR);
        expectCode(metadata(path), ORVCommandStatus_ERROR, NOT_FOUND_ERR);
        EXPECT_EQ(fileSystem->setMetadataForURL(*url(path), &exclude).status(), ORVCommandStatus_ERROR);
        expectIOError(copyOrMove(path, "", "copied.txt", true), NOT_FOUND_ERR);
        expectIOError(copyOrMove(path, "", "moved.txt", false), NOT_FOUND_ERR);
        // No local path is handed out either, so a caller cannot go round the checks by opening
        // the file itself.
        EXPECT_FALSE(fileSystem->filesystemPathForURL(*url(path)));
    }
    // Here the link is the base or the destination directory, not the last component of the path.
    expectIOError(fileSystem->getFileForURL(*url("/out"), "made.txt", &create), NOT_FOUND_ERR);
    expectIOError(fileSystem->readEntriesAtURL(*url("/out")), NOT_FOUND_ERR);
    expectIOError(copyOrMove("/inside.txt", "/out", "inside.txt", true), NOT_FOUND_ERR);
    // The target name is itself a link that leads out; a move may replace a file, but this one is
    // refused.
    expectIOError(copyOrMove("/inside.txt", "", "secret-link", false), NOT_FOUND_ERR);

    EXPECT_EQ(readFile(outside / "secret.txt"), "secret");
    // The secret file is still the one entry there, so neither "created.txt", "new.txt" nor
    // "made.txt" was made.
    EXPECT_EQ(std::distance(fs::directory_iterator(outside), fs::directory_iterator()), 1);
    EXPECT_EQ(readFile(root / "inside.txt"), "inside");
    EXPECT_FALSE(fs::exists(root / "copied.txt"));

    // Listings leave the outward links out; a link that stays inside works like its target.
    auto listing = fileSystem->readEntriesAtURL(*url(""));
    std::set<std::string> names;
    for (const auto& entry : *listing.message()) {
        names.insert(entry["name"].get<std::string>());
    }
    // Left out are "out", "secret-link", "dangling" and also the absolute link, though its target
    // lies inside.
    EXPECT_EQ(names, (std::set<std::string>{"inside.txt", "inner-link"}));
    EXPECT_EQ(read("/inner-link", 0, -1).text(), "inside");
}

TEST_F(LocalFilesystemTest, EncodedDotDotStaysInsideTheRoot) {
    // Its contents tell which file was read: this one beneath the root, and not the system's own.
    write("etc/passwd", "mine");
    // An encoded slash does not separate segments while the URL is parsed, so the ".." survive
    // into the full path. It is the file system's own normalizing that drops them and leaves
    // "/etc/passwd" beneath the root.
    const auto u = ORVFilesystemURL::fileSystemURLWithString(
        "orvfile://localhost/persistent/..%2F..%2F..%2F..%2Fetc/passwd");
    ASSERT_EQ(u->fullPath(), "/../../../../etc/passwd");
    ReadResult r;
    fileSystem->readFileAtURL(*u, 0, -1,
                              [&](std::optional<orv::Bytes> d, std::optional<std::string> m, int e) {
                                  r = {std::move(d), std::move(m), e};
                              });
    EXPECT_EQ(r.text(), "mine");
    EXPECT_EQ(fileSystem->filesystemPathForURL(*u), (root / "etc/passwd").string());
    // "%00" decodes to a zero byte, at which C file calls would end the path, so "a\0b" would open
    // "a". Such a path gets no local path.
    const auto nul = ORVFilesystemURL::fileSystemURLWithString("orvfile://localhost/persistent/a%00b");
    EXPECT_FALSE(fileSystem->filesystemPathForURL(*nul));
}

TEST_F(LocalFilesystemTest, ReadOnlyFileSystemsRefuseEveryChange) {
    write("d/f.txt", "keep");
    // Opened on the same root as the writable file system, so the fixture's helpers can prepare
    // and check the files that it must not change.
    const auto readOnly = ORVLocalFilesystem::initWithName("bundle", root, true);
    const auto u = [&](const std::string& p) { return readOnly->URLforFullPath(p); };
    const orv::Bytes data{'x'};
    const Json create{{"create", true}};
    expectIOError(readOnly->writeToFileAtURLAtPosition(*u("/d/f.txt"), data, 0), NO_MODIFICATION_ALLOWED_ERR);
    expectIOError(readOnly->writeToFileAtURL(*u("/d/f.txt"), data, true), NO_MODIFICATION_ALLOWED_ERR);
    expectIOError(readOnly->truncateFileAtURL(*u("/d/f.txt"), 0), NO_MODIFICATION_ALLOWED_ERR);
    expectIOError(readOnly->removeFileAtURL(*u("/d/f.txt")), NO_MODIFICATION_ALLOWED_ERR);
    expectIOError(readOnly->recursiveRemoveFileAtURL(*u("/d")), NO_MODIFICATION_ALLOWED_ERR);
    expectIOError(readOnly->getFileForURL(*u("/d"), "new.txt", &create), NO_MODIFICATION_ALLOWED_ERR);
    // Asking to create a file that already exists changes nothing, so it is answered as usual.
    EXPECT_EQ(readOnly->getFileForURL(*u("/d"), "f.txt", &create).status(), ORVCommandStatus_OK);
    ORVPluginResult copied;
    // Refused because of the destination, although the source is on the writable file system.
    readOnly->copyFileToURL(*u("/d"), "g.txt", fileSystem, *url("/d/f.txt"), true,
                            [&](const ORVPluginResult& r) { copied = r; });
    expectIOError(copied, NO_MODIFICATION_ALLOWED_ERR);
    // Moving out of a read-only file system would remove from it.
    fs::create_directories(root / "target");
    ORVPluginResult moved;
    // The destination is writable here, so the refusal comes from the source alone.
    fileSystem->copyFileToURL(*url("/target"), "f.txt", readOnly, *u("/d/f.txt"), false,
                              [&](const ORVPluginResult& r) { moved = r; });
    expectIOError(moved, NO_MODIFICATION_ALLOWED_ERR);
    // A copy leaves its source as it is, so copying out is allowed where moving is not.
    EXPECT_EQ(copyOrMove("/d/f.txt", "/target", "copy.txt", true, readOnly).status(), ORVCommandStatus_OK);
    EXPECT_EQ(readFile(root / "d/f.txt"), "keep");
    ReadResult r;
    readOnly->readFileAtURL(*u("/d/f.txt"), 0, -1,
                            [&](std::optional<orv::Bytes> d, std::optional<std::string> m, int e) {
                                r = {std::move(d), std::move(m), e};
                            });
    EXPECT_EQ(r.text(), "keep");
}

}  // namespace
