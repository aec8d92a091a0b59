// The buffers of the page's writes: copies hold the bytes, a buffer that comes back is used again
// (its memory, not a new allocation), and what is kept while idle is bounded.

#include <gtest/gtest.h>

#include "Plugins/orvanta-plugin-file/ORVWriteBuffers.hpp"

namespace orv::test {
namespace {

Bytes patterned(std::size_t size, std::uint8_t seed) {
    Bytes bytes(size);
    for (std::size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<std::uint8_t>(seed + i * 31);
    }
    return bytes;
}

TEST(WriteBuffers, CopiesHoldTheBytesWhateverBufferTheyReuse) {
    auto buffers = ORVWriteBuffers::create();
    // Growing, shrinking and empty writes, each after the one before came back.
    for (const std::size_t size : {std::size_t{1024 * 1024}, std::size_t{10}, std::size_t{0},
                                   std::size_t{3 * 1024 * 1024}, std::size_t{512 * 1024}}) {
        SCOPED_TRACE(size);
        const Bytes data = patterned(size, static_cast<std::uint8_t>(size));
        const auto copy = buffers->copyOf(data);
        EXPECT_TRUE(*copy == data);
    }
}

TEST(WriteBuffers, ABufferThatCameBackIsUsedAgain) {
    auto buffers = ORVWriteBuffers::create();
    const Bytes first = patterned(1024 * 1024, 1);
    auto copy = buffers->copyOf(first);
    const std::uint8_t* memory = copy->data();
    copy.reset();
    EXPECT_EQ(buffers->keptCount(), 1u);
    const Bytes second = patterned(1000 * 1000, 2);
    copy = buffers->copyOf(second);
    EXPECT_EQ(copy->data(), memory);
    EXPECT_TRUE(*copy == second);
    EXPECT_EQ(buffers->keptCount(), 0u);
}

TEST(WriteBuffers, WhatIsKeptWhileIdleIsBounded) {
    auto buffers = ORVWriteBuffers::create();
    std::vector<std::shared_ptr<const Bytes>> copies;
    for (int i = 0; i < 5; ++i) {
        copies.push_back(buffers->copyOf(patterned(64 * 1024, static_cast<std::uint8_t>(i))));
    }
    copies.push_back(buffers->copyOf(patterned(ORVWriteBuffers::kMaxKeptCapacity + 1, 9)));
    copies.clear();
    EXPECT_EQ(buffers->keptCount(), ORVWriteBuffers::kKept);

    // A copy may outlive the buffers: it is freed, not given back.
    auto late = buffers->copyOf(patterned(100, 3));
    buffers.reset();
    EXPECT_EQ(late->size(), 100u);
    late.reset();
}

}  // namespace
}  // namespace orv::test
