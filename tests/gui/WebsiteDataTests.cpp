// The website data and cookies of the application's network session, removed through the GTK backend:
// a page on 127.0.0.1 sets a persistent and a session cookie and keeps local storage, and so does a page
// of the application's own scheme; the removals take what they are asked to, keep the rest, and answer
// once, after the engine has done it. The same holds for the ephemeral session (no data container).

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <thread>

#include "Platform/Core/DataContainer.hpp"
#include "Platform/Core/NetworkSettings.hpp"
#include "Platform/Core/RunLoop.hpp"
#include "tests/gui/GuiTestSupport.hpp"
#include "tests/support/TestSupport.hpp"

namespace orv {
namespace {

using namespace std::chrono_literals;
using test::kWait;

constexpr const char* kPage = "<!doctype html><title>page</title>";

// Serves on 127.0.0.1: /set answers with a persistent and a session cookie, every other path a page.
class LocalSite {
  public:
    LocalSite() {
        server_.Get(".*", [this](const httplib::Request& request, httplib::Response& response) {
            if (request.path == "/cached") {
                ++cachedRequests;
                response.set_header("Cache-Control", "max-age=3600");
                response.set_content("kept for an hour", "text/plain");
                return;
            }
            if (request.path == "/set") {
                response.set_header("Set-Cookie", "kept=1; Max-Age=3600; Path=/");
                response.headers.emplace("Set-Cookie", "session=1; Path=/");
            }
            response.set_content(kPage, "text/html");
        });
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running())
            std::this_thread::sleep_for(1ms);
    }
    ~LocalSite() {
        server_.stop();
        thread_.join();
    }
    std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
    // How often /cached was asked for (the server's thread counts).
    std::atomic<int> cachedRequests{0};

  private:
    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
};

class Loads : public WebViewNavigationDelegate {
  public:
    bool decidePolicyForNavigationAction(WebView&, const NavigationAction&) override { return true; }
    void didFinishNavigation(WebView&) override { ++finished; }
    int finished = 0;
};

class WebsiteDataTest : public ::testing::Test {
  protected:
    void SetUp() override { previous = DataContainer::current(); }

    void TearDown() override {
        if (webView)
            webView->removeFromSuperview();
        webView.reset();
        DataContainer::setCurrent(previous);
    }

    static GtkBackend& gtk() { return test::gtkBackend(); }

    // A web view in a fresh data container, or in the ephemeral session.
    void open(bool persistent) {
        DataContainer::setCurrent(
            persistent ? std::make_shared<DataContainer>(temp / ("c" + std::to_string(++containers)))
                       : nullptr);
        WebViewConfiguration configuration;
        configuration.schemeHandlers["orvdata"] = [](const SchemeRequest&) {
            return SchemeResponse{200, "text/html", {}, Bytes(kPage, kPage + std::strlen(kPage))};
        };
        auto created = gtk().createWebView(Rect{0, 0, 400, 300}, configuration);
        ASSERT_TRUE(created) << created.error().message;
        webView = *created;
        webView->setNavigationDelegate(loads);
        auto root = std::make_shared<View>(Rect{0, 0, 800, 600});
        root->addSubview(webView);
        gtk().showWindow(root);
    }

    void load(const std::string& url) {
        const int before = loads->finished;
        webView->loadRequest(UrlRequest(*Url::parse(url)));
        ASSERT_TRUE(MainLoop::runUntil([&] { return loads->finished > before; }, kWait)) << url;
    }

    Json evaluate(const std::string& script) {
        std::optional<Json> answer;
        webView->evaluateJavaScript(script, [&](ScriptResult result) {
            answer = !result ? Json(result.error().message) : result->value_or(Json("no answer"));
        });
        EXPECT_TRUE(MainLoop::runUntil([&] { return answer.has_value(); }, kWait)) << script;
        return answer.value_or(Json());
    }

    // The cookies a fresh load of the site's page sees.
    std::string cookies() {
        load(site.origin() + "/page");
        return evaluate("document.cookie").get<std::string>();
    }

