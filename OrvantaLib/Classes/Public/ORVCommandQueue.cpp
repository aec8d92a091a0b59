#include "OrvantaLib/Classes/Public/ORVCommandQueue.hpp"

#include <malloc.h>

#include <atomic>
#include <chrono>

#include "OrvantaLib/Classes/Public/ORVCommandDelegate.hpp"
#include "OrvantaLib/Classes/Public/ORVPlugin.hpp"
#include "OrvantaLib/Classes/Public/ORVPluginRegistry.hpp"
#include "OrvantaLib/Classes/Public/OrvantaJSON.hpp"
#include "Platform/Core/Dispatch.hpp"
#include "Platform/Core/Log.hpp"
#include "Platform/Core/RunLoop.hpp"

using orv::Json;

std::size_t orvUtf16Length(std::string_view utf8, std::size_t stopAt) {
    std::size_t units = 0;
    for (unsigned char c : utf8) {
        if ((c & 0xC0) != 0x80) {
            units += c >= 0xF0 ? 2 : 1;  // four-byte sequences are surrogate pairs
            if (units >= stopAt) {
                break;
            }
        }
    }
    return units;
}

void orvReleaseMemoryAfterMessage(std::size_t bytes) {
    static constexpr std::size_t kLargeMessage = 1 << 20;
    static std::atomic<bool> scheduled{false};
    if (bytes < kLargeMessage || scheduled.exchange(true)) {
        return;
    }
    // One trim for all the large messages of a turn, after their values have gone.
    orv::MainLoop::post([] {
        scheduled = false;
        malloc_trim(0);
    });
}

ORVCommandQueue::ORVCommandQueue(std::weak_ptr<ORVPluginRegistry> registry)
    : _registry(std::move(registry)) {}

void ORVCommandQueue::dispose() {
    _registry.reset();
}

void ORVCommandQueue::resetRequestId() {
    _lastCommandQueueFlushRequestId = 0;
}

std::optional<orv::JsonArrayElements> ORVCommandQueue::parseBatch(const std::string& batchJSON) {
    auto read = orv::JsonArrayElements::read(batchJSON);
    if (!read) {
        orvLogJSONObjectError(read.error().message, batchJSON);
        return std::nullopt;
    }
    if (const Json* other = read->otherValue()) {
        if (other->is_object()) {
            orv::log("ERROR: Command batch is not an array, dropped: {}", orv::boundedForLog(batchJSON));
        } else {
            orvLogJSONObjectError(kORVJSONTopLevelNotContainer, batchJSON);
        }
        return std::nullopt;
    }
    return std::move(*read);
}

void ORVCommandQueue::enqueueCommandBatch(std::string batchJSON) {
    if (batchJSON.empty()) {
        return;
    }
    orvReleaseMemoryAfterMessage(batchJSON.size());
    auto holder = std::make_shared<BatchHolder>();
    // Short text cannot be long in UTF-16 either (one byte at least per code unit).
    const bool small = batchJSON.size() < kBackgroundParseThreshold ||
                       orvUtf16Length(batchJSON, kBackgroundParseThreshold) < kBackgroundParseThreshold;
    if (small) {
        auto commands = parseBatch(batchJSON);
        if (!commands) {
            return;  // a batch that does not parse is dropped after its log line
        }
        holder->parsed = true;
        holder->commands = std::move(commands);
        _queue.push_back(std::move(holder));
        return;
    }
    _queue.push_back(holder);
    std::weak_ptr<ORVCommandQueue> weak = weak_from_this();
    orv::BackgroundQueue::dispatch([holder, weak, text = std::move(batchJSON)] {
        auto commands = parseBatch(text);
        {
            std::lock_guard lock(holder->mutex);
            holder->parsed = true;  // a failed parse leaves an empty batch, removed by the next pass
            holder->commands = std::move(commands);
        }
        orv::MainLoop::post([weak] {
            if (auto self = weak.lock()) {
                self->executePending();
            }
        });
    });
}

void ORVCommandQueue::logFailedCommand(const Json& commandJson, int line) const {
    orv::log("{} [Line {}] FAILED pluginJSON = {}", "-[ORVCommandQueue executePending]", line,
             orv::jsonForLog(commandJson.is_array() ? commandJson : Json::array({commandJson})));
}

