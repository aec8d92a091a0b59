#pragma once
// Paths confined to a root folder.

#include <filesystem>
#include <optional>
#include <string_view>

namespace orv {

// True when `candidate` is `root` or lies below it, compared on whole path components after
// lexical normalisation ("/x/files" does not contain "/x/files2").
bool isInside(const std::filesystem::path& root, const std::filesystem::path& candidate);

// `relative` (a path under `root`; a leading "/" is taken as the root itself) joined to `root`,
// normalised. Absent when ".." would climb above the root, or when the existing part of the result
// reaches outside the root through a symbolic link.
std::optional<std::filesystem::path> resolveInside(const std::filesystem::path& root, std::string_view relative);

// True when the existing part of `candidate` (symbolic links followed) stays inside `root`
// (whose own links are followed too).
bool staysInsideAfterLinks(const std::filesystem::path& root, const std::filesystem::path& candidate);

}  // namespace orv
