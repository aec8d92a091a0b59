#pragma once
// Paths that try to leave a file system's root, for the escape tables of the plugins that take paths
// from a page: a folder outside the root holding a secret, links out of the root, and the forms a
// filesystem URL may take to climb out.

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/TestSupport.hpp"

namespace orv::test {

// The contents of every file outside the root; no answer and no upload may carry them.
inline constexpr const char* kOutsideSecret = "OUTSIDE-SECRET-BYTES";

struct EscapeCase {
    enum Reach {
        Outside,       // the file system sees a path that leads out of its root
        Beneath,       // ".." stops at the root: the file system sees a missing entry beneath it
        NoFileSystem,  // with its dots resolved the URL names no file system at all
    };
    std::string name;
    std::string file;    // names <outside>/secret.txt through the escape
    std::string folder;  // names <outside>/dir through the escape
    Reach reach = Outside;
};

// Writes <outside>/secret.txt and <outside>/dir/secret.txt, <root>/inner/secret.txt ("inside"), and in
// the root the links "abs" and "abs-file" (absolute, to the outside folder and file) and "climb" and
// "climb-file" (relative, climbing out to them).
void makeEscapeTree(const std::filesystem::path& root, const std::filesystem::path& outside);

// The cases as URLs below `fileSystemUrl` ("orvfile://localhost/persistent"), whose root is two
// folders below the parent of the outside folder (as container/Documents is).
std::vector<EscapeCase> escapeCases(const std::string& fileSystemUrl);

}  // namespace orv::test
