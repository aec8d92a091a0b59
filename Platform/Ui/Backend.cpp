#include "Platform/Ui/Backend.hpp"

#include <mutex>
#include <stdexcept>

namespace orv {
namespace {
std::shared_ptr<UiBackend>& slot() {
    static std::shared_ptr<UiBackend> backend;
    return backend;
}
}  // namespace

UiBackend& UiBackend::current() {
    if (!slot()) {
        throw std::logic_error("no user-interface backend is set");
    }
    return *slot();
}

void UiBackend::setCurrent(std::shared_ptr<UiBackend> backend) {
    slot() = std::move(backend);
}

}  // namespace orv
