#pragma once
// A private virtual X server (Xvfb) for runs without a display: the command's --headless mode, the
// end-to-end tests and the benchmarks. The server picks a free display number itself (-displayfd),
// listens on no TCP port, and is stopped when the object goes (or when this process dies): asked to end,
// and killed when it has not within a few seconds. Its end is heard through GLib's child watch, which
// also reaps it.
//
// Threads: start it on the main thread before GTK starts (it changes the environment). Ownership: the
// object owns the server process.

#include <memory>
#include <string>

#include "Platform/Core/Result.hpp"

namespace orv {

class VirtualDisplay {
  public:
    // Starts Xvfb with a screen of width x height pixels; an error when it cannot.
    static Result<std::unique_ptr<VirtualDisplay>> start(int width = 1280, int height = 800);
    // Starts one when DISPLAY is unset or empty and points DISPLAY at it; null when a display is already
    // set. Sets GTK_A11Y=none unless the environment already says otherwise. An error when a server is
    // needed and cannot start.
    static Result<std::unique_ptr<VirtualDisplay>> startIfNeeded(int width = 1280, int height = 800);

    ~VirtualDisplay();
    VirtualDisplay(const VirtualDisplay&) = delete;
    VirtualDisplay& operator=(const VirtualDisplay&) = delete;

    // The display name, e.g. ":3".
    const std::string& name() const { return name_; }
    int pid() const { return pid_; }

  private:
    struct ExitWatch;
    VirtualDisplay(int pid, std::string name, std::unique_ptr<ExitWatch> watch);
    int pid_;
    std::string name_;
    std::unique_ptr<ExitWatch> watch_;
};

// Sets what WebKitGTK and GTK need in this process before they start (accessibility bus off unless the
// environment says otherwise). Call before GTK is initialised.
void prepareGtkEnvironment();

}  // namespace orv
