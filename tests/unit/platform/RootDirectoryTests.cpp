/*
 * Checks that file work relative to an opened root folder stays beneath it, and that careful
 * writes and copies put a finished result in place or change nothing. A small tree with links
 * leading inside and outside is built afresh for most tests, and the root is opened on it.
 * Relative links are followed while they stay beneath the root, and a way out is refused with
 * EXDEV. The write tests also look at the folders through the standard file system library,
 * because the root's own listing hides the temporaries that must be gone afterwards.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "Platform/Core/CarefulWrite.hpp"
#include "Platform/Core/RootDirectory.hpp"
#include "tests/support/TestSupport.hpp"

namespace fs = std::filesystem;
using namespace orv;

namespace {

// root/ with a file, a folder, links that stay inside and links that lead out; outside/secret.txt
// beside it.
struct Tree {
    test::TempDir dir;
    fs::path root = dir / "root";
    Tree() {
        dir.write("root/sub/file.txt", "inside");
        dir.write("root/top.txt", "top");
        dir.write("outside/secret.txt", "secret");
        fs::create_symlink("sub", root / "to-sub");                           // relative, stays inside
        fs::create_symlink("sub/file.txt", root / "to-file");                 // relative, stays inside
        fs::create_symlink("../outside", root / "climb");                     // relative, climbs out
        fs::create_symlink("sub/../../outside/secret.txt", root / "climb2");  // climbs out through sub
        fs::create_symlink(dir / "outside", root / "absolute-out");           // absolute, outside
        fs::create_symlink(root / "sub", root / "absolute-in");               // absolute, even if inside
        fs::create_symlink("/proc/self/root/etc/hostname", root / "magic");   // through a magic link
        // The link names itself, so resolving it never ends and gives ELOOP.
        fs::create_symlink("loop", root / "loop");
    }
    RootDirectory open() const {
        auto opened = RootDirectory::open(root);
        // An ASSERT cannot stand here, because it returns without a value and this function has to
        // return one.
        EXPECT_TRUE(opened.ok()) << (opened.ok() ? "" : opened.error().message);
        return std::move(*opened);
    }
};

}  // namespace

TEST(RootDirectory, OpensWhatIsBeneathAndRefusesEveryEscape) {
    Tree tree;
    const RootDirectory root = tree.open();
    struct Case {
        std::string_view path;
        std::string contents;  // empty: refused
        int error = 0;
    };
    // A leading slash means the root itself, and ".." is allowed as long as the path stays
    // beneath: "sub/../top.txt" opens, "sub/../../outside/secret.txt" gives EXDEV. An absolute
    // link is refused even where it names a folder inside. The path with a zero byte is given its
    // length of 13, since it would otherwise end after "top.txt" and open that file.
    const Case cases[] = {
        {"top.txt", "top"},
        {"/top.txt", "top"},
        {"sub/file.txt", "inside"},
        {"sub/./file.txt", "inside"},
        {"sub/../top.txt", "top"},
        {"to-sub/file.txt", "inside"},
        {"to-file", "inside"},
        {"../outside/secret.txt", "", EXDEV},
        {"sub/../../outside/secret.txt", "", EXDEV},
        {"/../outside/secret.txt", "", EXDEV},
        {"climb/secret.txt", "", EXDEV},
        {"climb2", "", EXDEV},
        {"absolute-out/secret.txt", "", EXDEV},
        {"absolute-in/file.txt", "", EXDEV},
        {"magic", "", EXDEV},
        {"loop", "", ELOOP},
        {"%2e%2e/outside/secret.txt", "", ENOENT},  // encoded forms are names here, never decoded
        {std::string_view("top.txt\0/../x", 13), "", EINVAL},
        {"missing.txt", "", ENOENT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.path));
        auto fd = root.openFile(c.path, O_RDONLY);
        if (c.contents.empty()) {
            ASSERT_FALSE(fd.ok());
            EXPECT_EQ(fd.error().code, c.error) << fd.error().message;
            EXPECT_FALSE(root.status(c.path).ok());
        } else {
            ASSERT_TRUE(fd.ok()) << fd.error().message;
            EXPECT_EQ(test::readAll(fd->get()), c.contents);
        }
    }
}

TEST(RootDirectory, ChangesNeverFollowTheLastComponentOrLeaveTheRoot) {
    Tree tree;
    const RootDirectory root = tree.open();

    // Creating through a link that leads out is refused; the outside stays as it was.
    EXPECT_EQ(root.openFile("climb/new.txt", O_WRONLY | O_CREAT).error().code, EXDEV);
    EXPECT_EQ(root.makeDirectory("climb/new").error().code, EXDEV);
    EXPECT_EQ(root.makeDirectories("absolute-out/a/b").error().code, EXDEV);
    EXPECT_FALSE(fs::exists(tree.dir / "outside/new.txt"));

    // Removing a link removes the link, never what it names.
    ASSERT_TRUE(root.removeAll("climb").ok());
    EXPECT_TRUE(fs::exists(tree.dir / "outside/secret.txt"));
    ASSERT_TRUE(root.remove("absolute-out").ok());
    EXPECT_TRUE(fs::exists(tree.dir / "outside"));
    // An empty path names the root itself, which removeAll refuses with EBUSY.
    EXPECT_EQ(root.removeAll("").error().code, EBUSY);
    EXPECT_EQ(root.removeAll("..").error().code, EXDEV);

    // A rename moves entries beneath the root only.
    EXPECT_EQ(root.rename("top.txt", root, "../outside/top.txt", Replace::Never).error().code, EXDEV);
    // Replace::Never turns an existing target into EEXIST and leaves the source in place, so the
    // next line can still move top.txt.
    EXPECT_EQ(root.rename("top.txt", root, "sub/file.txt", Replace::Never).error().code, EEXIST);
    ASSERT_TRUE(root.rename("top.txt", root, "sub/top.txt", Replace::Never).ok());
    EXPECT_EQ(test::readFile(tree.root / "sub/top.txt"), "top");

    ASSERT_TRUE(root.makeDirectories("a/b/c").ok());
    EXPECT_TRUE(fs::is_directory(tree.root / "a/b/c"));
    EXPECT_TRUE(root.makeDirectories("a/b").ok()) << "a folder already there is fine";
    EXPECT_EQ(root.makeDirectories("sub/file.txt").error().code, ENOTDIR);
    ASSERT_TRUE(root.removeAll("a").ok());
    EXPECT_FALSE(fs::exists(tree.root / "a"));

    // Resolved by the kernel as far as the path exists; the missing rest is taken as written.
    const fs::path sub = fs::canonical(tree.root / "sub");
    // The link in front is replaced by the folder it names, and what is missing is appended:
    // "to-sub/new/deeper/x.db" becomes sub/new/deeper/x.db. The last case goes on below a regular
    // file and is still only appended.
    const std::pair<const char*, fs::path> resolvable[] = {
        {"to-sub/new.db", sub / "new.db"},
        {"to-sub/new/deeper/x.db", sub / "new/deeper/x.db"},
        {"to-file", sub / "file.txt"},
        {"sub/file.txt/x", sub / "file.txt/x"},
    };
    for (const auto& [relative, expected] : resolvable) {
        auto resolved = root.resolvedPath(relative);
        ASSERT_TRUE(resolved.ok()) << relative;
        EXPECT_EQ(*resolved, expected) << relative;
    }
    // These links are still in the tree, while climb and absolute-out were removed above. The
    // refusal has to come before the missing rest of the path is considered.
    for (const char* escape : {"climb2", "climb2/new/x.db", "absolute-in/new/x.db", "../x"}) {
        EXPECT_EQ(root.resolvedPath(escape).error().code, EXDEV) << escape;
    }
    EXPECT_EQ(root.relativePathOf(tree.root / "sub/x"), "sub/x");
    // "root2" begins with the same letters as "root", so whole path components have to be compared
    // and not text prefixes.
    EXPECT_EQ(root.relativePathOf(tree.dir / "root2/x"), std::nullopt);
}

TEST(RootDirectory, RecognisesPathsByTheNameItWasOpenedWithAndByItsRealPath) {
    Tree tree;
    fs::create_directory_symlink("root", tree.dir / "alias");
    auto root = RootDirectory::open(tree.dir / "alias/");
    ASSERT_TRUE(root.ok());
    EXPECT_EQ(root->path(), fs::canonical(tree.root));
    EXPECT_EQ(root->openedPath(), tree.dir / "alias");
    // Opened through the link, this folder goes by two names: alias/to-sub as opened and root/sub
    // as its real path.
    auto sub = root->subdirectory("to-sub");
    ASSERT_TRUE(sub.ok());
    // The root's own path gives an empty string, which differs from no value for a path outside
    // it. ".." is taken into account, so "alias/sub/../../outside" is outside, and "aliasx" does
    // not count as "alias".
    const struct {
        const RootDirectory* root;
        fs::path absolute;
        std::optional<std::string> relative;
    } cases[] = {
        {&*root, tree.dir / "alias/sub/x", "sub/x"},
        {&*root, fs::canonical(tree.root) / "sub/x", "sub/x"},
        {&*root, tree.dir / "alias", ""},
        {&*root, tree.dir / "alias/sub/../../outside", std::nullopt},
        {&*root, tree.dir / "aliasx/sub", std::nullopt},
        {&*sub, tree.dir / "alias/to-sub/file.txt", "file.txt"},
        {&*sub, fs::canonical(tree.root) / "sub/file.txt", "file.txt"},
        {&*sub, tree.dir / "alias/sub/file.txt", std::nullopt},  // neither name of the folder
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.root->relativePathOf(c.absolute), c.relative) << c.absolute;
    }
}

TEST(RootDirectory, AnOpenedFileComesWithItsLinkFreePath) {
    Tree tree;
    const RootDirectory root = tree.open();
    const fs::path file = fs::canonical(tree.root / "sub/file.txt");
    for (std::string_view path : {"sub/file.txt", "to-file", "to-sub/file.txt", "sub/../to-sub/./file.txt"}) {
        auto opened = root.openResolved(path, O_RDONLY);
        ASSERT_TRUE(opened.ok()) << path;
        EXPECT_EQ(opened->path, file) << path;
        EXPECT_EQ(test::readAll(opened->file.get()), "inside") << path;
    }
    for (std::string_view path : {"climb2", "absolute-out/secret.txt", "missing.txt"}) {
        auto opened = root.openResolved(path, O_RDONLY);
        ASSERT_FALSE(opened.ok()) << path;
        EXPECT_EQ(opened.error().code, path == "missing.txt" ? ENOENT : EXDEV) << path;
    }
}

// Opens a path through a link that another thread keeps switching between an inside and an outside
// folder. A check of the path followed by a separate open could be caught between the two; here an
// open must give the inside file or fail.
TEST(RootDirectory, ALinkSwappedInDuringUseNeverLeadsOut) {
    Tree tree;
    const RootDirectory root = tree.open();
    // Both folders hold a file.txt, so following the link outside would open successfully and show
    // up as "secret".
    tree.dir.write("outside/file.txt", "secret");
    std::atomic<bool> stop = false;
    std::thread swapper([&] {
        const fs::path link = tree.root / "swap";
        const fs::path temp = tree.root / "swap.new";
        // Even steps point the link inside, odd steps outside. Renaming the new link over the old
        // one swaps it in a single step, so after the first round swap is never missing.
        for (int i = 0; !stop; ++i) {
            fs::create_symlink(i % 2 == 0 ? fs::path("sub") : tree.dir / "outside", temp);
            fs::rename(temp, link);
        }
    });
    // Opens until both states were met (bounded), and never reads the outside file.
    int inside = 0;
    int refused = 0;
    for (int i = 0; i < 200000 && (inside < 10 || refused < 10); ++i) {
        auto fd = root.openFile("swap/file.txt", O_RDONLY);
        // Other errors are counted as neither, such as ENOENT before the swapper has placed its
        // first link.
        if (fd.ok()) {
            ASSERT_EQ(test::readAll(fd->get()), "inside");
            ++inside;
        } else if (fd.error().code == EXDEV) {
            ++refused;
        }
    }
    stop = true;
    // The thread uses tree and stop by reference, so it has to end before they go out of scope.
    swapper.join();
    EXPECT_GT(inside, 0) << "the link named the inside folder for part of the time";
    EXPECT_GT(refused, 0) << "and the outside folder for another part";
}

TEST(RootDirectory, ListingsHideTemporariesOfCarefulWrites) {
    Tree tree;
    const RootDirectory root = tree.open();
    // The pending file stays alive through the listing without a commit, so its temporary still
    // lies in sub while list reports only file.txt.
    auto pending = PendingFile::create(root, "sub/new.txt");
    ASSERT_TRUE(pending.ok());
    ASSERT_TRUE(pending->write("half").ok());
    auto entries = root.list("sub");
    ASSERT_TRUE(entries.ok());
    ASSERT_EQ(entries->size(), 1u);
    EXPECT_EQ((*entries)[0].name, "file.txt");
    EXPECT_EQ((*entries)[0].type, FileType::Regular);
    EXPECT_EQ(root.list("climb").error().code, EXDEV);
}

TEST(CarefulWrite, ReplacesOrRefusesAndLeavesNoTemporary) {
    Tree tree;
    const RootDirectory root = tree.open();
    // Reads the folder with the standard library instead of root.list, which would hide a
    // temporary left behind. The names are sorted because directory order is not fixed.
    auto onlyEntries = [&](std::string_view folder) {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(tree.root / folder)) {
            names.push_back(entry.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        return names;
    };

    ASSERT_TRUE(writeFileCarefully(root, "sub/file.txt", "new", Replace::Existing).ok());
    EXPECT_EQ(test::readFile(tree.root / "sub/file.txt"), "new");
    auto refused = writeFileCarefully(root, "sub/file.txt", "newer", Replace::Never);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().code, EEXIST);
    EXPECT_EQ(test::readFile(tree.root / "sub/file.txt"), "new");
    EXPECT_EQ(writeFileCarefully(root, "climb/x.txt", "x", Replace::Existing).error().code, EXDEV);
    EXPECT_EQ(writeFileCarefully(root, "missing/x.txt", "x", Replace::Existing).error().code, ENOENT);

    {
        // The inner block ends the life of the pending file: dropping it without a commit has to
        // remove the temporary and never create dropped.txt.
        auto dropped = PendingFile::create(root, "sub/dropped.txt");
        ASSERT_TRUE(dropped.ok());
        ASSERT_TRUE(dropped->write("never seen").ok());
    }  // dropped without a commit
    EXPECT_EQ(onlyEntries("sub"), std::vector<std::string>{"file.txt"});

    // A write that replaces a link replaces the link, not what it names.
    ASSERT_TRUE(writeFileCarefully(root, "to-file", "own", Replace::Existing).ok());
    EXPECT_FALSE(fs::is_symlink(tree.root / "to-file"));
    EXPECT_EQ(test::readFile(tree.root / "sub/file.txt"), "new");
}

TEST(CarefulWrite, CopiesTreesAndSwapsFolders) {
    Tree tree;
    const RootDirectory root = tree.open();
    tree.dir.write("root/sub/deeper/d.txt", "d");

    ASSERT_TRUE(copyCarefully(root, "sub", root, "copy", Replace::Never).ok());
    EXPECT_EQ(test::readFile(tree.root / "copy/deeper/d.txt"), "d");
    EXPECT_EQ(copyCarefully(root, "sub", root, "copy", Replace::Never).error().code, EEXIST);

    tree.dir.write("root/other/only.txt", "o");
    ASSERT_TRUE(copyCarefully(root, "other", root, "copy", Replace::Existing).ok());
    EXPECT_TRUE(fs::exists(tree.root / "copy/only.txt"));
    EXPECT_FALSE(fs::exists(tree.root / "copy/deeper")) << "the old folder is gone whole";
    EXPECT_EQ(copyCarefully(root, "top.txt", root, "../outside/x", Replace::Never).error().code, EXDEV);

    // The root itself can be copied into another root (its links outside removed first).
    for (const char* link : {"climb", "climb2", "absolute-out", "absolute-in", "magic", "loop"}) {
        // A copy fails on a link that leads outside or loops, so these have to go. The links
        // to-sub and to-file stay, since they are copied as their targets.
        fs::remove(tree.root / link);
    }
    auto target = RootDirectory::create(tree.dir / "target");
    ASSERT_TRUE(target.ok());
    ASSERT_TRUE(copyCarefully(root, "/", *target, "www", Replace::Never).ok());
    EXPECT_EQ(test::readFile(tree.dir / "target/www/top.txt"), "top");
    std::size_t hidden = 0;
    // Walks the whole temporary directory, so that leftovers at the source, the target or beside
    // them are counted.
    for (const auto& entry : fs::recursive_directory_iterator(tree.dir.path())) {
        hidden += isTemporaryName(entry.path().filename().string()) ? 1 : 0;
    }
    EXPECT_EQ(hidden, 0u);
}

TEST(CarefulWrite, CopyOptionsLeaveOutFillAndKeepTimesAndAFailureHalfWayKeepsTheOldCopy) {
    test::TempDir dir;
    dir.write("from/db.sqlite3", "database");
    dir.write("from/db.sqlite3-wal", "log");
    dir.write("from/sub/plain.txt", "plain");
    // The access time is left alone by UTIME_OMIT. The modification time gets 5 nanoseconds
    // besides its whole seconds, so a copy that keeps only seconds would be noticed.
    const struct timespec old[2] = {{0, UTIME_OMIT}, {1000000000, 5}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (dir / "from/sub/plain.txt").c_str(), old, 0), 0);
    dir.write("to/copy/previous.txt", "previous");
    auto from = RootDirectory::open(dir / "from");
    auto to = RootDirectory::open(dir / "to");
    ASSERT_TRUE(from.ok() && to.ok());

    CopyOptions options;
    options.leaveOut = [](std::string_view name) { return name.ends_with("-wal"); };
    std::vector<std::string> filled;
    // The result decides what happens to the file: true means the callback has filled it, false
    // hands it to the plain copy, and an error ends the whole copy.
    options.copyFile = [&](int, const fs::path& fromPath, int toFd, const fs::path& toPath) -> Result<bool> {
        // The copy is built in a temporary folder and put in place when complete. db.sqlite3 lies
        // directly in that folder and sub/plain.txt one level deeper, so either the parent or the
        // grandparent has the temporary name.
        EXPECT_TRUE(isTemporaryName(toPath.parent_path().filename().string()) ||
                    isTemporaryName(toPath.parent_path().parent_path().filename().string()))
            << toPath;
        if (fromPath.filename() != "db.sqlite3") {
            return false;  // left to the plain copy
        }
        filled.push_back(fromPath.filename().string());
        if (auto written = writeAll(toFd, std::span(reinterpret_cast<const std::uint8_t*>("snapshot"), 8));
            !written) {
            return written.error();
        }
        return true;
    };
    options.keepModificationTimes = true;

    // A copy that fails half-way (after writing part of a file): the old copy stays whole, no temporary.
    CopyOptions failing = options;
    failing.copyFile = [](int, const fs::path&, int toFd, const fs::path&) -> Result<bool> {
        EXPECT_TRUE(writeAll(toFd, std::span(reinterpret_cast<const std::uint8_t*>("half"), 4)).ok());
        return Error{EIO, "the disk went away"};
    };
    const auto before = test::snapshotTree(dir / "to");
    auto failed = copyCarefully(*from, "", *to, "copy", Replace::Existing, failing);
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error().code, EIO);
    EXPECT_EQ(test::snapshotTree(dir / "to"), before);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir / "to"), fs::directory_iterator()), 1);

    ASSERT_TRUE(copyCarefully(*from, "", *to, "copy", Replace::Existing, options).ok());
    EXPECT_EQ(filled, std::vector<std::string>{"db.sqlite3"});
    // The log is left out, previous.txt is gone with the old folder, and the database holds the
    // bytes of the callback and not those of the source.
    EXPECT_EQ((test::snapshotTree(dir / "to/copy")),
              (std::map<std::string, std::string>{
                  {"db.sqlite3", "snapshot"}, {"sub", "<folder>"}, {"sub/plain.txt", "plain"}}));
    struct stat st {};
    ASSERT_EQ(::stat((dir / "to/copy/sub/plain.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtim.tv_sec, 1000000000);
    EXPECT_EQ(st.st_mtim.tv_nsec, 5);
}

// A copy never reproduces a link: one that stays beneath the source root is copied as what it
// names, anything else fails the whole copy and leaves nothing at the target.
TEST(CarefulWrite, CopiesWhatLinksInsideNameAndRefusesOthers) {
    Tree tree;
    const RootDirectory root = tree.open();
    // The target is absent, yet the expected error is EXDEV and not ENOENT: leaving the root is
    // refused before the target is looked for.
    fs::create_symlink("../outside/absent.db", tree.root / "dangle");  // outside, target absent
    fs::create_symlink("sub/absent.txt", tree.root / "broken");        // inside, target absent

    // Links that stay inside: copied as their targets, wherever they sit in the copied tree.
    tree.dir.write("root/tree/a.txt", "a");
    // Relative targets count from the folder of the link, so this names root/to-sub, itself a link
    // to sub. The copy has to follow both.
    fs::create_symlink("../to-sub", tree.root / "tree/folder");
    fs::create_symlink("../top.txt", tree.root / "tree/file");
    ASSERT_TRUE(copyCarefully(root, "tree", root, "copied", Replace::Never).ok());
    EXPECT_FALSE(fs::is_symlink(tree.root / "copied/folder"));
    EXPECT_FALSE(fs::is_symlink(tree.root / "copied/file"));
    EXPECT_EQ(test::readFile(tree.root / "copied/file"), "top");
    EXPECT_EQ(test::readFile(tree.root / "copied/folder/file.txt"), "inside");
    ASSERT_TRUE(copyCarefully(root, "to-file", root, "single", Replace::Never).ok());
    EXPECT_FALSE(fs::is_symlink(tree.root / "single"));
    EXPECT_EQ(test::readFile(tree.root / "single"), "inside");

    struct Case {
        const char* link;  // placed at tree/link before the copy of "tree"
        int code;
    };
    // Placed at tree/link, "." names tree itself, so following it would copy the folder into
    // itself without end; ELOOP is expected instead.
    const Case cases[] = {
        {"../climb", EXDEV},       {"../climb2", EXDEV}, {"../absolute-out", EXDEV},
        {"../absolute-in", EXDEV}, {"../magic", EXDEV},  {"../dangle", EXDEV},
        {"../broken", ENOENT},     {"../loop", ELOOP},   {".", ELOOP},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.link);
        fs::create_symlink(c.link, tree.root / "tree/link");
        const auto copied = copyCarefully(root, "tree", root, "refused", Replace::Never);
        ASSERT_FALSE(copied.ok());
        EXPECT_EQ(copied.error().code, c.code);
        // symlink_status looks at the entry itself, so a dangling link left at the target would be
        // noticed too.
        EXPECT_FALSE(fs::exists(fs::symlink_status(tree.root / "refused")));
        // The link itself as the source, and a copy over an existing target, are refused alike.
        EXPECT_EQ(copyCarefully(root, "tree/link", root, "refused", Replace::Never).error().code, c.code);
        EXPECT_EQ(copyCarefully(root, "tree", root, "copied", Replace::Existing).error().code, c.code);
        EXPECT_EQ(test::readFile(tree.root / "copied/file"), "top") << "the old copy stays";
        fs::remove(tree.root / "tree/link");
    }
    EXPECT_FALSE(fs::exists(tree.dir / "outside/absent.db"));
    std::size_t links = 0;
    // This iterator does not follow links to folders by default, and is_symlink tells of the entry
    // itself, so a copied link is counted.
    for (const auto& entry : fs::recursive_directory_iterator(tree.root / "copied")) {
        links += entry.is_symlink() ? 1 : 0;
    }
    EXPECT_EQ(links, 0u);
}
