#pragma once
// Removes website data and cookies from the application's network session (NetworkSession.hpp), for
// GtkBackend::removeWebsiteData and removeCookies.
//
// WebKit lists website data by records named after a domain, not by origin: the name of an http or
// https origin's record is its registrable domain ("example.com" for https://www.example.com:8443, the
// address itself for 127.0.0.1 or localhost), with every port and scheme of that domain in the one
// record. So a kept origin keeps the whole record of its host. Data of the application's custom scheme
// (the asset server's origin) is in no record at all: WebKit names records for http, https and file
// origins only, and a page of a custom scheme that keeps local storage adds no record (the website data
// tests show it). Such data is never listed, so it is always kept.
//
// Threads: main thread only; completions run on the main thread once WebKit has answered, exactly once.
// Ownership: each removal holds what it needs until its completion has run.

#include <functional>
#include <string>
#include <vector>

#include "Platform/Core/Result.hpp"

namespace orv {

// Removes every kind of website data (cookies, storage, caches, databases, ...) of every record except
// those of the hosts of `keptOrigins` ("scheme://host[:port]").
void removeWebsiteDataExcept(const std::vector<std::string>& keptOrigins,
                             std::function<void(Result<void>)> completion);
// Empties the web engine's caches of responses (memory and disk) of every site.
void removeCachedResponses(std::function<void(Result<void>)> completion);
// Removes every cookie, or only the session cookies (those without an expiry) when `sessionOnly`.
void removeCookiesOfSession(bool sessionOnly, std::function<void(Result<void>)> completion);

}  // namespace orv
