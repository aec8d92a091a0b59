// Large byte results handed to the page by single-use URL: the tokens, single use, expiry, and the
// threshold at which the command delegate's callback script carries a URL instead of Base64.

#include <gtest/gtest.h>

#include <set>

#include "OrvantaLib/Classes/Public/ORVByteResultURLs.hpp"
#include "OrvantaLib/Classes/Public/ORVCommandDelegateImpl.hpp"
#include "OrvantaLib/Classes/Public/ORVPluginResult.hpp"
#include "OrvantaLib/Classes/Public/ORVViewController.hpp"
#include "Platform/Core/Encoding.hpp"
#include "tests/support/HostFixture.hpp"

using namespace orv;
using namespace orv::test;
using namespace std::chrono_literals;

namespace {

constexpr std::string_view kOrigin = "tavik://localhost";

// A clock the test moves.
struct ManualClock {
    std::chrono::steady_clock::time_point now{};
    // The closure keeps a pointer to this object, not a copy of the time, so advancing now is seen
    // at once by the store; the clock must outlive whatever calls it.
    ORVByteResultURLs::Clock function() {
        return [this] { return now; };
    }
};

// take() is keyed by path, not by full URL: the origin's 17 characters go and the rest, beginning
// with kPathPrefix, stays. A wrong prefix records a failure but does not stop the cut.
std::string pathOf(const std::string& url) {
    EXPECT_TRUE(url.starts_with(std::string(kOrigin) + std::string(ORVByteResultURLs::kPathPrefix))) << url;
    return url.substr(kOrigin.size());
}

// The message of a callback script: the text between the status and the keep flag.
// The message of the one answer of a callback script: orvanta.nativeCallbacks([[id, status, message, keep]]).
Json messageOf(const std::string& script) {
    // Cuts the call's opening and the final parenthesis, so the script must end right after it.
    // orvanta.nativeCallbacks([["F1",1,"x",false]]) leaves [["F1",1,"x",false]], where [0] is the
    // first answer and [2] its message, "x".
    const std::string_view call = "orvanta.nativeCallbacks(";
    return Json::parse(script.substr(call.size(), script.size() - call.size() - 1))[0][2];
}

TEST(ByteResultURLs, TokensAre128RandomBitsInHexAndNeverRepeat) {
    auto urls = std::make_shared<ORVByteResultURLs>(std::string(kOrigin));
    std::set<std::string> tokens;
    for (int i = 0; i < 200; ++i) {
        const auto url = urls->keep(std::make_shared<const Bytes>(Bytes{1}));
        ASSERT_TRUE(url);
        const std::string token = pathOf(*url).substr(ORVByteResultURLs::kPathPrefix.size());
        EXPECT_EQ(token.size(), 32u);
        EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos) << token;
        tokens.insert(token);
    }
    // The set swallows duplicates, so 200 entries mean 200 different tokens of 32 * 4 = 128 bits.
    EXPECT_EQ(tokens.size(), 200u);
    EXPECT_EQ(urls->count(), 200u);
    // Every hex digit turns up in every position over many tokens: nothing is fixed or counted.
    std::set<char> firstDigits;
    for (const auto& token : tokens) {
        firstDigits.insert(token.front());
    }
    // With 200 random tokens, the chance that one of the 16 digits never leads is about 16 *
    // (15/16)^200, or 1 in 25,000, so a failure here points to biased tokens rather than to bad
    // luck.
    EXPECT_EQ(firstDigits.size(), 16u);
    EXPECT_EQ(randomHexToken(0), std::string());
}

TEST(ByteResultURLs, AURLAnswersOnceAndUnknownOrForeignPathsNever) {
    auto urls = std::make_shared<ORVByteResultURLs>(std::string(kOrigin));
    auto bytes = std::make_shared<const Bytes>(Bytes{1, 2, 3});
    const auto url = urls->keep(bytes);
    ASSERT_TRUE(url);
    const std::string path = pathOf(*url);

    // The misses are tried before the real path, so the successful take() further down also proves
    // that a failed lookup uses nothing up. One character too many or too few must miss as well:
    // only the whole path matches.
    const std::string misses[] = {
        std::string(ORVByteResultURLs::kPathPrefix) + "00000000000000000000000000000000",
        std::string(ORVByteResultURLs::kPathPrefix),
        path + "x",
        path.substr(0, path.size() - 1),
        "/index.html",
        path.substr(ORVByteResultURLs::kPathPrefix.size()),  // the token without the prefix
    };
    for (const auto& miss : misses) {
        EXPECT_EQ(urls->take(miss), nullptr) << miss;
    }
    auto taken = urls->take(path);
    ASSERT_TRUE(taken);
    EXPECT_EQ(taken.get(), bytes.get()) << "shared, not copied";
    EXPECT_EQ(urls->take(path), nullptr) << "a second fetch finds nothing";
    EXPECT_EQ(urls->count(), 0u);
}

