#pragma once
// The body of an HTTP request: pieces of bytes and whole files, sent in order without being joined in
// memory. A file piece is read with pread from the descriptor opened when the piece was added, so the
// body may be read again from any offset (a redirect that keeps the method sends it once more).

#include <cstdint>
#include <span>
#include <vector>

#include "Platform/Core/Json.hpp"

class ORVHTTPRequestBody {
  public:
    ORVHTTPRequestBody() = default;
    ~ORVHTTPRequestBody();
    ORVHTTPRequestBody(const ORVHTTPRequestBody&) = delete;
    ORVHTTPRequestBody& operator=(const ORVHTTPRequestBody&) = delete;

    void appendBytes(orv::Bytes bytes);
    // Takes over `fd` (closed with the body); the piece is the first `size` bytes of the file.
    void appendFile(int fd, std::uint64_t size);

    std::uint64_t length() const { return length_; }

    // Copies up to `out.size()` bytes starting at `offset` into `out`. Answers the count copied (0 at
    // the end), or -1 when a file no longer holds the bytes it held when it was added.
    std::int64_t read(std::uint64_t offset, std::span<std::uint8_t> out) const;

  private:
    struct Piece {
        orv::Bytes bytes;
        int fd = -1;
        std::uint64_t size = 0;
    };
    std::vector<Piece> pieces_;
    std::uint64_t length_ = 0;
};
