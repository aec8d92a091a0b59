/*
 * Attaches the main loop to this thread before any test runs.
 */
#include <gtest/gtest.h>

#include "Platform/Core/RunLoop.hpp"

int main(int argc, char** argv) {
    orv::MainLoop::attachToCurrentThread();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
