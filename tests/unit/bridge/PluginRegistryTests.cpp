/*
 * Checks how plugins come into being and what they are wired to. A service name leads through the
 * configuration's map to a class name, the factory creates the class, and the registry keeps one
 * instance per class and hands it the context, delegate, engine and host. The fixture tests go
 * through a complete host built from a written configuration, so the configuration has to be
 * written before the host is made. The later tests use a registry with only a recording delegate,
 * and run commands through a queue on top of it.
 */
#include <gtest/gtest.h>

#include "OrvantaLib/Classes/Public/ORVCommandDelegateImpl.hpp"
#include "OrvantaLib/Classes/Public/ORVCommandQueue.hpp"
#include "OrvantaLib/Classes/Public/ORVPluginRegistry.hpp"
#include "OrvantaLib/Classes/Public/ORVWebViewEngineProtocol.hpp"
#include "Platform/Core/Log.hpp"
#include "Platform/Core/NotificationCenter.hpp"
#include "Platform/Core/Notifications.hpp"
#include "tests/support/HostFixture.hpp"
#include "tests/support/RecordingCommandDelegate.hpp"
#include "tests/unit/bridge/BridgeTestPlugins.hpp"

using namespace orv;
using namespace orv::test;

namespace {
class RegistryTest : public HostFixture {};
}  // namespace

TEST_F(RegistryTest, ServiceNamesIgnoreCaseAndOneClassHasOneInstance) {
    writeConfig(R"(<feature name="Device"><param name="ios-package" value="EchoPlugin"/></feature>
                   <feature name="Other"><param name="ios-package" value="EchoPlugin"/></feature>)");
    auto host = makeHost();
    auto a = host->getCommandInstance("Device");
    ASSERT_TRUE(a);
    EXPECT_EQ(host->getCommandInstance("device"), a);
    EXPECT_EQ(host->getCommandInstance("DEVICE"), a);
    // Instances are stored by class, not by service, so state kept in a plugin is shared by every
    // service mapped to its class.
    EXPECT_EQ(host->getCommandInstance("other"), a) << "two services of one class share the instance";
    EXPECT_EQ(std::dynamic_pointer_cast<EchoPlugin>(a)->initializations, 1);
    EXPECT_EQ(a->host(), host);
    // The host's delegate is cast to the base class so that both sides compare as the same pointer
    // type.
    EXPECT_EQ(a->commandDelegate().get(), static_cast<ORVCommandDelegate*>(host->commandDelegate().get()));
    EXPECT_EQ(a->sharedContext(), host->sharedContext()) << "the host's context, shared";
    EXPECT_EQ(host->getCommandInstance("unknown"), nullptr);
}

TEST_F(RegistryTest, StartupPluginsAreCreatedOnceUnderTimers) {
    writeConfig(R"(<feature name="Echo"><param name="ios-package" value="EchoPlugin" onload="true"/></feature>
                   <feature name="Echo"><param name="onload" value="true"/></feature>
                   <feature name="Typo"><param name="ios-package" value="NoSuchPlugin" onload="true"/></feature>)");
    CapturedLog log;
    auto host = makeHost();
    // The second Echo feature asks for loading at start once more, yet there is one instance and
    // it was initialised once.
    ASSERT_EQ(host->pluginObjects().count("EchoPlugin"), 1u);
    EXPECT_EQ(std::dynamic_pointer_cast<EchoPlugin>(host->pluginRegistry()->pluginObject("EchoPlugin"))
                  ->initializations,
              1);
    // At start-up the name comes from the parsed configuration, already in lower case. The later
    // lookup logs the name as its caller wrote it, Typo, so the two messages are counted
    // separately.
    EXPECT_EQ(log.count("ORVPlugin class NoSuchPlugin (pluginName: typo) does not exist."), 1u);
    EXPECT_TRUE(log.containsPart("[ORVTimer][TotalPluginStartup] "));
    EXPECT_TRUE(log.containsPart("[ORVTimer][echo] "));
    host->getCommandInstance("Typo");
    EXPECT_EQ(log.count("ORVPlugin class NoSuchPlugin (pluginName: Typo) does not exist."), 1u)
        << "logged again at each use";
}

