/*
 * Decides whether a path stays within a root folder, first by its text and then with symbolic
 * links followed. resolveInside() runs both checks on the joined path and answers that path with
 * its links unresolved.
 */
#include "Platform/Core/Paths.hpp"

#include <algorithm>

namespace orv {
namespace fs = std::filesystem;

namespace {
fs::path withoutTrailingSeparator(fs::path p) {
    p = p.lexically_normal();
    // Iterating "/x/files/" yields an empty last component that "/x/files" lacks, so the separator
    // is dropped; "/" has no relative part and stays.
    if (!p.has_filename() && p.has_relative_path()) {
        p = p.parent_path();
    }
    return p;
}
}  // namespace

bool isInside(const fs::path& root, const fs::path& candidate) {
    const fs::path r = withoutTrailingSeparator(root);
    const fs::path c = withoutTrailingSeparator(candidate);
    auto ri = r.begin();
    auto ci = c.begin();
    for (; ri != r.end(); ++ri, ++ci) {
        if (ci == c.end() || *ri != *ci) {
            return false;
        }
    }
    return true;
}

bool staysInsideAfterLinks(const fs::path& root, const fs::path& candidate) {
    std::error_code ec;
    // Accepts a path whose last parts do not exist yet.
    const fs::path realRoot = fs::weakly_canonical(root, ec);
    if (ec) {
        return false;
    }
    const fs::path real = fs::weakly_canonical(candidate, ec);
    if (ec) {
        return false;
    }
    return isInside(realRoot, real);
}

std::optional<fs::path> resolveInside(const fs::path& root, std::string_view relative) {
    fs::path rel(relative);
    // Joining an absolute path would replace the root altogether.
    rel = rel.relative_path();  // "/a" under the root is "a"
    const fs::path normalRoot = withoutTrailingSeparator(root);
    // With root "/r", "a/../../b" normalises to "/b" and is refused below.
    const fs::path joined = withoutTrailingSeparator(normalRoot / rel);
    if (!isInside(normalRoot, joined)) {
        return std::nullopt;
    }
    if (!staysInsideAfterLinks(normalRoot, joined)) {
        return std::nullopt;
    }
    return joined;
}

}  // namespace orv
