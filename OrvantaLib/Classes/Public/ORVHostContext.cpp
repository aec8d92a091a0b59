/*
 * Builds the context of the process's own instances and hands its parts out to callers. Most parts
 * are stored pointers, while the device facts, network monitor and URL opener are stored as
 * callables that run at each access. A missing part shows in one of two ways: accessors that
 * return a reference, and deviceFacts, throw std::logic_error, while the monitor and opener come
 * back null.
 */
#include "OrvantaLib/Classes/Public/ORVHostContext.hpp"

#include <stdexcept>

#include "OrvantaLib/Classes/Public/ORVPlugin.hpp"
#include "Platform/Core/Bundle.hpp"
#include "Platform/Core/DataContainer.hpp"
#include "Platform/Core/NetworkMonitor.hpp"
#include "Platform/Core/NetworkSettings.hpp"
#include "Platform/Core/NotificationCenter.hpp"
#include "Platform/Core/PhotoLibrary.hpp"
#include "Platform/Core/UrlOpener.hpp"
#include "Platform/Core/UserDefaults.hpp"
#include "Platform/Ui/Backend.hpp"

namespace {

// A shared pointer to an object that lives as long as the process; it owns nothing.
template <typename T>
std::shared_ptr<T> unowned(T& object) {
    // The aliasing constructor with an empty owner gives a non-null pointer that never deletes its
    // target. It passes the null checks below, but nothing keeps the object alive, so it suits
    // process-long objects only.
    return std::shared_ptr<T>(std::shared_ptr<void>(), &object);
}

// Turns a null part into an exception naming it, such as "the host context has no plugin factory".
// The reference returned does not extend the part's life.
template <typename T>
T& required(const std::shared_ptr<T>& part, const char* what) {
    if (!part) {
        throw std::logic_error(std::string("the host context has no ") + what);
    }
    return *part;
}

}  // namespace

std::shared_ptr<const ORVHostContext> ORVHostContext::ofProcess() {
    Parts parts;
    parts.bundle = orv::Bundle::main();
    parts.dataContainer = orv::DataContainer::current();
    parts.userDefaults = orv::UserDefaults::standard();
    parts.photoLibrary = orv::PhotoLibrary::current();
    parts.uiBackend = orv::UiBackend::currentShared();
    parts.notificationCenter = unowned(orv::NotificationCenter::defaultCenter());
    parts.networkSettings = unowned(orv::NetworkSettings::shared());
    // Wrapped in lambdas so that building a context does not touch these three; each is asked for
    // when its accessor is called.
    parts.deviceFacts = [] { return orv::DeviceFacts::current(); };
    parts.networkMonitor = [] { return orv::NetworkMonitor::shared(); };
    parts.urlOpener = [] { return orv::UrlOpener::shared(); };
    parts.pluginFactory = unowned(ORVPluginFactory::shared());
    return std::make_shared<const ORVHostContext>(std::move(parts));
}

const ORVHostContext& ORVHostContext::empty() {
    // Made once, on the first call, and kept until the process ends, so callers may hold on to the
    // reference.
    static const ORVHostContext context;
    return context;
}

orv::UiBackend& ORVHostContext::uiBackend() const {
    return required(parts_.uiBackend, "user-interface backend");
}

orv::NotificationCenter& ORVHostContext::notificationCenter() const {
    return required(parts_.notificationCenter, "notification centre");
}

orv::NetworkSettings& ORVHostContext::networkSettings() const {
    return required(parts_.networkSettings, "network settings");
}

orv::DeviceFacts ORVHostContext::deviceFacts() const {
    // Checked first because calling an empty std::function would throw std::bad_function_call,
    // which does not say what is missing.
    if (!parts_.deviceFacts) {
        throw std::logic_error("the host context has no device facts");
    }
    return parts_.deviceFacts();
}

ORVPluginFactory& ORVHostContext::pluginFactory() const {
    return required(parts_.pluginFactory, "plugin factory");
}

std::string ORVHostContext::localizedTitle(const std::string& key) const {
    if (parts_.bundle) {
        if (auto text = parts_.bundle->localizedString(key)) {
            return *text;
        }
    }
    return key;
}

std::shared_ptr<orv::NetworkMonitor> ORVHostContext::networkMonitor() const {
    // Null can also come from the callable itself, so callers check the result even when the
    // context has one.
    return parts_.networkMonitor ? parts_.networkMonitor() : nullptr;
}

std::shared_ptr<orv::UrlOpener> ORVHostContext::urlOpener() const {
    return parts_.urlOpener ? parts_.urlOpener() : nullptr;
}
