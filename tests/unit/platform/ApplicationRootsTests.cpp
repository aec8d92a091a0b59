/*
 * Checks how paths are resolved against a set of root folders: which files open, which are refused
 * with which error, and how a path splits into a root and a remainder. A shared fixture builds a
 * real tree in a temporary directory, with links that stay inside a root and links that leave it,
 * so the file system's own link handling takes part. Tables of cases then run against that tree,
 * and a further test nests one root inside another. The last test builds its own tree to compare
 * the two ready-made sets of roots, made from a data container and a bundle.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "Platform/Core/ApplicationRoots.hpp"
#include "Platform/Core/Bundle.hpp"
#include "Platform/Core/DataContainer.hpp"
#include "tests/support/TestSupport.hpp"

namespace fs = std::filesystem;
using namespace orv;

namespace {

// Two roots, "data" and "bundle", beside "data2" (whose name starts with the first root's) and
// "outside"; links that stay inside a root and links that lead out of it.
struct Roots {
    // Declared before `roots` so that it is constructed first and destroyed last: the directory
    // outlives the roots opened in it.
    test::TempDir dir;
    ApplicationRoots roots;
    // The writes come first because they create the folders the links are placed in. Relative link
    // targets count from the link's own folder, so "../a.txt" in data/sub names data/a.txt. The
    // checks are EXPECT_ because ASSERT_ cannot be used in a constructor.
    Roots() {
        dir.write("data/a.txt", "a");
        dir.write("data/sub/b.txt", "b");
        dir.write("bundle/www/index.html", "index");
        dir.write("data2/secret.txt", "data2");
        dir.write("outside/secret.txt", "outside");
        fs::create_symlink("sub/b.txt", dir / "data/to-b");                // stays inside
        fs::create_symlink("../outside", dir / "data/out");                // leads out
        fs::create_symlink(dir / "bundle/www", dir / "data/absolute");     // absolute, to another root
        fs::create_symlink("../a.txt", dir / "data/sub/up");               // out of sub, inside data
        fs::create_directory_symlink(dir / "data", dir / "data-by-link");  // names the root otherwise
        // The order matters: the tests take roots()[0] to be "data" and roots()[1] to be "bundle".
        EXPECT_TRUE(roots.addFolder(dir / "data-by-link").ok());
        EXPECT_TRUE(roots.addFolder(dir / "bundle").ok());
    }
};

}  // namespace

TEST(ApplicationRoots, OpensAPathBeneathTheRootThatHoldsItAndNothingElse) {
    Roots tree;
    const std::string d = tree.dir.path().string();
    std::string climbToTop;
    // Adds one "/.." for each slash, which is one per path component. If `d` were /tmp/x, then
    // /tmp/x/data has three slashes and gives "/../../..", which leads from data up to "/". The
    // extra "/.." added after the loop then climbs one step too far.
    for (const char c : d + "/data") {
        climbToTop += c == '/' ? "/.." : "";
    }
    climbToTop += "/..";
    struct Case {
        std::string name;
        std::string path;
        std::string contents;  // empty: refused with `error`
        // ENOENT is for a path that stays beneath a root but names nothing, EXDEV for one that
        // lies outside the roots or leaves them on the way, and EINVAL for one that is malformed.
        // A NUL is malformed because a C string would end there, and "a.txt" would be opened in
        // place of the path given.
        int error = 0;
    };
    const Case cases[] = {
        {"inside the first root, by its real name", d + "/data/a.txt", "a"},
        {"inside the first root, by the name it was opened with", d + "/data-by-link/sub/b.txt", "b"},
        {"inside the second root", d + "/bundle/www/index.html", "index"},
        {"dot segments that stay inside", d + "/data/sub/./../a.txt", "a"},
        {"a link that stays inside", d + "/data/to-b", "b"},
        {"a missing file", d + "/data/none.txt", "", ENOENT},
        {"a .. that leaves every root", d + "/data/../outside/secret.txt", "", EXDEV},
        // Dropping the ".." that climb above "/" would lead back into the root: they are refused.
        {"a .. that climbs above /", d + "/data" + climbToTop + d + "/data/a.txt", "", EXDEV},
        {"a link that leads out", d + "/data/out/secret.txt", "", EXDEV},
        {"an absolute link, even to another root", d + "/data/absolute/index.html", "", EXDEV},
        {"a folder whose name has a root's as prefix", d + "/data2/secret.txt", "", EXDEV},
        {"an absolute path outside every root", "/etc/hosts", "", EXDEV},
        {"a relative path", "data/a.txt", "", EINVAL},
        {"a path holding a NUL", d + "/data/a.txt" + std::string(1, '\0') + "x", "", EINVAL},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto file = tree.roots.openFile(c.path, O_RDONLY);
        // Empty contents mark a refusal, so a case in this table cannot expect an empty file to
        // open.
        if (c.contents.empty()) {
            ASSERT_FALSE(file.ok());
            EXPECT_EQ(file.error().code, c.error) << file.error().message;
            // status() must refuse what openFile() refuses; otherwise it would tell of files that
            // cannot be opened.
            EXPECT_FALSE(tree.roots.status(c.path).ok());
        } else {
            ASSERT_TRUE(file.ok()) << file.error().message;
            EXPECT_EQ(test::readAll(file->get()), c.contents);
            EXPECT_TRUE(tree.roots.status(c.path).ok());
        }
    }
}

TEST(ApplicationRoots, LocatesAPathByItsRootAndNormalPath) {
    Roots tree;
    const std::string d = tree.dir.path().string();
    const auto& data = tree.roots.roots()[0];
    const auto& bundle = tree.roots.roots()[1];
    struct Case {
        std::string path;
        const RootDirectory* root;
        std::string relative;
    };
    // An empty remainder stands for the root itself. The folder "x" does not exist in the tree,
    // yet "x/../sub" must come out as "sub", so the path is normalised as text without looking at
    // the disk.
    const Case cases[] = {
        {d + "/data", data.get(), ""},
        {d + "/data/", data.get(), ""},
        {d + "//data//sub/./b.txt", data.get(), "sub/b.txt"},
        {d + "/data-by-link/x/../sub", data.get(), "sub"},
        {d + "/bundle/www/../www/index.html", bundle.get(), "www/index.html"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        auto location = tree.roots.locate(c.path);
        ASSERT_TRUE(location.ok()) << location.error().message;
        // Compares identity, not paths: "data" and "data-by-link" must lead to the same root
        // object.
        EXPECT_EQ(location->root.get(), c.root);
        EXPECT_EQ(location->relative, c.relative);
    }
}

TEST(ApplicationRoots, ReachesThroughEveryRootThatHoldsThePath) {
    // "sub" is a root of its own inside "data": its link "up" leads out of sub, but not out of data.
    Roots tree;
    ApplicationRoots nested;
    ASSERT_TRUE(nested.addFolder(tree.dir / "data/sub").ok());
    const std::string up = (tree.dir / "data/sub/up").string();
    auto alone = nested.openFile(up, O_RDONLY);
    ASSERT_FALSE(alone.ok());
    EXPECT_EQ(alone.error().code, EXDEV);

    // Now both roots hold the path. The inner one, added first, still refuses the link, so that
    // refusal must not end the search: through "data" the link reaches data/a.txt, whose contents
    // are "a".
    ASSERT_TRUE(nested.addFolder(tree.dir / "data").ok());
    auto both = nested.openFile(up, O_RDONLY);
    ASSERT_TRUE(both.ok()) << both.error().message;
    EXPECT_EQ(test::readAll(both->get()), "a");
}

TEST(ApplicationRoots, TheApplicationsFilesAreThePageFoldersAndTheBundleOnly) {
    test::TempDir dir;
    struct Case {
        fs::path path;  // in `dir`
        bool applicationFile;
        bool pageFolder;
    };
    const Case cases[] = {
        {"container/Documents/d.txt", true, true},
        {"container/Library/Caches/c.txt", true, true},
        {"container/tmp/t.txt", true, true},
        {"App/www/index.html", true, false},
        // Beside the page's folders: the web engine's stores and the container's own files.
        {"container/WebEngine/Data/cookies.sqlite", false, false},
        {"container/top.txt", false, false},
    };
    for (const auto& c : cases) {
        // The refused files are written too, so a refusal below comes from the choice of roots and
        // not from a missing file.
        dir.write(c.path, "x");
    }
    DataContainer container(dir / "container");
    Bundle bundle(dir / "App", Json::object());
    const auto files = ApplicationRoots::applicationFiles(&container, &bundle);
    auto pages = ApplicationRoots::pageFolders(container);
    ASSERT_TRUE(pages.ok()) << pages.error().message;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.string());
        const fs::path path = dir / c.path;
        // The two sets differ only in the bundle: its index.html is an application file but lies
        // in no page folder.
        EXPECT_EQ(files.openFile(path.native(), O_RDONLY).ok(), c.applicationFile);
        EXPECT_EQ(pages->openFile(path.native(), O_RDONLY).ok(), c.pageFolder);
    }
}
