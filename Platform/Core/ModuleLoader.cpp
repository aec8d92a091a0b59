#include "Platform/Core/ModuleLoader.hpp"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <mutex>
#include <string>
#include <utility>

namespace orv {

Module::Module(Module&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)), path_(std::move(other.path_)) {}

Module& Module::operator=(Module&& other) noexcept {
    if (this != &other) {
        if (handle_ != nullptr)
            ::dlclose(handle_);
        handle_ = std::exchange(other.handle_, nullptr);
        path_ = std::move(other.path_);
    }
    return *this;
}

Module::~Module() {
    if (handle_ != nullptr)
        ::dlclose(handle_);
}

void* Module::symbol(const char* name) const {
    return handle_ == nullptr ? nullptr : ::dlsym(handle_, name);
}

void Module::keepLoaded() {
    handle_ = nullptr;
}

namespace {

// dlopen() of `path`; the loader's reason without the path it puts in front of it.
Result<void*> load(const std::string& path) {
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* reason = ::dlerror();
        std::string message = reason != nullptr ? reason : "the library cannot be loaded";
        // glibc starts its text with the path ("<path>: invalid ELF header"); the caller names it.
        const std::string prefix = path + ": ";
        if (message.starts_with(prefix))
            message.erase(0, prefix.size());
        return Error{ENOEXEC, message};
    }
    return handle;
}

}  // namespace

Result<Module> openModule(const std::filesystem::path& path) {
    if (path.string().find('/') == std::string::npos) {
        return Error{EINVAL, "a library is opened by a path, not searched for by name"};
    }
    auto handle = load(path.string());
    if (!handle)
        return handle.error();
    return Module(*handle, path);
}

Result<Module> openModuleBeneath(const RootDirectory& folder, std::string_view name,
                                 const std::function<Result<void>(int fd)>& accept) {
    auto opened = folder.openResolved(name, O_RDONLY);
    if (!opened) {
        if (opened.error().code == EXDEV)
            return Error{EXDEV, "it leads outside " + folder.openedPath().string()};
        return opened.error();
    }
    struct stat status {};
    if (::fstat(opened->file.get(), &status) != 0)
        return Error::lastErrno("read the status of " + std::string(name));
    if (!S_ISREG(status.st_mode))
        return Error{EINVAL, "not a regular file"};
    if (accept) {
        if (auto accepted = accept(opened->file.get()); !accepted)
            return accepted.error();
    }
    // The loader knows a loaded library by the name it was loaded by, and "/proc/self/fd/N" names
    // another file once N is reused: it would answer an earlier library for a new one. So each library
    // is loaded through a descriptor number no library of this process was loaded through before.
    static std::mutex numbersMutex;
    static int nextNumber = 0;
    std::lock_guard lock(numbersMutex);
    FileDescriptor numbered(::fcntl(opened->file.get(), F_DUPFD_CLOEXEC, nextNumber));
    if (!numbered)
        return Error::lastErrno("number the library's descriptor");
    nextNumber = numbered.get() + 1;
    auto handle = load("/proc/self/fd/" + std::to_string(numbered.get()));
    if (!handle)
        return handle.error();
    return Module(*handle, opened->path);
}

}  // namespace orv
