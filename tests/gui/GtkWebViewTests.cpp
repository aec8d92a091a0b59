// The WebKitGTK web view and the GTK backend on bare pages: custom scheme answers (streamed files,
// ranges, headers, errors), script message channels, evaluation results, navigation decisions, load
// events and request timeouts, panels, user scripts, the user agent, snapshots, dialogs and the
// application's state events.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>
#include <deque>

#include <fstream>

#include "Platform/Core/DataContainer.hpp"
#include "Platform/Core/NotificationCenter.hpp"
#include "Platform/Core/Notifications.hpp"
#include "Platform/Core/RunLoop.hpp"
#include "Platform/Core/UrlOpener.hpp"
#include "tests/gui/GuiTestSupport.hpp"
#include "tests/support/TestSupport.hpp"

namespace orv {
namespace {

using namespace std::chrono_literals;
using test::kWait;

// The result of open is wrapped unchecked: a missing file gives an object around -1, not a null
// pointer. The /gone.bin answer depends on that to play a handler whose file could not be opened.
std::shared_ptr<const FileDescriptor> openForReading(const std::filesystem::path& file) {
    return std::make_shared<const FileDescriptor>(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
}

// Objects compared without regard to the order of their keys.
nlohmann::json plain(const Json& value) {
    // The text is parsed again into nlohmann::json, which keeps its keys sorted, so two objects
    // with the same members compare equal however they were built.
    return nlohmann::json::parse(value.dump());
}
// A macro and not a function, so that a failure is reported at the line of the test that used it.
#define EXPECT_SAME_JSON(a, b) EXPECT_EQ(plain(a), plain(b))

// Turns the callbacks of a load into short strings in the order they arrive. Tests compare the
// whole list or wait for one entry by its exact text, so changing a string here means changing the
// tests that name it.
class RecordingNavigationDelegate : public WebViewNavigationDelegate {
  public:
    // The action is recorded before the decision, so refused navigations are in the list too. The
    // word "refused" anywhere in the URL turns a navigation down, and all others are allowed.
    bool decidePolicyForNavigationAction(WebView&, const NavigationAction& action) override {
        actions.push_back(action);
        return action.request.url.absoluteString().find("refused") == std::string::npos;
    }
    void didStartProvisionalNavigation(WebView&) override { events.push_back("start"); }
    void didFinishNavigation(WebView&) override {
        // Recorded before the hook runs, so code in onFinish already finds this finish in the
        // list.
        events.push_back("finish");
        if (onFinish)
            onFinish();
    }
    void didFailProvisionalNavigation(WebView&, const std::string& error, bool cancelled) override {
        // A cancelled load leaves just "cancelled" and drops the error text. Others keep it, as in
        // "fail-provisional:the handler broke".
        events.push_back(std::string(cancelled ? "cancelled" : "fail-provisional:") +
                         (cancelled ? "" : error));
    }
    void didFailNavigation(WebView&, const std::string& error, bool cancelled) override {
        // A cancelled load reads the same here as in the provisional case; only real failures can
        // be told apart, by "fail:" against "fail-provisional:".
        events.push_back(std::string(cancelled ? "cancelled" : "fail:") + (cancelled ? "" : error));
    }
    void webContentProcessDidTerminate(WebView&) override { events.push_back("terminated"); }

    std::vector<NavigationAction> actions;
    std::vector<std::string> events;
    std::function<void()> onFinish;  // runs inside didFinishNavigation
};

// Answers panels later, on the main loop, as a person would.
class RecordingUIDelegate : public WebViewUIDelegate {
  public:
    void runJavaScriptAlertPanel(WebView&, const std::string& message,
                                 std::function<void()> completion) override {
        panels.push_back("alert:" + message);
        // The completion is posted and not called, so this method returns to the web view before
        // the panel is answered. That is the asynchronous path the panel test is about.
        MainLoop::post(std::move(completion));
    }
    void runJavaScriptConfirmPanel(WebView&, const std::string& message,
                                   std::function<void(bool)> completion) override {
        panels.push_back("confirm:" + message);
        // The message is captured by copy because the reference may be gone when the posted answer
        // runs. Only "yes?" is confirmed; any other question gets false.
        MainLoop::post([completion, message] { completion(message == "yes?"); });
    }
    void runJavaScriptTextInputPanel(WebView&, const std::string& prompt, const std::string& defaultText,
                                     std::function<void(std::optional<std::string>)> completion) override {
        panels.push_back("prompt:" + prompt + ":" + defaultText);
        // "name?" is answered with "typed" and any other prompt with an empty optional, which
        // stands for a cancelled prompt and reaches the page as null.
        MainLoop::post([completion, prompt] {
            completion(prompt == "name?" ? std::optional<std::string>("typed") : std::nullopt);
        });
    }
    std::vector<std::string> panels;
};

// Holds one web view in the shared backend's window, with everything it reports collected in
// members. A test calls open() first, then load() or loadAndWait(); the page's requests come to
// serve(), its posts land in messages and its load events in navigation. The helpers run the main
// loop while they wait, so the callbacks happen inside them.
class GtkWebViewTest : public ::testing::Test {
  protected:
    void SetUp() override {
        bigFile = temp / "big.bin";
        // The stream is closed at the end of SetUp, which flushes the last bytes before any page
        // can ask for the file.
        std::ofstream out(bigFile, std::ios::binary);
        // The pattern repeats only after 251 bytes, as 7 and 251 share no factor. Bytes served
        // from a wrong offset therefore differ from the expected ones: offset 1000 holds 7000 %
        // 251 = 223 and offset 1001 holds 230.
        for (std::size_t i = 0; i < kBigSize; ++i)
            out.put(static_cast<char>((i * 7) % 251));
        root = std::make_shared<View>(Rect{0, 0, 800, 600});
    }

    // The handlers that open() installs capture this fixture, so the web view leaves the tree and
    // is released here, while the members they use still exist. Some tests never open a view,
    // hence the check for null.
    void TearDown() override {
        if (webView)
            webView->removeFromSuperview();
        gtk().showWindow(root);
        webView.reset();
    }

    static GtkBackend& gtk() { return test::gtkBackend(); }

    // Plays the application's side of the orvtest scheme. The request is recorded before its path
    // is looked at, so answers that fail or throw are in requests as well. The fixed paths come
    // first and hide a page of the same name.
    SchemeResponse serve(const SchemeRequest& request) {
        requests.push_back(request);
        const std::string path = request.url.path();
        if (path == "/big.bin")
            return {200, "application/octet-stream", {}, FileRange{openForReading(bigFile), 0, kBigSize}};
        // The two numbers are an offset and a length: bytes 1000 to 5999 of the big file. The
        // answer is the same whatever range the page asks for.
        if (path == "/range.bin")
            return {206, "application/octet-stream", {}, FileRange{openForReading(bigFile), 1000, 5000}};
        if (path == "/gone.bin")  // a handler that could not open its file
            return {200, "application/octet-stream", {}, FileRange{openForReading(temp / "nothing"), 0, 10}};
        if (path == "/throw")
            throw std::runtime_error("the handler broke");
        if (path == "/missing.css")
            return {404, "text/css", {{"Cache-Control", "no-cache"}}, {}};
        // Pages are looked up at the time of the request, so a test may add or replace one after
        // open() as long as it does so before the load. An unknown path gets a 404 with an empty
        // body.
        auto it = pages.find(path);
        if (it == pages.end())
            return {404, "text/html", {}, {}};
        return {200, "text/html", {{"X-Orv", "yes"}}, Bytes(it->second.begin(), it->second.end())};
    }

    // Takes the configuration by value and adds the "test" channel and the "orvtest" scheme,
    // replacing any handlers of those names. Both have to be in place before the view is created.
    // An earlier web view is only forgotten by the member, not taken out of root: a test that
    // opens a second one removes the first itself.
    std::shared_ptr<WebView> open(WebViewConfiguration configuration = {}, Rect frame = {0, 0, 800, 600}) {
        configuration.scriptMessageHandlers["test"] = [this](const ScriptMessage& message) {
            messages.push_back(message.body);
        };
        configuration.schemeHandlers["orvtest"] = [this](const SchemeRequest& r) { return serve(r); };
        auto created = gtk().createWebView(frame, configuration);
        EXPECT_TRUE(created) << (created ? "" : created.error().message);
        webView = created ? *created : nullptr;
        webView->setNavigationDelegate(navigation);
        webView->setUIDelegate(ui);
        root->addSubview(webView);
        gtk().showWindow(root);
        return webView;
    }

    void load(const std::string& path) {
        webView->loadRequest(UrlRequest(*Url::parse("orvtest://app" + path)));
    }

    // Looks through all events since the list was last cleared, so an old entry would satisfy it
    // at once. Clear the list before starting the load that is waited for. Returns false when
    // kWait runs out.
    bool waitForEvent(const std::string& event) {
        return MainLoop::runUntil(
            [&] {
                return std::find(navigation->events.begin(), navigation->events.end(), event) !=
                       navigation->events.end();
            },
            kWait);
    }
    void loadAndWait(const std::string& path) {
        // Without this the finish of an earlier load would end the wait before the new page is
        // there.
        navigation->events.clear();
        load(path);
        ASSERT_TRUE(waitForEvent("finish")) << path;
    }

    // Hands out the page's posts in the order they came, one per call, and waits if there is none
    // yet. After a timeout it returns null, which a page can also post; the recorded failure tells
    // the two apart.
    Json nextMessage() {
        if (!MainLoop::runUntil([&] { return !messages.empty(); }, kWait)) {
            ADD_FAILURE() << "no message from the page";
            return nullptr;
        }
        Json front = messages.front();
        messages.pop_front();
        return front;
    }

    // Once done is set, an empty result together with an empty error means that the script ran and
    // had no value to give, as for undefined.
    struct Evaluation {
        bool done = false;
        std::optional<Json> result;
        std::optional<std::string> error;
    };
    Evaluation evaluate(const std::string& script) {
        // Shared with the completion, so that an answer arriving after the wait below has given up
        // still writes to live memory and not to a dead stack frame.
        auto state = std::make_shared<Evaluation>();
        webView->evaluateJavaScript(script, [state](ScriptResult evaluated) {
            state->done = true;
            if (evaluated) {
                state->result = std::move(*evaluated);
            } else {
                state->error = evaluated.error().message;
            }
        });
        EXPECT_TRUE(MainLoop::runUntil([&] { return state->done; }, kWait)) << script;
        return *state;
    }

    // 3145745 bytes. Being odd, it is no multiple of any even block size, so a copy in such blocks
    // has to handle a short last one.
    static constexpr std::size_t kBigSize = 3 * 1024 * 1024 + 17;
    test::TempDir temp;
    std::filesystem::path bigFile;
    // The echo page gives scripts a function that posts its argument to the "test" channel. Tests
    // evaluate echo(...) to bring a value from the page into messages.
    std::map<std::string, std::string> pages = {
        {"/blank.html", "<!doctype html><title>blank</title><body>blank</body>"},
        {"/echo.html",
         "<!doctype html><title>echo</title><script>window.echo = v => "
         "window.webkit.messageHandlers.test.postMessage(v);</script>"},
    };
    // Not cleared between the loads of a test, so a check that some path was never asked for
    // covers the whole test up to that point.
    std::vector<SchemeRequest> requests;
    std::deque<Json> messages;
    std::shared_ptr<View> root;
    std::shared_ptr<WebView> webView;
    // Made with the fixture and not in open(), so tests can clear its lists before there is a web
    // view.
    std::shared_ptr<RecordingNavigationDelegate> navigation = std::make_shared<RecordingNavigationDelegate>();
    std::shared_ptr<RecordingUIDelegate> ui = std::make_shared<RecordingUIDelegate>();
};

// ---- Custom scheme ----

TEST_F(GtkWebViewTest, SchemeAnswersStreamFilesAndRangesWithTheirStatusAndHeaders) {
    // fetch rejects when a load fails but not for an HTTP status, so the 404 is examined as an
    // answer while 'failed' means that the load itself broke. The sum is kept as an unsigned
    // 32-bit number like the one computed in C++. It does not wrap: 3145745 bytes of at most 250
    // each stay below 790 million.
    pages["/fetch.html"] = R"(<!doctype html><script>
      async function sum(path) {
        const r = await fetch(path);
        const b = new Uint8Array(await r.arrayBuffer());
        let s = 0; for (const x of b) s = (s + x) >>> 0;
        return {status: r.status, length: b.length, sum: s, first: Array.from(b.slice(0, 3)),
                type: r.headers.get('content-type')};
      }
      (async () => {
        const out = {secure: window.isSecureContext};
        out.big = await sum('/big.bin');
        out.range = await sum('/range.bin');
        const m = await fetch('/missing.css', {headers: {'X-Asked': 'please'}});
        out.missing = {status: m.status, type: m.headers.get('content-type'), cache: m.headers.get('cache-control'),
                       body: await m.text()};
        const p = await fetch('/blank.html');
        out.page = {status: p.status, type: p.headers.get('content-type'), custom: p.headers.get('x-orv')};
        for (const path of ['/gone.bin', '/throw']) {
          try { await fetch(path); out[path] = 'answered'; } catch (e) { out[path] = 'failed'; }
        }
        window.webkit.messageHandlers.test.postMessage(out);
      })();
    </script>)";
    open();
    load("/fetch.html");
    const Json out = nextMessage();

    // Computed from the formula that SetUp writes the file with; the two must change together.
    std::uint32_t bigSum = 0;
    for (std::size_t i = 0; i < kBigSize; ++i)
        bigSum += static_cast<std::uint32_t>((i * 7) % 251);
    std::uint32_t rangeSum = 0;
    // Offset 1000 and length 5000 of the served range end just before 6000.
    for (std::size_t i = 1000; i < 6000; ++i)
        rangeSum += static_cast<std::uint32_t>((i * 7) % 251);

    EXPECT_EQ(out["secure"], true);
    EXPECT_EQ(out["big"]["status"], 200);
    EXPECT_EQ(out["big"]["length"], kBigSize);
    EXPECT_EQ(out["big"]["sum"], bigSum);
    EXPECT_EQ(out["big"]["type"], "application/octet-stream");
    EXPECT_EQ(out["range"]["status"], 206);
    EXPECT_EQ(out["range"]["length"], 5000);
    EXPECT_EQ(out["range"]["sum"], rangeSum);
    // These work out to 223, 230 and 237. The sum alone would not notice bytes in the wrong order.
    EXPECT_EQ(out["range"]["first"],
              Json::parse("[" + std::to_string((1000 * 7) % 251) + "," + std::to_string((1001 * 7) % 251) +
                          "," + std::to_string((1002 * 7) % 251) + "]"));
    EXPECT_SAME_JSON(out["missing"],
                     Json({{"status", 404}, {"type", "text/css"}, {"cache", "no-cache"}, {"body", ""}}));
    // Only the branch for entries of pages adds X-Orv, so the header shows that a handler's own
    // headers reach the page.
    EXPECT_SAME_JSON(out["page"], Json({{"status", 200}, {"type", "text/html"}, {"custom", "yes"}}));
    // The handler did answer, with status 200, but its descriptor is not usable. The page only
    // awaits fetch and not the body, so the failure has to come in place of the response and not
    // after it.
    EXPECT_EQ(out["/gone.bin"], "failed");
    EXPECT_EQ(out["/throw"], "failed");

    // The handler saw the request as the page made it.
    auto asked = std::find_if(requests.begin(), requests.end(),
                              [](const SchemeRequest& r) { return r.url.path() == "/missing.css"; });
    ASSERT_NE(asked, requests.end());
    EXPECT_EQ(asked->method, "GET");
    // HTTP header names ignore case, and the engine may pass the name on in another spelling, so
    // only the value is compared exactly.
    EXPECT_TRUE(std::any_of(asked->headers.begin(), asked->headers.end(), [](const auto& h) {
        return strcasecmp(h.first.c_str(), "X-Asked") == 0 && h.second == "please";
    }));
}

// ---- Script message channels and evaluation ----

TEST_F(GtkWebViewTest, MessagesArriveAsTheValuesThePagePosted) {
    open();
    loadAndWait("/echo.html");
    // Each text is used twice, pasted into the script as a JavaScript literal and parsed as the
    // expected JSON, so an entry has to be valid as both.
    const std::vector<std::string> values = {
        R"("text with \"quotes\" and üñï©ødé")",
        "42",
        "-0.5",
        "true",
        "false",
        "null",
        "[1,\"two\",[3],{\"four\":4}]",
        R"({"b":1,"a":[true,null],"nested":{"deep":"x"}})",
        "[]",
        "{}",
    };
    for (const std::string& text : values) {
        SCOPED_TRACE(text);
        evaluate("echo(" + text + ")");
        EXPECT_SAME_JSON(nextMessage(), Json::parse(text));
    }
    // undefined has no JSON form: it arrives as null.
    evaluate("echo(undefined)");
    // Anything the page posts must produce a message; if undefined were dropped, nextMessage would
    // time out here.
    EXPECT_EQ(nextMessage(), Json(nullptr));
}

TEST_F(GtkWebViewTest, ChannelsAddedLaterAndRoundTripsThroughEvaluation) {
    open();
    std::vector<Json> late;
    // The channel is added after the view was created but before the page is loaded, so the page
    // finds it from its start.
    ASSERT_TRUE(webView->addScriptMessageHandler("late", [&](const ScriptMessage& message) {
        const Json& body = message.body;
        late.push_back(body);
        // Answer the page by script, as the bridge does.
        webView->evaluateJavaScript("echo(['answer', " + body.dump() + "])", nullptr);
    }));
    loadAndWait("/echo.html");
    evaluate("window.webkit.messageHandlers.late.postMessage({n: 7})");
    // The full circle: the page posts on "late", the handler evaluates a script, and that script
    // posts on "test".
    EXPECT_EQ(nextMessage(), Json::parse(R"(["answer", {"n": 7}])"));
    EXPECT_EQ(late, std::vector<Json>{Json::parse(R"({"n": 7})")});
    // A channel nobody registered is not there.
    const Evaluation missing = evaluate("typeof window.webkit.messageHandlers.nobody");
    // typeof gives the string "undefined", which is a value, so a result is present here, unlike
    // for a script that evaluates to undefined itself.
    EXPECT_EQ(missing.result, Json("undefined"));
}

TEST_F(GtkWebViewTest, EvaluationResultsErrorsAndAbsentValues) {
    open();
    loadAndWait("/blank.html");
    // An empty result expects no value at all, while Json(nullptr) expects the value null. The
    // last two cases keep these apart.
    struct Case {
        std::string script;
        std::optional<Json> result;
    };
    const std::vector<Case> cases = {
        {"1 + 1", Json(2)},
        {"'a' + 'b'", Json("ab")},
        {"({list: [1, true, null], text: 'x'})", Json::parse(R"({"list":[1,true,null],"text":"x"})")},
        {"document.title", Json("blank")},
        {"undefined", std::nullopt},
        {"null", Json(nullptr)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script);
        const Evaluation e = evaluate(c.script);
        EXPECT_FALSE(e.error);
        // Has to stop the test on a mismatch, because the comparison below dereferences the result
        // whenever one is expected.
        ASSERT_EQ(e.result.has_value(), c.result.has_value());
        if (c.result) {
            EXPECT_SAME_JSON(*e.result, *c.result);
        }
    }
    // A value without a JSON form gives no result (WebKit reports it as an error).
    EXPECT_FALSE(evaluate("(function () {})").result);
    const Evaluation thrown = evaluate("throw new Error('boom')");
    EXPECT_FALSE(thrown.result);
    ASSERT_TRUE(thrown.error);
    // Only the thrown text is looked for, since the engine may put words of its own around it.
    EXPECT_NE(thrown.error->find("boom"), std::string::npos) << *thrown.error;

    // Without a completion the script still runs.
    webView->evaluateJavaScript("document.title = 'changed'", nullptr);
    // There is no completion to wait for, so the script's effect on the title is what shows that
    // it ran.
    EXPECT_TRUE(MainLoop::runUntil([&] { return webView->title() == "changed"; }, kWait));
}

// ---- Navigation ----

TEST_F(GtkWebViewTest, NavigationsAreOfferedWithTheirTypeAndRefusedOnesDoNotLoad) {
    pages["/nav.html"] =
        "<!doctype html><title>nav</title><a id=l href='/second.html'>next</a>"
        "<form action='/form.html' method=get><input name=q value=1></form>";
    pages["/second.html"] = "<!doctype html><title>second</title>";
    pages["/form.html"] = "<!doctype html><title>form</title>";
    open();
    loadAndWait("/nav.html");
    ASSERT_FALSE(navigation->actions.empty());
    // A load started by the application and not by the page counts as Other.
    EXPECT_EQ(navigation->actions.back().type, NavigationType::Other);
    EXPECT_EQ(navigation->actions.back().request.url.absoluteString(), "orvtest://app/nav.html");
    EXPECT_TRUE(navigation->actions.back().mainFrame);

    struct Step {
        std::string script;
        NavigationType type;
        std::string url;
        bool mainFrame;  // known to be the top-level document's
    };
    // The steps build on one another, so their order matters: the link leads from nav.html to
    // second.html, going back returns to nav.html, its form leads to form.html?q=1, and the reload
    // stays there. Each step needs the page that the one before it left.
    const std::vector<Step> steps = {
        // A link of the top-level document says so as it is followed.
        {"document.getElementById('l').click()", NavigationType::LinkActivated, "orvtest://app/second.html",
         true},
        {"history.back()", NavigationType::BackForward, "orvtest://app/nav.html", false},
        // submit() fires no submit event: nothing tells whose form it is.
        {"document.forms[0].submit()", NavigationType::FormSubmitted, "orvtest://app/form.html?q=1", false},
        {"location.reload()", NavigationType::Reload, "orvtest://app/form.html?q=1", false},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.script);
        navigation->actions.clear();
        navigation->events.clear();
        // Read before the script runs, as the view's URL changes with the navigation. For
        // history.back() this is second.html while the step's own URL is nav.html, so the check of
        // the main document can tell them apart.
        const std::string before = webView->url()->absoluteString();
        evaluate(step.script);
        ASSERT_TRUE(waitForEvent("finish"));
        ASSERT_FALSE(navigation->actions.empty());
        EXPECT_EQ(navigation->actions.front().type, step.type);
        EXPECT_EQ(navigation->actions.front().request.url.absoluteString(), step.url);
        // The page's script navigates: which frame, WebKit does not say. The main document is the page's,
        // or the new one when the navigation is known to be the top-level document's.
        EXPECT_EQ(navigation->actions.front().mainFrame, step.mainFrame);
        ASSERT_TRUE(navigation->actions.front().request.mainDocumentURL);
        EXPECT_EQ(navigation->actions.front().request.mainDocumentURL->absoluteString(),
                  step.mainFrame ? step.url : before);
        EXPECT_EQ(webView->url()->absoluteString(), step.url);
    }