namespace {
// Marks an execution pass until it goes out of scope.
struct PassEnd {
    double& start;
    ~PassEnd() { start = 0; }
};
}  // namespace

void ORVCommandQueue::executeInOnePass(const std::function<void()>& work) {
    if (_startExecutionTime > 0) {
        work();
        return;
    }
    auto self = shared_from_this();
    _startExecutionTime = orv::monotonicSeconds();
    PassEnd passEnd{_startExecutionTime};
    work();
}

void ORVCommandQueue::executePending() {
    if (_startExecutionTime > 0) {
        return;
    }
    // Keep the queue alive for the whole pass: a command may drop the host that owns it.
    auto self = shared_from_this();
    _startExecutionTime = orv::monotonicSeconds();
    PassEnd passEnd{_startExecutionTime};

    while (!_queue.empty()) {
        std::shared_ptr<BatchHolder> holder = _queue.front();
        std::unique_lock lock(holder->mutex);
        if (!holder->parsed) {
            return;  // still parsing in the background; the parse runs the next pass
        }
        if (holder->empty()) {
            lock.unlock();
            _queue.pop_front();
            continue;
        }
        while (!holder->empty()) {
            Json commandJson = holder->commands->takeFront();
            const bool batchDone = holder->empty();
            lock.unlock();
            if (batchDone) {
                _queue.pop_front();
            }
            // The command takes the values; a text that is not a command stays whole for the log.
            auto command = ORVInvokedUrlCommand::commandFromJson(std::move(commandJson));
            if (!command) {
                logFailedCommand(commandJson, __LINE__);
            } else if (!execute(*command)) {
                logFailedCommand(command->toJson(), __LINE__);
            }
            if (!_queue.empty() && orv::monotonicSeconds() - _startExecutionTime > kMaxExecutionTime) {
                std::weak_ptr<ORVCommandQueue> weak = self;
                orv::MainLoop::post([weak] {
                    if (auto queue = weak.lock()) {
                        queue->executePending();
                    }
                });
                return;
            }
            if (batchDone) {
                break;
            }
            lock.lock();
        }
    }
}

bool ORVCommandQueue::execute(const ORVInvokedUrlCommand& command) {
    if (command.className().empty() || command.methodName().empty()) {
        orv::log("ERROR: Classname and/or methodName not found for command.");
        return false;
    }
    std::shared_ptr<ORVPlugin> plugin;
    auto registry = _registry.lock();
    if (registry) {
        // A plugin made on its first use that fails to start is reported; it never ends the
        // application (configuration errors stop the application while it starts).
        try {
            plugin = registry->getCommandInstance(command.className());
        } catch (const std::exception& e) {
            orv::log("ERROR: Plugin '{}' could not start: {}", command.className(), e.what());
            return false;
        }
    }
    if (!plugin) {
        orv::log(
            "ERROR: Plugin '{}' not found, or is not a ORVPlugin. Check your plugin mapping in config.xml.",
            command.className());
        // A service that config.xml maps to a class no library provides: the page hears of it instead
        // of waiting for an answer that never comes.
        if (registry && registry->hasService(command.className()) && command.callbackId()) {
            if (auto delegate = registry->commandDelegate()) {
                delegate->sendPluginResult(ORVPluginResult::resultWithStatusMessageAsString(
                                               ORVCommandStatus_CLASS_NOT_FOUND_EXCEPTION, "class not found"),
                                           command.callbackId());
            }
        }
        return false;
    }
    const auto started = std::chrono::steady_clock::now();
    bool invoked = false;
    if (plugin->hasAction(command.methodName())) {
        invoked = true;
        try {
            plugin->invokeAction(command.methodName(), command);
        } catch (const std::exception& e) {
            orv::log("ERROR: Plugin '{}' action '{}' failed: {}", command.className(), command.methodName(),
                     e.what());
        } catch (...) {
            orv::log("ERROR: Plugin '{}' action '{}' failed", command.className(), command.methodName());
        }
    } else {
        orv::log("ERROR: Method '{}:' not defined in Plugin '{}'", command.methodName(), command.className());
    }
    const double elapsed =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
    if (elapsed > 10) {
        orv::log("THREAD WARNING: ['{}'] took '{:f}' ms. Plugin should use a background thread.",
                 command.className(), elapsed);
    }
    return invoked;
}
