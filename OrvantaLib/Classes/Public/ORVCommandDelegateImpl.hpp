#pragma once
// The command delegate of a host: turns plugin results into callback scripts, validates callback ids,
// and decides when scripts are evaluated (never inside a queue pass, always on the main thread, and in
// the order they were sent).
//
// Threads: results and scripts may come from any thread; they are evaluated on the main thread.
// Ownership: the host owns the delegate; plugins hold it weakly. It holds weakly what it works with:
// the plugin registry (plugins), the command queue, the bridge (scripts leave through it, and it knows
// whether the page has its bridge) and the host's facts.

#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "OrvantaLib/Classes/Public/ORVCommandDelegate.hpp"

class ORVBridge;
class ORVByteResultURLs;
class ORVCommandQueue;
class ORVPluginRegistry;
namespace orv {
class Bundle;
}

// What the delegate reads from the screen that hosts it: the web-content folder, the preferences and
// the user agent. The host implements it.
class ORVCommandDelegateHost {
  public:
    virtual ~ORVCommandDelegateHost() = default;
    virtual const std::string& wwwFolderName() const = 0;
    virtual const ORVSettings& settings() const = 0;
    virtual std::string userAgent() = 0;
    // The bundle the page's resources come from; null when there is none.
    virtual std::shared_ptr<orv::Bundle> bundle() const = 0;
};

class ORVCommandDelegateImpl : public ORVCommandDelegate,
                               public std::enable_shared_from_this<ORVCommandDelegateImpl> {
  public:
    ORVCommandDelegateImpl(std::weak_ptr<ORVPluginRegistry> registry,
                           std::weak_ptr<ORVCommandQueue> commandQueue,
                           std::weak_ptr<ORVCommandDelegateHost> host);
    ~ORVCommandDelegateImpl() override;

    std::optional<std::filesystem::path> pathForResource(const std::string& path) override;
    std::shared_ptr<ORVPlugin> getCommandInstance(const std::string& pluginName) override;
    void sendPluginResult(const ORVPluginResult& result,
                          const std::optional<std::string>& callbackId) override;
    void evalJs(const std::string& js) override;
    void evalJs(const std::string& js, bool scheduledOnRunLoop) override;
    void runInBackground(orv::Task block) override;
    std::string userAgent() override;
    const ORVSettings& settings() override;
    ORVUrlTransformer urlTransformer() const override;
    void setUrlTransformer(ORVUrlTransformer transformer) override;

    // The bridge that scripts leave through; evalJs drops its scripts while the page has no bridge
    // (ORVBridge::pageHasBridge).
    // Set once, when the host wires its bridge, before any result is sent.
    void setBridge(std::weak_ptr<ORVBridge> bridge);

    // Runs the queue with every evaluation deferred to the main run loop.
    void flushCommandQueueWithDelayedJs();

    bool isValidCallbackId(const std::optional<std::string>& callbackId) const;

    // Byte results of at least this size go by single-use URL when the page can fetch one.
    static constexpr std::size_t kByteURLThreshold = 256 * 1024;
    // Where large byte results are kept for the page to fetch (the engine's local server sets it while
    // the page is of its origin); null: every byte result travels as Base64 inside its callback script.
    void setByteResultURLs(std::shared_ptr<ORVByteResultURLs> urls);
    std::shared_ptr<ORVByteResultURLs> byteResultURLs() const;
    // The callback script of a result: a byte result of at least kByteURLThreshold is kept in `urls`
    // (when given) and its message is {"ORVType":"ArrayBufferURL","url":...,"length":...,"token":...}
    // (the token when `urls` has one), which the page's bridge fetches, sending the token, and answers
    // as the same ArrayBuffer.
    static std::string callbackScript(const ORVPluginResult& result, const std::string& callbackId,
                                      ORVByteResultURLs* urls);
    // The answer of a result as JSON: [callbackId, status, message, keepCallback]. The callback script
    // hands answers to the page's orvanta.nativeCallbacks; answers deferred to the same turn go together.
    static std::string callbackAnswer(const ORVPluginResult& result, const std::string& callbackId,
                                      ORVByteResultURLs* urls);

  private:
    // A script waiting for evaluation, or a callback's answer (callbackAnswer), which go together.
    struct PendingScript {
        std::string script;
        bool isCallback;
    };
    void evalJsHelper(std::string js, bool isCallback = false);
    void evalJsHelper2(const std::string& js);
    void drainPending();
    // The bridge when it has a page to send to, else null.
    std::shared_ptr<ORVBridge> bridgeToPage() const;

    std::weak_ptr<ORVPluginRegistry> _registry;
    std::weak_ptr<ORVCommandQueue> _commandQueue;
    std::weak_ptr<ORVCommandDelegateHost> _host;
    std::weak_ptr<ORVBridge> bridge_;
    void* _callbackIdPattern = nullptr;  // compiled pattern (pcre2_code*)
    bool _delayResponses = false;
    mutable std::mutex transformerMutex_;
    ORVUrlTransformer urlTransformer_;
    mutable std::mutex byteURLsMutex_;
    std::shared_ptr<ORVByteResultURLs> byteURLs_;

    // Scripts waiting for evaluation on the main thread, first in first out.
    std::mutex pendingMutex_;
    std::deque<PendingScript> pending_;
    bool drainScheduled_ = false;
};