    // A refused navigation is asked about and does not load; the next allowed one does.
    navigation->actions.clear();
    navigation->events.clear();
    evaluate("location.href = '/refused.html'");
    // A refused navigation brings no load event to wait for, so the wait is for the question to
    // the delegate.
    ASSERT_TRUE(MainLoop::runUntil([&] { return !navigation->actions.empty(); }, kWait));
    evaluate("location.href = '/second.html'");
    ASSERT_TRUE(waitForEvent("finish"));
    EXPECT_EQ(navigation->actions.front().request.url.absoluteString(), "orvtest://app/refused.html");
    // The exact list shows that the refused navigation left no trace among the events, not even a
    // cancelled one.
    EXPECT_EQ(navigation->events, (std::vector<std::string>{"start", "finish"}));
    EXPECT_EQ(webView->url()->absoluteString(), "orvtest://app/second.html");
    // The delegate's refusal has to come before the scheme handler is asked, or the request would
    // have been recorded.
    EXPECT_TRUE(std::none_of(requests.begin(), requests.end(),
                             [](const SchemeRequest& r) { return r.url.path() == "/refused.html"; }));
}

// A request for a new window (a link with a target of its own, window.open) is offered as such and never
// loads in the view. A page's script that asks on its own, without the user, is turned down by WebKit
// before anyone is asked unless the view lets scripts open windows; a script run through evaluation
// counts as the user's (WebKit runs it with a user gesture), so its requests are always offered.
TEST_F(GtkWebViewTest, NewWindowRequestsAreOfferedUnlessAScriptAsksOnItsOwn) {
    const std::string link = "<a id=blank target=_blank href='/popup.html'>open</a>";
    pages["/popup.html"] = "<!doctype html><title>popup</title>";
    // One way of asking for a window and what should come of it. In the table a request is offered
    // when the script was evaluated or when scripts may open windows, and is turned down when
    // neither holds.
    struct Case {
        std::string script;
        bool evaluated;  // else run by the page as it loads
        bool scriptsMayOpenWindows;
        bool offered;
    };
    const std::string open = "window.open('/popup.html')";
    const std::string click = "document.getElementById('blank').click()";
    const Case cases[] = {
        {open, false, false, false}, {click, false, false, false}, {open, false, true, true},
        {click, false, true, true},  {open, true, false, true},    {click, true, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.script + (c.evaluated ? " evaluated" : " by the page") +
                     (c.scriptsMayOpenWindows ? ", scripts may open windows" : ""));
        // The view of the previous case is still in root, and open() would only replace the
        // pointer to it.
        if (webView)
            webView->removeFromSuperview();
        WebViewConfiguration configuration;
        configuration.javaScriptCanOpenWindowsAutomatically = c.scriptsMayOpenWindows;
        // The local string named open hides the method, so this-> is needed to reach it.
        this->open(configuration);
        // Rewritten for each case, with the script in the page only when the page is to run it
        // itself. It must be in place before the load below.
        pages["/opener.html"] = "<!doctype html><title>opener</title>" + link +
                                (c.evaluated ? "" : "<script>" + c.script + "</script>");
        navigation->actions.clear();
        loadAndWait("/opener.html");
        if (c.evaluated)
            evaluate(c.script);
        auto offers = [&] {
            return std::count_if(navigation->actions.begin(), navigation->actions.end(),
                                 [](const NavigationAction& a) { return a.newWindow; });
        };
        // The result is ignored because the count is checked next. A case that expects no offer
        // always uses up its full second, since nothing can end the wait early.
        MainLoop::runUntil([&] { return offers() > 0; }, c.offered ? kWait : std::chrono::milliseconds(1000));
        // Exactly one offer: a single request must not be put to the delegate twice.
        ASSERT_EQ(offers(), c.offered ? 1 : 0);
        if (c.offered) {
            const NavigationAction& action = navigation->actions.back();
            EXPECT_TRUE(action.newWindow);
            EXPECT_FALSE(action.mainFrame);
            // Only the evaluated scripts carry a user gesture. The page's own script lacks one
            // even when the view lets it open windows.
            EXPECT_EQ(action.userGesture, c.evaluated);
            EXPECT_EQ(action.request.url.absoluteString(), "orvtest://app/popup.html");
        }
        // Offered or not, nothing loads: the view stays on its page.
        MainLoop::runFor(100ms);
        EXPECT_EQ(webView->url()->absoluteString(), "orvtest://app/opener.html");
        EXPECT_TRUE(std::none_of(requests.begin(), requests.end(),
                                 [](const SchemeRequest& r) { return r.url.path() == "/popup.html"; }));
    }
}

