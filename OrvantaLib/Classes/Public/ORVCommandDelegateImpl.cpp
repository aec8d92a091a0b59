/*
 * Turns plugin results and plugin scripts into JavaScript and passes them to the page through the
 * bridge. A result is checked, rendered as an answer and given to evalJsHelper, which evaluates it
 * at once or queues it in pending_; drainPending later empties that queue on the main loop,
 * joining neighbouring answers into one call. Scripts from evalJs are wrapped and take the same
 * route unless the caller asks for immediate evaluation. The remaining methods forward to the
 * registry, the host or the background queue, and give a null or empty value when the registry or
 * host is gone.
 */
#include "OrvantaLib/Classes/Public/ORVCommandDelegateImpl.hpp"

// Has to be defined before pcre2.h is included: it maps the generic pcre2 names to the 8-bit
// library, which reads the bytes of a std::string.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <fmt/format.h>
#include <pcre2.h>

#include <array>
#include <string_view>

#include "OrvantaLib/Classes/Public/ORVBridge.hpp"
#include "OrvantaLib/Classes/Public/ORVByteResultURLs.hpp"
#include "OrvantaLib/Classes/Public/ORVCommandQueue.hpp"
#include "OrvantaLib/Classes/Public/ORVPluginRegistry.hpp"
#include "Platform/Core/Bundle.hpp"
#include "Platform/Core/Dispatch.hpp"
#include "Platform/Core/Log.hpp"
#include "Platform/Core/RootDirectory.hpp"

using orv::Json;

ORVCommandDelegateImpl::ORVCommandDelegateImpl(std::weak_ptr<ORVPluginRegistry> registry,
                                               std::weak_ptr<ORVCommandQueue> commandQueue,
                                               std::weak_ptr<ORVCommandDelegateHost> host)
    : _registry(std::move(registry)), _commandQueue(std::move(commandQueue)), _host(std::move(host)) {
    int error = 0;
    PCRE2_SIZE offset = 0;
    // Matches one forbidden character anywhere in the id, so a match means the id is bad. If
    // compiling fails the pattern stays null, and isValidCallbackId then rejects each id, so no
    // result reaches the page.
    _callbackIdPattern = pcre2_compile(reinterpret_cast<PCRE2_SPTR>("[^A-Za-z0-9._-]"), PCRE2_ZERO_TERMINATED,
                                       0, &error, &offset, nullptr);
    if (_callbackIdPattern == nullptr) {
        orv::log("Error: Couldn't initialize regex");
    }
}

ORVCommandDelegateImpl::~ORVCommandDelegateImpl() {
    pcre2_code_free(static_cast<pcre2_code*>(_callbackIdPattern));
}

// Valid means that the search for a forbidden character finds none: "Camera12.3" gives
// PCRE2_ERROR_NOMATCH and passes, while "a b" matches at the space and fails. Any other error code
// from the match also counts as invalid. An empty id passes, having nothing to match.
// callbackAnswer relies on this check, because it writes the id into the script unescaped.
bool ORVCommandDelegateImpl::isValidCallbackId(const std::optional<std::string>& callbackId) const {
    if (!callbackId || _callbackIdPattern == nullptr) {
        return false;
    }
    if (orvUtf16Length(*callbackId) > 100) {
        return false;
    }
    // Results arrive by the thousand: each thread keeps one match block (one pair is enough to learn
    // whether anything matched).
    struct MatchData {
        pcre2_match_data* data = pcre2_match_data_create(1, nullptr);
        ~MatchData() { pcre2_match_data_free(data); }
    };
    thread_local MatchData match;
    if (match.data == nullptr) {
        return false;
    }
    auto* code = static_cast<pcre2_code*>(_callbackIdPattern);
    const int rc = pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(callbackId->data()), callbackId->size(), 0,
                               0, match.data, nullptr);
    return rc == PCRE2_ERROR_NOMATCH;
}

void ORVCommandDelegateImpl::sendPluginResult(const ORVPluginResult& result,
                                              const std::optional<std::string>& callbackId) {
    // Tested before the pattern, which this word would pass. It is dropped silently, whereas a
    // malformed id is logged.
    if (callbackId && *callbackId == "INVALID") {
        return;
    }
    if (!isValidCallbackId(callbackId)) {
        orv::log("Invalid callback id received by sendPluginResult");
        return;
    }
    // The answer is rendered now, on the calling thread, so the lifetime of a byte URL starts here
    // even if the script then waits in pending_.
    evalJsHelper(callbackAnswer(result, *callbackId, byteResultURLs().get()), true);
}

namespace {

// The page's entry for answers. A script that is only this call with JSON in it is read by the
// engine as data, without compiling it: answers cost neither a compiled script nor its memory.
constexpr std::string_view kCallbacksCall = "orvanta.nativeCallbacks([";

// The script that hands the page `answers` (callbackAnswer texts) in order.
template <typename Answers>
std::string callbacksScript(const Answers& answers) {
    // Reserves the exact length plus one byte, because a comma is counted for each answer but none
    // precedes the first. Answers of 10 and 20 bytes give 25 + 2 + 11 + 21 = 59 for a script of
    // 58.
    std::size_t size = kCallbacksCall.size() + 2;
    for (const std::string& answer : answers) {
        size += answer.size() + 1;
    }
    std::string script;
    script.reserve(size);
    script += kCallbacksCall;
    bool first = true;
    for (const std::string& answer : answers) {
        if (!first) {
            script += ',';
        }
        first = false;
        script += answer;
    }
    script += "])";
    return script;
}

}  // namespace

