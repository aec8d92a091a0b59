/*
 * Takes the last path component, tries its final extension in the web table, then has GIO guess
 * from the whole name, without reading the file.
 */
#include "Platform/Core/MimeTypes.hpp"
#include "Platform/Core/Text.hpp"

#include <gio/gio.h>

#include <array>
#include <utility>

namespace orv {
namespace {

// Types the shared MIME database misses or names differently from what browsers expect.
constexpr std::array<std::pair<std::string_view, std::string_view>, 11> kWebTypes{{
    {"wasm", "application/wasm"},
    {"mjs", "text/javascript"},
    {"js", "text/javascript"},
    {"json", "application/json"},
    {"webmanifest", "application/manifest+json"},
    {"css", "text/css"},
    {"html", "text/html"},
    {"htm", "text/html"},
    {"xhtml", "application/xhtml+xml"},
    {"svg", "image/svg+xml"},
    {"map", "application/json"},
}};

}  // namespace

std::optional<std::string> mimeTypeForPath(std::string_view path) {
    const auto slash = path.find_last_of('/');
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    const auto dot = name.find_last_of('.');
    // A missing or trailing dot means no extension: "Makefile" and "notes." end here, while
    // ".html" counts as extension "html".
    if (name.empty() || dot == std::string_view::npos || dot + 1 == name.size()) {
        return std::nullopt;
    }
    const std::string_view extension = name.substr(dot + 1);
    for (const auto& [ext, type] : kWebTypes) {
        if (equalsIgnoringAsciiCase(ext, extension)) {
            return std::string(type);
        }
    }
    // GIO gets the whole name, so for "a.tar.gz" it can match "tar.gz" although the table saw only
    // "gz".
    const std::string fileName(name);
    gboolean uncertain = FALSE;
    gchar* contentType = g_content_type_guess(fileName.c_str(), nullptr, 0, &uncertain);
    if (contentType == nullptr) {
        return std::nullopt;
    }
    std::optional<std::string> answer;
    // A guess is dropped only when it is both uncertain and the unknown type; an uncertain but
    // named type is still answered.
    if (!(uncertain && g_content_type_is_unknown(contentType))) {
        if (gchar* mime = g_content_type_get_mime_type(contentType)) {
            answer = mime;
            g_free(mime);
        }
    }
    g_free(contentType);
    return answer;
}

}  // namespace orv