TEST_F(GtkWebViewTest, LoadEventsForFinishedAndFailedLoadsAndHtmlText) {
    open();
    loadAndWait("/blank.html");
    EXPECT_EQ(navigation->events, (std::vector<std::string>{"start", "finish"}));
    EXPECT_TRUE(MainLoop::runUntil([&] { return webView->title() == "blank"; }, kWait)) << webView->title();

    navigation->events.clear();
    load("/throw");
    // Waits for whatever follows the start and not for one particular event, so a wrong outcome
    // fails at once in the checks below, with its text, and not by a timeout.
    ASSERT_TRUE(MainLoop::runUntil(
        [&] { return !navigation->events.empty() && navigation->events.back() != "start"; }, kWait));
    ASSERT_EQ(navigation->events.size(), 2u);
    EXPECT_EQ(navigation->events[0], "start");
    // The text of the exception thrown in serve() is what the delegate gets as the error.
    EXPECT_EQ(navigation->events[1], "fail-provisional:the handler broke");
    // No built-in error page replaces what the delegate chooses to show.
    MainLoop::runFor(300ms);
    // Still two: a replacement page loaded by the engine would have added a start and a finish of
    // its own.
    EXPECT_EQ(navigation->events.size(), 2u);

    navigation->events.clear();
    webView->loadHTMLString("<title>text</title><p>hello", Url::parse("orvtest://app/base/"));
    ASSERT_TRUE(waitForEvent("finish"));
    EXPECT_TRUE(MainLoop::runUntil([&] { return webView->title() == "text"; }, kWait)) << webView->title();
    // The base URL given with the text becomes the view's URL, although nothing was requested from
    // it.
    EXPECT_EQ(webView->url()->absoluteString(), "orvtest://app/base/");
}