std::string ORVCommandDelegateImpl::callbackScript(const ORVPluginResult& result,
                                                   const std::string& callbackId, ORVByteResultURLs* urls) {
    return callbacksScript(std::array<std::string, 1>{callbackAnswer(result, callbackId, urls)});
}

// Yields one JSON array of callback id, status, arguments and keep flag, such as
// ["cb7",1,"done",0] for status 1, the string "done" and a callback that is not kept. It is not a
// script until callbacksScript wraps it.
std::string ORVCommandDelegateImpl::callbackAnswer(const ORVPluginResult& result,
                                                   const std::string& callbackId, ORVByteResultURLs* urls) {
    // Written in one buffer: a large message is copied once, into the answer. The callback id holds
    // only [A-Za-z0-9._-] (isValidCallbackId), so it needs no escapes.
    std::string script = fmt::format("[\"{}\",{},", callbackId, result.status());
    std::optional<std::string> url;
    auto bytes = result.arrayBufferBytes();
    // Bytes below the threshold, or for which keep gives no URL, travel inside the answer through
    // appendArgumentsAsJSON.
    if (urls && bytes && bytes->size() >= kByteURLThreshold) {
        url = urls->keep(bytes);
    }
    if (url) {
        Json marker{{"ORVType", "ArrayBufferURL"}, {"url", *url}, {"length", bytes->size()}};
        if (auto token = urls->requestToken(); !token.empty()) {
            marker["token"] = std::move(token);
        }
        script += marker.dump();
    } else {
        result.appendArgumentsAsJSON(script);
    }
    script += result.keepCallback() ? ",1]" : ",0]";
    return script;
}

void ORVCommandDelegateImpl::setByteResultURLs(std::shared_ptr<ORVByteResultURLs> urls) {
    std::lock_guard lock(byteURLsMutex_);
    byteURLs_ = std::move(urls);
}

// Returns a copy of the pointer, so a caller on another thread can go on using the store while
// setByteResultURLs replaces it.
std::shared_ptr<ORVByteResultURLs> ORVCommandDelegateImpl::byteResultURLs() const {
    std::lock_guard lock(byteURLsMutex_);
    return byteURLs_;
}

void ORVCommandDelegateImpl::setBridge(std::weak_ptr<ORVBridge> bridge) {
    bridge_ = std::move(bridge);
}

// Null both when the bridge is gone and when it has no page port, so evalJsHelper2 needs a single
// test before dropping a script.
std::shared_ptr<ORVBridge> ORVCommandDelegateImpl::bridgeToPage() const {
    auto bridge = bridge_.lock();
    return bridge && bridge->pagePort() ? bridge : nullptr;
}

void ORVCommandDelegateImpl::evalJs(const std::string& js) {
    evalJs(js, true);
}

void ORVCommandDelegateImpl::evalJs(const std::string& js, bool scheduledOnRunLoop) {
    if (auto bridge = bridge_.lock(); !bridge || !bridge->pageHasBridge()) {
        return;  // nothing on the page could run it (see ORVBridge::setPageHasBridge)
    }
    // The doubled braces are fmt escapes. With js "go();" the text reads
    // nativeEvalAndFetch(function(){go();}) inside a try block, so js must be complete statements
    // that can stand as a function body.
    std::string wrapped = fmt::format(
        "try{{orvanta.require('orvanta/"
        "exec').nativeEvalAndFetch(function(){{{}}})}}catch(e){{console.log('exception "
        "nativeEvalAndFetch : '+e);}};",
        js);
    if (scheduledOnRunLoop) {
        evalJsHelper(std::move(wrapped));
    } else {
        // Bypasses pending_, so this script can run ahead of scripts that are still waiting there.
        evalJsHelper2(wrapped);
    }
}

void ORVCommandDelegateImpl::evalJsHelper(std::string js, bool isCallback) {
    bool now = false;
    bool schedule = false;
    {
        std::lock_guard lock(pendingMutex_);
        // Evaluates at once only if nothing is waiting, responses are not delayed, this is the
        // main thread and the queue is not executing a command. While a command runs, its answers
        // therefore gather in pending_ and can leave together.
        if (pending_.empty() && !_delayResponses && orv::MainLoop::isMainThread()) {
            auto queue = _commandQueue.lock();
            now = !(queue && queue->currentlyExecuting());
        }
        if (!now) {
            // Scripts already waiting go first: a later result never overtakes an earlier one.
            pending_.push_back(PendingScript{std::move(js), isCallback});
            // One posted drain serves whatever gathers before it runs: three answers queued in a
            // row post one task and reach the page in one call.
            schedule = !drainScheduled_;
            drainScheduled_ = true;
        }
    }
    if (now) {
        // A callback arrives here as a bare answer array and still needs the call around it; other
        // scripts are already complete.
        evalJsHelper2(isCallback ? callbacksScript(std::array<std::string, 1>{std::move(js)}) : js);
        return;
    }
    if (schedule) {
        std::weak_ptr<ORVCommandDelegateImpl> weak = weak_from_this();
        orv::MainLoop::post([weak] {
            if (auto self = weak.lock()) {
                self->drainPending();
            }
        });
    }
}

