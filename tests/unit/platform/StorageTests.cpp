/*
 * Checks preferences, bundles and the data container against real files in a temporary folder. The
 * preference tests read results back from disk, through a second store or readPropertyListFile, so
 * a value held only in memory cannot pass for a saved one. The bundle tests lay out a small app
 * folder first and then query it, often from a table whose rows give a result, an empty optional
 * or a part of the error text. Tests that change a folder's mode or the environment put it back
 * themselves.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "Platform/Core/Bundle.hpp"
#include "Platform/Core/DataContainer.hpp"
#include "Platform/Core/Log.hpp"
#include "Platform/Core/PropertyList.hpp"
#include "Platform/Core/UserDefaults.hpp"
#include "tests/support/TestSupport.hpp"

using namespace orv;

TEST(UserDefaults, StoredValuesSurviveAReopenAndRegisteredOnesDoNot) {
    test::TempDir dir;
    const auto file = dir / "Library/Preferences/app.plist";
    {
        UserDefaults defaults(file);
        // Registered values only fill in where nothing is stored: "both" reads as the stored text,
        // while "reg" falls back to the registered one. The reopened store registers nothing, so
        // "reg" is then absent.
        defaults.registerDefaults({{"reg", "registered"}, {"both", "registered"}});
        defaults.setObject("both", "stored");
        defaults.setObject("n", 5);
        defaults.setObject("flag", true);
        defaults.setObject("dict", Json{{"k", Json::array({1, 2})}});
        EXPECT_EQ(defaults.stringForKey("reg"), "registered");
        EXPECT_EQ(defaults.stringForKey("both"), "stored");
        EXPECT_TRUE(defaults.synchronize());
    }
    UserDefaults reopened(file);
    EXPECT_FALSE(reopened.objectForKey("reg").has_value());
    EXPECT_EQ(reopened.stringForKey("both"), "stored");
    EXPECT_EQ(reopened.integerForKey("n"), 5);
    EXPECT_TRUE(reopened.boolForKey("flag"));
    EXPECT_EQ(reopened.objectForKey("dict"), (Json{{"k", Json::array({1, 2})}}));
    // Storing null takes the key out, so the next lookup is empty rather than holding a null
    // value.
    reopened.setObject("n", nullptr);
    EXPECT_FALSE(reopened.objectForKey("n").has_value());
}

TEST(UserDefaults, ADamagedFileIsReportedKeptAsideAndReplacedByAnEmptyStore) {
    test::TempDir dir;
    const auto file = dir.write("prefs.plist", "<plist><dict><key>a</key>");
    // Set up before the store, so that it catches what is logged while the file is being read.
    CapturedLog log;
    UserDefaults defaults(file);
    EXPECT_FALSE(defaults.objectForKey("a").has_value());
    EXPECT_TRUE(log.containsPart("is damaged"));
    EXPECT_TRUE(std::filesystem::exists(dir / "prefs.plist.damaged"));
    defaults.setObject("a", "fresh");
    EXPECT_TRUE(defaults.synchronize());
    // The new file holds the fresh key alone; nothing readable in the damaged text is carried
    // over.
    EXPECT_EQ(*readPropertyListFile(file), (Json{{"a", "fresh"}}));
}

TEST(UserDefaults, AFileNestedTooDeeplyIsDamagedAndTheStoreStartsEmpty) {
    // What a page could plant through the file system: every later start must still work.
    test::TempDir dir;
    // Each opening tag gets its closing tag, so the text is well formed and only its 20000 levels
    // can make it count as damaged.
    std::string deep;
    for (int i = 0; i < 20000; ++i)
        deep += "<array>";
    for (int i = 0; i < 20000; ++i)
        deep += "</array>";
    const auto file = dir.write("prefs.plist", "<plist><dict><key>deep</key>" + deep + "</dict></plist>");
    CapturedLog log;
    {
        UserDefaults defaults(file);
        EXPECT_FALSE(defaults.objectForKey("deep").has_value());
        EXPECT_TRUE(log.containsPart("is damaged")) << "nothing logged";
        EXPECT_TRUE(std::filesystem::exists(dir / "prefs.plist.damaged"));
        // There is no synchronize call here: the value must reach the disk by the time the store
        // is destroyed at the end of the block.
        defaults.setObject("a", "fresh");
    }
    EXPECT_EQ(*readPropertyListFile(file), (Json{{"a", "fresh"}}));
}

TEST(UserDefaults, AFailedWriteKeepsThePreviousFileAndTheValuesPending) {
    test::TempDir dir;
    const auto folder = dir / "prefs";
    std::filesystem::create_directories(folder);
    const auto file = folder / "app.plist";
    UserDefaults defaults(file);
    defaults.setObject("a", 1);
    ASSERT_TRUE(defaults.synchronize());
    if (::geteuid() == 0) {
        GTEST_SKIP() << "root writes into read-only folders";
    }
    ::chmod(folder.c_str(), 0500);
    // Only the folder has lost its write permission, not the file in it. Overwriting app.plist in
    // place would still work, so the expected EACCES shows that saving has to create an entry in
    // the folder first.
    defaults.setObject("a", 2);
    auto failed = defaults.synchronize();
    ::chmod(folder.c_str(), 0700);
    // Checked only after the mode is back to 0700, because a failing ASSERT leaves the test at
    // once and would leave a read-only folder behind.
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().code, EACCES) << failed.error().message;
    EXPECT_EQ(*readPropertyListFile(file), (Json{{"a", 1}}));
    // No value is set again in between: the 2 written now is the one kept from the failed attempt.
    EXPECT_TRUE(defaults.synchronize());
    EXPECT_EQ(*readPropertyListFile(file), (Json{{"a", 2}}));
}

TEST(Bundle, LoadsInfoAndFindsResourcesWithoutLeavingTheBundle) {
    test::TempDir dir;
    dir.write("App/Info.plist",
              *writePropertyList({{"CFBundleIdentifier", "org.example.app"}, {"CFBundleVersion", "3"}}));
    dir.write("App/www/index.html", "<html/>");
    dir.write("App/www/img/a.png", "png");
    // This file really exists next to the bundle, so the two refusals at the end come from leaving
    // the bundle and not from a missing file.
    dir.write("outside.txt", "secret");
    auto bundle = Bundle::load(dir / "App").value();
    EXPECT_EQ(bundle->bundleIdentifier(), "org.example.app");
    EXPECT_EQ(bundle->stringForInfoDictionaryKey("CFBundleVersion"), "3");
    EXPECT_EQ(bundle->pathForResource("index", "html", "www"), bundle->bundlePath() / "www/index.html");
    // With an empty extension the name is taken as it stands, already carrying its own.
    EXPECT_EQ(bundle->pathForResource("a.png", "", "www/img"), bundle->bundlePath() / "www/img/a.png");
    EXPECT_FALSE(bundle->pathForResource("missing", "html", "www"));
    // The way out is tried through the directory argument here and through the name in the next
    // check.
    EXPECT_FALSE(bundle->pathForResource("outside.txt", "", ".."));
    EXPECT_FALSE(bundle->pathForResource("../outside", "txt", ""));
}

TEST(Bundle, FindsImagesByNamePreferringTheScreensScale) {
    test::TempDir dir;
    dir.write("App/Default.png", test::pngHeader(320, 480));
    dir.write("App/Default@2x.png", test::pngHeader(640, 960));
    dir.write("App/Plain.png", test::pngHeader(10, 20));
    dir.write("App/Broken@2x.png", "not a picture");
    dir.write("App/Broken.png", test::pngHeader(5, 6));
    dir.write("App/Text.png", "not a picture either");
    dir.write("App/img/Logo@3x.png", test::pngHeader(30, 30));
    dir.write("Outside.png", test::pngHeader(1, 1));
    // Built directly with an empty dictionary, so this folder needs no Info.plist, which
    // Bundle::load would insist on.
    Bundle bundle(dir / "App", Json::object());
    const auto at = [&](const char* relative) { return bundle.bundlePath() / relative; };
    struct Case {
        const char* name;
        double scale;
        const char* directory;
        std::optional<BundleImage> expected;
    };
    // The sizes are the file's own pixels, not divided by the scale. At scale 3 "Default" has only
    // a 2x file and falls back to the plain one instead of the nearest scale. A scale of 2.9 finds
    // the 3x file, so a fraction is not cut down to 2. A 2x file that is no picture is passed over
    // for the plain one; if that is no picture either, the result is empty.
    const Case cases[] = {
        {"Default", 2, "", BundleImage{at("Default@2x.png"), 2, 640, 960}},
        {"Default", 1, "", BundleImage{at("Default.png"), 1, 320, 480}},
        {"Default", 3, "", BundleImage{at("Default.png"), 1, 320, 480}},
        {"Plain", 2, "", BundleImage{at("Plain.png"), 1, 10, 20}},
        {"Broken", 2, "", BundleImage{at("Broken.png"), 1, 5, 6}},
        {"Logo", 2.9, "img", BundleImage{at("img/Logo@3x.png"), 3, 30, 30}},
        {"Text", 2, "", std::nullopt},
        {"Missing", 2, "", std::nullopt},
        {"../Outside", 1, "", std::nullopt},
        {"", 2, "", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(bundle.imageNamed(c.name, c.scale, c.directory), c.expected) << c.name << " at " << c.scale;
    }
}

TEST(Bundle, BadInfoPlistStopsStartUpNamingTheFile) {
    struct Case {
        const char* name;
        const char* contents;  // null: no Info.plist at all
        const char* expected;
    };
    const Case cases[] = {
        {"missing", nullptr, "Info.plist not found"},
        {"malformed", "<plist><dict>\n<key>a</key>\n<string>x</dict></plist>", "line 3 col"},
        {"not a dictionary", "<plist><array/></plist>", "must hold a dictionary"},
    };
    for (const Case& c : cases) {
        test::TempDir dir;
        if (c.contents != nullptr) {
            dir.write("Info.plist", c.contents);
        }
        auto loaded = Bundle::load(dir.path());
        ASSERT_FALSE(loaded) << c.name;
        const std::string& message = loaded.error().message;
        // Asked separately, since the expected part itself names the file only in the first case.
        EXPECT_NE(message.find("Info.plist"), std::string::npos) << c.name << ": " << message;
        EXPECT_NE(message.find(c.expected), std::string::npos) << c.name << ": " << message;
    }
}

TEST(Bundle, LocalizedStringsComeFromTheLanguageFolder) {
    test::TempDir dir;
    dir.write("en.lproj/Localizable.strings",
              "/* comment */\n\"close\" = \"Close\";\n// line comment\n\"quote\" = \"say \\\"hi\\\"\";\n");
    Bundle bundle(dir.path(), Json::object());
    EXPECT_EQ(bundle.localizedString("close"), "Close");
    // In the file each inner quote has a backslash before it, which is dropped from the value.
    EXPECT_EQ(bundle.localizedString("quote"), "say \"hi\"");
    EXPECT_FALSE(bundle.localizedString("missing"));
}