TEST_F(GtkWebViewTest, ARequestWithoutAnAnswerInItsTimeFailsAsTimedOut) {
    // A server that takes connections (the kernel's backlog) and never answers.
    const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(server, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(server, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(server, 8), 0);
    // The port was left at zero for bind, so the system picked a free one. Here it is read back
    // into the address, to be put in the URL after conversion from network byte order.
    ASSERT_EQ(::getsockname(server, reinterpret_cast<sockaddr*>(&address), &length), 0);
    const std::string url = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/";

    open();
    navigation->events.clear();
    // The second argument is the time limit in seconds.
    webView->loadRequest(UrlRequest(*Url::parse(url), 1));
    EXPECT_TRUE(waitForEvent("fail-provisional:The request timed out."))
        << ::testing::PrintToString(navigation->events);
    ::close(server);
    // A request that is answered in time is not cut short afterwards.
    navigation->events.clear();
    webView->loadRequest(UrlRequest(*Url::parse("orvtest://app/blank.html"), 1));
    ASSERT_TRUE(waitForEvent("finish"));
    // Longer than the limit of one second, so a timer that was left running after the finish would
    // fire now and add a failure to the events.
    MainLoop::runFor(1500ms);
    EXPECT_EQ(navigation->events, (std::vector<std::string>{"start", "finish"}));
}

TEST_F(GtkWebViewTest, ACrashedWebContentProcessIsReportedAndTheViewLoadsAgain) {
    open();
    loadAndWait("/blank.html");
    // At least one process must really have been killed, or the wait below would be for something
    // that cannot happen.
    ASSERT_GT(test::killWebContentProcesses(), 0);
    ASSERT_TRUE(waitForEvent("terminated"));
    // The same view object is used again, without a new open(): its message channel must work in
    // the new process too.
    loadAndWait("/echo.html");
    evaluate("echo('alive')");
    EXPECT_EQ(nextMessage(), Json("alive"));
}

// ---- Panels, user scripts, user agent ----

TEST_F(GtkWebViewTest, PanelsAreAnsweredAsynchronouslyByTheUIDelegate) {
    // The panels block the page's script one after another, and the members of the object are
    // evaluated in the order written. That fixes the order of the panels checked below.
    pages["/panels.html"] = R"(<!doctype html><script>
      window.run = () => {
        alert('hello');
        const out = {yes: confirm('yes?'), no: confirm('no?'), name: prompt('name?', 'def'),
                     cancelled: prompt('other?', 'x')};
        window.webkit.messageHandlers.test.postMessage(out);
      };
    </script>)";
    open();
    loadAndWait("/panels.html");
    // The timer lets the evaluated script end at once; the panels then open from a task of the
    // page and not inside the evaluation.
    webView->evaluateJavaScript("setTimeout(run, 0)", nullptr);
    EXPECT_SAME_JSON(nextMessage(),
                     Json::parse(R"({"yes":true,"no":false,"name":"typed","cancelled":null})"));
    EXPECT_EQ(ui->panels, (std::vector<std::string>{"alert:hello", "confirm:yes?", "confirm:no?",
                                                    "prompt:name?:def", "prompt:other?:x"}));

    // Without a panel delegate the page's panels show nothing and answer at once.
    webView->setUIDelegate({});
    webView->evaluateJavaScript("setTimeout(run, 0)", nullptr);
    // The same questions as before, yet now "yes?" gives false and "name?" gives null, so the
    // earlier answers did come from the delegate.
    EXPECT_SAME_JSON(nextMessage(), Json::parse(R"({"yes":false,"no":false,"name":null,"cancelled":null})"));
}

