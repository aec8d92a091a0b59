// Large byte results in a real web view: a whole-file readAsArrayBuffer of several MiB reaches the page
// by a single-use URL of the local origin and arrives byte for byte; the URL answers once; small results
// and the legacy engine (no local server) keep Base64.

#include <filesystem>
#include <fstream>

#include "Platform/Core/DataContainer.hpp"
#include "Platform/Core/Log.hpp"
#include "tests/gui/bridge/BridgeFixture.hpp"
#include "tests/gui/bridge/OriginProbe.hpp"

namespace orv {
namespace {

namespace fs = std::filesystem;

constexpr const char* kFileFeature =
    R"(<feature name="File"><param name="ios-package" value="ORVFile"/><param name="onload" value="true"/></feature>)";

// Writes `size` bytes whose byte i is (i * 31 + (i >> 9)) & 255 into the documents folder.
void writePattern(const std::string& name, std::size_t size) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<char>((i * 31 + (i >> 9)) & 255);
    }
    std::ofstream(DataContainer::current()->documents() / name, std::ios::binary) << bytes;
}

// Reads each file with readAsArrayBuffer; answers, per file, its length, the first byte that differs
// from the pattern (-1 for none) and the URLs the page fetched meanwhile, with the status of a second
// fetch of each (made as the first was).
constexpr const char* kReadBody = R"(
  const fetched = [];
  const realFetch = window.fetch;
  window.fetch = (url, init) => { fetched.push([String(url), init]); return realFetch(url, init); };
  const out = {};
  for (const name of names) {
    fetched.length = 0;
    let buffer;
    try {
      buffer = await orvanta.execPromise('File', 'readAsArrayBuffer', ['orvfile://localhost/persistent/' + name, 0, -1]);
    } catch (e) {
      out[name] = {error: String(e && e.message || e)};
      continue;
    }
    const bytes = new Uint8Array(buffer);
    let differs = -1;
    for (let i = 0; i < bytes.length; i++) {
      if (bytes[i] !== ((i * 31 + (i >> 9)) & 255)) { differs = i; break; }
    }
    const urls = fetched.map(([url]) => url);
    const again = [];
    for (const [url, init] of fetched) again.push((await realFetch(url, init).then(r => r.status, e => String(e))));
    out[name] = {isArrayBuffer: buffer instanceof ArrayBuffer, length: bytes.length, differs, urls, again};
  }
  window.fetch = realFetch;
  return out;
)";

class ByteResultTest : public OriginProbeTest {
  protected:
    Json read(const std::vector<std::string>& names) {
        return runAsync("const names = " + Json(names).dump() + ";" + kReadBody);
    }
};

TEST_F(ByteResultTest, ALargeReadArrivesWholeByASingleUseURLAndASmallOneAsBase64) {
    launch(kFileFeature);
    writePattern("large.bin", 6 * 1024 * 1024 + 3);
    writePattern("small.bin", 1000);
    const Json out = read({"large.bin", "small.bin"});

    const Json& large = out["large.bin"];
    ASSERT_TRUE(large.contains("length")) << out.dump();
    EXPECT_EQ(large["isArrayBuffer"], true);
    EXPECT_EQ(large["length"], 6 * 1024 * 1024 + 3);
    EXPECT_EQ(large["differs"], -1);
    ASSERT_EQ(large["urls"].size(), 1u) << large.dump();
    EXPECT_TRUE(large["urls"][0].get<std::string>().starts_with("tavik://localhost/_orv_bytes_/"))
        << large["urls"][0];
    EXPECT_EQ(large["again"], Json::array({404})) << "the URL answers once";

    const Json& small = out["small.bin"];
    EXPECT_EQ(small["isArrayBuffer"], true) << out.dump();
    EXPECT_EQ(small["length"], 1000);
    EXPECT_EQ(small["differs"], -1);
    EXPECT_EQ(small["urls"], Json::array()) << "small results stay in the callback script";
}

// A byte result's URL answers the application's page alone, which fetches it with the token it was
// handed. A page of another origin that knows the URL (here: a frame of the application's page) gets
// nothing by a script (with or without a referrer), an image or a request, and leaves the URL to the
// page; without the token the page's own request is refused too.
TEST_F(ByteResultTest, AnotherOriginCannotTakeAByteResult) {
    launch(kFileFeature);
    writePattern("large.bin", 2 * 1024 * 1024);
    // The bridge's fetch is held: the URL and the request the page would make are kept.
    const Json url = runAsync(R"(
      const realFetch = window.fetch;
      window.realFetch = realFetch;
      const held = new Promise((resolve) => {
        window.fetch = (url, init) => {
          window.fetch = realFetch;
          resolve({url: String(url), init});
          return new Promise(() => {});
        };
      });
      orvanta.execPromise('File', 'readAsArrayBuffer', ['orvfile://localhost/persistent/large.bin', 0, -1]);
      window.held = await held;
      return window.held.url;
    )");
    ASSERT_TRUE(url.is_string()) << url.dump();
    ASSERT_TRUE(url.get<std::string>().starts_with("tavik://localhost/_orv_bytes_/")) << url;

    CapturedLog log;
    const Json other = probeFromAnotherOrigin({{"script", "script", url},
                                               {"scriptWithoutReferrer", "scriptWithoutReferrer", url},
                                               {"image", "image", url},
                                               {"get", "get", url}},
                                              OriginPlacement::Frame);
    ASSERT_TRUE(other.is_object()) << other.dump();
    EXPECT_EQ(other["script"], "error");
    EXPECT_EQ(other["scriptWithoutReferrer"], "error");
    EXPECT_EQ(other["image"], "error");
    EXPECT_NE(other["get"].value("status", 0), 200) << other["get"].dump();
    EXPECT_EQ(other["get"].value("body", std::string()), "");

    const Json own = runAsync(R"(
      const ask = async (init) => {
        const r = await realFetch(held.url, init);
        return {status: r.status, length: (await r.arrayBuffer()).byteLength};
      };
      return {withoutToken: await ask(), withToken: await ask(held.init), again: await ask(held.init)};
    )");
    const struct {
        const char* name;
        int status;
        int length;
    } asked[] = {{"withoutToken", 403, 0}, {"withToken", 200, 2 * 1024 * 1024}, {"again", 404, 0}};
    for (const auto& a : asked) {
        EXPECT_EQ(own[a.name]["status"], a.status) << a.name << ": " << own.dump();
        EXPECT_EQ(own[a.name]["length"], a.length) << a.name;
    }
    const std::string path = url.get<std::string>().substr(std::string("tavik://localhost").size());
    EXPECT_EQ(log.lines(),
              (std::vector<std::string>{
                  "TVKAssetHandler: refused GET " + path + ": asked by " + otherOrigin +
                      ", not by the application's own documents",
                  "TVKAssetHandler: refused GET " + path +
                      ": a byte result asked for without the token of the application's documents",
              }));
}

TEST_F(ByteResultTest, TheLegacyEngineKeepsBase64) {
    engineClass = "ORVUIWebViewEngine";
    launch(kFileFeature);
    writePattern("large.bin", 2 * 1024 * 1024);
    const Json out = read({"large.bin"});
    const Json& large = out["large.bin"];
    ASSERT_TRUE(large.contains("length")) << out.dump();
    EXPECT_EQ(large["length"], 2 * 1024 * 1024);
    EXPECT_EQ(large["differs"], -1);
    EXPECT_EQ(large["urls"], Json::array());
}

}  // namespace
}  // namespace orv