TEST_F(RegistryTest, RegisteringUnderAServiceName) {
    auto host = makeHost();
    auto plugin = std::make_shared<EchoPlugin>();
    // Registering does the whole wiring that a configured plugin gets on first use: the instance
    // is stored under its class name, the service name is mapped without regard to case, and
    // pluginInitialize() runs once.
    host->registerPluginWithPluginName(plugin, "MyThing");
    EXPECT_EQ(plugin->sharedContext(), host->sharedContext()) << "a plugin without one is given the host's";
    EXPECT_EQ(host->getCommandInstance("mything"), plugin);
    EXPECT_EQ(host->pluginRegistry()->pluginObject("EchoPlugin"), plugin);
    EXPECT_EQ(plugin->initializations, 1);
}

TEST_F(RegistryTest, ExecutablePrefixFallback) {
    // "App.Prefixed" exists only under the executable's prefix.
    ORVPluginFactory::shared().registerClass("App.Prefixed", [] { return std::make_shared<EchoPlugin>(); });
    writeConfig(R"(<feature name="P"><param name="ios-package" value="Prefixed"/></feature>)");
    auto host = makeHost();
    auto plugin = host->getCommandInstance("p");
    ASSERT_TRUE(plugin);
    // The instance is stored under the class name that the configuration gives, not under the
    // prefixed name that the factory found, so lookups by the configured name keep working.
    EXPECT_EQ(host->pluginRegistry()->pluginObject("Prefixed"), plugin);
}

TEST_F(RegistryTest, ResetReachesOnlyPluginsOfThatWebView) {
    writeConfig(R"(<feature name="Echo"><param name="ios-package" value="EchoPlugin"/></feature>)");
    auto host = makeHost();
    auto echo = std::dynamic_pointer_cast<EchoPlugin>(host->getCommandInstance("echo"));
    auto other = std::make_shared<HeadlessWebView>();
    // The notification's sender is the web view that was reset. A plugin compares it with the view
    // of its own engine, so the reset of an unrelated view must leave the counter at 0.
    NotificationCenter::defaultCenter().post(ORVPluginResetNotification, {}, other.get());
    EXPECT_EQ(echo->resets, 0);
    NotificationCenter::defaultCenter().post(ORVPluginResetNotification, {}, host->webView().get());
    EXPECT_EQ(echo->resets, 1);

    auto loose = std::make_shared<EchoPlugin>();
    loose->setContext(context());
    loose->initWithWebViewEngine(nullptr);
    EXPECT_EQ(loose->webView(), nullptr);
    NotificationCenter::defaultCenter().post(ORVPluginResetNotification, {}, other.get());
    EXPECT_EQ(loose->resets, 1) << "without an engine every reset arrives";
}

TEST_F(RegistryTest, DisposeKeepsOnlyTheEngine) {
    writeConfig(R"(<feature name="Echo"><param name="ios-package" value="EchoPlugin"/></feature>)");
    auto host = makeHost();
    auto echo = host->getCommandInstance("echo");
    echo->dispose();
    // dispose() cuts the links to the delegate and the host, so plugin code that may still run
    // afterwards has to expect both to be empty, while the engine can still be reached.
    EXPECT_FALSE(echo->commandDelegate());
    EXPECT_FALSE(echo->host());
    EXPECT_EQ(echo->engine(), host->webViewEngine());
}

