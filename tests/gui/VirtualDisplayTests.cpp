// The private X server of runs without a display: it starts with a display name of its own and, when
// the object goes, it is stopped and reaped (no process, not even a zombie, is left behind).

#include <gtest/gtest.h>
#include <signal.h>

#include <cerrno>

#include "Platform/Gtk/VirtualDisplay.hpp"

namespace orv {
namespace {

TEST(VirtualDisplayTest, StartsOnADisplayOfItsOwnAndIsReapedWhenItGoes) {
    auto started = VirtualDisplay::start(320, 240);
    ASSERT_TRUE(started) << started.error().message;
    std::unique_ptr<VirtualDisplay> server = std::move(*started);
    const int pid = server->pid();
    ASSERT_GT(pid, 0);
    ASSERT_GE(server->name().size(), 2u);
    EXPECT_EQ(server->name().front(), ':');
    EXPECT_EQ(server->name().find_first_not_of("0123456789", 1), std::string::npos) << server->name();
    EXPECT_EQ(::kill(pid, 0), 0) << "the server is not running";

    server.reset();
    errno = 0;
    EXPECT_EQ(::kill(pid, 0), -1) << "the server is still there, or left a zombie";
    EXPECT_EQ(errno, ESRCH);
}

}  // namespace
}  // namespace orv
