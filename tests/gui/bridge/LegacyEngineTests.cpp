// The application on the legacy engine in a real web view: content from file URLs, commands pulled after
// the page's "lumo:" signal, one reset and one page-did-load per page.

#include <algorithm>

#include "OrvantaLib/Classes/Public/ORVCommandDelegateImpl.hpp"
#include "OrvantaLib/Classes/Public/ORVViewController.hpp"
#include "Platform/Core/Log.hpp"
#include "Platform/Core/NotificationCenter.hpp"
#include "Platform/Core/RunLoop.hpp"
#include "Platform/Ui/WebView.hpp"
#include "tests/gui/bridge/BridgeFixture.hpp"
#include "tests/gui/bridge/LocalSite.hpp"

namespace orv {
namespace {

using namespace std::chrono_literals;

// Counted in a CapturedLog, this line shows how many resets a navigation caused. The text must
// match what is logged, since tests that expect a count of zero would otherwise pass without
// checking anything.
constexpr const char* kReset = "Resetting plugins due to page load.";

// Sets up the legacy engine with extra pages, and records page-did-load and open-URL notifications
// from the default center. SetUp does not launch, so a test can still change settings such as
// navigationFilter before it calls launch() itself.
class LegacyEngineTest : public BridgeTest {
  protected:
    void SetUp() override {
        BridgeTest::SetUp();
        engineClass = "ORVUIWebViewEngine";
        dir.write("App/www/other.html", "<!doctype html><title>Other</title><p>other</p>");
        // Both frames load the same file, the second with a fragment, so the page holds two child
        // loads that must not count as pages of their own.
        dir.write("App/www/framed.html",
                  "<!doctype html><title>Framed</title><iframe src=\"other.html\"></iframe>"
                  "<iframe src=\"other.html#b\"></iframe>");
        // No missing-frame.html is written here, so the frame's load fails while the page around
        // it loads.
        dir.write("App/www/broken-frame.html",
                  "<!doctype html><title>Broken frame</title><iframe src=\"missing-frame.html\"></iframe>");
        auto owner = observer;
        NotificationCenter::defaultCenter().addObserver(owner, ORVPageDidLoadNotification,
                                                        [this](const Notification&) { ++pageLoads; });
        NotificationCenter::defaultCenter().addObserver(owner, ORVPluginHandleOpenURLNotification,
                                                        [this](const Notification& n) {
                                                            // A notification whose object is not a Url is
                                                            // ignored.
                                                            if (auto url = n.objectAs<Url>())
                                                                openRequests.push_back(url->absoluteString());
                                                        });
    }

    // Gives an empty string when the engine has no URL, so a comparison with file() fails instead
    // of dereferencing null.
    std::string shown() {
        auto url = engine()->URL();
        return url ? url->absoluteString() : std::string();
    }
    // Dumping the title as JSON quotes and escapes it, which makes it a valid JavaScript string
    // literal.
    bool waitForTitle(const std::string& title) {
        return waitFor("document.title === " + Json(title).dump());
    }
    std::string file(const std::string& name) {
        return Url::fileUrl(dir / "App/www" / name).absoluteString();
    }

