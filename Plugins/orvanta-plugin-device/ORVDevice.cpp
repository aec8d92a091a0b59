/*
 * Collects the platform's device facts, the framework version and a stored installation identifier
 * into one dictionary for the page. Initialization starts the reading of the facts early; a
 * request then builds the dictionary in a background task. The identifier lives in the user
 * defaults, so later requests find the one an earlier request made.
 */
#include "Plugins/orvanta-plugin-device/ORVDevice.hpp"

#include "OrvantaLib/OrvantaVersion.hpp"
#include "Platform/Core/DeviceFacts.hpp"
#include "Platform/Core/Encoding.hpp"
#include "Platform/Core/Log.hpp"
#include "Platform/Core/UserDefaults.hpp"

ORV_REGISTER_PLUGIN(ORVDevice)

void ORVDevice::pluginInitialize() {
    orv::DeviceFacts::prefetch();
}

void ORVDevice::getDeviceInfo(const ORVInvokedUrlCommand& command) {
    auto delegate = commandDelegate();
    if (!delegate) {
        return;
    }
    // The first answer may read system files and write the identifier to disk: never on the caller's
    // (main) thread.
    std::weak_ptr<ORVDevice> weak = std::static_pointer_cast<ORVDevice>(shared_from_this());
    // The task holds the plugin weakly and locks it only while building the answer. If the plugin
    // has been destroyed by then, nothing is sent.
    delegate->runInBackground([weak, callbackId = command.callbackId()] {
        if (auto self = weak.lock()) {
            self->sendPluginResult(ORVPluginResult::resultWithStatusMessageAsDictionary(
                                       ORVCommandStatus_OK, self->deviceProperties()),
                                   callbackId);
        }
    });
}

orv::Json ORVDevice::deviceProperties() {
    const orv::DeviceFacts facts = context().deviceFacts();
    orv::Json properties = orv::Json::object();
    properties["manufacturer"] = facts.manufacturer;
    properties["model"] = modelVersion();
    properties["platform"] = facts.osName;
    properties["version"] = facts.osVersion;
    properties["uuid"] = uniqueAppInstanceIdentifier();
    properties["orvanta"] = orvantaVersion();
    properties["isVirtual"] = isVirtual();
    return properties;
}

std::string ORVDevice::uniqueAppInstanceIdentifier() {
    auto defaults = context().userDefaults();
    if (!defaults) {
        // Nothing to keep it in: an identifier for this answer only.
        orv::log("ORVDevice: no user defaults; the installation identifier cannot be kept");
        return orv::newUuid();
    }
    // A stored value is returned as it is, without a check of its form, so the page keeps seeing
    // the same identifier.
    if (auto stored = defaults->stringForKey(kInstallationIdentifierKey)) {
        return *stored;
    }
    // There is no vendor identifier on this platform: a random UUID stands for it.
    std::string identifier = orv::newUuid();
    defaults->setObject(kInstallationIdentifierKey, identifier);
    // A failed write is only logged and the page still gets the new identifier. If it never
    // reaches the disk, a later start finds none and makes another.
    if (auto saved = defaults->synchronize(); !saved) {
        orv::log("User defaults could not be written: {}", saved.error().message);
    }
    return identifier;
}

std::string ORVDevice::orvantaVersion() {
    return kOrvantaVersion;
}

bool ORVDevice::isVirtual() const {
    return context().deviceFacts().isVirtual;
}

std::string ORVDevice::modelVersion() const {
    const orv::DeviceFacts facts = context().deviceFacts();
    // An empty product name counts as unknown, so the machine type takes its place.
    return facts.model.empty() ? facts.machine : facts.model;
}
