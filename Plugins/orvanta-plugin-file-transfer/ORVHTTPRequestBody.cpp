/*
 * Presents memory blocks and open files as one continuous byte sequence that can be read from any
 * offset. The append methods build the piece list and running length, and read walks that list
 * from the front on each call, keeping no position between calls.
 */
#include "Plugins/orvanta-plugin-file-transfer/ORVHTTPRequestBody.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

ORVHTTPRequestBody::~ORVHTTPRequestBody() {
    for (const Piece& piece : pieces_) {
        if (piece.fd >= 0) {
            ::close(piece.fd);
        }
    }
}

void ORVHTTPRequestBody::appendBytes(orv::Bytes bytes) {
    if (bytes.empty()) {
        return;
    }
    length_ += bytes.size();
    Piece piece;
    // Taken before the move, which may leave bytes empty.
    piece.size = bytes.size();
    piece.bytes = std::move(bytes);
    pieces_.push_back(std::move(piece));
}

void ORVHTTPRequestBody::appendFile(int fd, std::uint64_t size) {
    // Ownership of the descriptor has already passed here, so an empty file is closed at once
    // instead of being kept as a piece.
    if (size == 0) {
        ::close(fd);
        return;
    }
    length_ += size;
    Piece piece;
    piece.fd = fd;
    piece.size = size;
    pieces_.push_back(std::move(piece));
}

// With a 10-byte piece followed by a 20-byte file, offset 8 and room for 6, the first piece gives
// 2 bytes from its position 8, the second gives 4 from its position 0, and the result is 6.
std::int64_t ORVHTTPRequestBody::read(std::uint64_t offset, std::span<std::uint8_t> out) const {
    std::uint64_t start = 0;
    std::size_t copied = 0;
    for (const Piece& piece : pieces_) {
        if (copied == out.size()) {
            break;
        }
        const std::uint64_t end = start + piece.size;
        const std::uint64_t at = offset + copied;
        if (at >= end) {
            start = end;
            continue;
        }
        const std::uint64_t inPiece = at - start;
        const std::size_t want =
            static_cast<std::size_t>(std::min<std::uint64_t>(piece.size - inPiece, out.size() - copied));
        if (piece.fd < 0) {
            std::memcpy(out.data() + copied, piece.bytes.data() + inPiece, want);
            copied += want;
        } else {
            std::size_t got = 0;
            while (got < want) {
                // pread may return less than asked, hence the loop, and it leaves the descriptor's
                // own file position alone.
                const ssize_t n = ::pread(piece.fd, out.data() + copied + got, want - got,
                                          static_cast<off_t>(inPiece + got));
                if (n < 0 && errno == EINTR) {
                    continue;
                }
                if (n <= 0) {
                    return -1;  // read error, or the file was cut short meanwhile
                }
                got += static_cast<std::size_t>(n);
            }
            copied += got;
        }
        start = end;
    }
    return static_cast<std::int64_t>(copied);
}