TEST_F(GtkWebViewTest, UserScriptsRunAtDocumentStartInTheMainFrameOnly) {
    pages["/scripts.html"] = R"(<!doctype html><head><script>
      window.webkit.messageHandlers.test.postMessage({frame: 'top', injected: window.injected ?? null});
    </script></head><body><iframe src="/inner.html"></iframe></body>)";
    // The frame's own channel is closed to it: it reports through the top-level document's.
    pages["/inner.html"] = R"(<!doctype html><script>
      parent.webkit.messageHandlers.test.postMessage({frame: 'inner', injected: window.injected ?? null});
    </script>)";
    WebViewConfiguration configuration;
    // The script counts its runs instead of setting a flag, so the 1 expected in the top frame
    // also shows that it ran just once. The page's inline script in the head already sees the
    // value, so the user script came before it.
    configuration.userScripts.push_back(
        UserScript{"window.injected = (window.injected || 0) + 1;", true, true});
    open(configuration);
    load("/scripts.html");
    std::map<std::string, Json> seen;
    // One message from each frame is expected. They are filed under the frame's name, so it does
    // not matter which comes first.
    for (int i = 0; i < 2; ++i) {
        const Json m = nextMessage();
        if (m.is_object())
            seen[m["frame"]] = m["injected"];
    }
    EXPECT_EQ(seen["top"], Json(1));
    EXPECT_EQ(seen["inner"], Json(nullptr));
}

