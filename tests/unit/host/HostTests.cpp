/*
 * Runs a view controller host with a recording web view and checks what it loads, logs, posts and
 * sends to the page, from configuration to teardown. A test typically writes configuration or
 * bundle information into a temporary folder, makes a host, triggers something, and then reads the
 * recorded loads, evaluated scripts, log lines or notifications. Much of the state belongs to the
 * whole process: the user-agent lock and cache, the default notification centre and the overrides.
 * A second host therefore loads nothing until the first gives up the lock, and deferred work shows
 * only after the main loop has run.
 */
#include <gtest/gtest.h>

#include "OrvantaLib/Classes/Public/ORVAppDelegate.hpp"
#include "OrvantaLib/Classes/Public/ORVBridge.hpp"
#include "OrvantaLib/Classes/Public/ORVCommandDelegateImpl.hpp"
#include "OrvantaLib/Classes/Public/ORVCommandQueue.hpp"
#include "OrvantaLib/Classes/Public/ORVUserAgentUtil.hpp"
#include "Platform/Core/DeviceFacts.hpp"
#include "Platform/Core/Errors.hpp"
#include "Platform/Core/Log.hpp"
#include "Platform/Core/NetworkMonitor.hpp"
#include "Platform/Core/NetworkSettings.hpp"
#include "Platform/Core/NotificationCenter.hpp"
#include "Platform/Core/Notifications.hpp"
#include "Platform/Core/UrlOpener.hpp"
#include "tests/support/HostFixture.hpp"
#include "tests/unit/bridge/BridgeTestPlugins.hpp"

using namespace orv;
using namespace orv::test;
using namespace std::chrono_literals;

namespace {

// Checks its preference "ConfiguredMode" at start-up: only "good" (or none) is accepted.
class ConfiguredPlugin : public ORVPlugin {
    ORV_PLUGIN_CLASS(ConfiguredPlugin)
  public:
    // Static, so the settings can be checked without an instance of the plugin. No value means the
    // settings are accepted; a text is the error.
    static std::optional<std::string> settingsError(const ORVSettings& settings) {
        const Json* mode = orvantaSettingForKey(settings, "ConfiguredMode");
        // A null pointer means the setting is absent, which is accepted, and it has to be tested
        // before the value is read.
        if (mode == nullptr || *mode == Json("good")) {
            return std::nullopt;
        }
        // dump() keeps the JSON quotes, so the value bad gives: ConfiguredMode must be good, not
        // "bad". The start-up test compares this exact text.
        return "ConfiguredMode must be good, not " + mode->dump();
    }
};
// The configuration names the class only as text, in ios-package, so the class has to be
// registered for that name to lead to it.
ORV_REGISTER_PLUGIN(ConfiguredPlugin)

// Fails to start whenever it is made.
class FailsToStartPlugin : public ORVPlugin {
    ORV_PLUGIN_CLASS(FailsToStartPlugin)
  public:
    // The action is registered before start-up fails, so "run" is a known action and a kept
    // half-started instance could be called.
    FailsToStartPlugin() { ORV_ACTION(run); }
    // With onload set, this error leaves host->view() and ends start-up; on a first use from the
    // page it ends up as a log line.
    void pluginInitialize() override { throw StartupError("no start today"); }
    void run(const ORVInvokedUrlCommand&) { ADD_FAILURE() << "a plugin that did not start was used"; }
};
ORV_REGISTER_PLUGIN(FailsToStartPlugin)

class HostTest : public HostFixture {
  protected:
    // An ASSERT cannot be used in a function that returns a value. So an empty list is recorded as
    // a failure and answered with an empty Load, because calling back() on it would be undefined.
    HeadlessWebView::Load lastLoad(const std::shared_ptr<ORVViewController>& host) {
        auto web = engineOf(host)->headless();
        EXPECT_FALSE(web->loads.empty());
        return web->loads.empty() ? HeadlessWebView::Load{} : web->loads.back();
    }
};
}  // namespace

