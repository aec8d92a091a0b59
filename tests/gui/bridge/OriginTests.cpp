// The application's own origin as its pages use it: routes loaded as the page, HTTP answers of the
// asset server, the served folder at start, cookies and the log at start and exit.

#include <gtest/gtest.h>

#include "Platform/Core/Log.hpp"
#include "Platform/Core/RunLoop.hpp"
#include "tests/gui/bridge/BridgeFixture.hpp"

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

}  // namespace orv