TEST(Bundle, UrlSchemesAreTheDeclaredOnesInLowerCaseAndRefuseWhatIsNoScheme) {
    struct Case {
        const char* info;
        std::vector<std::string> schemes;  // when accepted
        const char* refused;               // part of the error, when refused
    };
    // A missing or wrongly typed CFBundleURLTypes gives an empty list, not an error, and an entry
    // without schemes is skipped. "MyApp" and "myapp" become the same text in lower case and are
    // listed once, at the place of the first.
    const Case cases[] = {
        {R"({})", {}, nullptr},
        {R"({"CFBundleURLTypes":"x"})", {}, nullptr},
        {R"({"CFBundleURLTypes":[{"CFBundleURLSchemes":["MyApp","my-app+x.1"]},{"CFBundleURLName":"n"},)"
         R"({"CFBundleURLSchemes":["myapp"]}]})",
         {"myapp", "my-app+x.1"},
         nullptr},
        // A scheme is written into the desktop entry's list: nothing may end or break it.
        {R"({"CFBundleURLTypes":[{"CFBundleURLSchemes":["ok","a;b"]}]})", {}, "'a;b' (CFBundleURLSchemes)"},
        {R"({"CFBundleURLTypes":[{"CFBundleURLSchemes":["1app"]}]})", {}, "'1app'"},
        {R"({"CFBundleURLTypes":[{"CFBundleURLSchemes":["a\nb"]}]})", {}, "no URL scheme"},
        {R"({"CFBundleURLTypes":[{"CFBundleURLSchemes":[""]}]})", {}, "no URL scheme"},
        {R"({"CFBundleURLTypes":[{"CFBundleURLSchemes":[7]}]})", {}, "'7'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.info);
        const orv::Json info = orv::Json::parse(c.info);
        auto schemes = orv::urlSchemesOf(info);
        if (c.refused) {
            ASSERT_FALSE(schemes);
            EXPECT_NE(schemes.error().message.find(c.refused), std::string::npos) << schemes.error().message;
            // urlSchemes hands back a plain list with no error, so one bad scheme empties it: in
            // the first refused row even "ok" is gone.
            EXPECT_TRUE(orv::Bundle("/nowhere", info).urlSchemes().empty());
        } else {
            ASSERT_TRUE(schemes) << schemes.error().message;
            EXPECT_EQ(*schemes, c.schemes);
        }
    }
}

TEST(DataContainer, CreatesItsFoldersOnDemandWithAPrivateTmp) {
    test::TempDir dir;
    DataContainer container(dir / "data");
    // Building the container touches nothing on disk; the folders appear when their accessors are
    // called.
    EXPECT_FALSE(std::filesystem::exists(dir / "data"));
    EXPECT_TRUE(std::filesystem::is_directory(container.documents()));
    EXPECT_TRUE(std::filesystem::is_directory(container.caches()));
    // Compares the path only, without asking whether the folder exists.
    EXPECT_EQ(container.preferences(), dir / "data/Library/Preferences");
    struct stat st {};
    ASSERT_EQ(::stat(container.tmp().c_str(), &st), 0);
    // The mask strips the file type bits that st_mode also carries, leaving the permissions.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST(DataContainer, DefaultRootFollowsXdgDataHome) {
    const char* old = std::getenv("XDG_DATA_HOME");
    // Copied because setenv may invalidate the text getenv pointed to. Afterwards the old pointer
    // is only tested for null, which tells an unset variable from an empty one.
    const std::string saved = old ? old : "";
    ::setenv("XDG_DATA_HOME", "/srv/data", 1);
    EXPECT_EQ(DataContainer::defaultRoot("org.example.app"), "/srv/data/orvanta/org.example.app");
    if (old) {
        ::setenv("XDG_DATA_HOME", saved.c_str(), 1);
    } else {
        ::unsetenv("XDG_DATA_HOME");
    }
}
