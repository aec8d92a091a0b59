#pragma once
// A command delegate for plugin tests: records every result sent, runs background work on the real
// background queue, and answers settings the test sets.

#include <condition_variable>
#include <map>
#include <mutex>
#include <vector>

#include "OrvantaLib/Classes/Public/ORVCommandDelegate.hpp"
#include "OrvantaLib/Classes/Public/ORVPlugin.hpp"

namespace orv::test {

struct SentResult {
    std::optional<std::string> callbackId;
    int status;
    std::optional<Json> message;
    bool keepCallback;
    bool onMainThread;
};

class RecordingCommandDelegate : public ORVCommandDelegate {
  public:
    ORVSettings settingsValue = Json::object();
    std::string userAgentValue = "Orvanta-Test";
    std::filesystem::path wwwFolder;                              // for pathForResource
    std::map<std::string, std::shared_ptr<ORVPlugin>> instances;  // lower-cased service -> plugin
    std::vector<std::string> evaluated;

    std::optional<std::filesystem::path> pathForResource(const std::string& path) override;
    std::shared_ptr<ORVPlugin> getCommandInstance(const std::string& pluginName) override;
    void sendPluginResult(const ORVPluginResult& result,
                          const std::optional<std::string>& callbackId) override;
    void evalJs(const std::string& js) override;
    void evalJs(const std::string& js, bool scheduledOnRunLoop) override;
    void runInBackground(orv::Task block) override;
    std::string userAgent() override { return userAgentValue; }
    const ORVSettings& settings() override { return settingsValue; }
    ORVUrlTransformer urlTransformer() const override { return transformer_; }
    void setUrlTransformer(ORVUrlTransformer transformer) override { transformer_ = std::move(transformer); }

    std::vector<SentResult> results() const;
    // Runs the main loop until `count` results have arrived (or the timeout passed); answers them.
    std::vector<SentResult> waitForResults(std::size_t count, Milliseconds timeout = Milliseconds(5000));
    // The last result for `callbackId`, waiting for one to arrive.
    std::optional<SentResult> waitForResult(const std::string& callbackId,
                                            Milliseconds timeout = Milliseconds(5000));
    void clear();

  private:
    mutable std::mutex mutex_;
    std::vector<SentResult> results_;
    ORVUrlTransformer transformer_;
};

// Creates a plugin by class name as the registry would, given `context` and wired to `delegate` (no
// engine, no host).
std::shared_ptr<ORVPlugin> makeWiredPlugin(const std::string& className,
                                           const std::shared_ptr<RecordingCommandDelegate>& delegate,
                                           std::shared_ptr<const ORVHostContext> context);

// Runs one page action on `plugin` as the command queue would; answers false when not an action.
bool runAction(ORVPlugin& plugin, const std::string& action, Json arguments, const std::string& callbackId);

}  // namespace orv::test
