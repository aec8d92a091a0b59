// Large byte results in a real web view: a whole-file readAsArrayBuffer of several MiB reaches the page
// by a single-use URL of the local origin and arrives byte for byte; the URL answers once; small results
// and the legacy engine (no local server) keep Base64.

#include <filesystem>
#include <fstream>

#include "Platform/Core/DataContainer.hpp"
#include "tests/gui/bridge/BridgeFixture.hpp"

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
// fetch of each.
constexpr const char* kReadBody = R"(
  const fetched = [];
  const realFetch = window.fetch;
  window.fetch = (url, init) => { fetched.push(String(url)); return realFetch(url, init); };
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
    const urls = fetched.slice();
    const again = [];
    for (const url of urls) again.push((await realFetch(url).then(r => r.status, e => String(e))));
    out[name] = {isArrayBuffer: buffer instanceof ArrayBuffer, length: bytes.length, differs, urls, again};
  }
  window.fetch = realFetch;
  return out;
)";

class ByteResultTest : public BridgeTest {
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
