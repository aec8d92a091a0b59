#include "Platform/Gtk/NetworkSession.hpp"

#include <webkit/webkit.h>

#include <filesystem>
#include <map>
#include <string>

#include "Platform/Core/DataContainer.hpp"
#include "Platform/Core/Log.hpp"
#include "Platform/Core/NetworkSettings.hpp"

namespace orv {

namespace {

// The sessions made so far (main thread only).
struct Sessions {
    std::map<std::string, WebKitNetworkSession*> byContainer;  // data container root -> session
    WebKitNetworkSession* ephemeral = nullptr;
};

WebKitCookieAcceptPolicy cookiePolicy() {
    switch (NetworkSettings::shared().cookieAcceptPolicy()) {
        case CookieAcceptPolicy::Always:
            return WEBKIT_COOKIE_POLICY_ACCEPT_ALWAYS;
        case CookieAcceptPolicy::Never:
            return WEBKIT_COOKIE_POLICY_ACCEPT_NEVER;
        case CookieAcceptPolicy::OnlyFromMainDocumentDomain:
            break;
    }
    return WEBKIT_COOKIE_POLICY_ACCEPT_NO_THIRD_PARTY;
}

// The engine's stores lived in Library (which the page's file systems map) before they moved to
// their own folder: an old folder is moved once, while the new one does not exist yet.
void moveOldEngineStore(const DataContainer& container, const char* old, const char* now) {
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::path from = container.root() / old;
    const fs::path to = container.root() / now;
    if (!fs::is_directory(fs::symlink_status(from, ec)) || fs::exists(fs::symlink_status(to, ec))) {
        return;
    }
    fs::create_directories(to.parent_path(), ec);
    fs::rename(from, to, ec);
    if (ec) {
        log("The web engine's data in {} could not be moved to {}: {}", from.string(), to.string(),
            ec.message());
    }
}

// The URL cache settings choose how much the engine keeps: no cache at all when both capacities are 0.
// The engine sizes its caches itself (it has no setting for a size). Its disk cache stays in the
// container's WebEngine folder, out of the page's file systems, where nothing the page writes can
// become a cached response.
void applyCacheModel() {
    const UrlCacheSettings cache = NetworkSettings::shared().urlCache();
    webkit_web_context_set_cache_model(webkit_web_context_get_default(),
                                       cache.memoryCapacity == 0 && cache.diskCapacity == 0
                                           ? WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER
                                           : WEBKIT_CACHE_MODEL_WEB_BROWSER);
}

}  // namespace

WebKitNetworkSession* applicationNetworkSession() {
    static auto* sessions = new Sessions();  // lives as long as the process, as WebKit's own state does
    Sessions& state = *sessions;
    auto container = DataContainer::current();
    WebKitNetworkSession* session = nullptr;
    if (!container) {
        if (state.ephemeral == nullptr) {
            state.ephemeral = webkit_network_session_new_ephemeral();
        }
        session = state.ephemeral;
    } else {
        const std::string key = container->root().string();
        auto it = state.byContainer.find(key);
        if (it != state.byContainer.end()) {
            session = it->second;
        } else {
            moveOldEngineStore(*container, "Library/WebKit", "WebEngine/Data");
            moveOldEngineStore(*container, "Library/Caches/WebKit", "WebEngine/Caches");
            const std::string data = container->webEngineData().string();
            const std::string cache = container->webEngineCaches().string();
            session = webkit_network_session_new(data.c_str(), cache.c_str());
            applyCacheModel();
            container->setWebEngineDataInUse(true);
            WebKitCookieManager* cookies = webkit_network_session_get_cookie_manager(session);
            const std::string cookieFile = data + "/cookies.sqlite";
            webkit_cookie_manager_set_persistent_storage(cookies, cookieFile.c_str(),
                                                         WEBKIT_COOKIE_PERSISTENT_STORAGE_SQLITE);
            state.byContainer.emplace(key, session);
        }
    }
    webkit_cookie_manager_set_accept_policy(webkit_network_session_get_cookie_manager(session),
                                            cookiePolicy());
    return session;
}

}  // namespace orv
