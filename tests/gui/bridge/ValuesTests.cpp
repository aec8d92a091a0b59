// Values from the page in the whole application: nesting bounded on every path, lone surrogates
// repaired, the defaults file of the next start safe from what a page planted, and the languages the
// page sees.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>

#include "Platform/Core/Locale.hpp"
#include "Platform/Core/Log.hpp"
#include "Platform/Core/PropertyList.hpp"
#include "Platform/Core/RunLoop.hpp"
#include "Platform/Core/UserDefaults.hpp"
#include "tests/gui/bridge/BridgeFixture.hpp"

namespace orv {
namespace {

using namespace std::chrono_literals;

constexpr const char* kUpdaterFeature =
    R"(<feature name="TavikOrvantaCommon"><param name="ios-package" value="TavikOrvantaCommon"/></feature>)";

class PageValuesTest : public BridgeTest {};

TEST_F(PageValuesTest, ADefaultsFileNestedTooDeeplyIsSetAsideAndTheApplicationStarts) {
    // What a page can write over the defaults file; the store is opened as at the next start.
    std::string deep;
    // The tags balance, so depth is the only thing wrong with the file.
    for (int i = 0; i < 20000; ++i)
        deep += "<array>";
    for (int i = 0; i < 20000; ++i)
        deep += "</array>";
    dir.write("defaults.plist", "<plist><dict><key>deep</key>" + deep + "</dict></plist>");
    // The file must be in place before the store is made, and the store before launch, for the
    // application to start on the planted defaults.
    UserDefaults::setStandard(std::make_shared<UserDefaults>(dir / "defaults.plist"));

    launch(kUpdaterFeature);
    EXPECT_TRUE(std::filesystem::exists(dir / "defaults.plist.damaged"));
    const Json out = runAsync(R"(
      const prefs = await orvanta.execPromise('TavikOrvantaCommon', 'getPreferences', []);
      return {deep: 'deep' in prefs, echo: await call('echo', ['started'])};
    )");
    EXPECT_EQ(plain(out), nlohmann::json::parse(R"({"deep": false, "echo": "started"})"));
    // Dereferencing needs a readable file, so this also expects a defaults.plist that parses where
    // the planted one was.
    EXPECT_FALSE(readPropertyListFile(dir / "defaults.plist")->contains("deep"));
}

TEST_F(PageValuesTest, ValuesNestedTooDeeplyAreRefusedWithAnErrorOnEveryPath) {
    launch(kUpdaterFeature);
    CapturedLog log(true);
    // 20000 levels must be refused and 400 must pass, so the limit lies between them. `settle`
    // turns a rejection into a value, and the getPreferences that follows checks that the refused
    // setPreferences stored nothing. window.deep keeps the array for the evaluation below.
    const Json out = runAsync(R"(
      let deep = 'bottom';
      for (let i = 0; i < 20000; i++) deep = [deep];
      window.deep = deep;
      let allowed = 'bottom';
      for (let i = 0; i < 400; i++) allowed = [allowed];
      const settle = p => p.then(v => ({ok: v}), e => ({error: e}));
      const out = {};
      out.set = await settle(orvanta.execPromise('TavikOrvantaCommon', 'setPreferences', [{deep}]));
      out.echo = await settle(call('echo', [deep]));
      const prefs = await orvanta.execPromise('TavikOrvantaCommon', 'getPreferences', []);
      out.stored = 'deep' in prefs;
      const back = await call('echo', [allowed]);
      out.allowed = JSON.stringify(back) === JSON.stringify(allowed);
      return out;
    )");
    const std::string refused = kJsonTooDeep;
    EXPECT_EQ(plain(out), (nlohmann::json{{"set", {{"error", refused}}},
                                          {"echo", {{"error", refused}}},
                                          {"stored", false},
                                          {"allowed", true}}));
    // Evaluation results are bounded the same way.
    bool done = false;
    std::optional<Json> result;
    std::optional<std::string> error;
    // The answer comes through a callback, so runUntil turns the main loop until `done` is set,
    // which happens after a result and after an error alike.
    engine()->evaluateJavaScript("window.deep", [&](ScriptResult evaluated) {
        if (evaluated) {
            result = std::move(*evaluated);
        } else {
            error = evaluated.error().message;
        }
        done = true;
    });
    ASSERT_TRUE(MainLoop::runUntil([&] { return done; }, kWait));
    EXPECT_FALSE(result.has_value());
    ASSERT_TRUE(error.has_value());
    EXPECT_NE(error->find(refused), std::string::npos) << *error;
    // As JSON the deep value takes 20000 + 8 + 20000 = 40008 characters, brackets around the
    // quoted "bottom"; the bound on a log line does not grow with it.
    for (const std::string& line : log.lines()) {
        EXPECT_LE(line.size(), 2 * kLogValueLength) << line.substr(0, 200);
    }
    EXPECT_EQ(page("1 + 1"), Json(2)) << "the shell keeps running";
}

// The raw string leaves the escapes to the page's script. A half without its partner becomes
// U+FFFD, in an object key as well, while the valid pair d83d de00 comes back unchanged.
TEST_F(PageValuesTest, LoneSurrogatesArriveAsReplacementCharacters) {
    launch();
    const Json out = runAsync(R"(
      return {
        text: await call('echo', ['a\ud800b']),
        low: await call('echo', ['\udc00']),
        pair: await call('echo', ['\ud83d\ude00']),
        key: await call('echo', [{'k\ud800': 'v'}]),
      };
    )");
    EXPECT_EQ(plain(out),
              nlohmann::json::parse(R"({"text": "a\ufffdb", "low": "\ufffd", "pair": "\ud83d\ude00",
                                                    "key": {"k\ufffd": "v"}})"));
    // The doubled backslash lets the script, not C++, read the escape; EF BF BD is U+FFFD in
    // UTF-8.
    EXPECT_EQ(page("'x\\udbff'"), Json("x\xEF\xBF\xBD")) << "evaluation results too";
}

// The process's locale variables replaced for one test and restored after it.
class LanguageTest : public BridgeTest {
  protected:
    // The variables are cleared before the base's setup, so that it already runs without them.
    // Each value is copied into saved_ before unsetenv, after which the pointer from getenv may no
    // longer be used.
    void SetUp() override {
        for (const char* name : kNames) {
            if (const char* value = std::getenv(name))
                saved_[name] = value;
            ::unsetenv(name);
        }
        BridgeTest::SetUp();
    }
    void TearDown() override {
        BridgeTest::TearDown();
        setPreferredLanguages({});
        for (const char* name : kNames) {
            auto it = saved_.find(name);
            if (it != saved_.end())
                ::setenv(name, it->second.c_str(), 1);
            else
                ::unsetenv(name);
        }
    }

