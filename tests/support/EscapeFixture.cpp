/*
 * Builds a root folder with links leading out of it, and lists the URLs that try to reach the
 * outside folder. The two halves depend on each other: the URLs use the names the tree gives its
 * entries, such as abs, climb and inner, so a renaming must change both. The dot-dot URLs also
 * need the outside folder to be called "outside".
 */
#include "tests/support/EscapeFixture.hpp"

#include <fstream>

namespace orv::test {

namespace fs = std::filesystem;

namespace {

void writeFile(const fs::path& path, std::string_view contents) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << contents;
}

}  // namespace

void makeEscapeTree(const fs::path& root, const fs::path& outside) {
    writeFile(outside / "secret.txt", kOutsideSecret);
    writeFile(outside / "dir/secret.txt", kOutsideSecret);
    writeFile(root / "inner/secret.txt", "inside");
    fs::create_directory_symlink(outside, root / "abs");
    fs::create_symlink(outside / "secret.txt", root / "abs-file");
    // Relative to the root because the links lie directly in it: from box/data/Documents to
    // box/outside this gives ../../outside.
    const fs::path climb = fs::relative(outside, root);
    fs::create_directory_symlink(climb, root / "climb");
    fs::create_symlink(climb / "secret.txt", root / "climb-file");
}

std::vector<EscapeCase> escapeCases(const std::string& fileSystemUrl) {
    const std::string& p = fileSystemUrl;
    return {
        {"dot-dot climbing out", p + "/../../outside/secret.txt", p + "/../../outside/dir",
         EscapeCase::NoFileSystem},
        {"encoded dots", p + "/%2e%2e/%2e%2e/outside/secret.txt", p + "/%2e%2e/%2e%2e/outside/dir",
         EscapeCase::NoFileSystem},
        {"encoded slashes", p + "/..%2F..%2Foutside%2Fsecret.txt", p + "/..%2F..%2Foutside%2Fdir",
         EscapeCase::Beneath},
        {"absolute link", p + "/abs-file", p + "/abs/dir"},
        {"absolute link as a folder", p + "/abs/secret.txt", p + "/abs/dir"},
        {"relative link climbing out", p + "/climb-file", p + "/climb/dir"},
        {"relative link as a folder", p + "/climb/secret.txt", p + "/climb/dir"},
        {"NUL in a name", p + "/inner%00/secret.txt", p + "/inner%00"},
    };
}

}  // namespace orv::test
