#pragma once
// Small fixtures shared by the unit tests.

#include <filesystem>
#include <map>
#include <string>
#include <string_view>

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

// Every entry below a folder (relative path) with what it holds: a file's contents, "<folder>" for a
// folder, "-> target" for a symbolic link (never followed). For checking that nothing changed there.
std::map<std::string, std::string> snapshotTree(const std::filesystem::path& folder);

}  // namespace orv::test