TEST_F(GtkWebViewTest, CustomUserAgentReachesThePage) {
    // Taken from the backend before a view is opened, and compared at the end with what a page
    // reports once the custom agent is gone.
    const std::string standard = gtk().defaultWebViewUserAgent();
    EXPECT_NE(standard.find("AppleWebKit"), std::string::npos) << standard;
    open();
    // Set after the view was created and before the load, so it must take effect without a new
    // view.
    webView->setCustomUserAgent("OrvTest/1.0 (custom)");
    loadAndWait("/echo.html");
    evaluate("echo(navigator.userAgent)");
    EXPECT_EQ(nextMessage(), Json("OrvTest/1.0 (custom)"));
    EXPECT_EQ(webView->customUserAgent(), "OrvTest/1.0 (custom)");

    webView->setCustomUserAgent("");
    loadAndWait("/echo.html");
    evaluate("echo(navigator.userAgent)");
    EXPECT_EQ(nextMessage(), Json(standard));
}

TEST_F(GtkWebViewTest, WebsiteDataLivesInTheApplicationsContainerAndIsShared) {
    open();
    loadAndWait("/echo.html");
    evaluate("localStorage.setItem('k', 'v1')");
    // Keeps the first view alive after open() replaces the member, so the second one has to share
    // the storage with a living view and not just find it on disk.
    auto first = webView;
    first->removeFromSuperview();
    // A second web view of the application sees the same storage.
    open();
    loadAndWait("/echo.html");
    evaluate("echo(localStorage.getItem('k'))");
    EXPECT_EQ(nextMessage(), Json("v1"));
    // The engine's stores sit in the container but in none of the page's folders.
    const auto container = DataContainer::current();
    EXPECT_TRUE(std::filesystem::is_directory(container->root() / "WebEngine/Data"));
    EXPECT_TRUE(std::filesystem::is_directory(container->root() / "WebEngine/Caches"));
    EXPECT_FALSE(std::filesystem::exists(container->root() / "Library/WebKit"));
    EXPECT_FALSE(std::filesystem::exists(container->root() / "Library/Caches/WebKit"));
}

// A container whose engine stores are still in Library keeps them: they are moved once.
TEST_F(GtkWebViewTest, WebsiteDataOfAnOlderContainerMovesOutOfLibrary) {
    test::TempDir other;
    // Stands for stores left in the old places. Library/WebKit is to become WebEngine/Data, and
    // Library/Caches/WebKit is to become WebEngine/Caches.
    other.write("container/Library/WebKit/marker", "kept");
    other.write("container/Library/Caches/WebKit/cached", "cached");
    const auto previous = DataContainer::current();
    DataContainer::setCurrent(std::make_shared<DataContainer>(other / "container"));
    // Creating the web view is what triggers the move. No page is loaded and no loop is run before
    // the files are checked, so the move must be complete when open() returns.
    open();
    // The current container is global state: put back at once, so that the teardown and later
    // tests work with their own again.
    DataContainer::setCurrent(previous);
    EXPECT_EQ(test::readFile(other / "container/WebEngine/Data/marker"), "kept");
    EXPECT_EQ(test::readFile(other / "container/WebEngine/Caches/cached"), "cached");
    EXPECT_FALSE(std::filesystem::exists(other / "container/Library/WebKit"));
    EXPECT_FALSE(std::filesystem::exists(other / "container/Library/Caches/WebKit"));
}

// ---- Window, layout and snapshots ----

TEST_F(GtkWebViewTest, SnapshotShowsThePageAtTheViewsFrame) {
    pages["/paint.html"] =
        "<!doctype html><style>html,body{margin:0;background:#ff0000}"
        "#box{position:absolute;left:100px;top:50px;width:200px;height:100px;background:#0000ff}</style>"
        "<div id=box></div>";
    // The view is placed away from the window's corner, so a picture taken of the window and not
    // of the page would have its colours in the wrong places.
    open({}, Rect{20, 30, 400, 300});
    loadAndWait("/paint.html");
    const auto file = temp / "shot.png";
    // Takes one picture and waits for it. An empty outer optional means that there is no answer
    // yet, and an error inside it means that the picture failed. Each call writes the same file
    // again, so only the latest picture can be read.
    auto snapshot = [&]() -> std::optional<test::Picture> {
        std::optional<Result<void>> saved;
        webView->takeSnapshot(file, [&](Result<void> ok) { saved = std::move(ok); });
        EXPECT_TRUE(MainLoop::runUntil([&] { return saved.has_value(); }, kWait));
        if (!saved || !*saved) {
            ADD_FAILURE() << (saved ? saved->error().message : "no answer");
            return std::nullopt;
        }
        return test::readPng(file);
    };
    // The first picture after the load already shows the page: it waits until the page is painted.
    std::optional<test::Picture> picture = snapshot();
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->width, 400);
    EXPECT_EQ(picture->height, 300);
    // The box covers x from 100 to 300 and y from 50 to 150. The point (10, 10) lies outside it on
    // the red page, and (200, 100) is its centre.
    EXPECT_EQ(picture->at(10, 10), 0xFF0000u);
    EXPECT_EQ(picture->at(200, 100), 0x0000FFu);

    // A new frame is the size of the pictures once the page has been laid out at it.
    webView->setFrame(Rect{0, 0, 320, 200});
    // Nothing announces the new layout, so pictures are taken again and again until one has the
    // new width.
    ASSERT_TRUE(MainLoop::runUntil(
        [&] {
            picture = snapshot();
            return picture && picture->width == 320;
        },
        kWait));
    EXPECT_EQ(picture->height, 200);

    // A picture that cannot be written is an error for the caller.
    std::optional<Result<void>> failed;
    webView->takeSnapshot(temp / "no-such-folder" / "shot.png",
                          [&](Result<void> r) { failed = std::move(r); });
    ASSERT_TRUE(MainLoop::runUntil([&] { return failed.has_value(); }, kWait));
    // Must stop the test if the write did succeed, since there is no error to read then.
    ASSERT_FALSE(*failed);
    EXPECT_NE(failed->error().message.find("no-such-folder"), std::string::npos) << failed->error().message;
}

