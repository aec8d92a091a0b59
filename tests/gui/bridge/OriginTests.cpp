// The application's own origin as its pages use it: routes loaded as the page, HTTP answers of the
// asset server, the served folder at start, cookies and the log at start and exit; and a page of another
// origin, which reads none of it.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "Platform/Core/DataContainer.hpp"
#include "Platform/Core/Log.hpp"
#include "Platform/Core/NotificationCenter.hpp"
#include "Platform/Core/Notifications.hpp"
#include "Platform/Core/RunLoop.hpp"
#include "Plugins/orvanta-plugin-wkwebview-engine/ORVWKWebViewEngine.hpp"
#include "tests/gui/GuiTestSupport.hpp"
#include "tests/gui/bridge/BridgeFixture.hpp"
#include "tests/gui/bridge/OriginProbe.hpp"

namespace orv {

using namespace std::chrono_literals;

// A route of a single-page application loaded as the page (the start, a reload, a location change)
// starts the application, whatever its last segment looks like; a missing sub-resource stays a 404.
TEST_F(BridgeTest, RoutesLoadedAsThePageStartTheApplication) {
    // A history-mode application names its scripts from the site root.
    std::string index = kBridgeIndex;
    index.replace(index.find("src=\"orvanta.js\""), 16, "src=\"/orvanta.js\"");
    dir.write("App/www/index.html", index);
    launch();
    for (const char* route : {"/users/jane.doe", "/releases/v1.2", "/docs/guide.pdf", "/a/b/"}) {
        SCOPED_TRACE(route);
        page("window.ready = false; location.assign(" + Json(route).dump() + ")");
        ASSERT_TRUE(waitFor("location.pathname === " + Json(route).dump() + " && window.ready === true"));
        EXPECT_EQ(page("document.title"), Json("Bridge"));
    }
    page("window.ready = false; location.reload()");
    ASSERT_TRUE(waitFor("window.ready === true"));
    EXPECT_EQ(page("location.pathname"), Json("/a/b/"));

    const Json out = runAsync(R"(
      const out = {};
      for (const p of ['/nothing.css', '/users/jane.doe', '/css/site.css'])
        out[p] = await fetchText(p);
      return out;
    )");
    EXPECT_EQ(out["/nothing.css"]["status"], 404) << out.dump();
    EXPECT_EQ(out["/users/jane.doe"]["status"], 404) << "a fetch is no page load";
    EXPECT_EQ(out["/css/site.css"]["status"], 200);
}

// The asset server answers as an HTTP server: lengths, byte ranges of any file, HEAD without a body.
TEST_F(BridgeTest, TheLocalOriginAnswersRangesHeadAndLengths) {
    std::string letters;
    for (int i = 0; i < 3000; ++i) {
        letters += static_cast<char>('a' + i % 26);
    }
    dir.write("App/www/data/letters.txt", letters);
    launch();
    const Json out = runAsync(R"(
      const ask = async (init) => {
        const r = await fetch('/data/letters.txt', init);
        const h = name => r.headers.get(name);
        return {status: r.status, body: await r.text(), length: h('content-length'),
                range: h('content-range'), accept: h('accept-ranges'), type: h('content-type')};
      };
      return {
        whole: await ask(),
        middle: await ask({headers: {Range: 'bytes=100-199'}}),
        from: await ask({headers: {Range: 'bytes=2990-'}}),
        suffix: await ask({headers: {Range: 'bytes=-5'}}),
        beyond: await ask({headers: {Range: 'bytes=5000-'}}),
        head: await ask({method: 'HEAD'}),
      };
    )");
    ASSERT_TRUE(out.is_object()) << out.dump();
    const struct {
        const char* name;
        int status;
        std::size_t offset, length;
        Json contentRange;
    } cases[] = {
        {"whole", 200, 0, 3000, nullptr},
        {"middle", 206, 100, 100, "bytes 100-199/3000"},
        {"from", 206, 2990, 10, "bytes 2990-2999/3000"},
        {"suffix", 206, 2995, 5, "bytes 2995-2999/3000"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Json& r = out[c.name];
        EXPECT_EQ(r["status"], c.status) << r.dump().substr(0, 300);
        EXPECT_EQ(r["body"], letters.substr(c.offset, c.length));
        EXPECT_EQ(r["length"], std::to_string(c.length));
        EXPECT_EQ(r["range"], c.contentRange);
        EXPECT_EQ(r["accept"], "bytes");
        EXPECT_EQ(r["type"], "text/plain");
    }
    EXPECT_EQ(out["beyond"]["status"], 416) << out["beyond"].dump();
    EXPECT_EQ(out["beyond"]["range"], "bytes */3000");
    EXPECT_EQ(out["beyond"]["body"], "");
    EXPECT_EQ(out["head"]["status"], 200) << out["head"].dump();
    EXPECT_EQ(out["head"]["length"], "3000");
    EXPECT_EQ(out["head"]["body"], "");
}

// document.cookie works on the application's origin, in the page and in its same-origin frames, and
// cookies with an expiry are there again at the next start on the same data container.
TEST_F(BridgeTest, CookiesOfTheLocalOriginLastAcrossRuns) {
    std::filesystem::remove_all(DataContainer::current()->library() / "Cookies");
    launch();
    EXPECT_EQ(page("document.cookie"), Json(""));
    page(R"(
      document.cookie = 'kept=yes; max-age=3600; SameSite=Lax; Secure';
      document.cookie = 'session=1';
      document.cookie = 'elsewhere=2; path=/other';
      document.cookie = 'gone=1; max-age=3600';
      document.cookie = 'gone=; expires=Thu, 01 Jan 1970 00:00:00 GMT';
      document.cookie = 'server=1; HttpOnly';
    )");
    EXPECT_EQ(page("document.cookie"), Json("kept=yes; session=1"));
    page(R"(
      window.frameCookie = null;
      const frame = document.createElement('iframe');
      frame.onload = () => { window.frameCookie = frame.contentDocument.cookie; };
      frame.src = '/data.json';
      document.body.appendChild(frame);
    )");
    ASSERT_TRUE(waitFor("window.frameCookie !== null"));
    EXPECT_EQ(page("window.frameCookie"), Json("kept=yes; session=1")) << "a frame of the same origin";

    delegate.reset();
    MainLoop::runFor(100ms);
    launch();
    EXPECT_EQ(page("document.cookie"), Json("kept=yes")) << "a session cookie ends with the run";
    page("document.cookie = 'kept=; max-age=0'");
    EXPECT_EQ(page("document.cookie"), Json(""));
}

// A page that does not load the bridge gets none of the shell's event scripts, which would only fail
// there and log an exception ("exception nativeEvalAndFetch : ReferenceError: Can't find variable:
// orvanta"); a page with the bridge gets them all.
TEST_F(BridgeTest, ThePageGetsTheShellsEventsOnlyWithItsBridge) {
    dir.write("App/www/index.html", R"(<!doctype html><html><head><title>Plain</title><script>
  window.touched = 0;
  Object.defineProperty(window, 'orvanta', {configurable: true, get() { window.touched++; return undefined; }});
</script></head><body>no bridge here</body></html>)");
    dir.write("App/www/bridge.html", kBridgeIndex);
    auto owner = std::make_shared<int>(0);
    int resigned = 0;
    int activated = 0;
    auto& center = NotificationCenter::defaultCenter();
    center.addObserver(owner, kApplicationWillResignActiveNotification,
                       [&](const Notification&) { ++resigned; });
    center.addObserver(owner, kApplicationDidBecomeActiveNotification,
                       [&](const Notification&) { ++activated; });
    // To the background and back, as the shell also goes on its way out; returns once the shell has
    // sent its events (resign, pause, resume, active).
    auto backgroundAndBack = [&] {
        const int resignedBefore = resigned;
        test::gtkProbe().setWindowVisible(false);
        ASSERT_TRUE(MainLoop::runUntil([&] { return resigned > resignedBefore; }, kWait));
        const int activatedBefore = activated;
        test::gtkProbe().setWindowVisible(true);
        ASSERT_TRUE(MainLoop::runUntil([&] { return activated > activatedBefore; }, kWait));
        MainLoop::runUntilIdle();
    };

    ASSERT_NO_FATAL_FAILURE(start());
    ASSERT_TRUE(waitFor("document.title === 'Plain'"));
    ASSERT_NO_FATAL_FAILURE(backgroundAndBack());
    // Evaluated after anything the shell sent for those events: none of it reached for the bridge.
    EXPECT_EQ(page("window.touched"), Json(0));

    page("location.assign('/bridge.html')");
    ASSERT_TRUE(waitFor("window.ready === true"));
    ASSERT_NO_FATAL_FAILURE(backgroundAndBack());
    ASSERT_TRUE(waitFor("window.events.includes('active')"));
    // (The window system may add a focus change of its own afterwards.)
    EXPECT_EQ(plain(*page("window.events.slice(0, 5)")),
              nlohmann::json::parse(R"(["deviceready", "resign", "pause", "resume", "active"])"));
    center.removeObserver(owner.get());
}

namespace {

const OriginPlacement kPlacements[] = {OriginPlacement::Frame, OriginPlacement::TopLevel};

std::string nameOf(OriginPlacement placement) {
    return placement == OriginPlacement::Frame ? "as a frame" : "as the top-level document";
}

// The lines of `log` that say the local origin refused a request.
std::vector<std::string> refusals(const CapturedLog& log) {
    std::vector<std::string> lines = log.lines();
    std::erase_if(lines,
                  [](const std::string& line) { return !line.starts_with("TVKAssetHandler: refused"); });
    return lines;
}

}  // namespace

// Only the application's own documents read its files. A page of another origin, as a frame of the
// application's page or as its top-level document, reads nothing of the site, of the data container or
// of the cookie jar kept there: not by a synchronous XMLHttpRequest (refused by the local origin, with
// a 403 and one log line each), nor by a worker's fetch, a script or an image (refused by the engine
// before they are asked for). The application's page reads all of it the same ways (its blob worker
// names a blob URL of its origin as referrer), and is there again after the other page.
TEST_F(OriginProbeTest, OnlyTheApplicationsOwnDocumentsReadItsFiles) {
    const auto container = DataContainer::current();
    const std::filesystem::path inside = container->library() / "files" / "inside.txt";
    const std::filesystem::path photo = container->documents() / "photo.png";
    const std::filesystem::path jar = container->library() / "Cookies" / "local-origin.json";
    std::filesystem::create_directories(inside.parent_path());
    { std::ofstream(inside) << "inside the container"; }
    ASSERT_TRUE(test::writePng(photo, 2, 2));
    dir.write("App/www/secret.js", "window.appSecret = 'of the application';");
    std::filesystem::remove_all(jar.parent_path());
    launch();
    page("document.cookie = 'kept=in-the-jar; max-age=3600'");
    // The jar is written in the background: wait for it.
    const auto wk = std::dynamic_pointer_cast<ORVWKWebViewEngine>(engine());
    ASSERT_TRUE(wk && wk->cookieStore()->flush().ok());
    ASSERT_TRUE(std::filesystem::exists(jar));

    const std::vector<OriginProbe> probes = {
        {"index", "get", "/index.html"},
        {"file", "get", "/_app_file_" + inside.string()},
        {"cookieJar", "get", "/_app_file_" + jar.string()},
        {"byWorker", "workerFetch", "/_app_file_" + inside.string()},
        {"script", "script", "/secret.js"},
        {"scriptWithoutReferrer", "scriptWithoutReferrer", "/secret.js"},
        {"scriptRan", "global", "appSecret"},
        {"image", "image", "/_app_file_" + photo.string()},
    };
    const Json own = probeFromTheApplication(probes);
    ASSERT_TRUE(own.is_object()) << own.dump();
    EXPECT_EQ(own["index"]["status"], 200) << own.dump();
    EXPECT_NE(own["index"]["body"].get<std::string>().find("<title>Bridge</title>"), std::string::npos);
    EXPECT_EQ(own["file"]["body"], "inside the container");
    EXPECT_EQ(own["byWorker"]["body"], "inside the container") << own["byWorker"].dump();
    EXPECT_NE(own["cookieJar"]["body"].get<std::string>().find("in-the-jar"), std::string::npos);
    EXPECT_EQ(own["script"], "load");
    EXPECT_EQ(own["scriptWithoutReferrer"], "load");
    EXPECT_EQ(own["scriptRan"], "string");
    EXPECT_EQ(own["image"], "load");

    for (const OriginPlacement placement : kPlacements) {
        SCOPED_TRACE(nameOf(placement));
        CapturedLog log;
        const Json other = probeFromAnotherOrigin(probes, placement);
        ASSERT_TRUE(other.is_object()) << other.dump();
        for (const char* name : {"index", "file", "cookieJar", "byWorker"}) {
            SCOPED_TRACE(name);
            EXPECT_NE(other[name].value("status", 0), 200) << other[name].dump();
            EXPECT_EQ(other[name].value("body", std::string()), "");
        }
        for (const char* name : {"script", "scriptWithoutReferrer", "image"}) {
            EXPECT_EQ(other[name], "error") << name;
        }
        EXPECT_EQ(other["scriptRan"], "undefined");
        const std::string asked = ": asked by " + otherOrigin + ", not by the application's own documents";
        EXPECT_EQ(refusals(log), (std::vector<std::string>{
                                     "TVKAssetHandler: refused GET /index.html" + asked,
                                     "TVKAssetHandler: refused GET /_app_file_" + inside.string() + asked,
                                     "TVKAssetHandler: refused GET /_app_file_" + jar.string() + asked,
                                 }));
        if (placement == OriginPlacement::TopLevel) {
            ASSERT_TRUE(backToTheApplication());
        }
        EXPECT_EQ(page("document.cookie"), Json("kept=in-the-jar"));
    }
    page("document.cookie = 'kept=; max-age=0'");
}

// The cookies of the application are its page's alone. A page of another origin, as a frame of the
// application's page or as its top-level document, reads none of them (by a request, or by a script
// that would make them its globals) and sets none (by an image, a no-cors fetch, a script, or a
// synchronous GET or POST); the application's page keeps reading and setting them.
TEST_F(OriginProbeTest, AnotherOriginNeitherReadsNorSetsTheApplicationsCookies) {
    std::filesystem::remove_all(DataContainer::current()->library() / "Cookies");
    launch();
    page("document.cookie = 'leak=42; max-age=3600'; document.cookie = 'session=abc'");
    ASSERT_EQ(page("document.cookie"), Json("leak=42; session=abc"));
    const std::string jar = "/_app_cookies_?path=%2F";
    const std::vector<OriginProbe> probes = {
        {"read", "get", jar},
        {"readAsScript", "script", jar},
        {"leaked", "global", "leak"},
        {"setByImage", "image", jar + "&set=byImage%3D1"},
        {"setByFetch", "fetchNoCors", jar + "&set=byFetch%3D1"},
        {"setByScript", "script", jar + "&set=byScript%3D1"},
        {"setByGet", "get", jar + "&set=byGet%3D1"},
        {"setByPost", "post", jar + "&set=byPost%3D1"},
    };
    for (const OriginPlacement placement : kPlacements) {
        SCOPED_TRACE(nameOf(placement));
        CapturedLog log;
        const Json other = probeFromAnotherOrigin(probes, placement);
        ASSERT_TRUE(other.is_object()) << other.dump();
        EXPECT_NE(other["read"].value("status", 0), 200) << other["read"].dump();
        EXPECT_EQ(other["read"].value("body", std::string()), "");
        EXPECT_EQ(other["leaked"], "undefined");
        EXPECT_EQ(refusals(log).size(), 3u)
            << "the synchronous requests, one line each: " << testing::PrintToString(log.lines());
        if (placement == OriginPlacement::TopLevel) {
            ASSERT_TRUE(backToTheApplication());
        }
        EXPECT_EQ(page("document.cookie"), Json("leak=42; session=abc")) << other.dump();
    }
    page("document.cookie = 'leak=; max-age=0'");
    EXPECT_EQ(page("document.cookie"), Json("session=abc"));
}

}  // namespace orv
