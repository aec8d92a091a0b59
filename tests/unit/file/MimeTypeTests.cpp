/*
 * Runs a table of paths through orv::mimeTypeForPath and compares the type found from the
 * extension, or std::nullopt where the name has no known extension.
 */
#include <gtest/gtest.h>

#include "Platform/Core/MimeTypes.hpp"

namespace {

TEST(MimeTypes, WebTypesComeBeforeTheMimeDatabase) {
    // Case is ignored (index.JS), and a dot in a folder name does not count: /a.dir/README has no
    // extension.
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {"app.wasm", "application/wasm"},
        {"/www/js/module.mjs", "text/javascript"},
        {"index.JS", "text/javascript"},
        {"manifest.webmanifest", "application/manifest+json"},
        {"data.json", "application/json"},
        {"site.css", "text/css"},
        {"index.html", "text/html"},
        {"logo.svg", "image/svg+xml"},
        {"notes.txt", "text/plain"},
        {"photo.JPG", "image/jpeg"},
        {"doc.pdf", "application/pdf"},
        {"/a.dir/README", std::nullopt},
        {"archive.unknownext", std::nullopt},
        {"trailingdot.", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [path, type] : cases) {
        SCOPED_TRACE(path);
        EXPECT_EQ(orv::mimeTypeForPath(path), type);
    }
}

}  // namespace
