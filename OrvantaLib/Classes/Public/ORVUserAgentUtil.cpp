/*
 * Keeps the web view's default user agent in memory and in user defaults, and runs a first-come,
 * first-served lock whose holders are known by number. The functions share one process-wide state
 * object. A caller acquires the lock, sets its user agent with the token it receives, and releases
 * with that same token, which starts the next waiting callback. Using a token other than the
 * current one aborts the process.
 */
#include "OrvantaLib/Classes/Public/ORVUserAgentUtil.hpp"

#include <fmt/format.h>

#include <cstdlib>
#include <deque>
#include <optional>

#include "OrvantaLib/Classes/Public/ORVHostContext.hpp"
#include "Platform/Core/Bundle.hpp"
#include "Platform/Core/Log.hpp"
#include "Platform/Core/UserDefaults.hpp"
#include "Platform/Ui/Backend.hpp"

namespace {

struct LockState {
    std::optional<std::string> webViewUserAgent;
    // 0 means the lock is free. The first token is 1, because nextToken is raised before it is
    // handed out.
    std::int64_t currentToken = 0;
    std::int64_t nextToken = 0;
    std::deque<ORVUserAgentUtil::LockCallback> waiting;
};

LockState& state() {
    static LockState s;
    return s;
}

// The first variable that is set and not empty wins. Encoding and modifier are cut off, so
// "de_DE.UTF-8" gives "de_DE"; a value without either is returned whole.
std::string localeIdentifier() {
    for (const char* var : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(var);
        if (value != nullptr && *value != '\0') {
            std::string text(value);
            return text.substr(0, text.find_first_of(".@"));
        }
    }
    return "C";
}

[[noreturn]] void consistencyFailure(std::int64_t given, std::int64_t expected) {
    orv::log("Got token {}, expected {}", given, expected);
    std::abort();
}

}  // namespace

std::string ORVUserAgentUtil::userAgentKeyText(const ORVHostContext& context) {
    const auto& bundle = context.bundle();
    const std::string version =
        bundle ? bundle->stringForInfoDictionaryKey("CFBundleVersion").value_or("") : std::string();
    auto& backend = context.uiBackend();
    return fmt::format("{} {} {} {}", version, backend.deviceModel(), backend.systemVersion(),
                       localeIdentifier());
}

std::string ORVUserAgentUtil::originalUserAgent(const ORVHostContext& context) {
    LockState& s = state();
    if (s.webViewUserAgent) {
        return *s.webViewUserAgent;
    }
    const std::string keyText = userAgentKeyText(context);
    const auto& defaults = context.userDefaults();
    std::optional<std::string> storedKey;
    if (defaults) {
        storedKey = defaults->stringForKey("Orvanta-User-Agent-Version");
        s.webViewUserAgent = defaults->stringForKey("Orvanta-User-Agent");
    }
    // A stored agent counts only if it was saved under the present bundle version, device model,
    // system version and locale. A missing stored key compares unequal to the text, so it also
    // leads to asking the backend.
    if (!s.webViewUserAgent || storedKey != keyText) {
        s.webViewUserAgent = context.uiBackend().defaultWebViewUserAgent();
        if (defaults) {
            defaults->setObject("Orvanta-User-Agent", *s.webViewUserAgent);
            defaults->setObject("Orvanta-User-Agent-Version", keyText);
            if (auto saved = defaults->synchronize(); !saved) {
                orv::log("User defaults could not be written: {}", saved.error().message);
            }
        }
    }
    return *s.webViewUserAgent;
}

// Drops only the copy in memory. The next originalUserAgent() call builds the key anew and takes
// the stored agent again if the key still matches.
void ORVUserAgentUtil::onAppLocaleDidChange() {
    state().webViewUserAgent.reset();
}

void ORVUserAgentUtil::acquireLock(LockCallback callback) {
    LockState& s = state();
    if (s.currentToken != 0) {
        s.waiting.push_back(std::move(callback));
        return;
    }
    s.currentToken = ++s.nextToken;
    callback(s.currentToken);
}

void ORVUserAgentUtil::releaseLock(std::int64_t* token) {
    if (token == nullptr || *token == 0) {
        return;
    }
    LockState& s = state();
    if (*token != s.currentToken) {
        consistencyFailure(*token, s.currentToken);
    }
    *token = 0;
    if (!s.waiting.empty()) {
        // The callback leaves the queue and the new token is in place before the call, so the
        // callback may itself release the lock or queue for it again.
        LockCallback next = std::move(s.waiting.front());
        s.waiting.pop_front();
        s.currentToken = ++s.nextToken;
        orv::log("Gave lock {}", s.currentToken);
        next(s.currentToken);
    } else {
        s.currentToken = 0;
    }
}

void ORVUserAgentUtil::setUserAgent(const ORVHostContext& context, const std::string& userAgent,
                                    std::int64_t lockToken) {
    LockState& s = state();
    if (lockToken != s.currentToken) {
        consistencyFailure(lockToken, s.currentToken);
    }
    if (const auto& defaults = context.userDefaults()) {
        defaults->registerDefaults(orv::Json{{"UserAgent", userAgent}});
    }
}

void ORVUserAgentUtil::resetForTesting() {
    state() = LockState{};
}
