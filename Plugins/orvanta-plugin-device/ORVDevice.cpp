#include "Plugins/orvanta-plugin-device/ORVDevice.hpp"

#include "OrvantaLib/OrvantaVersion.hpp"
#include "Platform/Core/DeviceFacts.hpp"
#include "Platform/Core/Encoding.hpp"
#include "Platform/Core/Log.hpp"
#include "Platform/Core/UserDefaults.hpp"

ORV_REGISTER_PLUGIN(ORVDevice)

void ORVDevice::getDeviceInfo(const ORVInvokedUrlCommand& command) {
    sendPluginResult(
        ORVPluginResult::resultWithStatusMessageAsDictionary(ORVCommandStatus_OK, deviceProperties()),
        command.callbackId());
}

orv::Json ORVDevice::deviceProperties() {
    const orv::DeviceFacts facts = orv::DeviceFacts::current();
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
    auto defaults = orv::UserDefaults::standard();
    if (!defaults) {
        // Nothing to keep it in: an identifier for this answer only.
        orv::log("ORVDevice: no user defaults; the installation identifier cannot be kept");
        return orv::newUuid();
    }
    if (auto stored = defaults->stringForKey(kInstallationIdentifierKey)) {
        return *stored;
    }
    // There is no vendor identifier on this platform: a random UUID stands for it.
    std::string identifier = orv::newUuid();
    defaults->setObject(kInstallationIdentifierKey, identifier);
    defaults->synchronize();
    return identifier;
}

std::string ORVDevice::orvantaVersion() {
    return kOrvantaVersion;
}

bool ORVDevice::isVirtual() const {
    return orv::DeviceFacts::current().isVirtual;
}

std::string ORVDevice::modelVersion() {
    const orv::DeviceFacts facts = orv::DeviceFacts::current();
    return facts.model.empty() ? facts.machine : facts.model;
}
