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

UiBackend::UiBackend()
    : presentations_([this](const Presentations::Entry& entry, bool appearing, std::function<void()> done) {
          runPresentationTransition(entry, appearing, std::move(done));
      }) {}

void UiBackend::presentViewController(const std::shared_ptr<ViewController>& controller,
                                      const PresentationOptions& options, std::function<void()> completion) {
    presentations_.present(controller, options, presentationBounds(), std::move(completion));
}

bool UiBackend::dismissViewController(const std::shared_ptr<ViewController>& controller, bool animated,
                                      std::function<void()> completion) {
    return presentations_.dismiss(controller, animated, std::move(completion));
}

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
