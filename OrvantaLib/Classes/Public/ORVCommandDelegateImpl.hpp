#pragma once
// The command delegate of a host: turns plugin results into callback scripts, validates callback ids,
// and decides when scripts are evaluated (never inside a queue pass, always on the main thread, and in
// the order they were sent).

#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "OrvantaLib/Classes/Public/ORVCommandDelegate.hpp"

class ORVViewController;
class ORVCommandQueue;

class ORVCommandDelegateImpl : public ORVCommandDelegate, public std::enable_shared_from_this<ORVCommandDelegateImpl> {
public:
    explicit ORVCommandDelegateImpl(const std::shared_ptr<ORVViewController>& viewController);
    ~ORVCommandDelegateImpl() override;

    std::optional<std::filesystem::path> pathForResource(const std::string& path) override;
    std::shared_ptr<ORVPlugin> getCommandInstance(const std::string& pluginName) override;
    void sendPluginResult(const ORVPluginResult& result, const std::optional<std::string>& callbackId) override;
    void evalJs(const std::string& js) override;
    void evalJs(const std::string& js, bool scheduledOnRunLoop) override;
    void runInBackground(orv::Task block) override;
    std::string userAgent() override;
    const ORVSettings& settings() override;
    ORVUrlTransformer urlTransformer() const override;
    void setUrlTransformer(ORVUrlTransformer transformer) override;

    // Runs the queue with every evaluation deferred to the main run loop.
    void flushCommandQueueWithDelayedJs();

    bool isValidCallbackId(const std::optional<std::string>& callbackId) const;

private:
    // A script waiting for evaluation; callback scripts are expressions and can be joined.
    struct PendingScript {
        std::string script;
        bool isCallback;
    };
    void evalJsHelper(std::string js, bool isCallback = false);
    void evalJsHelper2(const std::string& js);
    // Evaluates callback scripts deferred to the same turn in one evaluation, in order; each one's
    // returned batch is run, in order too.
    void evalCallbacksJoined(const std::vector<std::string>& scripts);
    void runReturnedBatch(const orv::Json& value);
    void drainPending();

    std::weak_ptr<ORVViewController> _viewController;
    std::weak_ptr<ORVCommandQueue> _commandQueue;
    void* _callbackIdPattern = nullptr;  // compiled pattern (pcre2_code*)
    bool _delayResponses = false;
    mutable std::mutex transformerMutex_;
    ORVUrlTransformer urlTransformer_;

    // Scripts waiting for evaluation on the main thread, first in first out.
    std::mutex pendingMutex_;
    std::deque<PendingScript> pending_;
    bool drainScheduled_ = false;
};
