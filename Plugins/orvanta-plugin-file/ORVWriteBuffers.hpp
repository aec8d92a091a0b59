#pragma once
// Buffers for the bytes of the page's writes on their way to the file queue, kept for reuse. A new
// allocation of a megabyte or so is given new pages by the system, and touching each for the first
// time costs far more than the copy into it; a buffer that came back here keeps its pages. At most
// kKept buffers of at most kMaxKeptCapacity bytes each are kept while idle.
//
// Thread-safe: copies are made on the calling thread and come back from the file queue's.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "Platform/Core/Json.hpp"

class ORVWriteBuffers : public std::enable_shared_from_this<ORVWriteBuffers> {
  public:
    static constexpr std::size_t kKept = 2;
    static constexpr std::size_t kMaxKeptCapacity = 4 * 1024 * 1024;

    static std::shared_ptr<ORVWriteBuffers> create() {
        return std::shared_ptr<ORVWriteBuffers>(new ORVWriteBuffers());
    }

    // A copy of `data`, in a kept buffer when there is one; the buffer comes back when the last
    // reference to the copy goes (and is freed when these buffers are gone by then).
    std::shared_ptr<const orv::Bytes> copyOf(std::span<const std::uint8_t> data);

    // The buffers kept now.
    std::size_t keptCount() const;

  private:
    ORVWriteBuffers() = default;
    void giveBack(orv::Bytes buffer);

    mutable std::mutex mutex_;
    std::vector<orv::Bytes> kept_;
};