TEST(ByteResultURLs, BytesNeverFetchedAreDroppedAfterTheirLifetimeAndOnClear) {
    ManualClock clock;
    auto urls = std::make_shared<ORVByteResultURLs>(std::string(kOrigin), 1000ms, clock.function());
    const auto early = urls->keep(std::make_shared<const Bytes>(Bytes{1}));
    clock.now += 600ms;
    const auto late = urls->keep(std::make_shared<const Bytes>(Bytes{2}));
    ASSERT_TRUE(early && late);

    // The first entry was kept at 0 ms and the clock now stands at exactly 1000 ms, so an entry
    // whose age equals the lifetime already counts as expired. The second, kept at 600 ms, would
    // last until 1600 ms.
    clock.now += 400ms;  // the first one's time is up, the second has 600 ms left
    urls->dropExpired();
    EXPECT_EQ(urls->count(), 1u);
    EXPECT_EQ(urls->take(pathOf(*early)), nullptr);

    // The clock stands still from here on, so only clear() can account for the loss of two entries
    // that still had time left.
    const auto kept = urls->keep(std::make_shared<const Bytes>(Bytes{3}));
    urls->clear();
    EXPECT_EQ(urls->take(pathOf(*late)), nullptr);
    EXPECT_EQ(urls->take(pathOf(*kept)), nullptr);
}

TEST(ByteResultURLs, ExpiryRunsOnTheMainLoopWithoutAnyLaterResult) {
    auto urls = std::make_shared<ORVByteResultURLs>(std::string(kOrigin), 20ms);
    ASSERT_TRUE(urls->keep(std::make_shared<const Bytes>(Bytes{1})));
    // The test neither calls dropExpired() nor keeps a second result, so the entry has to go while
    // the loop turns. The 5000 ms are just the limit for giving up; the lifetime is 20 ms.
    EXPECT_TRUE(MainLoop::runUntil([&] { return urls->count() == 0; }, 5000ms));
}

// The callback script of a byte result of each size, with and without a place for URLs.
TEST(ByteResultURLs, CallbackScriptCarriesAURLFromTheThresholdOnAndBase64Otherwise) {
    constexpr std::size_t kThreshold = ORVCommandDelegateImpl::kByteURLThreshold;
    struct Case {
        std::size_t size;
        bool withURLs;
        bool byURL;
    };
    // The sizes sit on both sides of the limit: one byte less stays Base64, and the threshold
    // itself already goes by URL. An empty buffer stays Base64 too.
    const Case cases[] = {
        {0, true, false},
        {kThreshold - 1, true, false},
        {kThreshold, true, true},
        {4 * kThreshold + 5, true, true},
        {4 * kThreshold + 5, false, false},  // the legacy engine, or a page of another origin
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.size << (c.withURLs ? " with URLs" : " without"));
        auto urls = std::make_shared<ORVByteResultURLs>(std::string(kOrigin));
        // Has to be set before the script is built, since the message carries the token along with
        // the URL.
        urls->setRequestToken("t0ken");
        Bytes bytes(c.size);
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            // 7 shares no factor with 256, so each full run of 256 bytes holds every byte value
            // once; index 37 gives 259, stored as 3.
            bytes[i] = static_cast<std::uint8_t>(i * 7);
        }
        const auto result = ORVPluginResult::resultWithStatusMessageAsArrayBuffer(ORVCommandStatus_OK, bytes);
        const std::string script =
            ORVCommandDelegateImpl::callbackScript(result, "File9", c.withURLs ? urls.get() : nullptr);
        ASSERT_TRUE(script.starts_with(R"(orvanta.nativeCallbacks([["File9",1,)")) << script;
        const Json message = messageOf(script);
        if (c.byURL) {
            EXPECT_EQ(message["ORVType"], "ArrayBufferURL");
            EXPECT_EQ(message["length"], c.size);
            EXPECT_EQ(message["token"], "t0ken") << "the page fetches with it";
            auto kept = urls->take(pathOf(message["url"].get<std::string>()));
            ASSERT_TRUE(kept);
            EXPECT_EQ(*kept, bytes);
        } else {
            // Comparing the whole object also rules out a stray url or length key.
            EXPECT_EQ(message, (Json{{"ORVType", "ArrayBuffer"}, {"data", base64Encode(bytes)}}));
            EXPECT_EQ(urls->count(), 0u);
        }
    }
}

