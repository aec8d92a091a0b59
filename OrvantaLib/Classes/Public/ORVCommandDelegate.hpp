#pragma once
// Every plugin's door back to the page and the host.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "OrvantaLib/Classes/Public/ORVPluginResult.hpp"
#include "OrvantaLib/Classes/Public/OrvantaPreferences.hpp"
#include "Platform/Core/RunLoop.hpp"
#include "Platform/Core/Url.hpp"

class ORVPlugin;

using ORVUrlTransformer = std::function<orv::Url(const orv::Url&)>;

class ORVCommandDelegate {
  public:
    virtual ~ORVCommandDelegate() = default;

    // The absolute path of a file of the web content (path relative to the web-content folder).
    virtual std::optional<std::filesystem::path> pathForResource(const std::string& path) = 0;
    // The plugin for a service name (any case), created on first use; null when unknown.
    virtual std::shared_ptr<ORVPlugin> getCommandInstance(const std::string& pluginName) = 0;
    // Sends `result` to the page's callback `callbackId`. Any thread.
    virtual void sendPluginResult(const ORVPluginResult& result,
                                  const std::optional<std::string>& callbackId) = 0;
    // Evaluates `js` in the page (wrapped so that it can run commands queued meanwhile), when the page
    // has its bridge; dropped otherwise. Any thread.
    virtual void evalJs(const std::string& js) = 0;
    // With `scheduledOnRunLoop` false, evaluates on the calling thread at once (main thread only).
    virtual void evalJs(const std::string& js, bool scheduledOnRunLoop) = 0;
    // Runs `block` on the background queue; returns at once.
    virtual void runInBackground(orv::Task block) = 0;
    virtual std::string userAgent() = 0;
    // The preferences of config.xml (lower-cased names).
    virtual const ORVSettings& settings() = 0;
    virtual ORVUrlTransformer urlTransformer() const = 0;
    virtual void setUrlTransformer(ORVUrlTransformer transformer) = 0;
};
