/*
 * Checks the answers a page gets from JavaScript alert, confirm and prompt panels, and the
 * lifetime rules of a weak script message forwarder. The panel tests load a bundle, open one panel
 * through run(), then inspect what the fixture's backend recorded and answer it by calling the
 * stored completion. Answers arrive in a shared PanelAnswer, so they can be read after run() has
 * returned. The last test needs no fixture and drives the forwarder directly through its channel.
 */
#include <gtest/gtest.h>

#include "Plugins/orvanta-plugin-wkwebview-engine/ORVWKWeakScriptMessageHandler.hpp"
#include "Plugins/orvanta-plugin-wkwebview-engine/ORVWKWebViewUIDelegate.hpp"
#include "tests/unit/wkengine/WKEngineFixture.hpp"

using namespace orv;
using namespace orv::test;

namespace {

// What the page receives from a panel.
struct PanelAnswer {
    // Counts completions, so a missing answer (0) and a double one (2) both fail a check for 1.
    int calls = 0;
    std::optional<bool> confirmed;
    // Stays empty for alerts and confirms, and also for a cancelled prompt; only calls tells a
    // cancelled prompt from an unanswered one.
    std::optional<std::string> text;
};

class WKPanelTest : public WKEngineFixture {
  protected:
    enum class Panel { Alert, Confirm, Prompt };

    PanelAnswer run(Panel panel) {
        // Each callback captures this pointer by value, so the answer outlives the local delegate
        // and view, which are destroyed when run() returns.
        auto answer = std::make_shared<PanelAnswer>();
        const auto hostContext = context();  // the panels hold it weakly, as its owners outlive them
        ORVWKWebViewUIDelegate panels("Demo", hostContext);
        HeadlessWebView view;
        switch (panel) {
            case Panel::Alert:
                panels.runJavaScriptAlertPanel(view, "Hello", [answer] { ++answer->calls; });
                break;
            case Panel::Confirm:
                panels.runJavaScriptConfirmPanel(view, "Sure?", [answer](bool ok) {
                    ++answer->calls;
                    answer->confirmed = ok;
                });
                break;
            case Panel::Prompt:
                panels.runJavaScriptTextInputPanel(view, "Name?", "Ann",
                                                   [answer](std::optional<std::string> text) {
                                                       ++answer->calls;
                                                       answer->text = std::move(text);
                                                   });
                break;
        }
        last = answer;
        // This copy is a snapshot: it holds an answer given during the call, but later ones show
        // up only through last.
        return *answer;
    }

    std::shared_ptr<PanelAnswer> last;
};

}  // namespace

TEST_F(WKPanelTest, PanelsShowTheApplicationsTitleAndAnswerByButton) {
    loadBundle();
    const struct {
        Panel panel;
        // Compared with the recorded buttons in order; the position is the index handed to
        // completion, so 1 is Cancel in a confirm.
        std::vector<std::string> buttons;  // for a prompt: the default text
        int button;                        // -1: the prompt is cancelled
        std::optional<std::string> typed;
        std::optional<bool> confirmed;
        std::optional<std::string> text;
    } cases[] = {
        {Panel::Alert, {"OK"}, 0, {}, {}, {}},
        {Panel::Confirm, {"OK", "Cancel"}, 0, {}, true, {}},
        {Panel::Confirm, {"OK", "Cancel"}, 1, {}, false, {}},
        {Panel::Prompt, {"Ann"}, 0, "Bob", {}, "Bob"},
        {Panel::Prompt, {"Ann"}, 0, "", {}, ""},
        // Cancel gives the page null, not an empty text.
        {Panel::Prompt, {"Ann"}, -1, {}, {}, {}},
    };
    for (const auto& c : cases) {
        // Without this, alerts from earlier cases would remain and the size check below would fail
        // from the second case on.
        backend->alerts.clear();
        run(c.panel);
        ASSERT_EQ(backend->alerts.size(), 1u);
        const auto& shown = backend->alerts[0];
        EXPECT_EQ(shown.title, "Demo");
        EXPECT_EQ(shown.buttons, c.buttons);
        EXPECT_EQ(last->calls, 0) << "the page waits for the answer";
        // A prompt is answered with typed, where an empty optional means cancel and "" is a real
        // answer; the other panels take the button index.
        if (c.panel == Panel::Prompt) {
            shown.promptCompletion(c.typed);
        } else {
            shown.completion(c.button);
        }
        EXPECT_EQ(last->calls, 1);
        EXPECT_EQ(last->confirmed, c.confirmed);
        EXPECT_EQ(last->text, c.text);
    }
}

TEST_F(WKPanelTest, APanelThatCannotBeShownCompletesAtOnceAsDismissed) {
    loadBundle();
    backend->alertsCanShow = false;
    for (Panel panel : {Panel::Alert, Panel::Confirm, Panel::Prompt}) {
        // The snapshot is enough here, because the completion has to run before run() returns.
        const PanelAnswer answer = run(panel);
        EXPECT_EQ(answer.calls, 1) << static_cast<int>(panel);
        if (panel == Panel::Confirm) {
            EXPECT_EQ(answer.confirmed, std::optional<bool>(false));
        }
        EXPECT_FALSE(answer.text);
    }
    EXPECT_TRUE(backend->alerts.empty());
}

TEST_F(WKPanelTest, ButtonTitlesAreLocalized) {
    // The strings and the Info entries are written before loadBundle(), so that they are in place
    // when the bundle is loaded.
    dir.write("App/de.lproj/Localizable.strings", "\"OK\" = \"Gut\";\n\"Cancel\" = \"Abbrechen\";\n");
    writeInfo({{"CFBundleIdentifier", "org.example.app"}, {"CFBundleDevelopmentRegion", "de"}});
    loadBundle();
    run(Panel::Confirm);
    ASSERT_EQ(backend->alerts.size(), 1u);
    EXPECT_EQ(backend->alerts[0].buttons, (std::vector<std::string>{"Gut", "Abbrechen"}));
}

TEST(WKWeakScriptMessageHandler, ForwardsWhileTheHandlerLivesAndDropsAfterwards) {
    struct Recorder : ORVWKScriptMessageHandler {
        void userContentControllerDidReceiveScriptMessage(const ORVWKScriptMessage& message) override {
            received.push_back(message.name + ":" + message.body.dump());
        }
        std::vector<std::string> received;
    };
    auto recorder = std::make_shared<Recorder>();
    auto forwarder = std::make_shared<ORVWKWeakScriptMessageHandler>(recorder);
    ScriptMessageHandler channel = forwarder->handlerForChannel("orvanta");
    // From here the channel alone must keep the forwarder alive, or the message below would not
    // reach the recorder.
    forwarder.reset();  // the channel keeps the forwarder, not the handler
    channel(Json::array({1, 2}));
    // The recorder joins name and dumped body, so channel "orvanta" with the array 1, 2 gives
    // "orvanta:[1,2]".
    EXPECT_EQ(recorder->received, std::vector<std::string>{"orvanta:[1,2]"});
    // Observes the recorder without owning it: expiry after the reset proves that neither channel
    // nor forwarder holds a strong reference.
    std::weak_ptr<Recorder> gone = recorder;
    recorder.reset();
    EXPECT_TRUE(gone.expired());
    channel(Json::array({3}));  // dropped without error
}