TEST_F(HostTest, StartUrlKeepsQueryAndFragment) {
    // The query and fragment must be split off before the rest is looked up as a file in www;
    // there is no file called "index.html?x=1#top".
    writeConfig(R"(<content src="index.html?x=1#top"/>)");
    auto host = makeHost();
    auto load = lastLoad(host);
    ASSERT_TRUE(load.url);
    EXPECT_EQ(load.url->absoluteString(),
              Url::fileUrl(bundlePath / "www/index.html").absoluteString() + "?x=1#top");
    // The configuration written here names no timeout, so 20 seconds is the default.
    EXPECT_EQ(load.timeoutSeconds, 20);
}

// A src with its own scheme is not resolved against www and not looked up as a file.
TEST_F(HostTest, AFullStartUrlIsLoadedAsItIs) {
    writeConfig(R"(<content src="https://example.org/app?q=1"/>)");
    auto host = makeHost();
    EXPECT_EQ(lastLoad(host).url->absoluteString(), "https://example.org/app?q=1");
}

// Two hosts cover the two ways out: with ErrorUrl the message travels to that page in its query,
// without it the message becomes the page itself.
TEST_F(HostTest, AMissingStartPageShowsTheErrorPageOrInlineHtml) {
    dir.write("App/www/error.html", "<html>error</html>");
    writeConfig(R"(<content src="missing.html"/><preference name="ErrorUrl" value="error.html"/>)");
    CapturedLog log;
    auto host = makeHost();
    const std::string message = "ERROR: Start Page at 'www/missing.html' was not found.";
    EXPECT_TRUE(log.contains(message));
    auto load = lastLoad(host);
    ASSERT_TRUE(load.url);
    // Only the paths are compared, since the loaded URL also carries the message as its query.
    EXPECT_EQ(load.url->path(), Url::fileUrl(bundlePath / "www/error.html").path());
    ASSERT_TRUE(load.url->query());
    // The message holds spaces and quotes, so it is percent-encoded in the URL and compared after
    // decoding.
    EXPECT_EQ(*percentDecode(*load.url->query()), "error=" + message);
    EXPECT_TRUE(log.contains(load.url->absoluteString()));

    host.reset();  // frees the user-agent lock for the next host
    writeConfig(R"(<content src="missing.html"/>)");
    auto inlineHost = makeHost();
    auto inlineLoad = lastLoad(inlineHost);
    EXPECT_EQ(inlineLoad.html, "<html><body> " + message + " </body></html>");
    // Inline HTML may come without a URL or with about:blank; any other URL fails.
    EXPECT_FALSE(inlineLoad.url && inlineLoad.url->absoluteString() != "about:blank");
}

TEST_F(HostTest, EngineFallbackAndRegistrationUnderTheWantedName) {
    // The first three names cannot give a usable engine and end at TestEngine through the
    // fallback; the last asks for TestEngine directly. All four must leave the host in the same
    // state.
    const struct {
        const char* wanted;
        bool fallsBack;
    } cases[] = {{"RefusingTestEngine", true},
                 {"UnavailableTestEngine", true},
                 {"NoSuchEngine", true},
                 {"TestEngine", false}};
    for (const auto& c : cases) {
        writeConfig(std::string(R"(<preference name="OrvantaWebViewEngine" value=")") + c.wanted + "\"/>");
        auto host = makeHost();
        ASSERT_TRUE(host->webViewEngine()) << c.wanted;
        EXPECT_EQ(host->webViewEngine()->className(), "TestEngine") << c.wanted;
        // The engine is registered under the name the configuration asked for, not under its
        // class: asking for "NoSuchEngine" gives the TestEngine object.
        EXPECT_EQ(host->pluginRegistry()->pluginObject(c.wanted), host->webViewEngine()) << c.wanted;
        // The fallback must not initialize the engine a second time.
        EXPECT_EQ(engineOf(host)->initializeCalls, 1);
        EXPECT_EQ(host->webView()->superview(), host->view());
        EXPECT_EQ(host->view()->subviews().front(), host->webView()) << "the web view is at the back";
    }
}

TEST_F(HostTest, WithoutAnyEngineTheHostKeepsRunningAndSaysSo) {
    // Both names have to be unusable; with a working default engine the host would fall back and
    // the error would not be logged.
    writeConfig(R"(<preference name="OrvantaWebViewEngine" value="Nope"/>
                   <preference name="OrvantaDefaultWebViewEngine" value="AlsoNope"/>)");
    CapturedLog log;
    auto host = makeHost();
    EXPECT_FALSE(host->webViewEngine());
    EXPECT_TRUE(log.contains(
        "ERROR: Neither the web view engine 'Nope' nor the default engine 'AlsoNope' could be created."));
    // With no web view to send the event to, the host has to survive the notification and any work
    // it defers, so the loop is run as well.
    NotificationCenter::defaultCenter().post(kApplicationDidBecomeActiveNotification);
    MainLoop::runUntilIdle();
}

TEST_F(HostTest, ColourTexts) {
    // Three digits are doubled (#0f0 is 00FF00), six are opaque, and eight begin with the alpha
    // value. Other lengths, colour names and an absent text give no colour.
    const std::pair<std::optional<std::string>, std::optional<Color>> cases[] = {
        {"#F00", Color{1, 0, 0, 1}},      {"#FF0000", Color{1, 0, 0, 1}}, {"0xFF0000", Color{1, 0, 0, 1}},
        {"#FFFF0000", Color{1, 0, 0, 1}}, {"#0f0", Color{0, 1, 0, 1}},    {"blue", std::nullopt},
        {std::nullopt, std::nullopt},     {"#12345", std::nullopt},       {"0x12345", std::nullopt},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(ORVViewController::colorFromColorString(text), expected) << text.value_or("<absent>");
    }
    auto half = ORVViewController::colorFromColorString("#80FF0000");
    ASSERT_TRUE(half);
    // The first pair is the alpha value: 80 in hexadecimal is 128, and 128 / 255 is about 0.502.
    // The division is not exact, hence the tolerance.
    EXPECT_NEAR(half->alpha, 128 / 255.0, 1e-9);
    writeConfig(R"(<preference name="BackgroundColor" value="#0F0"/>)");
    auto host = makeHost();
    EXPECT_EQ(host->webView()->backgroundColor(), (Color{0, 1, 0, 1}));
}

TEST_F(HostTest, Orientations) {
    auto host = makeHost(false);
    // The result is a bit mask with one bit for each orientation, 1 shifted left by its number.
    // Portrait is 1, so portrait alone gives 2.
    EXPECT_EQ(host->supportedInterfaceOrientations(), 2u) << "no orientations: portrait only";
    // The known names become their numbers in the order given, and the unknown one is skipped
    // without spoiling the rest.
    EXPECT_EQ(
        ORVViewController::parseInterfaceOrientations(Json::array(
            {"UIInterfaceOrientationLandscapeRight", "Bogus", "UIInterfaceOrientationPortraitUpsideDown"})),
        (std::vector<int>{3, 2}));
    writeInfo({{"CFBundleIdentifier", "org.example.app"},
               {"UISupportedInterfaceOrientations",
                Json::array({"UIInterfaceOrientationPortrait", "UIInterfaceOrientationLandscapeLeft"})}});
    auto rotating = makeHost(false);
    // Portrait (1) gives 2 and landscape left (4) gives 16, so both together are 18.
    EXPECT_EQ(rotating->supportedInterfaceOrientations(), 2u | 16u);
}

TEST_F(HostTest, UserAgentIsComposedOnceAndRemembered) {
    writeConfig(
        R"(<preference name="OverrideUserAgent" value="X"/><preference name="AppendUserAgent" value="Y"/>)");
    auto host = makeHost();
    // The override replaces the engine's own user agent, and the appended text follows after a
    // space.
    EXPECT_EQ(host->userAgent(), "X Y");
    // A setting changed after the text was composed has no effect on this host, which keeps its
    // first answer.
    host->setSetting("Z", "OverrideUserAgent");
    EXPECT_EQ(host->userAgent(), "X Y");
    EXPECT_EQ(defaults()->stringForKey("UserAgent"), "X Y");

    writeConfig("");
    auto plain = makeHost();
    EXPECT_EQ(plain->userAgent(), backend->userAgent);
    // One read of the backend serves both hosts made so far.
    EXPECT_EQ(backend->userAgentReads, 1);
    ORVUserAgentUtil::onAppLocaleDidChange();  // forgets the cached value only
    EXPECT_EQ(ORVUserAgentUtil::originalUserAgent(*context()), backend->userAgent);
    EXPECT_EQ(backend->userAgentReads, 1) << "remembered in the user defaults";
    // The remembered user agent counts only for the app version and locale it was read under. The
    // new version takes effect once the bundle is loaded again, and the cached value must be
    // dropped too, or the stored one would not be consulted.
    writeInfo({{"CFBundleIdentifier", "org.example.app"}, {"CFBundleVersion", "2"}});
    loadBundle();
    ORVUserAgentUtil::onAppLocaleDidChange();  // forgets the cached value only
    ORVUserAgentUtil::originalUserAgent(*context());
    EXPECT_EQ(backend->userAgentReads, 2) << "a new version reads it again";
    ORVUserAgentUtil::onAppLocaleDidChange();
    ::setenv("LANG", "de_DE.UTF-8", 1);
    ORVUserAgentUtil::originalUserAgent(*context());
    ::unsetenv("LANG");
    EXPECT_EQ(backend->userAgentReads, 3) << "a new locale reads it again";
}

// Tokens are numbered from 1 in the order of the requests, and 0 means that a host holds no lock.
TEST_F(HostTest, LockIsGrantedInRequestOrderAcrossHosts) {
    CapturedLog log;
    auto first = makeHost();
    EXPECT_EQ(first->userAgentLockToken(), 1);
    auto second = makeHost();
    EXPECT_EQ(second->userAgentLockToken(), 0);
    EXPECT_TRUE(engineOf(second)->headless()->loads.empty()) << "waits for the lock before loading";
    // The release hands the lock on at once: the waiting host has its token and has loaded its
    // page without a turn of the main loop.
    first->releaseUserAgentLock();
    EXPECT_EQ(first->userAgentLockToken(), 0);
    EXPECT_EQ(second->userAgentLockToken(), 2);
    EXPECT_TRUE(log.contains("Gave lock 2"));
    EXPECT_EQ(engineOf(second)->headless()->loads.size(), 1u);
    std::int64_t zero = 0;
    // Releasing a token of 0, or no token at all, must do nothing; a host still waiting for the
    // lock has exactly such a token.
    ORVUserAgentUtil::releaseLock(&zero);
    ORVUserAgentUtil::releaseLock(nullptr);
}

TEST_F(HostTest, DocumentEventsAndTheirTimingAgainstAQueuePass) {
    writeConfig(R"(<feature name="Echo"><param name="ios-package" value="EchoPlugin"/></feature>)");
    auto host = makeHost();
    auto web = engineOf(host)->headless();
    // The configuration says "Echo" and the lookup says "echo": names of features are matched
    // without regard to case. The cast gives access to the hook set below.
    auto echo = std::dynamic_pointer_cast<EchoPlugin>(host->getCommandInstance("echo"));
    std::vector<std::string> seenInside;
    // The hook is called while the command runs, so all four notifications arrive in the middle of
    // a queue pass. Copying the evaluations at its end records what was sent before that pass was
    // over.
    echo->inside = [&] {
        auto& center = NotificationCenter::defaultCenter();
        center.post(kApplicationWillResignActiveNotification);
        center.post(kApplicationDidEnterBackgroundNotification);
        center.post(kApplicationWillEnterForegroundNotification);
        center.post(kApplicationDidBecomeActiveNotification);
        seenInside = web->evaluations;
    };
    // Scripts evaluated during start-up are dropped, so the counts and indexes below cover the
    // four events alone.
    web->evaluations.clear();
    host->bridge()->setPageHasBridge(true);  // the page has loaded orvanta.js
    // A batch is a list of commands, each made of callback id, service, action and arguments. The
    // null id means that the page expects no answer.
    host->commandQueue()->enqueueCommandBatch(R"([[null,"Echo","run",[]]])");
    host->commandQueue()->executePending();
    // Rebuilds the full script the host evaluates around an event, including the try block that
    // logs page errors to the console, so that the comparison is exact.
    auto wrap = [](const std::string& s) {
        return "try{orvanta.require('orvanta/exec').nativeEvalAndFetch(function(){" + s +
               "})}catch(e){console.log('exception nativeEvalAndFetch : '+e);};";
    };
    EXPECT_EQ(seenInside, (std::vector<std::string>{wrap("orvanta.fireDocumentEvent('resign');"),
                                                    wrap("orvanta.fireDocumentEvent('pause', null, true);")}))
        << "resign and pause go at once; resume and active wait for the pass to end";
    MainLoop::runUntilIdle();
    // Asserted first, because the next lines index into the list. The two delayed events keep the
    // order in which they were posted.
    ASSERT_EQ(web->evaluations.size(), 4u);
    EXPECT_EQ(web->evaluations[2], wrap("orvanta.fireDocumentEvent('resume');"));
    EXPECT_EQ(web->evaluations[3], wrap("orvanta.fireDocumentEvent('active');"));
}

TEST_F(HostTest, ABlankPageIsReloadedBeforeResume) {
    auto host = makeHost();
    auto web = engineOf(host)->headless();
    // An about:blank URL is how the host recognises that its page is gone. The lists are cleared
    // next so that only the reload and its event are counted.
    web->setUrl(Url::parse("about:blank"));
    web->loads.clear();
    web->evaluations.clear();
    host->bridge()->setPageHasBridge(true);  // the reloaded page has its bridge
    NotificationCenter::defaultCenter().post(kApplicationWillEnterForegroundNotification);
    // The reload happens during the notification itself, before the main loop runs, so the resume
    // event sent later reaches the new page and not the blank one.
    ASSERT_EQ(web->loads.size(), 1u);
    EXPECT_EQ(web->loads[0].url, host->appUrl());
    MainLoop::runUntilIdle();
    ASSERT_EQ(web->evaluations.size(), 1u);
    EXPECT_NE(web->evaluations[0].find("'resume'"), std::string::npos);
    EXPECT_FALSE(host->checkAndReinitViewUrl()) << "the page is there again";
}

TEST_F(HostTest, TerminationEmptiesOnlyTheApplicationsTemporaryFolder) {
    auto host = makeHost();
    const auto tmp = container->tmp();
    dir.write("data/tmp/a/b.txt", "x");
    dir.write("data/tmp/c.txt", "x");
    dir.write("outside/keep.txt", "x");
    // The link lies inside the temporary folder but leads out of it; a deletion that followed it
    // would take keep.txt along.
    std::filesystem::create_directory_symlink(dir / "outside", tmp / "link");
    NotificationCenter::defaultCenter().post(kApplicationWillTerminateNotification);
    // is_empty throws for a path that does not exist, so this also checks that the folder itself
    // is kept.
    EXPECT_TRUE(std::filesystem::is_empty(tmp));
    EXPECT_TRUE(std::filesystem::exists(dir / "outside/keep.txt")) << "links are removed, not followed";
}

TEST_F(HostTest, MemoryWarningsWaitForPendingOperations) {
    writeConfig(R"(<feature name="Echo"><param name="ios-package" value="EchoPlugin"/></feature>)");
    auto host = makeHost();
    auto echo = host->getCommandInstance("echo");
    // One plugin with a pending operation is enough to hold back the warning for the whole host.
    echo->hasPendingOperation = true;
    CapturedLog log;
    host->didReceiveMemoryWarning();
    EXPECT_EQ(log.count("Plugin 'EchoPlugin' has a pending operation, memory purge is delayed for "
                        "didReceiveMemoryWarning."),
              1u);
    EXPECT_EQ(host->memoryWarningsPassedOn(), 0);
    echo->hasPendingOperation = false;
    host->didReceiveMemoryWarning();
    // Two warnings were received and one was passed on: the delayed one is not added later, the
    // next warning simply goes through.
    EXPECT_EQ(host->memoryWarningsPassedOn(), 1);
}

TEST_F(HostTest, ViewEventsArePostedAsNotifications) {
    auto host = makeHost();
    auto owner = std::make_shared<int>(0);
    std::vector<std::string> seen;
    Size size;
    // An empty name subscribes to every notification, so other names are filtered out by their
    // prefix. Only the size transition carries a Size here; for another kind of object objectAs
    // gives nothing and size keeps its value.
    NotificationCenter::defaultCenter().addObserver(owner, "", [&](const Notification& n) {
        if (n.name.starts_with("ORVView"))
            seen.push_back(n.name);
        if (auto s = n.objectAs<Size>())
            size = *s;
    });
    host->viewWillAppear(false);
    host->viewDidAppear(false);
    host->viewWillDisappear(false);
    host->viewDidDisappear(false);
    host->viewWillLayoutSubviews();
    host->viewDidLayoutSubviews();
    host->viewWillTransitionToSize({320, 480});
    EXPECT_EQ(seen, (std::vector<std::string>{
                        "ORVViewWillAppearNotification", "ORVViewDidAppearNotification",
                        "ORVViewWillDisappearNotification", "ORVViewDidDisappearNotification",
                        "ORVViewWillLayoutSubviewsNotification", "ORVViewDidLayoutSubviewsNotification",
                        "ORVViewWillTransitionToSizeNotification"}));
    EXPECT_EQ(size, (Size{320, 480}));
}

// A context answers what it was made of. A part it lacks is null, or, for what a plugin cannot do
// without, an error that names the part (a plugin used before it was wired).
TEST(HostContext, MissingPartsAreNullOrRefusedByName) {
    const ORVHostContext& empty = ORVHostContext::empty();
    EXPECT_FALSE(empty.bundle());
    EXPECT_FALSE(empty.dataContainer());
    EXPECT_FALSE(empty.userDefaults());
    EXPECT_FALSE(empty.photoLibrary());
    EXPECT_FALSE(empty.networkMonitor());
    EXPECT_FALSE(empty.urlOpener());
    EXPECT_EQ(empty.localizedTitle("Done"), "Done") << "a title reads as something";
    // Each entry pairs the part's name, as it appears in the error text, with a call that needs
    // it. Wrapping the calls as void functions lets getters of different types share one table.
    const std::pair<const char*, std::function<void()>> required[] = {
        {"user-interface backend", [&] { empty.uiBackend(); }},
        {"notification centre", [&] { empty.notificationCenter(); }},
        {"network settings", [&] { empty.networkSettings(); }},
        {"device facts", [&] { empty.deviceFacts(); }},
        {"plugin factory", [&] { empty.pluginFactory(); }},
    };
    for (const auto& [part, use] : required) {
        try {
            use();
            // Reached only if the call returned without throwing. An exception of another type is
            // not caught below and fails the test too.
            ADD_FAILURE() << part << " answered";
        } catch (const std::logic_error& e) {
            EXPECT_EQ(std::string(e.what()), std::string("the host context has no ") + part);
        }
    }
}

// The process's context (what a host given none takes) holds the instances the entry set up when it
// is made; the URL opener, the network monitor and the device facts are asked for at each use, so
// the system's are made or read only when a plugin needs them.
TEST_F(HostTest, TheProcessContextHoldsTheEntrysInstances) {
    // The bundle must be loaded before the context is made, because the context keeps the instance
    // it finds at that moment.
    loadBundle();
    auto context = ORVHostContext::ofProcess();
    EXPECT_EQ(context->bundle(), Bundle::main());
    EXPECT_EQ(context->dataContainer(), container);
    EXPECT_EQ(context->userDefaults(), UserDefaults::standard());
    // Addresses are compared here and in the next lines: the context must hand out the very same
    // object, not an equal copy.
    EXPECT_EQ(&context->uiBackend(), backend.get());
    EXPECT_EQ(&context->notificationCenter(), &NotificationCenter::defaultCenter());
    EXPECT_EQ(&context->networkSettings(), &NetworkSettings::shared());
    EXPECT_EQ(&context->pluginFactory(), &ORVPluginFactory::shared());

    auto recording = std::make_shared<RecordingUrlOpener>();
    // The overrides are set after the context was made, and it must still answer with them; a
    // value stored on creation would fail the three checks below.
    UrlOpener::setOverride(recording);
    const DeviceFacts facts{"Maker", "Model", "riscv64", "Linux", "6", true};
    DeviceFacts::setOverride(facts);
    auto manual = std::make_shared<ManualNetworkMonitor>();
    NetworkMonitor::setOverride(manual);
    EXPECT_EQ(context->urlOpener(), recording);
    EXPECT_EQ(context->deviceFacts(), facts);
    EXPECT_EQ(context->networkMonitor(), manual);
    // Overrides last for the whole process, so they are taken back before the host is made and
    // before other tests run.
    UrlOpener::setOverride(nullptr);
    DeviceFacts::setOverride(std::nullopt);
    NetworkMonitor::setOverride(nullptr);

    auto host = ORVViewController::create();
    EXPECT_EQ(host->context().bundle(), Bundle::main()) << "a host given no context takes the process's";
}

TEST_F(HostTest, TeardownDisposesUnloadsAndFreesTheLock) {
    writeConfig(R"(<feature name="Echo"><param name="ios-package" value="EchoPlugin"/></feature>)");
    auto host = makeHost();
    // The plugin, engine, web view and queue are held here so that they outlive the host and their
    // state after its teardown can be examined.
    auto echo = host->getCommandInstance("echo");
    auto engine = engineOf(host);
    auto web = engine->headless();
    auto queue = host->commandQueue();
    // This host queues for the lock that the first one holds, which makes the release during
    // teardown visible.
    auto waiting = makeHost();
    EXPECT_EQ(waiting->userAgentLockToken(), 0);
    host.reset();
    // The plugin is still alive through the test's pointer, so it must have let go of the delegate
    // and the host that are gone.
    EXPECT_FALSE(echo->commandDelegate());
    EXPECT_FALSE(echo->host());
    ASSERT_FALSE(web->loads.empty());
    // The old page is replaced during teardown, so the last load is not the app's page any more.
    EXPECT_EQ(web->loads.back().html, "about:blank");
    EXPECT_FALSE(web->superview());
    EXPECT_EQ(waiting->userAgentLockToken(), 2) << "the lock passes on";
    CapturedLog log;
    // The queue is used after its host has gone: the command has to end in a log line and must not
    // reach the Echo plugin, although that object still exists.
    queue->enqueueCommandBatch(R"([[null,"Echo","echo",[]]])");
    queue->executePending();
    EXPECT_TRUE(log.containsPart("ERROR: Plugin 'Echo' not found")) << "a disposed queue finds no plugins";
}

TEST_F(HostTest, OpenUrlRequestsBecomeTwoNotifications) {
    auto owner = std::make_shared<int>(0);
    std::vector<std::string> urls;
    std::vector<Json> infos;
    auto& center = NotificationCenter::defaultCenter();
    center.addObserver(owner, ORVPluginHandleOpenURLNotification,
                       [&](const Notification& n) { urls.push_back(n.objectAs<Url>()->absoluteString()); });
    center.addObserver(owner, ORVPluginHandleOpenURLWithAppSourceAndAnnotationNotification,
                       [&](const Notification& n) { infos.push_back(*n.objectAs<Json>()); });
    loadBundle();
    ORVAppDelegate delegate;
    // Without a URL the request is refused and neither notification is posted.
    EXPECT_FALSE(delegate.applicationOpenURL(std::nullopt, {}));
    EXPECT_TRUE(urls.empty() && infos.empty());
    EXPECT_TRUE(delegate.applicationOpenURL(Url::parse("myapp://open?x=1"), {}));
    EXPECT_TRUE(delegate.applicationOpenURL(Url::parse("myapp://b"), {"org.other", Json{{"k", 1}}}));
    EXPECT_EQ(urls, (std::vector<std::string>{"myapp://open?x=1", "myapp://b"}));
    // A missing source application or annotation is left out of the object; a null entry in its
    // place would fail the comparison.
    EXPECT_EQ(infos[0], (Json{{"url", "myapp://open?x=1"}}));
    EXPECT_EQ(infos[1],
              (Json{{"url", "myapp://b"}, {"sourceApplication", "org.other"}, {"annotation", {{"k", 1}}}}));
    // 30 is 2 + 4 + 8 + 16, the bits of all four orientations.
    EXPECT_EQ(delegate.applicationSupportedInterfaceOrientationsForWindow(), 30u);
}

TEST_F(HostTest, TheDelegateShowsTheHostAndEmptiesTheUrlCacheOnMemoryWarnings) {
    loadBundle();
    ORVAppDelegate delegate;
    // These settings are checked before launch, so creating the delegate is enough to apply them.
    // The capacities are 8 MiB in memory (8 * 1024 * 1024) and 32 MiB on disk.
    EXPECT_EQ(NetworkSettings::shared().cookieAcceptPolicy(), CookieAcceptPolicy::Always);
    EXPECT_EQ(NetworkSettings::shared().urlCache().memoryCapacity, 8388608u);
    EXPECT_EQ(NetworkSettings::shared().urlCache().diskCapacity, 33554432u);
    ASSERT_TRUE(delegate.applicationDidFinishLaunchingWithOptions(Json::object()));
    EXPECT_EQ(backend->window, delegate.window);
    ASSERT_TRUE(delegate.viewController);
    EXPECT_EQ(delegate.viewController->view()->superview(), delegate.window);
    dir.write("data/Library/Caches/nsurlcache/entry", "cached");
    // The system's warning reaches the host (which passes it on) and the delegate (which empties the
    // URL cache and tells the backends to empty their engine's caches).
    auto owner = std::make_shared<int>(0);
    int engineCachesEmptied = 0;
    NotificationCenter::defaultCenter().addObserver(owner, kUrlCacheDidRemoveAllResponsesNotification,
                                                    [&](const Notification&) { ++engineCachesEmptied; });
    // The count is taken beforehand and compared as a difference, so the check does not depend on
    // what happened during launch.
    const int passedOn = delegate.viewController->memoryWarningsPassedOn();
    backend->receiveMemoryWarning();
    // The cache folder has to remain, only without its entries, since is_empty throws for a
    // missing path.
    EXPECT_TRUE(std::filesystem::is_empty(container->caches() / "nsurlcache"));
    EXPECT_EQ(engineCachesEmptied, 1);
    EXPECT_EQ(delegate.viewController->memoryWarningsPassedOn(), passedOn + 1);
}

// Configuration errors of mapped plugins stop the host while it starts, before any page loads; a
// plugin that fails to start on its first use is reported, never ends the application, and is not
// kept half started.
TEST_F(HostTest, PluginConfigurationErrorsStopStartUpAndFirstUsesNeverThrow) {
    const std::string configured =
        R"(<feature name="Configured"><param name="ios-package" value="ConfiguredPlugin"/></feature>)";
    // The mode is checked only for a mapped plugin, so the bad value alone, without the feature,
    // is accepted. The last case sets onload, which starts the plugin together with the host and
    // turns its failure into a start-up error.
    const struct {
        std::string elements;
        std::optional<std::string> error;
    } cases[] = {
        {configured, std::nullopt},
        {configured + R"(<preference name="ConfiguredMode" value="good"/>)", std::nullopt},
        {configured + R"(<preference name="ConfiguredMode" value="bad"/>)",
         std::string(R"(ConfiguredMode must be good, not "bad")")},
        {R"(<preference name="ConfiguredMode" value="bad"/>)", std::nullopt},  // the plugin is not mapped
        {R"(<feature name="Fails"><param name="ios-package" value="FailsToStartPlugin"/>)"
         R"(<param name="onload" value="true"/></feature>)",
         std::string("no start today")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.elements);
        writeConfig(c.elements);
        // With false the host is made but not yet started, so that the error comes out of view()
        // inside the try block and not out of makeHost.
        auto host = makeHost(false);
        if (!c.error) {
            EXPECT_NO_THROW(host->view());
            continue;
        }
        CapturedLog log;
        try {
            host->view();
            ADD_FAILURE() << "the host started";
        } catch (const StartupError& e) {
            EXPECT_EQ(e.what(), *c.error);
        }
        if (c.error->starts_with("ConfiguredMode")) {
            EXPECT_TRUE(log.contains(*c.error)) << "a configuration error is logged";
        }
        // Lets deferred work run first, so that a page load put off until later would be noticed.
        MainLoop::runUntilIdle();
        // Start-up may stop before an engine exists, so having no engine also counts as having
        // loaded no page.
        auto engine = host->webViewEngine() ? engineOf(host) : nullptr;
        EXPECT_TRUE(!engine || engine->headless()->loads.empty()) << "no page was loaded";
    }

    // Now without onload: the same plugin lets the host start and fails only when a command first
    // needs it.
    writeConfig(R"(<feature name="Fails"><param name="ios-package" value="FailsToStartPlugin"/></feature>)");
    auto host = makeHost();
    CapturedLog log;
    // The second round shows that the failed instance was thrown away. Had it been kept, the start
    // would not be tried again, the log line would appear once, and run() would record a failure.
    for (int i = 0; i < 2; ++i) {
        host->commandQueue()->enqueueCommandBatch(R"([["Fails1","Fails","run",[]]])");
        EXPECT_NO_THROW(host->commandQueue()->executePending());
    }
    EXPECT_EQ(log.count("ERROR: Plugin 'Fails' could not start: no start today"), 2u);
}
