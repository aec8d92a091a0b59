#pragma once
// Small fixtures shared by the unit tests.

#include <atomic>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <thread>

namespace orv::test {

// A fresh folder below the system's temporary folder, removed with its contents at the end.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::filesystem::path& relative) const { return path_ / relative; }
    // Writes `contents` to `relative`, creating folders on the way; answers the full path.
    std::filesystem::path write(const std::filesystem::path& relative, std::string_view contents) const;

  private:
    std::filesystem::path path_;
};

std::string readFile(const std::filesystem::path& file);
// Everything left to read from an open file, from where it stands.
std::string readAll(int fd);

// The start of a PNG picture of `width` x `height` pixels: its signature and header chunk, which is what
// readers of a picture's size look at (no pixel data follows).
std::string pngHeader(int width, int height);

// A loopback port that was free a moment ago (bound, then closed again), where nothing listens; -1
// when none could be had.
int closedPort();

// Every entry below a folder (relative path) with what it holds: a file's contents, "<folder>" for a
// folder, "-> target" for a symbolic link (never followed). For checking that nothing changed there.
std::map<std::string, std::string> snapshotTree(const std::filesystem::path& folder);

// Points the symbolic link `link` at `first` and `second` in turn, each time replacing it in one
// step (a fresh link renamed over it), on a thread of its own until destroyed: a link swapped in
// while an operation runs. It has swapped the link at least twice when its constructor returns.
class LinkSwapper {
  public:
    LinkSwapper(std::filesystem::path link, std::filesystem::path first, std::filesystem::path second);
    ~LinkSwapper();
    LinkSwapper(const LinkSwapper&) = delete;
    LinkSwapper& operator=(const LinkSwapper&) = delete;

    // How many times the link was replaced so far.
    long swaps() const { return swaps_; }

  private:
    std::atomic<bool> stop_ = false;
    std::atomic<long> swaps_ = 0;
    std::thread thread_;
};

}  // namespace orv::test
