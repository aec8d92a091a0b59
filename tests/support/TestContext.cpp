/*
 * Turns a test's parts into a host context, moving in what the test set and filling the gaps for
 * the process-wide services, device facts, monitor and opener. The bundle, container, defaults,
 * photo library and backend have no filler and stay null when left out.
 */
#include "tests/support/TestContext.hpp"

#include "OrvantaLib/Classes/Public/ORVPlugin.hpp"
#include "Platform/Core/NetworkSettings.hpp"
#include "Platform/Core/NotificationCenter.hpp"

namespace orv::test {

const DeviceFacts kTestDeviceFacts{"Orvanta", "Test Device", "x86_64", "Linux", "1.0", false};

namespace {

template <typename T>
std::shared_ptr<T> unowned(T& object) {
    // Shares ownership with an empty pointer, so nothing is ever deleted through the result.
    return std::shared_ptr<T>(std::shared_ptr<void>(), &object);
}

}  // namespace

std::shared_ptr<const ORVHostContext> makeTestContext(TestContextParts parts) {
    ORVHostContext::Parts made;
    made.bundle = std::move(parts.bundle);
    made.dataContainer = std::move(parts.dataContainer);
    made.userDefaults = std::move(parts.userDefaults);
    made.photoLibrary = std::move(parts.photoLibrary);
    made.uiBackend = std::move(parts.uiBackend);
    made.notificationCenter = unowned(NotificationCenter::defaultCenter());
    made.networkSettings = unowned(NetworkSettings::shared());
    made.pluginFactory = unowned(ORVPluginFactory::shared());
    made.deviceFacts = [facts = parts.deviceFacts.value_or(kTestDeviceFacts)] { return facts; };
    auto monitor =
        parts.networkMonitor ? std::move(parts.networkMonitor) : std::make_shared<ManualNetworkMonitor>();
    // Made once outside the lambda, so each call answers the same monitor.
    made.networkMonitor = [monitor] { return monitor; };
    auto opener = parts.urlOpener ? std::move(parts.urlOpener) : std::make_shared<RecordingUrlOpener>();
    made.urlOpener = [opener] { return opener; };
    return std::make_shared<const ORVHostContext>(std::move(made));
}

}  // namespace orv::test
