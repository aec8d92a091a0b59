#pragma once
// What a host hands to each plugin it wires: the application's bundle, data container and user
// defaults, the photo library, the user-interface backend, the notification centre, the device facts,
// the network settings and monitor, the URL opener and the table of plugin classes. Plugins (and the
// framework below the host) reach these through the context they were given, never through a
// process-wide accessor, so that what a plugin depends on shows in how it is wired and a test hands
// it its own instances.
//
// Threads: a context does not change once made; it may be read from any thread. Each part keeps its
// own rules (the UI backend is main-thread only, the notification centre delivers on the posting
// thread, ...).
// Ownership: shared (as a const object) by the host, its registry and every plugin wired by them. A
// context holds its parts strongly; the bundle, data container, user defaults and photo library may be
// absent (null), as they are in a process that has none.

#include <functional>
#include <memory>
#include <string>

#include "Platform/Core/DeviceFacts.hpp"

class ORVPluginFactory;
namespace orv {
class Bundle;
class DataContainer;
class UserDefaults;
class PhotoLibrary;
class UiBackend;
class NotificationCenter;
class NetworkSettings;
class NetworkMonitor;
class UrlOpener;
}  // namespace orv

class ORVHostContext {
  public:
    // The parts of a context. The device facts, the network monitor and the URL opener are asked for
    // when a plugin uses them (the system's are read or made on first use only).
    struct Parts {
        std::shared_ptr<orv::Bundle> bundle;
        std::shared_ptr<orv::DataContainer> dataContainer;
        std::shared_ptr<orv::UserDefaults> userDefaults;
        std::shared_ptr<orv::PhotoLibrary> photoLibrary;
        std::shared_ptr<orv::UiBackend> uiBackend;
        std::shared_ptr<orv::NotificationCenter> notificationCenter;
        std::shared_ptr<orv::NetworkSettings> networkSettings;
        std::function<orv::DeviceFacts()> deviceFacts;
        std::function<std::shared_ptr<orv::NetworkMonitor>()> networkMonitor;
        std::function<std::shared_ptr<orv::UrlOpener>()> urlOpener;
        std::shared_ptr<ORVPluginFactory> pluginFactory;
    };

    ORVHostContext() = default;
    explicit ORVHostContext(Parts parts) : parts_(std::move(parts)) {}

    // A context of the process's own instances, as the application entry set them up: the one a host
    // builds when it is given none.
    static std::shared_ptr<const ORVHostContext> ofProcess();
    // A context with no parts: what a plugin that was never wired sees.
    static const ORVHostContext& empty();

    // The parts, to make a context that differs from this one in some of them.
    const Parts& parts() const { return parts_; }

    // May be null.
    const std::shared_ptr<orv::Bundle>& bundle() const { return parts_.bundle; }
    const std::shared_ptr<orv::DataContainer>& dataContainer() const { return parts_.dataContainer; }
    const std::shared_ptr<orv::UserDefaults>& userDefaults() const { return parts_.userDefaults; }
    const std::shared_ptr<orv::PhotoLibrary>& photoLibrary() const { return parts_.photoLibrary; }

    // These throw std::logic_error when the context has no such part (a plugin used before it was
    // wired).
    orv::UiBackend& uiBackend() const;
    orv::NotificationCenter& notificationCenter() const;
    orv::NetworkSettings& networkSettings() const;
    orv::DeviceFacts deviceFacts() const;
    ORVPluginFactory& pluginFactory() const;
    // Null when the context has none.
    std::shared_ptr<orv::NetworkMonitor> networkMonitor() const;
    std::shared_ptr<orv::UrlOpener> urlOpener() const;

    // The bundle's localized string for `key`, or `key` itself when there is none (a title shown to the
    // user, which must read as something).
    std::string localizedTitle(const std::string& key) const;

    // Whether the context has a notification centre (plugins subscribe only where there is one).
    bool hasNotificationCenter() const { return parts_.notificationCenter != nullptr; }
    const std::shared_ptr<orv::NotificationCenter>& sharedNotificationCenter() const {
        return parts_.notificationCenter;
    }

  private:
    Parts parts_;
};
