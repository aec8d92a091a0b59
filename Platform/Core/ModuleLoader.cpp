#include "Platform/Core/ModuleLoader.hpp"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>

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

Result<Module> openModule(const std::filesystem::path& path) {
    if (path.string().find('/') == std::string::npos) {
        return Error{EINVAL, "a library is opened by a path, not searched for by name"};
    }
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* reason = ::dlerror();
        std::string message = reason != nullptr ? reason : "the library cannot be loaded";
        // glibc starts its text with the path ("<path>: invalid ELF header"); the caller names it.
        const std::string prefix = path.string() + ": ";
        if (message.starts_with(prefix))
            message.erase(0, prefix.size());
        return Error{ENOEXEC, message};
    }
    return Module(handle, path);
}

Result<Module> openModuleBeneath(const RootDirectory& folder, std::string_view name) {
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
    return openModule(opened->path);
}

}  // namespace orv