// Pictures asked for the moment the load finishes, before the engine has painted anything, wait until the
// page is painted: neither the page's nor the window's comes out blank, however slow the machine.
TEST_F(GtkWebViewTest, PicturesAskedForAsTheLoadFinishesShowThePaintedPage) {
    pages["/blue.html"] = "<!doctype html><style>html,body{margin:0;background:#3366cc}</style><p>";
    open({}, Rect{0, 0, 400, 300});
    std::optional<Result<void>> pageShot;
    std::optional<Result<void>> windowShot;
    // Runs inside the finish callback itself, the earliest moment at which a caller could ask.
    navigation->onFinish = [&] {
        if (pageShot || windowShot)
            return;
        // EINPROGRESS marks a picture that was asked for but not answered, which an empty optional
        // could not tell from one not yet asked for. Both marks are set before the calls below, so
        // an answer given at once is not overwritten, and a second finish finds them and asks no
        // more.
        pageShot = Result<void>(Error{EINPROGRESS, "asked"});
        windowShot = pageShot;
        webView->takeSnapshot(temp / "page.png", [&](Result<void> r) { pageShot = std::move(r); });
        gtk().takeWindowSnapshot(temp / "window.png", [&](Result<void> r) { windowShot = std::move(r); });
    };
    load("/blue.html");
    // True for a success or a real error, and false both before the question and while the
    // placeholder is still there.
    auto answered = [](const std::optional<Result<void>>& shot) {
        return shot && (shot->ok() || shot->error().code != EINPROGRESS);
    };
    ASSERT_TRUE(MainLoop::runUntil([&] { return answered(pageShot) && answered(windowShot); }, kWait));
    ASSERT_TRUE(*pageShot) << pageShot->error().message;
    ASSERT_TRUE(*windowShot) << windowShot->error().message;
    for (const char* name : {"page.png", "window.png"}) {
        SCOPED_TRACE(name);
        auto picture = test::readPng(temp / name);
        ASSERT_TRUE(picture);
        // The centre of the page. The view sits at the window's corner, so the same point lies on
        // the page in both pictures.
        EXPECT_EQ(picture->at(200, 150), 0x3366ccu);
    }
}

// A page that is never shown is never painted: a wait for it ends with its bound and says so.
TEST_F(GtkWebViewTest, AWaitForThePaintOfAPageNeverShownEndsWithItsBound) {
    // Created directly and not through open(), which would put the view in the window and so get
    // it painted.
    auto created = gtk().createWebView(Rect{0, 0, 200, 100}, {});
    ASSERT_TRUE(created);
    auto hidden = std::dynamic_pointer_cast<GtkWebView>(*created);
    ASSERT_TRUE(hidden);
    EXPECT_FALSE(hidden->hasPage());
    hidden->loadHTMLString("<p>never shown</p>", std::nullopt);
    std::optional<Result<void>> painted;
    hidden->whenPainted(300ms, [&](Result<void> r) { painted = std::move(r); });
    ASSERT_TRUE(MainLoop::runUntil([&] { return painted.has_value(); }, kWait));
    ASSERT_FALSE(*painted);
    EXPECT_EQ(painted->error().code, ETIMEDOUT);
    // The bound of 300 ms appears in seconds in the text.
    EXPECT_EQ(painted->error().message, "no frame of the page was painted within 0.3 s");
}

TEST_F(GtkWebViewTest, AWebViewThatCannotServeItsSchemeIsNotCreated) {
    WebViewConfiguration reserved;
    // The engine handles http itself and does not let an application take it over. The creation
    // has to fail as a whole, with the scheme named in the error, and not give a view that lacks
    // its handler.
    reserved.schemeHandlers["http"] = [](const SchemeRequest&) { return SchemeResponse{}; };
    auto created = gtk().createWebView(Rect{0, 0, 100, 100}, reserved);
    ASSERT_FALSE(created);
    EXPECT_NE(created.error().message.find("http"), std::string::npos) << created.error().message;
}

TEST_F(GtkWebViewTest, HidingAndShowingTheWindowPostsTheApplicationStateInOrder) {
    open();
    loadAndWait("/blank.html");
    auto owner = std::make_shared<int>(0);
    std::vector<std::string> seen;
    // The notification of termination is observed too, although none is expected: if hiding or
    // showing the window ended the application, the exact lists below would not match.
    for (const char* name :
         {kApplicationWillResignActiveNotification, kApplicationDidEnterBackgroundNotification,
          kApplicationWillEnterForegroundNotification, kApplicationDidBecomeActiveNotification,
          kApplicationWillTerminateNotification}) {
        NotificationCenter::defaultCenter().addObserver(
            owner, name, [&](const Notification& n) { seen.push_back(n.name); });
    }
    test::gtkProbe().setWindowVisible(false);
    ASSERT_TRUE(MainLoop::runUntil([&] { return seen.size() >= 2; }, kWait));
    EXPECT_EQ(seen, (std::vector<std::string>{kApplicationWillResignActiveNotification,
                                              kApplicationDidEnterBackgroundNotification}));
    EXPECT_TRUE(test::gtkProbe().isInBackground());
    // Emptied so that showing the window is compared on its own; otherwise the wait for two
    // entries would be over before it began.
    seen.clear();
    test::gtkProbe().setWindowVisible(true);
    ASSERT_TRUE(MainLoop::runUntil([&] { return seen.size() >= 2; }, kWait));
    EXPECT_EQ(seen, (std::vector<std::string>{kApplicationWillEnterForegroundNotification,
                                              kApplicationDidBecomeActiveNotification}));
    EXPECT_FALSE(test::gtkProbe().isInBackground());
    EXPECT_TRUE(test::gtkProbe().isActive());
}

TEST_F(GtkWebViewTest, QuittingWaitsForTheScriptsSentToPagesOnTheWayOut) {
    // The quit waits for the scripts of the backend's own web views: open the page through the backend
    // that quits.
    auto created = GtkBackend::create();
    ASSERT_TRUE(created) << created.error().message;
    std::shared_ptr<GtkBackend> backend = *created;
    WebViewConfiguration configuration;
    // Installed by hand, as open() would create the view in the shared backend and not in the one
    // that quits.
    configuration.scriptMessageHandlers["test"] = [this](const ScriptMessage& message) {
        messages.push_back(message.body);
    };
    auto page = backend->createWebView(Rect{0, 0, 200, 200}, configuration);
    ASSERT_TRUE(page) << page.error().message;
    // Kept in the fixture's member so that the notification below can reach the page and TearDown
    // releases it.
    webView = *page;
    webView->setNavigationDelegate(navigation);
    navigation->events.clear();
    webView->loadHTMLString("<!doctype html><title>page</title>", std::nullopt);
    ASSERT_TRUE(waitForEvent("finish"));
    bool quit = false;
    std::size_t messagesAtQuit = 0;
    // The count is taken at the moment of quitting. Looking at messages after the wait would also
    // count one that came too late.
    backend->setQuitHandler([&] {
        quit = true;
        messagesAtQuit = messages.size();
    });
    auto owner = std::make_shared<int>(0);
    // As a host does: the page hears that the application goes to the background.
    NotificationCenter::defaultCenter().addObserver(owner, kApplicationDidEnterBackgroundNotification,
                                                    [&](const Notification&) {
                                                        // The script is sent only in a later turn of the
                                                        // main loop than the notification. A backend that
                                                        // looked for running scripts right after notifying
                                                        // would find none and quit too early.
                                                        MainLoop::post([&] {
                                                            webView->evaluateJavaScript(
                                                                "window.webkit.messageHandlers.test."
                                                                "postMessage('pause')",
                                                                nullptr);
                                                        });
                                                    });
    backend->terminate();
    ASSERT_TRUE(MainLoop::runUntil([&] { return quit; }, kWait));
    EXPECT_EQ(messagesAtQuit, 1u) << "the quit came before the page's script had run";
}

