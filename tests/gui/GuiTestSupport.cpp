#include "tests/gui/GuiTestSupport.hpp"

#include <gtk/gtk.h>
#include <signal.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <string>

namespace orv::test {

GtkBackend& gtkBackend() {
    return static_cast<GtkBackend&>(UiBackend::current());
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

namespace {
std::map<int, int> parentsOfAllProcesses() {
    std::map<int, int> parents;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        if (!std::getline(stat, line))
            continue;
        // pid (comm) state ppid ...: the command may hold spaces and parentheses.
        const auto close = line.rfind(')');
        if (close == std::string::npos)
            continue;
        std::istringstream rest(line.substr(close + 2));
        char state = 0;
        int ppid = 0;
        rest >> state >> ppid;
        parents[std::stoi(name)] = ppid;
    }
    return parents;
}
}  // namespace

int killWebContentProcesses() {
    const auto parents = parentsOfAllProcesses();
    const int self = ::getpid();
    int killed = 0;
    for (const auto& [pid, ppid] : parents) {
        // Only descendants of this process.
        bool mine = false;
        for (int p = ppid, steps = 0; p > 1 && steps < 16; ++steps) {
            if (p == self) {
                mine = true;
                break;
            }
            auto it = parents.find(p);
            if (it == parents.end())
                break;
            p = it->second;
        }
        if (!mine)
            continue;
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