TEST_F(RegistryTest, PluginResourcesComeFromTheClassBundleFolder) {
    dir.write("App/EchoPlugin.bundle/close.png", "png");
    dir.write("App/EchoPlugin.bundle/en.lproj/Localizable.strings", "\"hello\" = \"Hello\";");
    loadBundle();
    EchoPlugin plugin;
    plugin.setContext(context());
    Bundle::setMain(nullptr);  // the plugin's bundle is its context's
    // Resources are looked up in a folder named after the plugin class, inside the app bundle; the
    // image name is given without its extension.
    EXPECT_EQ(plugin.pluginImageResource("close"), bundlePath / "EchoPlugin.bundle/close.png");
    EXPECT_EQ(plugin.pluginLocalizedString("hello"), "Hello");
    // A key without a translation gives an empty value, not the key itself, so the caller has to
    // supply its own fallback.
    EXPECT_FALSE(plugin.pluginLocalizedString("missing"));
    // The hello text was found a moment ago; that it is gone once the folder is removed shows that
    // the lookup does not live on an earlier result.
    std::filesystem::remove_all(bundlePath / "EchoPlugin.bundle");
    EXPECT_FALSE(plugin.pluginLocalizedString("hello")) << "no bundle folder: absent";
    EchoPlugin unwired;
    EXPECT_FALSE(unwired.pluginImageResource("close")) << "no context: no bundle";
}

// What the host and its plugins use comes from the host's context, not from the process's
// accessors: here the process has no bundle, data container or defaults at all.
TEST_F(RegistryTest, TheHostAndItsPluginsUseTheContextTheHostWasGiven) {
    writeConfig(R"(<feature name="Echo"><param name="ios-package" value="EchoPlugin"/></feature>)");
    loadBundle();
    // Cleared after the bundle is loaded and before the host is created, so that anything still
    // reading the process-wide accessors would find null and fail here.
    Bundle::setMain(nullptr);
    DataContainer::setCurrent(nullptr);
    UserDefaults::setStandard(nullptr);
    auto host = ORVViewController::create(context());
    host->view();
    ASSERT_TRUE(host->webViewEngine()) << "the configuration was read from the context's bundle";
    auto echo = host->getCommandInstance("echo");
    ASSERT_TRUE(echo);
    EXPECT_EQ(echo->context().bundle(), parts.bundle);
    EXPECT_EQ(echo->context().dataContainer(), container);
    EXPECT_EQ(&echo->context().uiBackend(), backend.get());
    EXPECT_EQ(host->webViewEngine()->sharedContext(), host->sharedContext()) << "the engine's too";

    // The file is written only once the host is running, so it is the terminate notification that
    // has to empty the tmp folder.
    dir.write("data/tmp/left-over", "x");
    NotificationCenter::defaultCenter().post(kApplicationWillTerminateNotification);
    EXPECT_FALSE(std::filesystem::exists(container->tmp() / "left-over")) << "the context's container";
}

// The registry alone, as the command queue and delegate use it: no host, only a delegate and an engine.
TEST(PluginRegistry, WithoutAHostPluginsAreWiredToTheDelegateAndEngineUntilANewConfiguration) {
    auto delegate = std::make_shared<RecordingCommandDelegate>();
    auto registry = std::make_shared<ORVPluginRegistry>(makeTestContext({}),
                                                        std::weak_ptr<ORVViewController>(), delegate);
    auto engine = std::make_shared<TestEngine>();
    ASSERT_TRUE(engine->initWithFrame(Rect{}));
    // The engine is set before the first lookup, since a plugin is wired when it is created. The
    // map given to reset() has lower-case keys, and lookups fold the name they are given.
    registry->setWebViewEngine(engine);
    registry->reset({{"echo", "EchoPlugin"}});
    EXPECT_TRUE(registry->hasService("ECHO"));
    EXPECT_FALSE(registry->hasService("other"));

    auto echo = registry->getCommandInstance("Echo");
    ASSERT_TRUE(echo);
    EXPECT_EQ(echo->commandDelegate(), delegate);
    EXPECT_EQ(echo->engine(), engine);
    EXPECT_FALSE(echo->host());
    EXPECT_EQ(echo->sharedContext(), registry->context());

    auto queue = std::make_shared<ORVCommandQueue>(registry);
    EXPECT_TRUE(queue->execute(ORVInvokedUrlCommand(Json::array({"hi"}), "cb", "Echo", "echo")));
    auto answer = delegate->waitForResult("cb");
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->message, Json("hi"));

    // Even an identical map drops the instances. The test still holds the old plugin in echo, so
    // its address cannot be reused and the comparison below really tells two objects apart.
    registry->reset({{"echo", "EchoPlugin"}});
    EXPECT_FALSE(registry->pluginObject("EchoPlugin")) << "a new configuration forgets the instances";
    EXPECT_NE(registry->getCommandInstance("echo"), echo);

    CapturedLog log;
    // The registry is still alive and still maps echo, so the refusal comes from the queue: after
    // dispose() it finds no plugin, logs the same error as for an unknown service and sends
    // nothing.
    queue->dispose();
    EXPECT_FALSE(queue->execute(ORVInvokedUrlCommand(Json::array({"hi"}), "cb2", "Echo", "echo")));
    EXPECT_TRUE(log.contains(
        "ERROR: Plugin 'Echo' not found, or is not a ORVPlugin. Check your plugin mapping in config.xml."));
}

