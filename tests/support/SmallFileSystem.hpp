#pragma once
// A small file system of its own (a tmpfs of the given size) mounted on a folder while the object
// lives, for tests of what a full disk does. Mounting needs the right to mount: mounted() says whether
// it worked and failure() why not. The folder is unmounted and removed again at the end.

#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

namespace orv::test {

class SmallFileSystem {
  public:
    SmallFileSystem(std::filesystem::path at, const std::string& size) : at_(std::move(at)) {
        std::filesystem::create_directories(at_);
        const std::string options = "size=" + size;
        if (::mount("tmpfs", at_.c_str(), "tmpfs", 0, options.c_str()) == 0) {
            mounted_ = true;
        } else {
            failure_ = std::strerror(errno);
        }
    }
    ~SmallFileSystem() {
        if (mounted_) {
            ::umount2(at_.c_str(), MNT_DETACH);
            std::error_code ignored;
            std::filesystem::remove(at_, ignored);
        }
    }
    SmallFileSystem(const SmallFileSystem&) = delete;
    SmallFileSystem& operator=(const SmallFileSystem&) = delete;

    bool mounted() const { return mounted_; }
    const std::string& failure() const { return failure_; }

  private:
    std::filesystem::path at_;
    bool mounted_ = false;
    std::string failure_;
};

}  // namespace orv::test