    // A test that sets another locale variable must add it here, or its value outlives the test.
    static constexpr const char* kNames[] = {"LC_ALL", "LC_MESSAGES", "LANG", "LANGUAGE"};
    // Holds only the variables that were set; a name missing here is unset in TearDown, even if
    // the test gave it a value.
    std::map<std::string, std::string> saved_;
};

TEST_F(LanguageTest, TheCLocaleGivesThePageAValidLanguage) {
    ::setenv("LANG", "C.UTF-8", 1);
    launch();
    const Json out = runAsync(R"(
      return {
        language: navigator.language,
        languages: navigator.languages,
        format: new Intl.DateTimeFormat(navigator.language).resolvedOptions().locale,
        number: new Intl.NumberFormat().format(1234.5),
      };
    )");
    EXPECT_EQ(plain(out), nlohmann::json::parse(R"({"language": "en-US", "languages": ["en-US"],
                                                    "format": "en-US", "number": "1,234.5"})"));
}

TEST_F(LanguageTest, TheLocaleOrAChosenTagIsThePagesLanguage) {
    struct Case {
        const char* lang;                 // LANG
        std::vector<std::string> chosen;  // as `orvanta run --lang` sets it
        const char* expected;
    };
    // In the first case the encoding is dropped and the modifier becomes the script subtag: sr, RS
    // and latin give sr-Latn-RS. In the second the chosen tag wins over LANG.
    const Case cases[] = {
        {"sr_RS.UTF-8@latin", {}, "sr-Latn-RS"},
        {"C.UTF-8", {"de-DE"}, "de-DE"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        ::setenv("LANG", c.lang, 1);
        setPreferredLanguages(c.chosen);
        launch();
        EXPECT_EQ(page("navigator.language"), Json(c.expected));
        EXPECT_EQ(page("new Intl.DateTimeFormat().resolvedOptions().locale"), Json(c.expected));
        // Lets go of this case's application and gives the main loop time to run before the next
        // launch.
        delegate.reset();
        MainLoop::runFor(100ms);
    }
}

}  // namespace
}  // namespace orv
