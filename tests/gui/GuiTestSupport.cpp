/*
 * Helpers for GUI tests that drive the running GTK backend, move solid or decoded pictures through
 * PNG files, and kill web content processes. The probe is built on the current backend, so a
 * GtkBackend must be installed first. Pictures written here and read back compare as plain
 * 0xRRGGBB values.
 */
#include "tests/gui/GuiTestSupport.hpp"

#include <gtk/gtk.h>
#include <signal.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "Platform/Core/Processes.hpp"

namespace orv::test {

GtkBackend& gtkBackend() {
    // The cast is unchecked: the current backend must really be a GtkBackend.
    return static_cast<GtkBackend&>(UiBackend::current());
}

GtkTestProbe gtkProbe() {
    return GtkTestProbe(gtkBackend());
}

bool shownAs(const View& view, const std::function<bool(const GtkTestProbe::ShownControl&)>& expected,
             Milliseconds timeout) {
    // Each check probes the view afresh, and a view with no shown control counts as not matching
    // yet, so expected may run several times.
    return MainLoop::runUntil(
        [&] {
            auto shown = gtkProbe().shownControl(view);
            return shown && expected(*shown);
        },
        timeout);
}

bool writePng(const std::filesystem::path& file, int width, int height, std::uint32_t rgb) {
    std::vector<guint8> pixels(static_cast<std::size_t>(width) * height * 4);
    for (std::size_t i = 0; i < pixels.size(); i += 4) {
        // Bytes go in R, G, B, A order: 0x336699 becomes 33 66 99 ff.
        pixels[i] = static_cast<guint8>(rgb >> 16);
        pixels[i + 1] = static_cast<guint8>(rgb >> 8);
        pixels[i + 2] = static_cast<guint8>(rgb);
        pixels[i + 3] = 0xff;
    }
    GBytes* bytes = g_bytes_new(pixels.data(), pixels.size());
    GdkTexture* texture = gdk_memory_texture_new(width, height, GDK_MEMORY_R8G8B8A8, bytes, width * 4);
    const bool saved = gdk_texture_save_to_png(texture, file.c_str());
    g_object_unref(texture);
    g_bytes_unref(bytes);
    return saved;
}

std::optional<Picture> readPng(const std::filesystem::path& file) {
    GError* error = nullptr;
    GdkTexture* texture = gdk_texture_new_from_filename(file.c_str(), &error);
    if (texture == nullptr) {
        g_clear_error(&error);
        return std::nullopt;
    }
    Picture picture;
    picture.width = gdk_texture_get_width(texture);
    picture.height = gdk_texture_get_height(texture);
    const std::size_t stride = static_cast<std::size_t>(picture.width) * 4;
    std::vector<guchar> data(stride * static_cast<std::size_t>(picture.height));
    // Cairo's layout: native-endian ARGB words.
    gdk_texture_download(texture, data.data(), stride);
    g_object_unref(texture);
    picture.pixels.resize(static_cast<std::size_t>(picture.width) * picture.height);
    for (std::size_t i = 0; i < picture.pixels.size(); ++i) {
        std::uint32_t word = 0;
        std::memcpy(&word, &data[i * 4], 4);
        // Drops alpha, so opaque 0xFF336699 reads as 0x336699; translucent pixels keep their
        // premultiplied colour.
        picture.pixels[i] = word & 0xFFFFFFu;
    }
    return picture;
}

int killWebContentProcesses() {
    int killed = 0;
    for (const int pid : descendantProcesses(::getpid())) {
        std::ifstream cmdline("/proc/" + std::to_string(pid) + "/cmdline");
        std::string command;
        // Arguments are NUL-separated, so this reads only the program path. If the process has
        // already gone, command stays empty and matches nothing.
        std::getline(cmdline, command, '\0');
        if (command.find("WebKitWebProcess") != std::string::npos) {
            // Counts signals delivered; the process may not have been reaped yet.
            if (::kill(pid, SIGKILL) == 0)
                ++killed;
        }
    }
    return killed;
}

}  // namespace orv::test
