#pragma once
// The platform web view's own user agent (remembered in the host's user defaults), and the
// process-wide lock that lets one host at a time set the user agent its web view announces. The bundle,
// defaults and UI backend come from the context of the host that asks. Main thread only.

#include <cstdint>
#include <functional>
#include <string>

class ORVHostContext;

class ORVUserAgentUtil {
  public:
    using LockCallback = std::function<void(std::int64_t token)>;

    static std::string originalUserAgent(const ORVHostContext& context);
    static void onAppLocaleDidChange();
    // Calls `callback` with a new token now when the lock is free, else when it is released.
    static void acquireLock(LockCallback callback);
    // Frees the lock held under `*token` and sets it to 0; a null pointer or 0 does nothing.
    static void releaseLock(std::int64_t* token);
    static void setUserAgent(const ORVHostContext& context, const std::string& userAgent,
                             std::int64_t lockToken);

    // The key text under which the remembered user agent was read.
    static std::string userAgentKeyText(const ORVHostContext& context);
    // Forgets all state (tests).
    static void resetForTesting();
};
