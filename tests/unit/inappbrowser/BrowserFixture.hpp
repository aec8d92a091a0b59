#pragma once
// An in-app browser on the headless platform (the WebKit one, BrowserFixture, or the legacy one,
// LegacyBrowserFixture): the browser plugin wired to a recording command delegate
// and to a test engine showing the application's page, a headless backend whose web views the test
// plays, and the results the page would receive.

#include <gtest/gtest.h>

#include <memory>

#include <type_traits>
#include "OrvantaLib/Classes/Public/ORVUserAgentUtil.hpp"
#include "Platform/Core/Bundle.hpp"
#include "Platform/Core/Log.hpp"
#include "Platform/Headless/HeadlessBackend.hpp"

#include "Plugins/orvanta-plugin-inappbrowser/ORVUIInAppBrowser.hpp"
#include "Plugins/orvanta-plugin-inappbrowser/ORVUIInAppBrowserViewController.hpp"
#include "Plugins/orvanta-plugin-inappbrowser/ORVWKInAppBrowser.hpp"
#include "Plugins/orvanta-plugin-inappbrowser/ORVWKInAppBrowserViewController.hpp"
#include "tests/support/PluginFixture.hpp"
#include "tests/support/TestEngine.hpp"

namespace orv::test {

template <class Browser>
class BrowserFixtureFor : public PluginFixture {
  protected:
    static constexpr const char* kBrowserClass =
        std::is_same_v<Browser, ORVWKInAppBrowser> ? "ORVWKInAppBrowser" : "ORVUIInAppBrowser";
    static constexpr const char* kAppPage = "app://localhost/index.html";
    static constexpr const char* kOpen = "InAppBrowser.1";

    void SetUp() override {
        PluginFixture::SetUp();
        ORVUserAgentUtil::resetForTesting();
        UiBackend::setCurrent(backend);  // the platform's screens are made on it
        parts.uiBackend = backend;
        parts.bundle = std::make_shared<Bundle>(dir / "App", Json{{"CFBundleIdentifier", "org.example.app"},
                                                                  {"CFBundleDisplayName", "Example App"}});
        engine = std::make_shared<TestEngine>();
        engine->setContext(context());
        engine->initWithFrame(Rect{0, 0, 1024, 768});
        engine->headless()->setUrl(Url::parse(kAppPage));
        // Wired as the registry wires it, with the engine.
        browser = std::dynamic_pointer_cast<Browser>(ORVPluginFactory::shared().create(kBrowserClass));
        ASSERT_TRUE(browser);
        browser->setContext(context());
        browser->initWithWebViewEngine(engine);
        browser->wire({}, delegate);
        browser->pluginInitialize();
    }

    void TearDown() override {
        browser.reset();
        MainLoop::runUntilIdle();
        // The screens still presented go with the backend, giving back the user-agent lock they hold:
        // everything that holds the backend lets it go (the engine's context, the parts).
        engine.reset();
        parts.uiBackend.reset();
        UiBackend::setCurrent(nullptr);
        backend.reset();
        ORVUserAgentUtil::resetForTesting();
        PluginFixture::TearDown();
    }

    // Runs a browser action as the dispatcher forwards it.
    void run(const std::string& action, Json arguments, const std::optional<std::string>& callbackId) {
        ORVInvokedUrlCommand command(std::move(arguments), callbackId, "InAppBrowser", action);
        if (action == "open")
            browser->open(command);
        else if (action == "close")
            browser->close(command);
        else if (action == "show")
            browser->show(command);
        else if (action == "hide")
            browser->hide(command);
        else if (action == "injectScriptCode")
            browser->injectScriptCode(command);
        else if (action == "injectScriptFile")
            browser->injectScriptFile(command);
        else if (action == "injectStyleCode")
            browser->injectStyleCode(command);
        else if (action == "injectStyleFile")
            browser->injectStyleFile(command);
        else if (action == "loadAfterBeforeload")
            browser->loadAfterBeforeload(command);
        else
            ADD_FAILURE() << "no action " << action;
        MainLoop::runUntilIdle();
    }

    // Opens `url` in the browser with `features` and settles the presentation.
    void open(const std::string& url, const std::string& features = "", const std::string& callback = kOpen) {
        run("open", Json::array({url, "_blank", features}), callback);
    }

    // The browser's web view, as the test plays it.
    std::shared_ptr<HeadlessWebView> page() const {
        auto controller = browser->browser();
        return controller ? std::dynamic_pointer_cast<HeadlessWebView>(controller->webView) : nullptr;
    }

    // Plays a top-level load of `url` from its start to its end, or to its cancellation when the
    // browser stops it as it starts.
    void load(const std::string& url) {
        auto web = page();
        ASSERT_TRUE(web);
        web->setUrl(Url::parse(url));
        const int stops = web->stops;
        web->startProvisionalNavigation();
        if (web->stops != stops) {
            web->failNavigation("cancelled", true, true);
            MainLoop::runUntilIdle();
            return;
        }
        web->commitNavigation();
        web->finishNavigation();
        MainLoop::runUntilIdle();
    }

    // The events sent on the callback of open, as "type url" texts; the plain answer to open is "".
    std::vector<std::string> events(const std::string& callback = kOpen) const {
        std::vector<std::string> out;
        for (const SentResult& r : delegate->results()) {
            if (r.callbackId != callback)
                continue;
            if (!r.message || !r.message->is_object()) {
                out.push_back("");
                continue;
            }
            std::string text = r.message->value("type", "");
            if (r.message->contains("url"))
                text += " " + r.message->value("url", "");
            out.push_back(text);
        }
        return out;
    }

    std::shared_ptr<HeadlessBackend> backend = std::make_shared<HeadlessBackend>();
    std::shared_ptr<TestEngine> engine;
    std::shared_ptr<Browser> browser;
    CapturedLog log;
};

using BrowserFixture = BrowserFixtureFor<ORVWKInAppBrowser>;
using LegacyBrowserFixture = BrowserFixtureFor<ORVUIInAppBrowser>;

}  // namespace orv::test
