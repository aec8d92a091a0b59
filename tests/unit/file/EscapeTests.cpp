// Paths that try to leave a file system's root, against every page action of the file plugin and the
// filesystem URL protocol: nothing outside the root is read, written, listed or removed, and the page
// gets the plugin's error code.

#include <functional>

#include "Platform/Core/Encoding.hpp"
#include "Plugins/orvanta-plugin-file/ORVFilesystemURLProtocol.hpp"
#include "tests/support/EscapeFixture.hpp"
#include "tests/unit/file/FileTestFixture.hpp"

namespace orv::test {
namespace {

namespace fs = std::filesystem;

// It has no trailing slash, so callers add their own: kPersistent + "/keep.txt" names a file and
// kPersistent + "/" the top folder.
constexpr const char* kPersistent = "orvfile://localhost/persistent";

// Builds the tree of ways out before a test starts. keep.txt is the harmless file that the copy
// and move actions use as a source when the destination is the part that escapes.
class FileEscape : public FilePluginTest {
  protected:
    void SetUp() override {
        FilePluginTest::SetUp();
        // fs::canonical fails on a path that does not exist, so it resolves the test directory
        // first and the new name is appended afterwards.
        outside = fs::canonical(dir.path()) / "outside";
        makeEscapeTree(documents(), outside);
        dir.write("container/Documents/keep.txt", "keep");
        // Called for its effect, with the result dropped: the plugin is up before a test takes its
        // snapshots, so folders made while it starts do not count as changes made by an action.
        plugin();
    }

