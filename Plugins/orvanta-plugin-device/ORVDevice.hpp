#pragma once
// Device information for the page: maker, model, operating system, framework version and an
// identifier of this installation.

#include <string>

#include "OrvantaLib/Classes/Public/ORVPlugin.hpp"
#include "Platform/Core/Json.hpp"

class ORVDevice : public ORVPlugin {
    ORV_PLUGIN_CLASS(ORVDevice)

  public:
    // The user-defaults key of the installation identifier.
    static constexpr const char* kInstallationIdentifierKey = "ORVUUID";

    ORVDevice() { ORV_ACTION(getDeviceInfo); }

    // Starts reading the device facts in the background, before the first call needs them.
    void pluginInitialize() override;
    // Answers OK with deviceProperties() as a dictionary, built on a background thread.
    void getDeviceInfo(const ORVInvokedUrlCommand& command);

    // {"manufacturer", "model", "platform", "version", "uuid", "orvanta", "isVirtual"}.
    orv::Json deviceProperties();
    // The identifier stored under "ORVUUID" in the standard user defaults; made (a random UUID),
    // stored and flushed on first use.
    std::string uniqueAppInstanceIdentifier();
    // The framework version (the project version, kOrvantaVersion).
    static std::string orvantaVersion();
    bool isVirtual() const;
    // The hardware model: the firmware's product name, else the kernel's machine type.
    std::string modelVersion() const;
};
