// The in-app browser's feature string turned into options.

#include "Plugins/orvanta-plugin-inappbrowser/ORVInAppBrowserOptions.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace {

using Fields = std::map<std::string, std::string>;

std::string flag(bool value) {
    return value ? "true" : "false";
}

std::string text(const std::string& value) {
    return '"' + value + '"';
}

std::string text(const std::optional<std::string>& value) {
    return value ? text(*value) : "(absent)";
}

// Every field, so that a case also shows that nothing but the expected fields changed.
Fields fieldsOf(const ORVInAppBrowserOptions& o) {
    return {
        {"usewkwebview", flag(o.usewkwebview)},
        {"location", flag(o.location)},
        {"toolbar", flag(o.toolbar)},
        {"closebuttoncaption", text(o.closebuttoncaption)},
        {"closebuttoncolor", text(o.closebuttoncolor)},
        {"lefttoright", flag(o.lefttoright)},
        {"toolbarposition", text(o.toolbarposition)},
        {"toolbarcolor", text(o.toolbarcolor)},
        {"toolbartranslucent", flag(o.toolbartranslucent)},
        {"hidenavigationbuttons", flag(o.hidenavigationbuttons)},
        {"navigationbuttoncolor", text(o.navigationbuttoncolor)},
        {"cleardata", flag(o.cleardata)},
        {"clearcache", flag(o.clearcache)},
        {"clearsessioncache", flag(o.clearsessioncache)},
        {"hidespinner", flag(o.hidespinner)},
        {"presentationstyle", text(o.presentationstyle)},
        {"transitionstyle", text(o.transitionstyle)},
        {"enableviewportscale", flag(o.enableviewportscale)},
        {"mediaplaybackrequiresuseraction", flag(o.mediaplaybackrequiresuseraction)},
        {"allowinlinemediaplayback", flag(o.allowinlinemediaplayback)},
        {"keyboarddisplayrequiresuseraction", flag(o.keyboarddisplayrequiresuseraction)},
        {"suppressesincrementalrendering", flag(o.suppressesincrementalrendering)},
        {"hidden", flag(o.hidden)},
        {"disallowoverscroll", flag(o.disallowoverscroll)},
        {"beforeload", text(o.beforeload)},
    };
}

const Fields kDefaults = {
    {"usewkwebview", "false"},
    {"location", "true"},
    {"toolbar", "true"},
    {"closebuttoncaption", "(absent)"},
    {"closebuttoncolor", "(absent)"},
    {"lefttoright", "false"},
    {"toolbarposition", "\"bottom\""},
    {"toolbarcolor", "(absent)"},
    {"toolbartranslucent", "true"},
    {"hidenavigationbuttons", "false"},
    {"navigationbuttoncolor", "(absent)"},
    {"cleardata", "false"},
    {"clearcache", "false"},
    {"clearsessioncache", "false"},
    {"hidespinner", "false"},
    {"presentationstyle", "(absent)"},
    {"transitionstyle", "(absent)"},
    {"enableviewportscale", "false"},
    {"mediaplaybackrequiresuseraction", "false"},
    {"allowinlinemediaplayback", "false"},
    {"keyboarddisplayrequiresuseraction", "true"},
    {"suppressesincrementalrendering", "false"},
    {"hidden", "false"},
    {"disallowoverscroll", "false"},
    {"beforeload", "\"\""},
};

// A feature string and the fields it should leave different from the defaults (all others keep them).
struct Case {
    std::string features;
    Fields changed;
};

void expectCases(const std::vector<Case>& cases) {
    for (const auto& c : cases) {
        SCOPED_TRACE("features: '" + c.features + "'");
        Fields expected = kDefaults;
        for (const auto& [name, value] : c.changed) {
            ASSERT_EQ(expected.count(name), 1u) << "no option " << name;
            expected[name] = value;
        }
        const Fields actual = fieldsOf(ORVInAppBrowserOptions::parseOptions(c.features));
        for (const auto& [name, value] : expected) {
            EXPECT_EQ(actual.at(name), value) << name;
        }
    }
}

TEST(InAppBrowserOptions, TheEmptyStringGivesTheDefaults) {
    expectCases({{"", {}}});
    // The record's own defaults are the same ones.
    EXPECT_EQ(fieldsOf(ORVInAppBrowserOptions{}), kDefaults);
}

TEST(InAppBrowserOptions, SettingsAreSplitAtEveryCommaAndEqualsSignWithoutTrimming) {
    expectCases({
        {"location=no,toolbar=no", {{"location", "false"}, {"toolbar", "false"}}},
        // Names and yes/no in any letter case.
        {"Location=NO,TOOLBAR=No", {{"location", "false"}, {"toolbar", "false"}}},
        {"LeftToRight=Yes", {{"lefttoright", "true"}}},
        // A space after the comma is part of the next name, which then is no option.
        {"location=no, toolbar=no", {{"location", "false"}}},
        {"hidden =yes", {}},
        // Not exactly one "=".
        {"hidden", {}},
        {"hidden=yes=no", {}},
        {"hidden=yes=", {}},
        {"=yes", {}},
        // Empty settings between commas are skipped; the others still count.
        {",,hidden=yes,", {{"hidden", "true"}}},
        // Names that are no option change nothing.
        {"fullscreen=yes,zoom=no,footer=yes", {}},
        {"hidden=yes,fullscreen=no", {{"hidden", "true"}}},
    });
}

