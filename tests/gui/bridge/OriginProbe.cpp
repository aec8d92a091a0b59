/*
 * Runs a list of probes inside a web page and brings their results back as one JSON object keyed
 * by probe name. One script does the probing for both sides: it is evaluated directly in the
 * application's page, or embedded in a page that a temporary LocalSite serves from another origin.
 * That second page takes its probes from its URL fragment and leaves the results in
 * window.probeResults, from where they are polled. A framed page must first post them to its
 * parent. After a top-level run the application's page has to be restored with
 * backToTheApplication().
 */
#include "tests/gui/bridge/OriginProbe.hpp"

#include "Platform/Core/Url.hpp"
#include "tests/gui/bridge/LocalSite.hpp"

namespace orv {
namespace {

// Defines window.probeOrigin(probes) in a page (see OriginProbe).
const char* const kProbeScript = R"(
window.probeOrigin = async (probes) => {
  const out = {};
  const send = (method, url) => {
    try {
      const request = new XMLHttpRequest();
      request.open(method, url, false);
      request.send();
      return {status: request.status, body: request.responseText};
    } catch (e) {
      return {error: e.name};
    }
  };
  const element = (make) => new Promise((resolve) => {
    const e = make();
    e.onload = () => resolve('load');
    e.onerror = () => resolve('error');
    document.body.appendChild(e);
  });
  const script = (url, referrerPolicy) => element(() => {
    const s = document.createElement('script');
    if (referrerPolicy) s.referrerPolicy = referrerPolicy;
    s.src = url;
    return s;
  });
  // A worker made from a blob (its requests name the blob's URL as their referrer) fetches `url`.
  const worker = (url) => new Promise((resolve) => {
    const source = 'fetch(' + JSON.stringify(url) + ').then(async (r) => postMessage({status: r.status, body: await r.text()}),' +
        ' (e) => postMessage({error: e.name}));';
    const w = new Worker(URL.createObjectURL(new Blob([source], {type: 'text/javascript'})));
    w.onmessage = (e) => { resolve(e.data); w.terminate(); };
    w.onerror = (e) => { resolve({error: 'worker ' + e.message}); w.terminate(); };
  });
  for (const {name, kind, url: given} of probes) {
    const url = given.includes('://') ? given : 'tavik://localhost' + given;
    if (kind === 'get' || kind === 'post') out[name] = send(kind.toUpperCase(), url);
    else if (kind === 'script') out[name] = await script(url, '');
    else if (kind === 'scriptWithoutReferrer') out[name] = await script(url, 'no-referrer');
    else if (kind === 'image') out[name] = await element(() => { const i = document.createElement('img'); i.src = url; return i; });
    else if (kind === 'fetchNoCors') out[name] = await fetch(url, {mode: 'no-cors'}).then(r => r.type, () => 'error');
    else if (kind === 'workerFetch') out[name] = await worker(url);
    else if (kind === 'global') out[name] = typeof window[given];
    else out[name] = 'unknown kind ' + kind;
  }
  return out;
};
)";

// The keys must be the ones the script destructures (name, kind, url). The array keeps the order
// of the probes, which matters when a "global" probe checks what an earlier "script" probe
// defined.
Json probesJson(const std::vector<OriginProbe>& probes) {
    Json list = Json::array();
    for (const OriginProbe& probe : probes) {
        list.push_back({{"name", probe.name}, {"kind", probe.kind}, {"url", probe.url}});
    }
    return list;
}

}  // namespace

// The script is defined anew on each call, so this works on a freshly loaded page. Results are
// stored by name, so of two probes with the same name only the later result remains.
Json OriginProbeTest::probeFromTheApplication(const std::vector<OriginProbe>& probes) {
    return runAsync(std::string(kProbeScript) + "return await probeOrigin(" + probesJson(probes).dump() +
                    ");");
}

// Gives a null Json when the results do not arrive in time, which callers detect with is_object().
// The site lives only as long as this call, so a page left shown afterwards can no longer be
// reloaded from it.
Json OriginProbeTest::probeFromAnotherOrigin(const std::vector<OriginProbe>& probes,
                                             OriginPlacement placement) {
    // The page reads its probes from its fragment, keeps the results and hands them to its parent.
    LocalSite site({{"/probe.html", std::string("<!doctype html><title>Other origin</title><body><script>") +
                                        kProbeScript + R"(
probeOrigin(JSON.parse(decodeURIComponent(location.hash.slice(1)))).then((out) => {
  window.probeResults = out;
  if (parent !== window) parent.postMessage({probeResults: out}, '*');
});
</script></body>)"}});
    otherOrigin = site.origin();
    // Encoding keeps the quotes and braces of the JSON intact in the URL; the page drops the "#"
    // with slice(1) and decodes the rest.
    const std::string url = site.origin() + "/probe.html#" + percentEncode(probesJson(probes).dump());
    if (placement == OriginPlacement::TopLevel) {
        // Results left in the application's page by an earlier framed run would satisfy the wait
        // before the new page has loaded, so they are cleared first.
        page("window.probeResults = undefined; location.assign(" + Json(url).dump() + ")");
        if (!waitFor("window.probeResults !== undefined"))
            return nullptr;
        return page("window.probeResults").value_or(nullptr);
    }
    // The parent cannot read the window of a frame from another origin, so the results come by
    // message. The listener is added before the frame, so no message can be missed.
    page(R"(
      window.probeResults = undefined;
      window.addEventListener('message', (e) => {
        if (e.data && e.data.probeResults) window.probeResults = e.data.probeResults;
      });
      const frame = document.createElement('iframe');
      frame.src = )" +
         Json(url).dump() + R"(;
      document.body.appendChild(frame);
    )");
    if (!waitFor("window.probeResults !== undefined"))
        return nullptr;
    return page("window.probeResults").value_or(nullptr);
}

// Relies on the history entry that location.assign added in a TopLevel run. Going back is
// asynchronous, so the wait checks the protocol, which the other page does not share, and then
// ready, which tells that the bridge is up.
bool OriginProbeTest::backToTheApplication() {
    page("history.back()");
    return waitFor("location.protocol === 'tavik:' && window.ready === true");
}

}  // namespace orv
