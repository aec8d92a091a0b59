#pragma once
// Host contexts made of a test's own instances, handed to a host or a plugin instead of setting the
// process's accessors. What a test leaves out is filled with a harmless stand-in: the notification
// centre, the network settings and the plugin classes are the process's (the platform posts its
// events to that centre), the device facts are kTestDeviceFacts, the URL opener records and hands
// nothing over, and the network monitor reports what the test sets on it.

#include <memory>
#include <optional>

#include "OrvantaLib/Classes/Public/ORVHostContext.hpp"
#include "Platform/Core/NetworkMonitor.hpp"
#include "Platform/Core/UrlOpener.hpp"

namespace orv::test {

// The device facts of a context whose test names none.
extern const DeviceFacts kTestDeviceFacts;

// The instances a test context is made of; each may be left empty (see above).
struct TestContextParts {
    std::shared_ptr<Bundle> bundle{};
    std::shared_ptr<DataContainer> dataContainer{};
    std::shared_ptr<UserDefaults> userDefaults{};
    std::shared_ptr<PhotoLibrary> photoLibrary{};
    std::shared_ptr<UiBackend> uiBackend{};
    std::optional<DeviceFacts> deviceFacts{};
    std::shared_ptr<NetworkMonitor> networkMonitor{};
    std::shared_ptr<UrlOpener> urlOpener{};
};

std::shared_ptr<const ORVHostContext> makeTestContext(TestContextParts parts);

}  // namespace orv::test
