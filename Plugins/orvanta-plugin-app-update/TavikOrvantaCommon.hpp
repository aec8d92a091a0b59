#pragma once
// The native half of the web-content updater: facts about the installed application, the updater's
// configuration and preferences, file operations inside the application's data container, and a
// device id made once per installation.
//
// File targets are absolute paths (or file URLs) strictly inside the data container; they are
// reached beneath the container's RootDirectory, so a link that leads out of it (even one swapped
// in while an operation runs) makes the operation fail. Sources of copies are reached beneath the
// bundle's RootDirectory the same way. Copies and removals run one after another off the main
// thread, in the order the page asked for them; downloads run concurrently. Results may come from
// any thread.

#include <filesystem>
#include <optional>
#include <string>

#include "OrvantaLib/Classes/Public/ORVPlugin.hpp"
#include "Platform/Core/ApplicationRoots.hpp"
#include "Platform/Core/Dispatch.hpp"
#include "Platform/Core/Json.hpp"
#include "Platform/Core/Result.hpp"

class TavikOrvantaCommon : public ORVPlugin {
    ORV_PLUGIN_CLASS(TavikOrvantaCommon)

  public:
    static constexpr const char* kDeviceIdKey = "uuid";
    static constexpr const char* kSavedPreferencesKey = "tavikDeploySavedPreferences";
    static constexpr const char* kCustomPreferencesKey = "tavikDeployCustomPreferences";

    TavikOrvantaCommon() {
        ORV_ACTION(getAppInfo);
        ORV_ACTION(getPreferences);
        ORV_ACTION(setPreferences);
        ORV_ACTION(configure);
        ORV_ACTION(copyTo);
        ORV_ACTION(remove);
        ORV_ACTION(downloadFile);
    }

    // Makes the device id when the user defaults hold none, and flushes them.
    void pluginInitialize() override;

    void getAppInfo(const ORVInvokedUrlCommand& command);
    void getPreferences(const ORVInvokedUrlCommand& command);
    // [dictionary]: saved as the page's preferences; answers as getPreferences.
    void setPreferences(const ORVInvokedUrlCommand& command);
    // [dictionary]: merged over the custom configuration (its keys win); answers the argument.
    void configure(const ORVInvokedUrlCommand& command);
    // [{"source": {"directory": "APPLICATION", "path": relative path in the bundle}, "target": path}]:
    // replaces the target with a copy of the bundle's file or folder.
    void copyTo(const ORVInvokedUrlCommand& command);
    // [{"target": path}]: removes the file or folder.
    void remove(const ORVInvokedUrlCommand& command);
    // [{"url": http or https URL, "target": path}]: fetches the URL with GET and saves the body when
    // the status is 2xx.
    void downloadFile(const ORVInvokedUrlCommand& command);

    // The application information answered by getAppInfo.
    orv::Json appInfo();
    // The configuration from the bundle's information and the preferences.
    orv::Json getNativeConfig();
    // The configuration the page supplied (configure), or an empty dictionary.
    orv::Json getCustomConfig();
    // The merged preferences answered by getPreferences.
    orv::Json mergedPreferences();

    // `target` (absolute path or file URL) located strictly inside one of `roots` (links are left to the
    // kernel when the path is used); else an Error whose message is the page's text (EXDEV when outside,
    // EINVAL when not an absolute path).
    static orv::Result<orv::ApplicationRoots::Location> confinedPath(const orv::ApplicationRoots& roots,
                                                                     const std::string& target);

  private:
    orv::SerialQueue fileQueue_;
};