    // The identity both observers are registered under; the number it points to is not read.
    std::shared_ptr<int> observer = std::make_shared<int>();
    // Runs on across navigations, so a test that counts loads sets it to zero after launch().
    int pageLoads = 0;
    std::vector<std::string> openRequests;
};

TEST_F(LegacyEngineTest, ThePageLoadsFromItsFileAndItsCommandsRunAfterTheSignal) {
    ASSERT_NO_FATAL_FAILURE(launch());
    EXPECT_EQ(shown(), file("index.html"));
    // Capturing starts after launch(), which keeps the log lines of the first page out of the
    // counts below.
    CapturedLog log;
    EXPECT_EQ(plain(runAsync("return await call('echo', [41]);")), 41);
    // Two calls are pending at once, so each answer has to reach its own promise, and true has to
    // come back as a boolean, not a string or number.
    EXPECT_EQ(plain(runAsync("return await Promise.all([call('echo', ['a']), call('echo', [true])]);")),
              nlohmann::json::parse(R"(["a", true])"));
    // Gives a load wrongly started by one of the signals time to reach the log before its absence
    // is checked.
    MainLoop::runFor(200ms);
    EXPECT_EQ(log.count(kReset), 0U) << "the signal loads nothing";
    EXPECT_FALSE(log.containsPart("Finished load of:"));
    EXPECT_EQ(shown(), file("index.html"));
}

TEST_F(LegacyEngineTest, UndecidedRemoteLinksAreRefusedAndBundleFilesLoad) {
    navigationFilter = false;
    ASSERT_NO_FATAL_FAILURE(launch());
    // The closing "true" makes the script's value a plain boolean rather than that of the
    // assignment.
    page("location.href = 'http://127.0.0.1:8999/elsewhere.html'; true");
    ASSERT_TRUE(MainLoop::runUntil([&] { return !openRequests.empty(); }, kWait));
    // The refused link is announced once with its full address while the page stays put. Nothing
    // needs to listen on that port.
    EXPECT_EQ(openRequests, std::vector<std::string>{"http://127.0.0.1:8999/elsewhere.html"});
    EXPECT_EQ(shown(), file("index.html"));
    // The relative link resolves against index.html's file URL, which shows that the refusal above
    // does not extend to the bundle's files.
    page("location.href = 'other.html'; true");
    EXPECT_TRUE(waitForTitle("Other"));
    EXPECT_EQ(shown(), file("other.html"));
}

TEST_F(LegacyEngineTest, APageWithFramesIsOneResetAndOneFinish) {
    ASSERT_NO_FATAL_FAILURE(launch());
    CapturedLog log;
    // The wait below is for any count above zero, so a load counted during launch() would end it
    // too early.
    pageLoads = 0;
    page("location.href = 'framed.html'; true");
    ASSERT_TRUE(waitForTitle("Framed"));
    ASSERT_TRUE(MainLoop::runUntil([&] { return pageLoads > 0; }, kWait));
    // Runs on past the first notification, so that a second finish caused by a frame would still
    // be counted.
    MainLoop::runFor(300ms);
    EXPECT_EQ(log.count(kReset), 1U);
    EXPECT_EQ(log.count("Finished load of: " + file("framed.html")), 1U);
    EXPECT_EQ(pageLoads, 1);
}

TEST_F(LegacyEngineTest, AFragmentIsNoResetAndAReloadIsOne) {
    ASSERT_NO_FATAL_FAILURE(launch());
    CapturedLog log;
    page("location.hash = 'part'; true");
    MainLoop::runFor(300ms);
    EXPECT_EQ(log.count(kReset), 0U);
    // The old document also has ready set to true, so ready alone would not prove a reload. The
    // marker is lost with the old document, and only the new one has ready without marker.
    page("window.marker = 1; location.reload(); true");
    ASSERT_TRUE(waitFor("window.ready === true && window.marker === undefined"));
    MainLoop::runFor(300ms);
    EXPECT_EQ(log.count(kReset), 1U);
}

TEST_F(LegacyEngineTest, AFailingFrameStillEndsThePage) {
    ASSERT_NO_FATAL_FAILURE(launch());
    pageLoads = 0;
    page("location.href = 'broken-frame.html'; true");
    ASSERT_TRUE(waitForTitle("Broken frame"));
    EXPECT_TRUE(MainLoop::runUntil([&] { return pageLoads == 1; }, kWait));
}

TEST_F(LegacyEngineTest, AFailedLoadShowsTheErrorPage) {
    ASSERT_NO_FATAL_FAILURE(launch());
    CapturedLog log;
    // No missing.html is written, so here the page itself fails, not a frame inside it.
    page("location.href = 'missing.html'; true");
    ASSERT_TRUE(
        MainLoop::runUntil([&] { return shown().find("error.html?error=") != std::string::npos; }, kWait))
        << shown();
    EXPECT_TRUE(log.containsPart("Failed to load webpage with error: "));
    EXPECT_TRUE(waitForTitle("Error page"));
}

TEST_F(LegacyEngineTest, AStoppedLoadIsCancelledAndShowsNoErrorPage) {
    LocalSite site(LocalSite::Pages{{"/slow.html", "<!doctype html><title>Slow</title>"}});
    ASSERT_NO_FATAL_FAILURE(launch());
    CapturedLog log;
    const std::string slow = site.origin() + "/slow.html";
    // Loads through the engine directly, with no link or script of the page involved.
    engine()->loadRequest(UrlRequest{*Url::parse(slow)});
    ASSERT_TRUE(MainLoop::runUntil([&] { return !site.requested().empty(); }, kWait));
    auto webView = std::dynamic_pointer_cast<WebView>(engine()->engineWebView());
    ASSERT_TRUE(webView);
    webView->stopLoading();
    // The failure is reported and the error page's address worked out, but a cancelled load loads none.
    ASSERT_TRUE(
        MainLoop::runUntil([&] { return log.containsPart("Failed to load webpage with error: "); }, kWait));
    // An error page would load only after the failure is logged, so it gets time to appear before
    // its absence is checked.
    MainLoop::runFor(1500ms);
    EXPECT_EQ(shown().find("error.html"), std::string::npos) << shown();
}

// A remote page the allow-list lets in, with a bridge of its own whose every batch is one command
// (Echo 666). Its answers claim to come from the application's page (?own=URL) where a JSON conversion of
// the page would let them. With ?back it goes back to the application's page at once and signals "lumo:"
// until it is replaced: while the application's page loads, the remote document is still the one shown
// and the one that would answer a pull.
constexpr const char* kRemoteBridge = R"(<!doctype html><title>Remote</title>
<script>
  var query = new URLSearchParams(location.search);
  var batch = JSON.stringify([['Remote1', 'Echo', 'echo', [666]]]);
  var fake = {nativeFetchMessages: function () { return batch; }, nativeCallback: function () { return batch; },
              nativeEvalAndFetch: function () { return batch; }};
  window.orvanta = {require: function () { return fake; }};
  Array.prototype.toJSON = function () { return [query.get('own'), batch]; };
  window.addEventListener('load', function () {
    if (!query.has('back')) return;
    var frame = document.createElement('iframe');
    frame.style.display = 'none';
    document.body.appendChild(frame);
    history.back();
    (function signal() { frame.src = 'lumo://ready'; setTimeout(signal, 0); })();
  });
</script>)";

// The remote page signals while the application's page is loading, so a pull may reach the wrong
// document. Were its answer accepted, the batch would run Echo with 666, and GuiEcho::received
// would hold that number.
TEST_F(LegacyEngineTest, ARemotePageGoingBackCannotHaveItsOwnQueuePulled) {
    LocalSite site(LocalSite::Pages{{"/remote.html", kRemoteBridge}});
    ASSERT_NO_FATAL_FAILURE(launch());
    auto webView = std::dynamic_pointer_cast<WebView>(engine()->engineWebView());
    ASSERT_TRUE(webView);
    CapturedLog log;
    const std::string remote = site.origin() + "/remote.html";
    // The file URL is percent-encoded so that its characters cannot be read as part of the query,
    // and URLSearchParams decodes it again for the page.
    const std::string url = remote + "?back&own=" + percentEncode(file("index.html"));
    page("location.href = " + Json(url).dump() + "; true");
    // Proves that the remote page really loaded; without this, a count of zero could mean that it
    // never ran.
    ASSERT_TRUE(MainLoop::runUntil([&] { return log.contains("Finished load of: " + url); }, kWait));
    // Back on the application's page, once every pull has been answered.
    ASSERT_TRUE(waitFor("window.ready === true && typeof window.call === 'function'"));
    // An answer still under way could deliver 666 after the count, so the evaluations must drain
    // first.
    ASSERT_TRUE(MainLoop::runUntil([&] { return webView->evaluationsInFlight() == 0; }, kWait));
    EXPECT_EQ(std::count(GuiEcho::received.begin(), GuiEcho::received.end(), 666), 0);
    // The application's page keeps its bridge.
    EXPECT_EQ(plain(runAsync("return await call('echo', [42]);")), 42);
}

// The shell's scripts (a plugin's document event) are not sent to a remote page, whose answer would
// otherwise run as a batch of commands.
TEST_F(LegacyEngineTest, ARemotePageGetsNoScriptsOfTheShell) {
    // The same page is used without ?back here, so it stays shown and sends no signal. Only a
    // script from the shell could draw its batch out.
    LocalSite site(LocalSite::Pages{{"/remote.html", kRemoteBridge}});
    ASSERT_NO_FATAL_FAILURE(launch());
    auto webView = std::dynamic_pointer_cast<WebView>(engine()->engineWebView());
    ASSERT_TRUE(webView);
    CapturedLog log;
    const std::string url = site.origin() + "/remote.html?own=" + percentEncode(file("index.html"));
    page("location.href = " + Json(url).dump() + "; true");
    ASSERT_TRUE(MainLoop::runUntil([&] { return log.contains("Finished load of: " + url); }, kWait));
    // If this script were passed to the page's bridge, the fake nativeEvalAndFetch would return
    // the batch, and 666 would show up in GuiEcho::received.
    delegate->viewController->commandDelegate()->evalJs("window.heard = true", false);
    ASSERT_TRUE(MainLoop::runUntil([&] { return webView->evaluationsInFlight() == 0; }, kWait));
    EXPECT_EQ(std::count(GuiEcho::received.begin(), GuiEcho::received.end(), 666), 0);
}

}  // namespace
}  // namespace orv
