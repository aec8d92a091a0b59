/*
 * Keeps what a plugin sends in lists behind one mutex, because results may come from background
 * work as well as from the main thread. The waiting methods drive the main loop on the calling
 * thread and look at the results again and again until the wanted ones are there or the time is
 * up. Two free functions play the host's part: one creates a plugin and wires it step by step, the
 * other hands it a command.
 */
#include "tests/support/RecordingCommandDelegate.hpp"

#include "Platform/Core/Dispatch.hpp"

namespace orv::test {

std::optional<std::filesystem::path> RecordingCommandDelegate::pathForResource(const std::string& path) {
    const auto file = wwwFolder / path;
    // With no folder set, the joined path would be just the relative one and be looked up in the
    // working directory.
    if (wwwFolder.empty() || !std::filesystem::exists(file)) {
        return std::nullopt;
    }
    return file;
}

std::shared_ptr<ORVPlugin> RecordingCommandDelegate::getCommandInstance(const std::string& pluginName) {
    auto it = instances.find(orvLowercase(pluginName));
    return it == instances.end() ? nullptr : it->second;
}

void RecordingCommandDelegate::sendPluginResult(const ORVPluginResult& result,
                                                const std::optional<std::string>& callbackId) {
    std::lock_guard lock(mutex_);
    // The thread is noted at the moment of sending; afterwards nothing could tell where a result
    // came from.
    results_.push_back(SentResult{callbackId, result.status(), result.message(), result.keepCallback(),
                                  MainLoop::isMainThread()});
}

void RecordingCommandDelegate::evalJs(const std::string& js) {
    evalJs(js, true);
}

void RecordingCommandDelegate::evalJs(const std::string& js, bool) {
    std::lock_guard lock(mutex_);
    evaluated.push_back(js);
}

void RecordingCommandDelegate::runInBackground(orv::Task block) {
    BackgroundQueue::dispatch(std::move(block));
}

std::vector<SentResult> RecordingCommandDelegate::results() const {
    std::lock_guard lock(mutex_);
    return results_;
}

std::vector<SentResult> RecordingCommandDelegate::waitForResults(std::size_t count, Milliseconds timeout) {
    MainLoop::runUntil([&] { return results().size() >= count; }, timeout);
    return results();
}

std::optional<SentResult> RecordingCommandDelegate::waitForResult(const std::string& callbackId,
                                                                  Milliseconds timeout) {
    std::optional<SentResult> found;
    MainLoop::runUntil(
        [&] {
            // There is no early exit, so among several results for one callback the latest wins.
            for (const auto& r : results()) {
                if (r.callbackId == callbackId)
                    found = r;
            }
            return found.has_value();
        },
        timeout);
    return found;
}

void RecordingCommandDelegate::clear() {
    std::lock_guard lock(mutex_);
    results_.clear();
    evaluated.clear();
}

std::shared_ptr<ORVPlugin> makeWiredPlugin(const std::string& className,
                                           const std::shared_ptr<RecordingCommandDelegate>& delegate,
                                           std::shared_ptr<const ORVHostContext> context) {
    auto plugin = context->pluginFactory().create(className);
    if (!plugin) {
        return nullptr;
    }
    // Moved from only here, since the factory above is reached through this same pointer.
    plugin->setContext(std::move(context));
    plugin->initWithWebViewEngine(nullptr);
    plugin->wire({}, delegate);
    plugin->pluginInitialize();
    return plugin;
}

bool runAction(ORVPlugin& plugin, const std::string& action, Json arguments, const std::string& callbackId) {
    if (!plugin.hasAction(action)) {
        return false;
    }
    ORVInvokedUrlCommand command(std::move(arguments), callbackId, plugin.className(), action);
    plugin.invokeAction(action, command);
    return true;
}

}  // namespace orv::test
