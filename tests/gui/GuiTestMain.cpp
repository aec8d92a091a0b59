// The main of the end-to-end test programs: a display (a private Xvfb when the environment has none),
// the GTK backend, and a data container for the run; the test thread is the main thread.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "Platform/Core/DataContainer.hpp"
#include "Platform/Core/RunLoop.hpp"
#include "Platform/Gtk/GtkBackend.hpp"
#include "Platform/Gtk/VirtualDisplay.hpp"
#include "tests/support/TestSupport.hpp"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    auto started = orv::VirtualDisplay::startIfNeeded();
    if (!started) {
        std::fprintf(stderr, "cannot start a virtual display: %s\n", started.error().message.c_str());
        return 1;
    }
    std::unique_ptr<orv::VirtualDisplay> display = std::move(*started);
    orv::MainLoop::attachToCurrentThread();
    auto created = orv::GtkBackend::create();
    if (!created) {
        std::fprintf(stderr, "GTK cannot start: %s\n", created.error().message.c_str());
        return 1;
    }
    std::shared_ptr<orv::GtkBackend> backend = std::move(*created);
    backend->setQuitHandler([] {});
    orv::UiBackend::setCurrent(backend);
    int rc = 0;
    {
        orv::test::TempDir data;
        orv::DataContainer::setCurrent(std::make_shared<orv::DataContainer>(data / "container"));
        rc = RUN_ALL_TESTS();
        orv::DataContainer::setCurrent(nullptr);
    }
    orv::UiBackend::setCurrent(nullptr);
    backend.reset();
    display.reset();
    // The verdict is in: skip the destructors of process-wide state (WebKit's and the framework's), whose
    // order at exit is not ours to control and once turned a passing run into a failed exit status.
#if defined(__SANITIZE_ADDRESS__)
    // _Exit skips the leak check that would run at exit: run it here.
    if (__lsan_do_recoverable_leak_check() != 0 && rc == 0) {
        rc = 1;
    }
#endif
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(rc);
}
