#pragma once
// Requests of the application's own origin, made the ways a page can make them, from the application's
// page and from a page of another origin served on 127.0.0.1, placed as a frame of the application's
// page or as the top-level document of its web view. The same probes run in both, so a probe that is
// refused to the other origin is seen to work for the application.

#include <string>
#include <vector>

#include "Platform/Core/Json.hpp"
#include "tests/gui/bridge/BridgeFixture.hpp"

namespace orv {

// One request: `url` is a path of the local origin or an absolute URL. Kinds and their results:
// "get", "post": a synchronous XMLHttpRequest, {status, body} or {error};
// "script", "scriptWithoutReferrer", "image": an element that loads it, "load" or "error";
// "fetchNoCors": fetch in "no-cors" mode, the response's type or "error";
// "workerFetch": fetch by a worker made from a blob, {status, body} or {error};
// "global": not a request: the type of the page's global variable named `url`.
struct OriginProbe {
    std::string name;
    std::string kind;
    std::string url;
};

enum class OriginPlacement { Frame, TopLevel };

class OriginProbeTest : public BridgeTest {
  protected:
    // The results ({name: result}) of `probes` run in order by the application's page.
    Json probeFromTheApplication(const std::vector<OriginProbe>& probes);
    // The same run by a page of 127.0.0.1 placed as `placement` says. TopLevel leaves that page shown.
    Json probeFromAnotherOrigin(const std::vector<OriginProbe>& probes, OriginPlacement placement);
    // Goes back from the page another origin showed to the application's page, with its bridge.
    bool backToTheApplication();

    // The origin of the last page of another origin that probed ("http://127.0.0.1:<port>").
    std::string otherOrigin;
};

}  // namespace orv
