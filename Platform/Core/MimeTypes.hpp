#pragma once
// MIME types of files, from their names: a small table of web types first, then the shared MIME
// database (GIO content types).

#include <optional>
#include <string>
#include <string_view>

namespace orv {

// The MIME type for the file name or path `path` (only its last component counts, matched without
// regard to letter case), or absent when neither the web table nor the MIME database knows its
// extension. Thread-safe.
std::optional<std::string> mimeTypeForPath(std::string_view path);

}  // namespace orv