// A service mapped to a class that does not exist answers the page with the class-not-found error
// (there is an answer to wait for); a service that nothing maps stays unanswered, as does a call that
// wants no answer.
TEST(PluginRegistry, AServiceMappedToAMissingClassAnswersClassNotFound) {
    auto delegate = std::make_shared<RecordingCommandDelegate>();
    auto registry = std::make_shared<ORVPluginRegistry>(makeTestContext({}),
                                                        std::weak_ptr<ORVViewController>(), delegate);
    registry->reset({{"typo", "NoSuchPlugin"}, {"echo", "EchoPlugin"}});
    auto queue = std::make_shared<ORVCommandQueue>(registry);

    CapturedLog log;
    // execute() returns false in all three refused cases; whether the page hears of it depends on
    // the mapping and on the callback id. Only the first call has both a mapped service and an id,
    // so only it is answered.
    EXPECT_FALSE(queue->execute(ORVInvokedUrlCommand(Json::array(), "cb1", "Typo", "anything")));
    EXPECT_FALSE(queue->execute(ORVInvokedUrlCommand(Json::array(), std::nullopt, "Typo", "anything")));
    EXPECT_FALSE(queue->execute(ORVInvokedUrlCommand(Json::array(), "cb2", "Unmapped", "anything")));
    // The echo goes last to give the test something to wait for; it also shows that the refused
    // calls do not hold up the queue.
    EXPECT_TRUE(queue->execute(ORVInvokedUrlCommand(Json::array({"after"}), "cb3", "Echo", "echo")));
    ASSERT_TRUE(delegate->waitForResult("cb3"));

    const auto results = delegate->results();
    ASSERT_EQ(results.size(), 2u) << "one answer for the mapped service, one for the echo";
    EXPECT_EQ(results[0].callbackId, "cb1");
    EXPECT_EQ(results[0].status, ORVCommandStatus_CLASS_NOT_FOUND_EXCEPTION);
    EXPECT_EQ(results[0].message, Json("class not found"));
    EXPECT_FALSE(results[0].keepCallback);
    // Two log lines, one for each Typo call: the missing class is reported even when nobody waits
    // for an answer.
    EXPECT_EQ(log.count("ORVPlugin class NoSuchPlugin (pluginName: Typo) does not exist."), 2u);
    EXPECT_TRUE(log.contains(
        "ERROR: Plugin 'Typo' not found, or is not a ORVPlugin. Check your plugin mapping in config.xml."));
}

TEST(PluginFactory, EveryLinkedPluginClassCanBeCreatedByName) {
    const auto names = ORVPluginFactory::shared().classNames();
    ASSERT_FALSE(names.empty());
    for (const auto& name : names) {
        auto plugin = ORVPluginFactory::shared().create(name);
        ASSERT_TRUE(plugin) << name;
        // The factory is shared by the whole process, so App.Prefixed from the prefix test may be
        // listed too. It creates an EchoPlugin, whose class name differs from the registered one,
        // so names with a dot are exempt from the comparison.
        if (name.find('.') == std::string::npos) {
            EXPECT_EQ(plugin->className(), name);
        }
    }
}
