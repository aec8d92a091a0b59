#include "Platform/Gtk/VirtualDisplay.hpp"

#include <fcntl.h>
#include <glib.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <vector>

namespace orv {

// The server's end, as GLib's child watch tells it. The watch runs on a main context of its own, so the
// server's end is heard whatever the process's main loop is doing (not running yet, or ended) and the
// child is reaped by GLib alone.
struct VirtualDisplay::ExitWatch {
    explicit ExitWatch(int pid) : context(g_main_context_new()), source(g_child_watch_source_new(pid)) {
        g_source_set_callback(source, G_SOURCE_FUNC(+[](GPid, gint, gpointer data) {
                                  static_cast<ExitWatch*>(data)->exited = true;
                              }),
                              this, nullptr);
        g_source_attach(source, context);
    }
    ~ExitWatch() {
        g_source_destroy(source);
        g_source_unref(source);
        g_main_context_unref(context);
    }
    ExitWatch(const ExitWatch&) = delete;
    ExitWatch& operator=(const ExitWatch&) = delete;

    // Waits for the server's end for up to `timeout`; true when it has ended.
    bool wait(std::chrono::milliseconds timeout) {
        bool late = false;
        GSource* bound = g_timeout_source_new(static_cast<guint>(timeout.count()));
        g_source_set_callback(
            bound,
            +[](gpointer data) -> gboolean {
                *static_cast<bool*>(data) = true;
                return G_SOURCE_REMOVE;
            },
            &late, nullptr);
        g_source_attach(bound, context);
        while (!exited && !late)
            g_main_context_iteration(context, TRUE);
        g_source_destroy(bound);
        g_source_unref(bound);
        return exited;
    }

    // Ends the server: asks it to stop, and kills it when it has not within `grace`.
    void stop(int pid, std::chrono::milliseconds grace) {
        if (exited)
            return;
        ::kill(pid, SIGTERM);
        if (!wait(grace)) {
            ::kill(pid, SIGKILL);
            wait(grace);
        }
    }

    GMainContext* context;
    GSource* source;
    bool exited = false;
};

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
    auto watch = std::make_unique<ExitWatch>(pid);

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
        watch->stop(pid, std::chrono::seconds(2));
        return Error{ECHILD, "Xvfb did not start (is the xvfb package installed?)"};
    }
    return std::unique_ptr<VirtualDisplay>(new VirtualDisplay(pid, ":" + number, std::move(watch)));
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

VirtualDisplay::VirtualDisplay(int pid, std::string name, std::unique_ptr<ExitWatch> watch)
    : pid_(pid), name_(std::move(name)), watch_(std::move(watch)) {}

VirtualDisplay::~VirtualDisplay() {
    watch_->stop(pid_, std::chrono::seconds(3));
}

}  // namespace orv