TEST(InAppBrowserOptions, BooleanOptionsReadNumbersYesNoAndText) {
    expectCases({
        {"hidden=yes", {{"hidden", "true"}}},
        {"hidden=1", {{"hidden", "true"}}},
        {"hidden=true", {{"hidden", "true"}}},
        {"location=0", {{"location", "false"}}},
        {"location=false", {{"location", "false"}}},
        {"location=no", {{"location", "false"}}},
        // Numbers: true when not zero, whatever their form.
        {"hidden=+2", {{"hidden", "true"}}},
        {"hidden=1.", {{"hidden", "true"}}},
        {"hidden=.5", {{"hidden", "true"}}},
        {"hidden=0.001", {{"hidden", "true"}}},
        {"hidden=-3", {{"hidden", "true"}}},
        {"hidden=99999999999999999999999", {{"hidden", "true"}}},
        {"location=-0", {{"location", "false"}}},
        {"location=00", {{"location", "false"}}},
        {"location=0.0", {{"location", "false"}}},
        {"location=-.0", {{"location", "false"}}},
        // Text: true when, after white space, a sign and zeros, it starts with Y, y, T, t or 1 to 9.
        {"hidden=  +0007", {{"hidden", "true"}}},
        {"hidden=Tuesday", {{"hidden", "true"}}},
        {"hidden=y", {{"hidden", "true"}}},
        {"hidden=\t-0T", {{"hidden", "true"}}},
        {"hidden=0yes", {{"hidden", "true"}}},
        {"hidden=1e3", {{"hidden", "true"}}},
        {"hidden= yes", {{"hidden", "true"}}},
        {"location=maybe", {{"location", "false"}}},
        {"location= no", {{"location", "false"}}},
        {"location=on", {{"location", "false"}}},
        {"location=0x1", {{"location", "false"}}},
        {"location=+", {{"location", "false"}}},
        {"location=.", {{"location", "false"}}},
        {"location=   ", {{"location", "false"}}},
        {"location=", {{"location", "false"}}},
    });
}

TEST(InAppBrowserOptions, TextOptionsKeepTheValueAsGiven) {
    expectCases({
        {"closebuttoncaption=Close Me", {{"closebuttoncaption", "\"Close Me\""}}},
        {"closebuttoncaption= Done ", {{"closebuttoncaption", "\" Done \""}}},
        {"closebuttoncaption=", {{"closebuttoncaption", "\"\""}}},
        // A value that reads as yes/no or as a number is still the text it was written as.
        {"closebuttoncaption=YES", {{"closebuttoncaption", "\"YES\""}}},
        {"closebuttoncaption=no", {{"closebuttoncaption", "\"no\""}}},
        {"toolbarcolor=1.50", {{"toolbarcolor", "\"1.50\""}}},
        {"closebuttoncolor=#FF00aa,navigationbuttoncolor=#00ff00",
         {{"closebuttoncolor", "\"#FF00aa\""}, {"navigationbuttoncolor", "\"#00ff00\""}}},
        // Kept as given: "TOP" is not "top", so the toolbar stays at the bottom.
        {"toolbarposition=top", {{"toolbarposition", "\"top\""}}},
        {"toolbarposition=TOP", {{"toolbarposition", "\"TOP\""}}},
        {"presentationstyle=PageSheet,transitionstyle=CrossDissolve",
         {{"presentationstyle", "\"PageSheet\""}, {"transitionstyle", "\"CrossDissolve\""}}},
    });
}

TEST(InAppBrowserOptions, BeforeloadIsYesForNumbersAndYesNoAndOtherwiseTheText) {
    expectCases({
        {"beforeload=yes", {{"beforeload", "\"yes\""}}},
        {"beforeload=YES", {{"beforeload", "\"yes\""}}},
        {"beforeload=no", {{"beforeload", "\"yes\""}}},
        {"beforeload=1", {{"beforeload", "\"yes\""}}},
        {"beforeload=0", {{"beforeload", "\"yes\""}}},
        {"beforeload=-2.5", {{"beforeload", "\"yes\""}}},
        // What reads as a number: a sign, then digits with an optional fraction, or a fraction alone.
        {"beforeload=+2", {{"beforeload", "\"yes\""}}},
        {"beforeload=1.", {{"beforeload", "\"yes\""}}},
        {"beforeload=.5", {{"beforeload", "\"yes\""}}},
        {"beforeload=1e3", {{"beforeload", "\"1e3\""}}},
        {"beforeload=1.2.3", {{"beforeload", "\"1.2.3\""}}},
        {"beforeload= 1", {{"beforeload", "\" 1\""}}},
        {"beforeload=.", {{"beforeload", "\".\""}}},
        {"beforeload=+", {{"beforeload", "\"+\""}}},
        {"beforeload=0x10", {{"beforeload", "\"0x10\""}}},
        {"beforeload=get", {{"beforeload", "\"get\""}}},
        {"beforeload=post", {{"beforeload", "\"post\""}}},
        // Compared exactly later: "GET" and "true" match no mode.
        {"beforeload=GET", {{"beforeload", "\"GET\""}}},
        {"beforeload=true", {{"beforeload", "\"true\""}}},
        {"beforeload=", {}},
    });
}

TEST(InAppBrowserOptions, ALaterSettingOverridesAnEarlierOne) {
    expectCases({
        {"location=no,location=yes", {}},
        {"hidden=yes,Hidden=0", {}},
        {"closebuttoncaption=A,closebuttoncaption=B", {{"closebuttoncaption", "\"B\""}}},
        {"beforeload=get,beforeload=no", {{"beforeload", "\"yes\""}}},
        // A malformed or unknown later setting overrides nothing.
        {"toolbar=no,toolbar,toolbar=yes=no,tool bar=yes", {{"toolbar", "false"}}},
    });
}

}  // namespace
