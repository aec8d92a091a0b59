#include "Platform/Gtk/VirtualDisplay.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

namespace orv {
namespace {

// Waits up to `timeout` for the child to exit; true when it did (and was reaped).
bool waitForExit(int pid, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
        int status = 0;
        const int rc = ::waitpid(pid, &status, WNOHANG);
        if (rc == pid || (rc < 0 && errno == ECHILD)) {
            return true;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

}  // namespace

void prepareGtkEnvironment() {
    // Without an accessibility bus GTK warns on every start; nothing here uses one.
    ::setenv("GTK_A11Y", "none", 0);
    ::setenv("NO_AT_BRIDGE", "1", 0);
}

Result<std::unique_ptr<VirtualDisplay>> VirtualDisplay::start(int width, int height) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        return Error::lastErrno("create a pipe for Xvfb");
    }
    // The write end must survive exec: duplicate it without close-on-exec.
    const int childFd = ::fcntl(fds[1], F_DUPFD, 3);
    if (childFd < 0) {
        const Error error = Error::lastErrno("pass a pipe to Xvfb");
        ::close(fds[0]);
        ::close(fds[1]);
        return error;
    }
    const std::string fdText = std::to_string(childFd);
    const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
    std::vector<std::string> args = {"Xvfb",    "-displayfd", fdText, "-nolisten", "tcp",
                                     "-screen", "0",          screen, "-noreset"};
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid < 0) {
        const Error error = Error::lastErrno("fork for Xvfb");
        ::close(fds[0]);
        ::close(fds[1]);
        ::close(childFd);
        return error;
    }
    if (pid == 0) {
        // Only async-signal-safe calls here. The server dies with the process that started it.
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (::getppid() != parent)
            ::_exit(127);
        const int devnull = ::open("/dev/null", O_RDWR);
        if (devnull >= 0) {
            ::dup2(devnull, 0);
            ::dup2(devnull, 1);
            ::dup2(devnull, 2);
        }
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(fds[1]);
    ::close(childFd);

    // The server writes its display number and a newline once it listens.
    std::string number;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    bool done = false;
    while (!done) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            break;
        pollfd p{fds[0], POLLIN, 0};
        const int rc = ::poll(&p, 1, static_cast<int>(left.count()));
        if (rc < 0 && errno == EINTR)
            continue;
        if (rc <= 0)
            break;
        char buffer[32];
        const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        for (ssize_t i = 0; i < n; ++i) {
            if (buffer[i] == '\n') {
                done = true;
                break;
            }
            number.push_back(buffer[i]);
        }
    }
    ::close(fds[0]);
    if (!done || number.empty() || number.find_first_not_of("0123456789") != std::string::npos) {
        ::kill(pid, SIGTERM);
        if (!waitForExit(pid, std::chrono::seconds(2))) {
            ::kill(pid, SIGKILL);
            waitForExit(pid, std::chrono::seconds(2));
        }
        return Error{ECHILD, "Xvfb did not start (is the xvfb package installed?)"};
    }
    return std::unique_ptr<VirtualDisplay>(new VirtualDisplay(pid, ":" + number));
}

Result<std::unique_ptr<VirtualDisplay>> VirtualDisplay::startIfNeeded(int width, int height) {
    prepareGtkEnvironment();
    const char* display = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    if ((display != nullptr && *display != '\0') || (wayland != nullptr && *wayland != '\0')) {
        return std::unique_ptr<VirtualDisplay>();
    }
    auto server = start(width, height);
    if (!server) {
        return server;
    }
    ::setenv("DISPLAY", (*server)->name().c_str(), 1);
    // The X11 backend of GTK is the one a virtual X server serves.
    ::setenv("GDK_BACKEND", "x11", 1);
    return server;
}

VirtualDisplay::~VirtualDisplay() {
    ::kill(pid_, SIGTERM);
    if (!waitForExit(pid_, std::chrono::seconds(3))) {
        ::kill(pid_, SIGKILL);
        waitForExit(pid_, std::chrono::seconds(3));
    }
}

}  // namespace orv
