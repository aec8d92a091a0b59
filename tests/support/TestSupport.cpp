/*
 * Helpers that work on the real file system and the real loopback network, so tests meet the
 * behaviour of the platform itself. Temporary folders and the link-swapping thread are tied to the
 * life of an object, while the other helpers leave nothing open behind them.
 */
#include "tests/support/TestSupport.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace orv::test {

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "orv-test-XXXXXX").string();
    // mkdtemp writes the chosen name over the six X's in place, which is why the pattern is a
    // writable string and becomes the path afterwards.
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ec;
    // The error code form keeps a failed removal from throwing out of the destructor.
    std::filesystem::remove_all(path_, ec);
}

std::filesystem::path TempDir::write(const std::filesystem::path& relative, std::string_view contents) const {
    const std::filesystem::path file = path_ / relative;
    std::filesystem::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary);
    out.write(contents.data(), static_cast<std::streamsize>(contents.size()));
    return file;
}

std::string readFile(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string readAll(int fd) {
    std::string text;
    char buffer[4096];
    ssize_t n = 0;
    // Ends at the end of the input and also on a read error; both give the text read so far.
    while ((n = ::read(fd, buffer, sizeof buffer)) > 0) {
        text.append(buffer, static_cast<std::size_t>(n));
    }
    return text;
}

std::map<std::string, std::string> snapshotTree(const std::filesystem::path& folder) {
    namespace fs = std::filesystem;
    std::map<std::string, std::string> entries;
    for (auto it = fs::recursive_directory_iterator(folder); it != fs::recursive_directory_iterator(); ++it) {
        const std::string name = fs::relative(it->path(), folder).string();
        // Asked first, because is_directory() follows links and would report a link to a folder as
        // a folder.
        if (it->is_symlink()) {
            entries[name] = "-> " + fs::read_symlink(it->path()).string();
        } else if (it->is_directory()) {
            entries[name] = "<folder>";
        } else {
            entries[name] = readFile(it->path());
        }
    }
    return entries;
}

std::string pngHeader(int width, int height) {
    auto bigEndian = [](std::string& out, std::uint32_t value) {
        for (int shift = 24; shift >= 0; shift -= 8) {
            out.push_back(static_cast<char>((value >> shift) & 0xff));
        }
    };
    std::string chunk = "IHDR";
    bigEndian(chunk, static_cast<std::uint32_t>(width));
    bigEndian(chunk, static_cast<std::uint32_t>(height));
    chunk += std::string("\x08\x06\x00\x00\x00", 5);  // 8-bit RGBA, no interlace
    // The checksum covers the chunk's type and data but not its length. It starts with all bits
    // set and is inverted when written.
    std::uint32_t crc = 0xffffffffu;
    for (const char c : chunk) {
        crc ^= static_cast<unsigned char>(c);
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
        }
    }
    std::string png("\x89PNG\r\n\x1a\n", 8);
    // The length counts the data alone: 4 bytes of width, 4 of height and 5 more make 13.
    bigEndian(png, 13);
    png += chunk;
    bigEndian(png, crc ^ 0xffffffffu);
    return png;
}

int closedPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    int port = -1;
    // The port in the zeroed address is 0, which lets the system choose a free one; getsockname()
    // then tells which.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
        port = ntohs(address.sin_port);
    }
    ::close(fd);
    return port;
}

LinkSwapper::LinkSwapper(std::filesystem::path link, std::filesystem::path first,
                         std::filesystem::path second) {
    std::filesystem::path fresh = link;
    fresh += ".swap";
    thread_ = std::thread([this, link = std::move(link), fresh = std::move(fresh), first = std::move(first),
                           second = std::move(second)] {
        for (long i = 0; !stop_; ++i) {
            std::error_code ec;
            std::filesystem::remove(fresh, ec);
            std::filesystem::create_symlink(i % 2 == 0 ? first : second, fresh, ec);
            // A rename that succeeds clears the error code, so only its own outcome decides
            // whether a swap is counted. If the fresh link could not be made there is nothing to
            // rename, and the round does not count.
            std::filesystem::rename(fresh, link, ec);
            if (!ec) {
                ++swaps_;
            }
        }
    });
    // The link is in place and changing before the operations under test start, however busy the
    // machine is; a link that cannot be made at all is left to the test's own checks.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (swaps_ < 2 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

LinkSwapper::~LinkSwapper() {
    // Set before joining, as the thread's loop has no other end.
    stop_ = true;
    thread_.join();
}

}  // namespace orv::test
