/*
 * Checks how config.xml is found and read at start-up. A file is located first, in the bundle or
 * at an absolute path, and then parsed by feeding its elements to a handler; ORVConfigParser is
 * the handler that collects settings, the map from service to plugin class, the services to load
 * at start and the start page. A missing file or malformed text ends in a StartupError and a log
 * line.
 */
#include <gtest/gtest.h>

#include "OrvantaLib/Classes/Public/ORVConfigParser.hpp"
#include "Platform/Core/Errors.hpp"
#include "Platform/Core/Log.hpp"
#include "tests/support/TestSupport.hpp"

using orv::Json;

namespace {

ORVConfigParser parse(std::string_view xml) {
    ORVConfigParser parser;
    // The result can be dropped because malformed text leaves this helper as a StartupError.
    static_cast<void>(orv::parseXmlText(xml, parser));
    return parser;
}

}  // namespace

TEST(ConfigParser, PreferencesFeaturesAndStartPage) {
    const auto p = parse(R"(<?xml version="1.0"?>
<widget id="org.example">
  <preference name="BackgroundColor" value="#FF0000"/>
  <preference name="Foo" value="first"/>
  <preference name="foo" value="second"/>
  <preference name="Gone" value="x"/>
  <preference name="GONE"/>
  <preference value="nameless"/>
  <feature name="Device"><param name="ios-package" value="ORVDevice"/></feature>
  <feature name="StatusBar">
    <param name="ios-package" value="ORVStatusBar" onload="TRUE"/>
  </feature>
  <feature name="Keyboard">
    <param name="ios-package" value="ORVTavikKeyboard"/>
    <param name="onload" value="true"/>
  </feature>
  <feature name="Lazy">
    <param name="ios-package" value="LazyPlugin"/>
    <param name="onload" value="TRUE"/>
  </feature>
  <param name="ios-package" value="Orphan"/>
  <feature><param name="ios-package" value="Nameless"/></feature>
  <content src="first.html"/>
  <content src="start.html?x=1"/>
  <allow-navigation href="*"/>
</widget>)");
    // Names are folded to lower case, so foo overwrites Foo and the last value wins. GONE has no
    // value and thereby removes the earlier Gone; the entry without a name is skipped.
    EXPECT_EQ(p.settings, (Json{{"backgroundcolor", "#FF0000"}, {"foo", "second"}}));
    EXPECT_EQ(p.pluginsDict, (std::map<std::string, std::string>{{"device", "ORVDevice"},
                                                                 {"statusbar", "ORVStatusBar"},
                                                                 {"keyboard", "ORVTavikKeyboard"},
                                                                 {"lazy", "LazyPlugin"}}));
    // The onload attribute beside the class name counts in any case, so TRUE loads statusbar. As a
    // param of its own it must read exactly true, which is why keyboard is listed and lazy is not.
    EXPECT_EQ(p.startupPluginNames, (std::vector<std::string>{"statusbar", "keyboard"}));
    EXPECT_EQ(p.startPage, "start.html?x=1");
}

TEST(ConfigParser, ParamAfterAFeatureClosesIsNotAttached) {
    const auto p =
        parse(R"(<widget><feature name="A"></feature><param name="ios-package" value="X" onload="true"/>
<content/></widget>)");
    EXPECT_TRUE(p.pluginsDict.empty());
    EXPECT_TRUE(p.startupPluginNames.empty());
    // A content element without src leaves the start page unset.
    EXPECT_FALSE(p.startPage);
}

TEST(ConfigParser, MalformedDocumentStopsStartUpWithLineAndColumn) {
    orv::CapturedLog log;
    try {
        parse("<widget>\n  <preference name=\"a\" value=\"b\">\n</widget>");
        FAIL() << "no error";
    } catch (const orv::StartupError& e) {
        EXPECT_STREQ(e.what(), "config.xml parse error line 3 col 3");
    }
    EXPECT_TRUE(log.contains("config.xml parse error line 3 col 3"));
    EXPECT_TRUE(log.containsPart("OrvantaLib/Classes/Public/ORVConfigParser:"));
}

TEST(ConfigParser, LocatingTheFile) {
    orv::test::TempDir dir;
    dir.write("config.xml", "<widget/>");
    dir.write("alt/other.xml", "<widget/>");
    orv::Bundle bundle(dir.path(), Json::object());
    EXPECT_EQ(ORVConfigFilePath(bundle, std::nullopt), dir / "config.xml");
    EXPECT_EQ(ORVConfigFilePath(bundle, (dir / "alt/other.xml").string()), dir / "alt/other.xml");

    orv::CapturedLog log;
    // A relative name is looked up in the bundle and an absolute path is used as given, so each
    // has its own message when the file is missing.
    EXPECT_THROW(ORVConfigFilePath(bundle, std::string("missing.xml")), orv::StartupError);
    EXPECT_TRUE(log.contains("ERROR: missing.xml not found in the main bundle!"));
    const std::string absent = (dir / "absent.xml").string();
    EXPECT_THROW(ORVConfigFilePath(bundle, absent), orv::StartupError);
    EXPECT_TRUE(log.contains("ERROR: " + absent +
                             " does not exist. Please run orvanta-ios/bin/orvanta_plist_to_config_xml "
                             "path/to/project."));
}

TEST(ConfigParser, ParsesAFileThroughAnyHandler) {
    orv::test::TempDir dir;
    const auto file = dir.write("config.xml", R"(<widget><allow-navigation href="https://*/*"/></widget>)");
    // Any element handler can be driven over the file; this one gathers navigation entries, which
    // ORVConfigParser leaves out of its settings.
    struct Collector : orv::XmlElementHandler {
        std::vector<std::string> hrefs;
        void didStartElement(const std::string& name, const orv::XmlAttributes& attributes) override {
            if (name == "allow-navigation")
                hrefs.push_back(attributes.get("href").value_or(""));
        }
    } collector;
    ORVParseConfigFile(file, collector);
    EXPECT_EQ(collector.hrefs, (std::vector<std::string>{"https://*/*"}));
}