    // Runs a removal and answers its outcome, checking that it completes exactly once.
    Result<void> removal(const std::function<void(std::function<void(Result<void>)>)>& start) {
        int calls = 0;
        Result<void> outcome = Error{0, "not completed"};
        start([&](Result<void> r) {
            ++calls;
            outcome = std::move(r);
        });
        EXPECT_EQ(calls, 0) << "completed inside the call";
        EXPECT_TRUE(MainLoop::runUntil([&] { return calls > 0; }, kWait));
        MainLoop::runFor(100ms);
        EXPECT_EQ(calls, 1);
        return outcome;
    }

    test::TempDir temp;
    int containers = 0;
    std::shared_ptr<DataContainer> previous;
    LocalSite site;
    std::shared_ptr<WebView> webView;
    std::shared_ptr<Loads> loads = std::make_shared<Loads>();
};

// Emptying the URL cache (a memory warning does) empties the engine's caches too: a response cached for
// an hour is asked for again.
TEST_F(WebsiteDataTest, EmptyingTheUrlCacheEmptiesTheEnginesCaches) {
    // The application's URL cache settings (a cache of 0 bytes would keep nothing).
    const UrlCacheSettings previousCache = NetworkSettings::shared().urlCache();
    NetworkSettings::shared().setUrlCache(UrlCacheSettings{8388608, 33554432, "nsurlcache"});
    open(true);
    load(site.origin() + "/page");
    const char* fetch =
        "var x = new XMLHttpRequest(); x.open('GET', '/cached', false); x.send(); x.responseText";
    ASSERT_EQ(evaluate(fetch), "kept for an hour");
    ASSERT_EQ(evaluate(fetch), "kept for an hour");
    ASSERT_EQ(site.cachedRequests, 1) << "the response was not cached";
    NetworkSettings::shared().removeAllCachedResponses();
    // The engine empties its caches in the background: the next requests go to the server once it has.
    EXPECT_TRUE(MainLoop::runUntil(
        [&] { return evaluate(fetch) == "kept for an hour" && site.cachedRequests > 1; }, kWait));
    NetworkSettings::shared().setUrlCache(previousCache);
}

TEST_F(WebsiteDataTest, SessionCookiesOrAllCookiesAreRemoved) {
    for (const bool persistent : {true, false}) {
        SCOPED_TRACE(persistent ? "data container" : "ephemeral session");
        open(persistent);
        load(site.origin() + "/set");
        EXPECT_EQ(cookies(), "kept=1; session=1");

        ASSERT_TRUE(removal([](auto done) { gtk().removeCookies(true, std::move(done)); }));
        EXPECT_EQ(cookies(), "kept=1");

        load(site.origin() + "/set");
        ASSERT_TRUE(removal([](auto done) { gtk().removeCookies(false, std::move(done)); }));
        EXPECT_EQ(cookies(), "");

        // Nothing to remove is no error.
        EXPECT_TRUE(removal([](auto done) { gtk().removeCookies(false, std::move(done)); }));
    }
}

TEST_F(WebsiteDataTest, WebsiteDataIsRemovedExceptThatOfTheKeptOrigins) {
    struct Case {
        const char* what;
        std::function<std::vector<std::string>(const LocalSite&)> kept;
        bool siteKept;
    };
    const Case cases[] = {
        {"the application's origin kept",
         [](const LocalSite&) { return std::vector<std::string>{"orvdata://app"}; }, false},
        {"the site kept (any port of its host)",
         [](const LocalSite& s) {
             return std::vector<std::string>{s.origin(), "https://example.com"};
         },
         true},
        {"nothing kept", [](const LocalSite&) { return std::vector<std::string>{}; }, false},
    };
    for (const bool persistent : {true, false}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (persistent ? ", data container" : ", ephemeral session"));
            open(persistent);
            load("orvdata://app/page.html");
            evaluate("localStorage.setItem('k', 'app')");
            load(site.origin() + "/set");
            evaluate("localStorage.setItem('k', 'site')");

            ASSERT_TRUE(removal([&](auto done) { gtk().removeWebsiteData(c.kept(site), std::move(done)); }));

            EXPECT_EQ(cookies(), c.siteKept ? "kept=1; session=1" : "");
            EXPECT_EQ(evaluate("localStorage.getItem('k')"), c.siteKept ? Json("site") : Json());
            // The application's own scheme is in no record of WebKit's: its data always stays.
            load("orvdata://app/page.html");
            EXPECT_EQ(evaluate("localStorage.getItem('k')"), Json("app"));
        }
    }
}

}  // namespace
}  // namespace orv
