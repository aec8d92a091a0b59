#pragma once
// Turns what the page sends into plugin calls: batches are kept in arrival order and worked off on the
// main thread in passes of at most 8 ms.
//
// Threads: main thread, except the parse of large batches, which runs on the background queue.
// Ownership: the host owns the queue. The queue holds the plugin registry weakly: it finds the plugin
// of each command there. The bridge (ORVBridge) hands it the page's batches.

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "OrvantaLib/Classes/Public/ORVInvokedUrlCommand.hpp"
#include "Platform/Core/Json.hpp"

class ORVPluginRegistry;

class ORVCommandQueue : public std::enable_shared_from_this<ORVCommandQueue> {
  public:
    // Batches of at least this many UTF-16 code units are parsed off the main thread.
    static constexpr std::size_t kBackgroundParseThreshold = 4096;
    // The time budget of one execution pass, in seconds.
    static constexpr double kMaxExecutionTime = 0.008;

    explicit ORVCommandQueue(std::weak_ptr<ORVPluginRegistry> registry);

    // Lets go of the registry: later commands find no plugin.
    void dispose();
    void resetRequestId();
    // Appends the batch (JSON text of an array of command arrays) in arrival order; does not execute.
    void enqueueCommandBatch(std::string batchJSON);
    // Runs queued commands within the time budget (main thread).
    void executePending();
    // Runs one command; answers whether the action was invoked (main thread).
    bool execute(const ORVInvokedUrlCommand& command);
    // Runs `work` (the commands of one message of the page) as one execution pass: the results sent
    // meanwhile wait and reach the page together, in order, right after it. Inside a pass, just runs
    // `work` (main thread).
    void executeInOnePass(const std::function<void()>& work);

    bool currentlyExecuting() const { return _startExecutionTime > 0; }

  private:
    // A batch's place in the line; empty while its text is read in the background. Its commands are
    // built on the main thread as they run, where their memory is also given back.
    struct BatchHolder {
        std::mutex mutex;
        bool parsed = false;
        std::optional<orv::JsonArrayElements> commands;  // absent when the text was refused

        bool empty() const { return !commands || commands->empty(); }
    };

    static std::optional<orv::JsonArrayElements> parseBatch(const std::string& batchJSON);
    void logFailedCommand(const orv::Json& commandJson, int line) const;

    std::weak_ptr<ORVPluginRegistry> _registry;
    std::deque<std::shared_ptr<BatchHolder>> _queue;
    double _startExecutionTime = 0;
    std::int64_t _lastCommandQueueFlushRequestId = 0;
};

// The length of UTF-8 text in UTF-16 code units; counting stops once `stopAt` units are reached.
std::size_t orvUtf16Length(std::string_view utf8, std::size_t stopAt = SIZE_MAX);

// After a message of `bytes` bytes (a command batch, a callback script): from 1 MiB on, the
// allocator's free pages are handed back to the system once the current run-loop turn is over,
// instead of staying with the process until a later message reuses them.
void orvReleaseMemoryAfterMessage(std::size_t bytes);
