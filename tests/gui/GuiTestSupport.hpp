#pragma once
// What the end-to-end tests share: the GTK backend of the test program (started by GuiTestMain on a
// private virtual display when there is no display), the data container of the run, reading back PNG
// pictures, and crashing the web content processes.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>

#include "Platform/Core/RunLoop.hpp"
#include "Platform/Gtk/GtkBackend.hpp"
#include "Platform/Gtk/GtkTestProbe.hpp"

namespace orv::test {

// How long a test waits for what it expects (a load, a message, a picture) before it fails: a loaded
// two-core machine starts web processes slowly. A bound, never a measure of how long things take.
inline constexpr Milliseconds kWait = std::chrono::seconds(30);

GtkBackend& gtkBackend();
// Reads and drives the window of gtkBackend() as a user would.
GtkTestProbe gtkProbe();
// Waits (at most `timeout`) until the window shows `view` as `expected` says. The window learns of
// changes only through the tree's change listener: nothing here asks it to lay out again.
bool shownAs(const View& view, const std::function<bool(const GtkTestProbe::ShownControl&)>& expected,
             Milliseconds timeout = std::chrono::seconds(10));

// A decoded PNG picture.
struct Picture {
    int width = 0;
    int height = 0;
    std::vector<std::uint32_t> pixels;  // 0xRRGGBB per pixel, row by row (alpha ignored)

    std::uint32_t at(int x, int y) const { return pixels[static_cast<std::size_t>(y) * width + x]; }
    std::size_t distinctColours() const {
        return std::set<std::uint32_t>(pixels.begin(), pixels.end()).size();
    }
};
std::optional<Picture> readPng(const std::filesystem::path& file);
// Writes a PNG picture of `width` x `height` pixels in the one colour `rgb` (0xRRGGBB); false when it
// cannot.
bool writePng(const std::filesystem::path& file, int width, int height, std::uint32_t rgb = 0x2080e0);

// Kills (SIGKILL) the WebKit web content processes started by this process; answers how many.
int killWebContentProcesses();

}  // namespace orv::test
