/*
 * Runs each removal as a chain of asynchronous WebKit calls on the application's network session,
 * with a heap object passed along as user data. Website data and cookies are first listed, then
 * filtered, then deleted; the caches are cleared in a single call. The callback that receives the
 * object takes it back into a unique_ptr, so early returns free it too; cookie deletions instead
 * share one object, which the last answer frees. The caller's completion travels inside that
 * object from step to step.
 */
#include "Platform/Gtk/WebsiteData.hpp"

#include <libsoup/soup.h>
#include <webkit/webkit.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <optional>

#include "Platform/Core/Url.hpp"
#include "Platform/Gtk/NetworkSession.hpp"

namespace orv {

namespace {

// recordHoldsHost compares byte for byte, so record names and kept hosts both pass through here
// first. The unsigned char parameter matters: std::tolower is undefined for most negative values,
// which a plain char above 127 can be.
std::string lowercase(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// Whether the record named `name` (a domain) holds data of `host`: the record of the host itself or of
// the domain the host belongs to.
bool recordHoldsHost(const std::string& name, const std::string& host) {
    return host == name ||
           (host.size() > name.size() && host.ends_with(name) && host[host.size() - name.size() - 1] == '.');
}

Error errorOf(GError* error, const char* what) {
    // The message is copied into the result before the GError is freed. A null error still gives a
    // readable text, ending in "failed".
    Error out{EIO, std::string(what) + ": " + (error != nullptr ? error->message : "failed")};
    g_clear_error(&error);
    return out;
}

using Completion = std::function<void(Result<void>)>;
using ManagerFinish = gboolean (*)(WebKitWebsiteDataManager*, GAsyncResult*, GError**);

// Named arrays, because a template argument cannot point to a string literal. With the text as a
// template argument, the user data of onManagerDone need hold nothing but the completion.
constexpr char kRemoveData[] = "remove the website data";
constexpr char kEmptyCaches[] = "empty the caches";

// Ends one call of the data manager with `finish` and answers the completion (a heap Completion that
// the call was given), with the error of `what` when it failed.
template <ManagerFinish finish, const char* what>
void onManagerDone(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<Completion> completion(static_cast<Completion*>(data));
    GError* error = nullptr;
    if (!finish(WEBKIT_WEBSITE_DATA_MANAGER(source), result, &error)) {
        (*completion)(errorOf(error, what));
        return;
    }
    (*completion)(Result<void>{});
}

struct DataRemoval {
    std::vector<std::string> keptHosts;
    Completion completion;
};

void onDataFetched(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<DataRemoval> removal(static_cast<DataRemoval*>(data));
    auto* manager = WEBKIT_WEBSITE_DATA_MANAGER(source);
    GError* error = nullptr;
    GList* records = webkit_website_data_manager_fetch_finish(manager, result, &error);
    if (error != nullptr) {
        removal->completion(errorOf(error, "list the website data"));
        return;
    }
    // A second list that only borrows the records; `records` keeps owning them. With no kept
    // hosts, any_of is false for each record and all of them are removed.
    GList* removed = nullptr;
    for (GList* item = records; item != nullptr; item = item->next) {
        auto* record = static_cast<WebKitWebsiteData*>(item->data);
        const std::string name = lowercase(webkit_website_data_get_name(record));
        const bool kept = std::any_of(removal->keptHosts.begin(), removal->keptHosts.end(),
                                      [&](const std::string& host) { return recordHoldsHost(name, host); });
        if (!kept)
            removed = g_list_prepend(removed, record);
    }
    // With nothing to remove, the completion is answered here without another call to WebKit.
    if (removed == nullptr) {
        g_list_free_full(records, reinterpret_cast<GDestroyNotify>(webkit_website_data_unref));
        removal->completion(Result<void>{});
        return;
    }
    // WebKit takes what it needs of the records before this call returns.
    webkit_website_data_manager_remove(manager, WEBKIT_WEBSITE_DATA_ALL, removed, nullptr,
                                       onManagerDone<webkit_website_data_manager_remove_finish, kRemoveData>,
                                       new Completion(std::move(removal->completion)));
    // Frees the list cells alone; the records they point to are released once, together with
    // `records`, on the next line.
    g_list_free(removed);
    g_list_free_full(records, reinterpret_cast<GDestroyNotify>(webkit_website_data_unref));
}

struct CookieRemoval {
    bool sessionOnly = false;
    std::function<void(Result<void>)> completion;
    // Deletions not yet answered; the answer that brings this to 0 runs the completion.
    int pending = 0;
    std::optional<Error> error;
};

void onCookieDeleted(GObject* source, GAsyncResult* result, gpointer data) {
    auto* removal = static_cast<CookieRemoval*>(data);
    GError* error = nullptr;
    if (!webkit_cookie_manager_delete_cookie_finish(WEBKIT_COOKIE_MANAGER(source), result, &error) &&
        !removal->error) {
        removal->error = errorOf(error, "delete a cookie");
    }
    g_clear_error(&error);
    // With three cookies the count goes from 3 to 2, 1 and 0: the first two answers return here,
    // and the third takes ownership and completes.
    if (--removal->pending > 0)
        return;
    std::unique_ptr<CookieRemoval> done(removal);
    done->completion(done->error ? Result<void>(*done->error) : Result<void>{});
}

void onCookiesListed(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<CookieRemoval> removal(static_cast<CookieRemoval*>(data));
    auto* manager = WEBKIT_COOKIE_MANAGER(source);
    GError* error = nullptr;
    GList* cookies = webkit_cookie_manager_get_all_cookies_finish(manager, result, &error);
    if (error != nullptr) {
        removal->completion(errorOf(error, "list the cookies"));
        return;
    }
    std::vector<SoupCookie*> deleted;
    for (GList* item = cookies; item != nullptr; item = item->next) {
        auto* cookie = static_cast<SoupCookie*>(item->data);
        // A null expiry marks a session cookie. Without sessionOnly the first test is already
        // true, so each cookie is taken.
        if (!removal->sessionOnly || soup_cookie_get_expires(cookie) == nullptr)
            deleted.push_back(cookie);
    }
    if (deleted.empty()) {
        g_list_free_full(cookies, reinterpret_cast<GDestroyNotify>(soup_cookie_free));
        removal->completion(Result<void>{});
        return;
    }
    // Every deletion answers on a later turn, so the count is complete before the first answer.
    removal->pending = static_cast<int>(deleted.size());
    // Ownership leaves the unique_ptr only here, because several callbacks now share the object.
    // The returns above still rely on the unique_ptr to free it.
    CookieRemoval* shared = removal.release();
    for (SoupCookie* cookie : deleted)
        webkit_cookie_manager_delete_cookie(manager, cookie, nullptr, onCookieDeleted, shared);
    g_list_free_full(cookies, reinterpret_cast<GDestroyNotify>(soup_cookie_free));
}

}  // namespace

void removeCachedResponses(std::function<void(Result<void>)> completion) {
    WebKitWebsiteDataManager* manager =
        webkit_network_session_get_website_data_manager(applicationNetworkSession());
    // A time span of 0 sets no age limit, so cached entries are cleared however old they are.
    webkit_website_data_manager_clear(manager,
                                      static_cast<WebKitWebsiteDataTypes>(WEBKIT_WEBSITE_DATA_MEMORY_CACHE |
                                                                          WEBKIT_WEBSITE_DATA_DISK_CACHE),
                                      0, nullptr,
                                      onManagerDone<webkit_website_data_manager_clear_finish, kEmptyCaches>,
                                      new Completion(std::move(completion)));
}

void removeWebsiteDataExcept(const std::vector<std::string>& keptOrigins,
                             std::function<void(Result<void>)> completion) {
    auto removal = std::make_unique<DataRemoval>();
    for (const std::string& origin : keptOrigins) {
        // An entry that does not parse or has no host is skipped and so protects no record. Scheme
        // and port are dropped, since only hosts are compared later.
        if (auto url = Url::parse(origin); url && !url->host().empty())
            removal->keptHosts.push_back(lowercase(url->host()));
    }
    removal->completion = std::move(completion);
    WebKitWebsiteDataManager* manager =
        webkit_network_session_get_website_data_manager(applicationNetworkSession());
    webkit_website_data_manager_fetch(manager, WEBKIT_WEBSITE_DATA_ALL, nullptr, onDataFetched,
                                      removal.release());
}

void removeCookiesOfSession(bool sessionOnly, std::function<void(Result<void>)> completion) {
    auto removal = std::make_unique<CookieRemoval>();
    removal->sessionOnly = sessionOnly;
    removal->completion = std::move(completion);
    WebKitCookieManager* manager = webkit_network_session_get_cookie_manager(applicationNetworkSession());
    webkit_cookie_manager_get_all_cookies(manager, nullptr, onCookiesListed, removal.release());
}

}  // namespace orv