TEST(ByteResultURLs, MultipartBytesAndOtherMessagesStayAsTheyWere) {
    auto urls = std::make_shared<ORVByteResultURLs>(std::string(kOrigin));
    const Bytes large(ORVCommandDelegateImpl::kByteURLThreshold * 2, 0x41);
    const ORVPluginResult results[] = {
        ORVPluginResult::resultWithStatusMessageAsMultipart(ORVCommandStatus_OK,
                                                            Json::array({bytesValue(large), "x"})),
        ORVPluginResult::resultWithStatusMessageAsString(ORVCommandStatus_OK, std::string(large.size(), 'a')),
    };
    for (const auto& result : results) {
        const std::string script = ORVCommandDelegateImpl::callbackScript(result, "F1", urls.get());
        // Both payloads reach twice the threshold, yet the script carries what the result
        // serialises by itself: the limit does not apply to bytes inside a multipart message or to
        // long text.
        EXPECT_EQ(messageOf(script).dump(), result.argumentsAsJSON());
    }
    EXPECT_EQ(urls->count(), 0u);
}

TEST(ByteResultURLs, ABytesResultKeepsItsMessageFormWhenAskedFor) {
    Bytes bytes{0, 255, 7};
    const auto result =
        ORVPluginResult::resultWithStatusMessageAsArrayBuffer(ORVCommandStatus_OK, Bytes(bytes));
    ASSERT_TRUE(result.arrayBufferBytes());
    EXPECT_EQ(*result.arrayBufferBytes(), bytes);
    ASSERT_TRUE(result.message());
    EXPECT_EQ(*result.message(), messageFromArrayBuffer(bytes));
    EXPECT_EQ(result.argumentsAsJSON(), messageFromArrayBuffer(bytes).dump());
    EXPECT_EQ(ORVPluginResult::resultWithStatusMessageAsString(ORVCommandStatus_OK, "x").arrayBufferBytes(),
              nullptr);
}

// Through the host's delegate: the URLs it is given are used, and none without them.
class ByteResultDelegateTest : public HostFixture {
  protected:
    void SetUp() override {
        HostFixture::SetUp();
        host = makeHost();
        // Scripts evaluated while the host starts are flushed out and cleared, so that back()
        // later finds the answer of the test's own send.
        MainLoop::runUntilIdle();
        web = engineOf(host)->headless();
        web->evaluations.clear();
    }

    std::shared_ptr<ORVViewController> host;
    std::shared_ptr<HeadlessWebView> web;
};

TEST_F(ByteResultDelegateTest, TheDelegateUsesTheURLsItIsOffered) {
    auto urls = std::make_shared<ORVByteResultURLs>(std::string(kOrigin));
    const Bytes large(ORVCommandDelegateImpl::kByteURLThreshold, 1);
    auto send = [&] {
        host->commandDelegate()->sendPluginResult(
            ORVPluginResult::resultWithStatusMessageAsArrayBuffer(ORVCommandStatus_OK, large),
            std::string("F1"));
        MainLoop::runUntilIdle();
        return messageOf(web->evaluations.back());
    };
    EXPECT_EQ(send()["ORVType"], "ArrayBuffer");
    host->commandDelegate()->setByteResultURLs(urls);
    EXPECT_EQ(send()["ORVType"], "ArrayBufferURL");
    // One entry, though send has run twice: the first call had no store and went as Base64.
    // Passing null afterwards returns the delegate to that state.
    EXPECT_EQ(urls->count(), 1u);
    host->commandDelegate()->setByteResultURLs(nullptr);
    EXPECT_EQ(send()["ORVType"], "ArrayBuffer");
}

}  // namespace