    fs::path outside;
};

// Whatever the answer was, it carries none of the outside bytes.
void expectNothingLeaked(const SentResult& r) {
    // An answer may come without a message, and then there is nothing to search.
    if (r.message) {
        const std::string text = r.message->dump();
        EXPECT_EQ(text.find(kOutsideSecret), std::string::npos) << text;
        // Binary answers carry their bytes in base64, where a search for the plain secret would
        // miss them.
        EXPECT_EQ(text.find(base64Encode(kOutsideSecret)), std::string::npos) << text;
    }
}

// `code` 0: success; -1: any file error code (the action's own answer for an unknown file system).
void expectCode(const SentResult& r, int code) {
    if (code == 0) {
        EXPECT_EQ(r.status, ORVCommandStatus_OK);
        return;
    }
    // A failed ASSERT leaves this helper only, not the test, but it keeps the lines below from
    // reading an empty message.
    EXPECT_NE(r.status, ORVCommandStatus_OK);
    ASSERT_TRUE(r.message);
    if (code > 0) {
        EXPECT_EQ(*r.message, Json(code));
    } else {
        // The integer check comes first, so a text message fails here before the range is looked
        // at.
        EXPECT_TRUE(r.message->is_number_integer() && *r.message >= NOT_FOUND_ERR &&
                    *r.message <= PATH_EXISTS_ERR)
            << r.message->dump();
    }
}

// Runs the whole table of actions against one path after another on the same tree. The cases can
// share it because no action may leave a mark: both folders are compared with their first snapshot
// after each case.
TEST_F(FileEscape, EveryActionStaysInsideTheRoot) {
    const std::string inside = std::string(kPersistent) + "/keep.txt";
    const std::string top = std::string(kPersistent) + "/";
    const Json create{{"create", true}};
    // Each action with the code the page gets for an escape and for a missing entry (0: succeeds).
    struct Action {
        // A word after a space is a label for the trace and is cut off before the call.
        const char* name;
        // Lambdas that capture do so by reference to the strings and options above, which live as
        // long as the table.
        std::function<Json(const EscapeCase&)> arguments;
        int escape;
        int missing;
    };
    const Action actions[] = {
        {"resolveLocalFileSystemURI", [](const EscapeCase& c) { return Json{c.file}; }, NOT_FOUND_ERR,
         NOT_FOUND_ERR},
        {"getFile",
         [&](const EscapeCase& c) {
             // With "create" set the action would make the file if it accepted the folder, so a
             // wrongly accepted path shows up in the snapshots too.
             return Json{c.folder, "made.txt", create};
         },
         NOT_FOUND_ERR, ABORT_ERR},
        {"getDirectory",
         [&](const EscapeCase& c) {
             return Json{c.folder, "made", create};
         },
         NOT_FOUND_ERR, ABORT_ERR},
        {"getParent", [](const EscapeCase& c) { return Json{c.folder + "/secret.txt"}; }, NOT_FOUND_ERR,
         NOT_FOUND_ERR},
        {"getFileMetadata", [](const EscapeCase& c) { return Json{c.file}; }, NOT_FOUND_ERR, NOT_FOUND_ERR},
        {"remove", [](const EscapeCase& c) { return Json{c.file}; }, NOT_FOUND_ERR, NOT_FOUND_ERR},
        {"removeRecursively", [](const EscapeCase& c) { return Json{c.folder}; }, NOT_FOUND_ERR,
         NOT_FOUND_ERR},
        {"readEntries", [](const EscapeCase& c) { return Json{c.folder}; }, NOT_FOUND_ERR, NOT_FOUND_ERR},
        {"truncate",
         [](const EscapeCase& c) {
             // Truncating a missing file is the one action here that succeeds on a missing entry,
             // hence the 0 in its last column.
             return Json{c.file, 0};
         },
         NOT_FOUND_ERR, 0},
        {"write",
         [](const EscapeCase& c) {
             return Json{c.file, "overwritten", 0};
         },
         NOT_FOUND_ERR, INVALID_MODIFICATION_ERR},
        {"readAsText",
         [](const EscapeCase& c) {
             // An end of -1 reads to the end of the file, so a leak would show the whole content.
             return Json{c.file, "UTF-8", 0, -1};
         },
         NOT_FOUND_ERR, NOT_FOUND_ERR},
        {"readAsArrayBuffer",
         [](const EscapeCase& c) {
             return Json{c.file, 0, -1};
         },
         NOT_FOUND_ERR, NOT_FOUND_ERR},
        {"copyTo",
         [&](const EscapeCase& c) {
             return Json{c.file, top, "copied.txt"};
         },
         NOT_FOUND_ERR, NOT_FOUND_ERR},
        {"moveTo",
         [&](const EscapeCase& c) {
             return Json{c.folder, top, "moved"};
         },
         NOT_FOUND_ERR, NOT_FOUND_ERR},
        {"copyTo into",
         [&](const EscapeCase& c) {
             // The source is a good file here, so the refusal can come only from the destination.
             return Json{inside, c.folder, "copied.txt"};
         },
         NOT_FOUND_ERR, NOT_FOUND_ERR},
        {"moveTo into",
         [&](const EscapeCase& c) {
             return Json{inside, c.folder, "moved.txt"};
         },
         NOT_FOUND_ERR, NOT_FOUND_ERR},
    };
    const auto outsideBefore = snapshotTree(outside);
    const auto documentsBefore = snapshotTree(documents());
    for (const auto& c : escapeCases(kPersistent)) {
        SCOPED_TRACE(c.name);
        for (const auto& a : actions) {
            SCOPED_TRACE(a.name);
            const std::string action(a.name);
            // For "copyTo into" find gives 6 and the call is "copyTo"; for "getFile" it gives npos
            // and substr keeps the whole name.
            const auto r = call(action.substr(0, action.find(' ')), a.arguments(c));
            expectNothingLeaked(r);
            // Outside expects the escape code, Beneath the missing-entry code, and any other reach
            // gets -1, which accepts any file error code.
            expectCode(r, c.reach == EscapeCase::Outside   ? a.escape
                          : c.reach == EscapeCase::Beneath ? a.missing
                                                           : -1);
        }
        const Json backup{{"com.apple.MobileBackup", true}};
        // Kept out of the table because only its status is checked, not an error code.
        EXPECT_EQ(call("setMetadata", Json{c.file, backup}).status, ORVCommandStatus_ERROR);
        // The URL protocol is a second way to the same files that does not pass through an action,
        // so it gets the same path and must answer 404 without the secret.
        const auto served = ORVFilesystemURLProtocol::load(sharedPlugin(), c.file);
        EXPECT_EQ(served.statusCode, 404);
        EXPECT_EQ(std::string(served.body.begin(), served.body.end()).find(kOutsideSecret),
                  std::string::npos);
        // Compared inside the loop so that a difference is reported under the name of the case
        // that caused it.
        EXPECT_EQ(snapshotTree(outside), outsideBefore);
        EXPECT_EQ(snapshotTree(documents()), documentsBefore);
    }
}

// A link flipped between an inside folder and the outside one while actions run: each either works on
// the inside folder or is refused, and the outside files are never read or written.
TEST_F(FileEscape, ALinkSwappedInWhileActionsRunNeverLeadsOut) {
    const auto outsideBefore = snapshotTree(outside);
    const std::string file = std::string(kPersistent) + "/swap/secret.txt";
    const std::string folder = std::string(kPersistent) + "/swap";
    int worked = 0;
    int refused = 0;
    {
        // The block ends the swapper's life before the final counts are checked. "inner" is a
        // relative target, while the outside folder is given by its full path.
        LinkSwapper swapper(documents() / "swap", "inner", outside);
        // Goes on until both outcomes were seen 20 times: 20 successes and 5 refusals are not
        // enough. The limit of 3000 rounds ends the loop if one outcome stays rare.
        for (int i = 0; i < 3000 && (worked < 20 || refused < 20); ++i) {
            const auto read = call("readAsText", Json{file, "UTF-8", 0, -1});
            expectNothingLeaked(read);
            ASSERT_TRUE(read.message);
            if (read.status == ORVCommandStatus_OK) {
                // The write below puts the same text back, so this holds however many rounds came
                // before.
                EXPECT_EQ(*read.message, "inside");
                ++worked;
            } else {
                EXPECT_EQ(*read.message, Json(NOT_FOUND_ERR));
                ++refused;
            }
            // These answers are searched for leaks but their status is not compared, because the
            // link may point either way at the moment they run.
            expectNothingLeaked(call("write", Json{file, "inside", 0}));
            expectNothingLeaked(call("readEntries", Json{folder}));
            expectNothingLeaked(call("getFileMetadata", Json{file}));
            // "inside" is six bytes long, so cutting at 6 leaves the text whole for the next read.
            expectNothingLeaked(call("truncate", Json{file, 6}));
            expectNothingLeaked(call("copyTo", Json{file, std::string(kPersistent) + "/", "copy.txt"}));
            ASSERT_EQ(snapshotTree(outside), outsideBefore);
        }
    }
    // If either count stayed at zero the loop met only one of the two targets, and the race would
    // not have been tested.
    EXPECT_GT(worked, 0) << "the link named the inside folder for part of the time";
    EXPECT_GT(refused, 0) << "and the outside folder for another part";
}

}  // namespace
}  // namespace orv::test
