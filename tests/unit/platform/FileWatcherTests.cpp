// The folder watcher behind live reloading: what counts as a change below the folder, and that a burst of
// changes is reported once it has settled.

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "Platform/Core/FileWatcher.hpp"
#include "Platform/Core/RunLoop.hpp"
#include "tests/support/TestSupport.hpp"

using namespace orv;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// Quiet time handed to the watcher. Tests that expect silence run the loop for four times this,
// 600 ms, so a report that was due would have arrived before they look.
constexpr Milliseconds kDebounce = 150ms;
// Upper bound for waits on something that must happen. It is generous so that a slow machine does
// not fail a test.
constexpr Milliseconds kWait = 10000ms;

// Batches stay apart as they were delivered, so a test can count reports as well as look for a
// path in them.
struct Reports {
    std::vector<std::vector<fs::path>> batches;
    bool contains(const fs::path& path) const {
        for (const auto& batch : batches)
            for (const auto& changed : batch)
                if (changed == path)
                    return true;
        return false;
    }
};

// The callback keeps a reference to `reports`, which therefore has to outlive the watcher. A
// failed watch is recorded here but does not stop the test, so callers assert on the null result
// before they use it.
std::unique_ptr<FileWatcher> watchInto(const fs::path& folder, Reports& reports) {
    auto watcher = FileWatcher::watch(folder, kDebounce, [&reports](const std::vector<fs::path>& changed) {
        reports.batches.push_back(changed);
    });
    EXPECT_TRUE(watcher) << (watcher ? "" : watcher.error().message);
    return watcher ? std::move(*watcher) : nullptr;
}

// A folder www with an index.html, watched from the start of each test.
class FileWatcherTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Written before the watch begins, so the file is part of the starting state and its
        // creation is no change to report.
        dir.write("www/index.html", "v1");
        watcher = watchInto(dir / "www", reports);
        ASSERT_TRUE(watcher);
    }

    test::TempDir dir;
    Reports reports;
    // Declared after `reports` so that it is destroyed first, while the list its callback writes
    // to still exists.
    std::unique_ptr<FileWatcher> watcher;
};

}  // namespace

TEST(FileWatcher, ReportsChangesAnywhereBelowTheFolder) {
    struct Case {
        const char* name;
        std::function<fs::path(const test::TempDir&)> change;  // answers the path that must be reported
    };
    const Case cases[] = {
        {"a file rewritten", [](const test::TempDir& dir) { return dir.write("www/index.html", "v2"); }},
        {"a file created in a nested folder",
         [](const test::TempDir& dir) { return dir.write("www/js/lib/new.js", "x"); }},
        {"a file deleted",
         [](const test::TempDir& dir) {
             fs::remove(dir / "www/css/site.css");
             return dir / "www/css/site.css";
         }},
        {"a file renamed over another (an editor's save)",
         [](const test::TempDir& dir) {
             // The new text goes to a temporary name first. What has to be reported is the target
             // of the rename, although that file was never written in place.
             dir.write("www/app.js.tmp", "v2");
             fs::rename(dir / "www/app.js.tmp", dir / "www/app.js");
             return dir / "www/app.js";
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new folder and watcher for every case, so a change made by an earlier one cannot
        // satisfy the wait.
        test::TempDir dir;
        dir.write("www/index.html", "v1");
        dir.write("www/app.js", "v1");
        dir.write("www/css/site.css", "body {}");
        dir.write("www/js/lib/old.js", "x");
        Reports reports;
        auto watcher = watchInto(dir / "www", reports);
        ASSERT_TRUE(watcher);
        // The watched folder counts itself: www, www/css, www/js and www/js/lib make 4.
        EXPECT_EQ(watcher->watchedFolders(), 4u);
        const fs::path changed = c.change(dir);
        ASSERT_TRUE(MainLoop::runUntil([&] { return reports.contains(changed); }, kWait))
            << "no report of " << changed;
    }
}

TEST_F(FileWatcherTest, AFolderCreatedLaterIsWatchedToo) {
    fs::create_directories(dir / "www/pages");
    // Waits until www and www/pages are both watched, so the write that follows tests the new
    // folder's own monitor.
    ASSERT_TRUE(MainLoop::runUntil([&] { return watcher->watchedFolders() == 2; }, kWait));
    const fs::path later = dir.write("www/pages/about.html", "about");
    EXPECT_TRUE(MainLoop::runUntil([&] { return reports.contains(later); }, kWait));
    MainLoop::runFor(kDebounce * 4);
    EXPECT_FALSE(reports.contains(dir / "www/pages")) << "an empty folder is no content";

    // A folder that arrives with its files (moved in, or written before its monitor existed) brings them
    // as changes.
    dir.write("outside/lib/a.js", "a");
    // The rename brings folder and file in as one step. No write happens below www, so a.js can be
    // reported only if the arriving folder is searched.
    fs::rename(dir / "outside/lib", dir / "www/lib");
    EXPECT_TRUE(MainLoop::runUntil([&] { return reports.contains(dir / "www/lib/a.js"); }, kWait));
    EXPECT_TRUE(MainLoop::runUntil([&] { return watcher->watchedFolders() == 3; }, kWait));
}

TEST_F(FileWatcherTest, ABurstOfChangesIsOneReportOnceSettled) {
    for (int i = 0; i < 5; ++i)
        dir.write("www/index.html", "v" + std::to_string(i + 2));
    dir.write("www/app.js", "x");
    ASSERT_TRUE(MainLoop::runUntil([&] { return !reports.batches.empty(); }, kWait));
    MainLoop::runFor(1500ms);  // longer than GIO's own holding back of repeated writes
    ASSERT_EQ(reports.batches.size(), 1u);
    // Five writes to index.html count once. The order is that of the first change, since sorting
    // would put app.js in front.
    EXPECT_EQ(reports.batches[0], (std::vector<fs::path>{dir / "www/index.html", dir / "www/app.js"}));
}

TEST_F(FileWatcherTest, EditorLeftoversAreNoChange) {
    dir.write("www/.index.html.swp", "swap");
    dir.write("www/index.html~", "backup");
    MainLoop::runFor(kDebounce * 4);
    EXPECT_TRUE(reports.batches.empty());
}

TEST_F(FileWatcherTest, NoReportAfterTheWatcherIsGone) {
    dir.write("www/index.html", "v2");
    MainLoop::runFor(10ms);  // the change is seen, its report not yet due
    // Destroying the watcher has to drop the pending report too. The loop then runs well past the
    // time it was due.
    watcher.reset();
    MainLoop::runFor(kDebounce * 4);
    EXPECT_TRUE(reports.batches.empty());
}

TEST(FileWatcher, AMissingFolderIsAnError) {
    test::TempDir dir;
    dir.write("file.txt", "x");
    for (const fs::path& folder : {dir / "missing", dir / "file.txt"}) {
        SCOPED_TRACE(folder.string());
        // A null callback will do, because the watch must fail before there is anything to report.
        auto watcher = FileWatcher::watch(folder, kDebounce, nullptr);
        ASSERT_FALSE(watcher);
        EXPECT_EQ(watcher.error().message, "watch " + folder.string() + ": not a folder");
    }
}