TEST(GtkBackendTest, TerminateLeavesTheForegroundThenTerminatesOnce) {
    auto created = GtkBackend::create();
    ASSERT_TRUE(created) << created.error().message;
    std::shared_ptr<GtkBackend> backend = *created;
    int quits = 0;
    backend->setQuitHandler([&] { ++quits; });
    auto owner = std::make_shared<int>(0);
    std::vector<std::string> seen;
    for (const char* name :
         {kApplicationWillResignActiveNotification, kApplicationDidEnterBackgroundNotification,
          kApplicationWillTerminateNotification}) {
        NotificationCenter::defaultCenter().addObserver(
            owner, name, [&](const Notification& n) { seen.push_back(n.name); });
    }
    // Asked twice on purpose: the second call must add neither notifications nor another quit.
    backend->terminate();
    backend->terminate();
    // Compared before the loop has run, so the notifications must go out inside terminate(),
    // whereas the quit handler is waited for below.
    EXPECT_EQ(seen, (std::vector<std::string>{kApplicationWillResignActiveNotification,
                                              kApplicationDidEnterBackgroundNotification,
                                              kApplicationWillTerminateNotification}));
    EXPECT_TRUE(GtkTestProbe(*backend).terminated());
    EXPECT_TRUE(MainLoop::runUntil([&] { return quits > 0; }, kWait));
    // Leaves time for a second quit that might still be queued, as the wait above ends with the
    // first.
    MainLoop::runFor(100ms);
    EXPECT_EQ(quits, 1);
}

TEST(GtkBackendTest, AlertsAndPromptsAreRealDialogsAnsweredByTheirButtons) {
    auto& gtk = test::gtkBackend();
    auto probe = test::gtkProbe();
    struct Case {
        std::vector<std::string> buttons;
        std::size_t press;
    };
    // A dialog with a single button, and one with three of which the last is pressed, so that an
    // index always reported as 0 would be noticed.
    for (const Case& c : std::vector<Case>{{{"OK"}, 0}, {{"Yes", "No", "Later"}, 2}}) {
        std::optional<int> chosen;
        ASSERT_TRUE(gtk.showAlert("Title", "Message", c.buttons, [&](int index) { chosen = index; }));
        ASSERT_EQ(probe.dialogs().size(), 1u);
        EXPECT_EQ(probe.dialogs()[0].title, "Title");
        EXPECT_EQ(probe.dialogs()[0].message, "Message");
        EXPECT_EQ(probe.dialogs()[0].buttons, c.buttons);
        // One past the last button: the press is refused, and the dialog stays open and unanswered
        // for the real press below.
        EXPECT_FALSE(probe.pressDialogButton(c.buttons.size()));
        EXPECT_FALSE(chosen);
        ASSERT_TRUE(probe.pressDialogButton(c.press));
        EXPECT_EQ(chosen, static_cast<int>(c.press));
        // The dialog has to be gone before the next round, which expects to find exactly one.
        EXPECT_TRUE(probe.dialogs().empty());
    }
    // Nobody could close a dialog without buttons, so it is not shown at all, and its callback
    // must not run.
    EXPECT_FALSE(gtk.showAlert("Title", "No way out", {}, [](int) { ADD_FAILURE(); }));
    EXPECT_TRUE(probe.dialogs().empty());

    struct PromptCase {
        std::size_t press;
        std::optional<std::string> typed;
        std::optional<std::string> expected;
    };
    // Button 0 accepts and button 1 cancels. Accepting gives the typed text, or the default when
    // nothing was typed; cancelling gives no text even though something was typed.
    for (const PromptCase& c : std::vector<PromptCase>{
             {0, "abc", "abc"}, {0, std::nullopt, "default"}, {1, "ignored", std::nullopt}}) {
        // An empty text is a proper answer, that of a cancelled prompt, so a separate flag has to
        // show that the callback ran.
        bool answered = false;
        std::optional<std::string> text;
        ASSERT_TRUE(gtk.showPrompt("Name", "Your name?", "default", [&](std::optional<std::string> t) {
            answered = true;
            text = std::move(t);
        }));
        ASSERT_EQ(probe.dialogs().size(), 1u);
        EXPECT_EQ(probe.dialogs()[0].text, "default");
        ASSERT_TRUE(probe.pressDialogButton(c.press, c.typed));
        EXPECT_TRUE(answered);
        EXPECT_EQ(text, c.expected);
    }
}

TEST(GtkBackendTest, UrlsForOtherApplicationsGoToTheDesktopsHandler) {
    auto& gtk = test::gtkBackend();
    auto recording = std::make_shared<RecordingUrlOpener>(std::set<std::string>{"tel"});
    // The override is global. It is taken away again before the last check, which is meant to
    // reach the real desktop.
    UrlOpener::setOverride(recording);
    EXPECT_TRUE(gtk.openURLInOtherApplication(*Url::parse("tel:+15551234")));
    EXPECT_FALSE(gtk.openURLInOtherApplication(*Url::parse("sms:+15551234")));
    // The recorder accepts only the tel scheme, so the sms URL was refused and left no entry.
    EXPECT_EQ(recording->openedUrls(), std::vector<std::string>{"tel:+15551234"});
    UrlOpener::setOverride(nullptr);
    // The desktop has no handler for a made-up scheme.
    EXPECT_FALSE(gtk.openURLInOtherApplication(*Url::parse("orv-no-such-scheme:anything")));
}

TEST(GtkBackendTest, ScreenFactsComeFromTheDisplay) {
    auto& gtk = test::gtkBackend();
    // The size depends on the display the tests run on, so it is only required to be positive.
    const Rect screen = gtk.mainScreenBounds();
    EXPECT_GT(screen.width, 0);
    EXPECT_GT(screen.height, 0);
    EXPECT_EQ(gtk.name(), "gtk");
    EXPECT_FALSE(gtk.systemVersion().empty());
    EXPECT_FALSE(gtk.deviceModel().empty());
}

}  // namespace
}  // namespace orv
