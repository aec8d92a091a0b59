/*
 * Prepares a headless host for a test: it writes an application folder, installs the process-wide
 * backend, container and defaults, and puts the same objects into `parts`. Loading the bundle is a
 * separate step, so a test can first replace the config or Info.plist that SetUp wrote.
 */
#include "tests/support/HostFixture.hpp"

#include "OrvantaLib/Classes/Public/ORVTimer.hpp"
#include "OrvantaLib/Classes/Public/ORVUserAgentUtil.hpp"
#include "Platform/Core/Dispatch.hpp"
#include "Platform/Core/PropertyList.hpp"

namespace orv::test {

void HostFixture::SetUp() {
    bundlePath = dir / "App";
    backend = std::make_shared<HeadlessBackend>();
    UiBackend::setCurrent(backend);
    container = std::make_shared<DataContainer>(dir / "data");
    DataContainer::setCurrent(container);
    auto defaults = std::make_shared<UserDefaults>(container->preferences() / "org.example.app.plist");
    UserDefaults::setStandard(defaults);
    parts.uiBackend = backend;
    parts.dataContainer = container;
    parts.userDefaults = defaults;
    parts.urlOpener = opener;
    parts.networkMonitor = monitor;
    ORVUserAgentUtil::resetForTesting();
    ORVTimer::clearAll();
    writeInfo(
        {{"CFBundleIdentifier", "org.example.app"}, {"CFBundleVersion", "1"}, {"CFBundleExecutable", "App"}});
    writeConfig("");
    dir.write("App/www/index.html", "<html></html>");
}

void HostFixture::TearDown() {
    // Main-loop work may queue background work and the reverse, so the main loop is drained again
    // after the queue, all before the shared objects are cleared.
    MainLoop::runUntilIdle();
    BackgroundQueue::waitUntilIdle();
    MainLoop::runUntilIdle();
    Bundle::setMain(nullptr);
    DataContainer::setCurrent(nullptr);
    UserDefaults::setStandard(nullptr);
}

// Each engine preference is added only if the given elements do not mention its name, so a test
// can override one and keep TestEngine for the other.
void HostFixture::writeConfig(const std::string& elements) {
    std::string engine;
    if (elements.find("OrvantaWebViewEngine") == std::string::npos) {
        engine = "<preference name=\"OrvantaWebViewEngine\" value=\"TestEngine\"/>\n";
    }
    if (elements.find("OrvantaDefaultWebViewEngine") == std::string::npos) {
        engine += "<preference name=\"OrvantaDefaultWebViewEngine\" value=\"TestEngine\"/>\n";
    }
    dir.write("App/config.xml", "<?xml version=\"1.0\"?>\n<widget>\n" + engine + elements + "\n</widget>\n");
}

void HostFixture::writeInfo(const Json& info) {
    dir.write("App/Info.plist", *writePropertyList(info));
}

void HostFixture::loadBundle() {
    parts.bundle = Bundle::load(bundlePath).value();
    Bundle::setMain(parts.bundle);
}

// Null when the host runs an engine of another type.
std::shared_ptr<TestEngine> HostFixture::engineOf(const std::shared_ptr<ORVViewController>& host) const {
    return std::dynamic_pointer_cast<TestEngine>(host->webViewEngine());
}

}  // namespace orv::test
