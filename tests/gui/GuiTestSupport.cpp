#include "tests/gui/GuiTestSupport.hpp"

#include <gtk/gtk.h>
#include <signal.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "Platform/Core/Processes.hpp"

namespace orv::test {

GtkBackend& gtkBackend() {
    return static_cast<GtkBackend&>(UiBackend::current());
}

GtkTestProbe gtkProbe() {
    return GtkTestProbe(gtkBackend());
}

bool shownAs(const View& view, const std::function<bool(const GtkTestProbe::ShownControl&)>& expected,
             Milliseconds timeout) {
    return MainLoop::runUntil(
        [&] {
            auto shown = gtkProbe().shownControl(view);
            return shown && expected(*shown);
        },
        timeout);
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
        picture.pixels[i] = word & 0xFFFFFFu;
    }
    return picture;
}

int killWebContentProcesses() {
    int killed = 0;
    for (const int pid : descendantProcesses(::getpid())) {
        std::ifstream cmdline("/proc/" + std::to_string(pid) + "/cmdline");
        std::string command;
        std::getline(cmdline, command, '\0');
        if (command.find("WebKitWebProcess") != std::string::npos) {
            if (::kill(pid, SIGKILL) == 0)
                ++killed;
        }
    }
    return killed;
}

}  // namespace orv::test