void ORVCommandDelegateImpl::drainPending() {
    std::deque<PendingScript> scripts;
    {
        // The swap and the flag reset share one lock, so a script added afterwards finds the flag
        // down and posts a new drain. The evaluation below runs without the mutex, leaving other
        // threads free to queue.
        std::lock_guard lock(pendingMutex_);
        scripts.swap(pending_);
        drainScheduled_ = false;
    }
    std::vector<std::string> callbacks;
    auto flushCallbacks = [&] {
        if (!callbacks.empty()) {
            evalJsHelper2(callbacksScript(callbacks));
        }
        callbacks.clear();
    };
    // Order is kept while answers are joined: answers A and B, script S, then answer C become one
    // call with A and B, then S, then a call with C.
    for (PendingScript& pending : scripts) {
        if (pending.isCallback) {
            callbacks.push_back(std::move(pending.script));
        } else {
            // Answers gathered so far came before this script and must reach the page before it.
            flushCallbacks();
            evalJsHelper2(pending.script);
        }
    }
    flushCallbacks();
}

void ORVCommandDelegateImpl::evalJsHelper2(const std::string& js) {
    auto bridge = bridgeToPage();
    if (!bridge) {
        return;
    }
    orvReleaseMemoryAfterMessage(js.size());
    bridge->evaluateResults(js);
}

// While the flag is set, results given to evalJsHelper go to pending_ even on the main thread.
// They are not sent when the flag falls but by the drain already posted to the main loop.
void ORVCommandDelegateImpl::flushCommandQueueWithDelayedJs() {
    _delayResponses = true;
    if (auto queue = _commandQueue.lock()) {
        queue->executePending();
    }
    _delayResponses = false;
}

std::shared_ptr<ORVPlugin> ORVCommandDelegateImpl::getCommandInstance(const std::string& pluginName) {
    auto registry = _registry.lock();
    return registry ? registry->getCommandInstance(pluginName) : nullptr;
}

void ORVCommandDelegateImpl::runInBackground(orv::Task block) {
    orv::BackgroundQueue::dispatch(std::move(block));
}

std::string ORVCommandDelegateImpl::userAgent() {
    auto host = _host.lock();
    return host ? host->userAgent() : std::string();
}

const ORVSettings& ORVCommandDelegateImpl::settings() {
    // Static because the method returns a reference, which must stay valid after the call when
    // there is no host.
    static const ORVSettings kEmpty = Json::object();
    auto host = _host.lock();
    return host ? host->settings() : kEmpty;
}

std::optional<std::filesystem::path> ORVCommandDelegateImpl::pathForResource(const std::string& path) {
    auto host = _host.lock();
    auto bundle = host ? host->bundle() : nullptr;
    if (!host || !bundle) {
        return std::nullopt;
    }
    // A folder name containing "://" takes a lookup of its own, split at the last slash:
    // "img/icons/a.png" gives file "a.png" and sub "img/icons", while a plain "a.png" leaves sub
    // empty and the folder name unchanged.
    if (host->wwwFolderName().find("://") != std::string::npos) {
        const auto slash = path.rfind('/');
        const std::string file = slash == std::string::npos ? path : path.substr(slash + 1);
        const std::string sub = slash == std::string::npos ? std::string() : path.substr(0, slash);
        return bundle->pathForResource(
            file, "", sub.empty() ? host->wwwFolderName() : host->wwwFolderName() + "/" + sub);
    }
    // Resources of the web content never come from outside its folder: looked up beneath it.
    auto bundleRoot = bundle->rootDirectory();
    // A path that normalize rejects, or that comes out empty, has no resource, so the folder
    // itself is not returned.
    auto relative = orv::RootDirectory::normalize(path);
    if (!bundleRoot || !relative || relative->empty()) {
        return std::nullopt;
    }
    auto www = bundleRoot->subdirectory(host->wwwFolderName());
    // The entry is looked up through the opened folder, so a missing file gives no path instead of
    // one that fails later.
    if (!www || !www->status(*relative).ok()) {
        return std::nullopt;
    }
    return bundle->bundlePath() / host->wwwFolderName() / *relative;
}

ORVUrlTransformer ORVCommandDelegateImpl::urlTransformer() const {
    // The transformer is copied out under the lock and called by the receiver without it, so it
    // may itself call setUrlTransformer without deadlock.
    std::lock_guard lock(transformerMutex_);
    return urlTransformer_;
}

void ORVCommandDelegateImpl::setUrlTransformer(ORVUrlTransformer transformer) {
    std::lock_guard lock(transformerMutex_);
    urlTransformer_ = std::move(transformer);
}
