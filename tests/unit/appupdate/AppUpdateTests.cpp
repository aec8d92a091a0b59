// Application information, updater preferences and file operations of the web-content updater.

#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "Platform/Core/Log.hpp"
#include "Platform/Core/Url.hpp"
#include "Plugins/orvanta-plugin-app-update/TavikOrvantaCommon.hpp"
#include "tests/support/PluginFixture.hpp"

using namespace orv;
namespace fs = std::filesystem;

namespace {

// The version limit is the text "3" here while the background duration is the number 30.
// nativeConfig() expects numbers for both, so comparing with it also checks that text is
// converted.
Json bundleInfo() {
    return {{"CFBundleIdentifier", "org.example.app"}, {"CFBundleVersion", "42"},
            {"CFBundleShortVersionString", "1.4.2"},   {"TvkAppId", "abc123"},
            {"TvkChannelName", "production"},          {"TvkApi", "https://api.example.com"},
            {"TvkUpdateMethod", "background"},         {"TvkMaxVersions", "3"},
            {"TvkMinBackgroundDuration", 30}};
}

// What the plugin makes of bundleInfo() when the settings are empty. The build number 42 becomes
// the version code, and the short version 1.4.2 fills both binaryVersion and binaryVersionName.
// Tests compare the whole object, so a key added to the plugin's answer has to be added here too.
Json nativeConfig() {
    return {{"appId", "abc123"},
            {"disabled", false},
            {"channel", "production"},
            {"host", "https://api.example.com"},
            {"updateMethod", "background"},
            {"maxVersions", 3},
            {"minBackgroundDuration", 30},
            {"binaryVersionCode", "42"},
            {"binaryVersion", "1.4.2"},
            {"binaryVersionName", "1.4.2"}};
}

// Names in a folder, sorted.
std::vector<std::string> listing(const fs::path& folder) {
    std::vector<std::string> names;
    std::error_code ec;
    // With the error code, a folder that does not exist gives an empty list instead of throwing.
    // An empty list therefore does not show that the folder is there.
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
        names.push_back(entry.path().filename().string());
    }
    // Directory iteration has no defined order, and the tests compare whole lists.
    std::sort(names.begin(), names.end());
    return names;
}

// Lays out one temporary folder in which MyApp is the bundle and "container" holds the
// application's data. The file secret.txt and the folder "outside" lie beside both, as the things
// no operation may reach. From NoCloud, three steps up (Library, container, temporary folder) lead
// to where "outside" is, which is why so many targets below hold "../../..".
class AppUpdate : public test::PluginFixture {
  protected:
    void SetUp() override {
        // Comes first, because it makes the container that the paths below are taken from.
        PluginFixture::SetUp();
        dir.write("MyApp/www/index.html", "new index");
        dir.write("MyApp/www/js/app.js", "app();");
        dir.write("secret.txt", "not for the page");
        dir.write("outside/keep.txt", "outside");
        useInfo(bundleInfo());
        // Replaces the default facts with recognizable ones; the "12" is what getAppInfo is
        // expected to report as the platform version.
        parts.deviceFacts = DeviceFacts{"Maker", "Model", "x86_64", "Debian GNU/Linux", "12", false};
        noCloud = container->library() / "NoCloud";
        snapshots = noCloud / "tavik_built_snapshots";
    }

    // The bundle of the plugins made from now on.
    void useInfo(Json info) { parts.bundle = std::make_shared<Bundle>(dir / "MyApp", std::move(info)); }

    std::shared_ptr<ORVPlugin> updater() { return plugin("TavikOrvantaCommon"); }

    // The single answer of a call, checked to stay single once all work is done.
    test::SentResult only(ORVPlugin& target, const std::string& action, Json arguments) {
        // Returns at the first answer, so a second one could still be on its way.
        const auto result = call(target, action, std::move(arguments));
        // Background work goes first, since it may leave tasks on the main loop. In the other
        // order a late answer could slip past the count.
        BackgroundQueue::waitUntilIdle();
        MainLoop::runUntilIdle();
        std::size_t count = 0;
        for (const auto& r : delegate->results()) {
            // The delegate keeps the results of earlier calls in the same test, so only those with
            // this call's id are counted.
            count += r.callbackId == result.callbackId ? 1 : 0;
        }
        EXPECT_EQ(count, 1u) << action << " answered more than once";
        return result;
    }

    fs::path noCloud;
    fs::path snapshots;
};

}  // namespace

// ---------------------------------------------------------------------------------------------
// Information and preferences

TEST_F(AppUpdate, AppInfoDescribesTheApplicationAndWhereSnapshotsLive) {
    auto plugin = updater();
    const auto result = call(*plugin, "getAppInfo");
    ASSERT_EQ(result.status, ORVCommandStatus_OK);
    const Json& info = *result.message;
    // Read from the defaults after the plugin is made, because the id is random and can only be
    // compared with what was stored.
    const auto device = defaults()->stringForKey("uuid");
    ASSERT_TRUE(device.has_value());
    // The text form of a UUID: 32 hexadecimal digits and 4 hyphens.
    EXPECT_EQ(device->size(), 36u);
    // Compares the whole object, so an extra key fails as well. Note that "version" carries the
    // build number 42, while "bundleVersion" carries the short version 1.4.2.
    EXPECT_EQ(info, (Json{{"platform", "linux"},
                          {"platformVersion", "12"},
                          {"version", "42"},
                          {"binaryVersionCode", "42"},
                          {"bundleName", "org.example.app"},
                          {"bundleVersion", "1.4.2"},
                          {"binaryVersionName", "1.4.2"},
                          {"device", *device},
                          {"dataDirectory", Url::fileUrl(noCloud).absoluteString()}}));
}

TEST_F(AppUpdate, TheBundleVersionFallsBackToTheBuildNumber) {
    struct Case {
        Json info;
        const char* bundleVersion;
    };
    // With both keys the short version wins, with only the build number "7" that is used, and with
    // neither the answer is an empty text, not a missing key.
    const Case cases[] = {
        {{{"CFBundleShortVersionString", "2.0"}, {"CFBundleVersion", "7"}}, "2.0"},
        {{{"CFBundleVersion", "7"}}, "7"},
        {Json::object(), ""},
    };
    for (const auto& c : cases) {
        // Only plugins made after this see the new bundle, hence a fresh one for each case.
        useInfo(c.info);
        auto plugin = updater();
        const Json info = *call(*plugin, "getAppInfo").message;
        EXPECT_EQ(info["bundleVersion"], c.bundleVersion) << c.info.dump();
        EXPECT_EQ(info["binaryVersionName"], c.bundleVersion) << c.info.dump();
    }
}

TEST_F(AppUpdate, TheDeviceIdIsMadeOnceForTheInstallation) {
    // Making the plugin is enough to store an id; no action has to be called.
    updater();
    const auto first = defaults()->stringForKey("uuid");
    ASSERT_TRUE(first.has_value());
    // Drops the store and reads its file again, so the id found afterwards must have been written
    // to disk.
    reopenDefaults();
    auto plugin = updater();
    EXPECT_EQ(call(*plugin, "getAppInfo").message->at("device"), *first);

    // A value that is not text is no device id.
    defaults()->setObject("uuid", 17);
    updater();
    // Read as an object, not as text, so that the type of the stored value is checked too.
    const auto replaced = defaults()->objectForKey("uuid");
    ASSERT_TRUE(replaced && replaced->is_string());
    EXPECT_EQ(replaced->get<std::string>().size(), 36u);
}

TEST_F(AppUpdate, AFreshInstallationAnswersTheNativeConfigurationWithEmptyUpdates) {
    auto plugin = updater();
    // The "updates" key belongs to the preferences and not to the native configuration, so it is
    // added here. It has to be present even when there are none.
    Json expected = nativeConfig();
    expected["updates"] = Json::object();
    EXPECT_EQ(call(*plugin, "getPreferences").message, expected);
}

TEST_F(AppUpdate, TheNativeConfigurationReadsSettingsAndInformationLeniently) {
    // A setting given as text counts as a flag: "YES" has to come out as true.
    delegate->settingsValue = {{"disabledeploy", "YES"}};
    Json info = bundleInfo();
    info.erase("TvkAppId");
    info.erase("TvkChannelName");
    // A fraction is cut off and not rounded: 5.9 gives 5.
    info["TvkMaxVersions"] = 5.9;
    // Leading spaces are skipped, the sign is kept and reading stops at the first character that
    // is no digit, which gives -12.
    info["TvkMinBackgroundDuration"] = "  -12 seconds";
    // The other direction: a number where text is expected becomes the text "8080".
    info["TvkApi"] = 8080;
    useInfo(info);
    // The cast gives access to getNativeConfig(), which is called directly here and not as a page
    // action. It holds because updater() creates the plugin by this very class name.
    auto plugin = std::static_pointer_cast<TavikOrvantaCommon>(updater());
    const Json config = plugin->getNativeConfig();
    EXPECT_EQ(config["disabled"], Json(true));
    EXPECT_EQ(config["appId"], "");
    EXPECT_EQ(config["channel"], "");
    EXPECT_EQ(config["host"], "8080");
    EXPECT_EQ(config["maxVersions"], 5);
    EXPECT_EQ(config["minBackgroundDuration"], -12);
}

TEST_F(AppUpdate, PreferencesFollowTheirPrecedence) {
    auto plugin = updater();
    // Custom configuration without saved preferences is not applied.
    EXPECT_EQ(call(*plugin, "configure", Json::array({{{"channel", "beta"}}})).message,
              (Json{{"channel", "beta"}}));
    // The custom channel "beta" was accepted but must not show yet, since nothing has been saved.
    EXPECT_EQ(call(*plugin, "getPreferences").message->at("channel"), "production");

    // Saved preferences lose to the native configuration...
    const Json saved = {{"channel", "saved"}, {"x", 1}, {"updates", {{"v1", "ready"}}}};
    // The channel is now set in three layers: "saved" in the preferences, "production" in the
    // native configuration and "beta" in the custom one, and the last wins. The keys "x" and
    // "updates" are in the saved layer alone and come through unchanged.
    auto answer = *call(*plugin, "setPreferences", Json::array({saved})).message;
    EXPECT_EQ(answer["x"], 1);
    EXPECT_EQ(answer["updates"], (Json{{"v1", "ready"}}));
    EXPECT_EQ(answer["binaryVersion"], "1.4.2");
    // ...which loses to the custom configuration.
    EXPECT_EQ(answer["channel"], "beta");

    // Configurations add up, later keys winning; everything survives a restart.
    call(*plugin, "configure", Json::array({{{"host", "https://mirror.example.com"}}}));
    // Replaces the channel "beta" but must keep the host set by the call before, which shows that
    // configurations are merged and not exchanged.
    call(*plugin, "configure", Json::array({{{"channel", "nightly"}}}));
    reopenDefaults();
    // The old plugin was made with the old defaults, so only a new one shows what was stored.
    plugin = updater();
    answer = *call(*plugin, "getPreferences").message;
    EXPECT_EQ(answer["channel"], "nightly");
    EXPECT_EQ(answer["host"], "https://mirror.example.com");
    EXPECT_EQ(answer["appId"], "abc123");
    EXPECT_EQ(answer["x"], 1);
}

TEST_F(AppUpdate, ArgumentsOfTheWrongShapeAreRefused) {
    struct Case {
        const char* action;
        Json arguments;
        const char* message;
    };
    // Each row breaks one expectation: no argument, text or a list in place of a dictionary, a
    // missing key, or a number where text belongs. The message has to be the same for every
    // malformed shape of one action.
    const Case cases[] = {
        {"setPreferences", Json::array(), "setPreferences needs the preferences as a dictionary argument"},
        {"setPreferences", Json::array({"x"}),
         "setPreferences needs the preferences as a dictionary argument"},
        {"configure", Json::array({Json::array()}),
         "configure needs the configuration as a dictionary argument"},
        {"copyTo", Json::array({Json::object()}),
         "copyTo needs {\"source\": {\"directory\": text, \"path\": text}, \"target\": text}"},
        {"copyTo", Json::array({{{"source", "www"}, {"target", "/x"}}}),
         "copyTo needs {\"source\": {\"directory\": text, \"path\": text}, \"target\": text}"},
        {"copyTo", Json::array({{{"source", {{"directory", "APPLICATION"}, {"path", 3}}}, {"target", "/x"}}}),
         "copyTo needs {\"source\": {\"directory\": text, \"path\": text}, \"target\": text}"},
        {"remove", Json::array({{{"target", 5}}}), "remove needs {\"target\": text}"},
        {"remove", Json::array({"/a/b"}), "remove needs {\"target\": text}"},
        {"downloadFile", Json::array({{{"url", "http://127.0.0.1/x"}}}),
         "downloadFile needs {\"url\": text, \"target\": text}"},
    };
    auto plugin = updater();
    for (const auto& c : cases) {
        const auto result = only(*plugin, c.action, c.arguments);
        EXPECT_EQ(result.status, ORVCommandStatus_ERROR) << c.action << " " << c.arguments.dump();
        EXPECT_EQ(result.message, Json(c.message)) << c.action << " " << c.arguments.dump();
    }
    // The refused setPreferences calls must not have stored anything, not even an empty value.
    EXPECT_FALSE(defaults()->objectForKey(TavikOrvantaCommon::kSavedPreferencesKey).has_value());
}

// ---------------------------------------------------------------------------------------------
// copyTo and remove

TEST_F(AppUpdate, CopyToReplacesTheTargetWithACopyOfTheWebContent) {
    const fs::path target = snapshots / "base";
    // write() takes a path relative to the temporary folder, so the absolute target is turned into
    // one first. The old file has no counterpart in the web content and would survive if the copy
    // were merged into the target.
    dir.write(fs::relative(target / "old.html", dir.path()), "old");
    auto plugin = updater();
    // The slash at the end is deliberate: the target must still be taken as the folder "base"
    // itself.
    const auto result = only(*plugin, "copyTo",
                             Json::array({{{"source", {{"directory", "APPLICATION"}, {"path", "www"}}},
                                           {"target", target.string() + "/"}}}));
    EXPECT_EQ(result.status, ORVCommandStatus_OK);
    EXPECT_FALSE(result.message.has_value());
    // The missing old.html shows that the target was replaced as a whole.
    EXPECT_EQ(listing(target), (std::vector<std::string>{"index.html", "js"}));
    EXPECT_EQ(test::readFile(target / "js/app.js"), "app();");
    EXPECT_EQ(listing(snapshots), std::vector<std::string>{"base"}) << "nothing left beside the target";

    // A single file, into folders that do not exist yet, given as a file URL.
    const fs::path single = noCloud / "a/b/index.html";
    EXPECT_EQ(only(*plugin, "copyTo",
                   Json::array({{{"source", {{"directory", "APPLICATION"}, {"path", "www/index.html"}}},
                                 {"target", Url::fileUrl(single).absoluteString()}}}))
                  .status,
              ORVCommandStatus_OK);
    EXPECT_EQ(test::readFile(single), "new index");
}

TEST_F(AppUpdate, CopyToRefusesWhatItMayNotReadOrWrite) {
    fs::create_directories(container->library());
    // Both links have harmless-looking paths inside the permitted folders. Only resolving them
    // shows that one leads from the container to "outside" and the other from the bundle to the
    // temporary folder, where secret.txt lies.
    fs::create_directory_symlink(dir / "outside", container->library() / "escape");
    fs::create_directory_symlink(dir.path(), dir / "MyApp/www-escape");
    const fs::path existing = snapshots / "base";
    // Content that is already deployed; the rows that aim at this folder must leave it as it is.
    dir.write(fs::relative(existing / "index.html", dir.path()), "deployed");
    struct Case {
        const char* directory;
        std::string path;
        std::string target;
        std::string message;
    };
    // Rows with a bad source have a permitted target and the other way round, so each message can
    // have one cause only. The messages quote the target as it was given, with its dot-dot steps,
    // and not in resolved form.
    const Case cases[] = {
        {"DATA", "www", existing.string(), "Only Application directory is supported"},
        {"APPLICATION", "../secret.txt", (noCloud / "s.txt").string(),
         "The source ../secret.txt is outside the application's resources"},
        {"APPLICATION", "www-escape/secret.txt", (noCloud / "s.txt").string(),
         "The source www-escape/secret.txt is outside the application's resources"},
        {"APPLICATION", "www", (dir / "outside/www").string(),
         "The target " + (dir / "outside/www").string() + " is outside the application's data folder"},
        {"APPLICATION", "www", (container->library() / "escape/www").string(),
         "The target " + (container->library() / "escape/www").string() +
             " is outside the application's data folder"},
        {"APPLICATION", "www", (noCloud / "../../..").string(),
         "The target " + (noCloud / "../../..").string() + " is outside the application's data folder"},
        {"APPLICATION", "www", (noCloud / "../../../outside").string(),
         "The target " + (noCloud / "../../../outside").string() +
             " is outside the application's data folder"},
        {"APPLICATION", "www", "Library/NoCloud/www",
         "The target Library/NoCloud/www is not an absolute path"},
        {"APPLICATION", "www/missing", existing.string(),
         "Could not copy " + (dir / "MyApp/www/missing").string() + ": no such file or folder"},
    };
    auto plugin = updater();
    for (const auto& c : cases) {
        const auto result = only(*plugin, "copyTo",
                                 Json::array({{{"source", {{"directory", c.directory}, {"path", c.path}}},
                                               {"target", c.target}}}));
        EXPECT_EQ(result.status, ORVCommandStatus_ERROR) << c.path << " -> " << c.target;
        EXPECT_EQ(result.message, Json(c.message));
    }
    // Checked after all rows together: no file arrived outside, no target was created, and the
    // deployed folder has neither changed nor gained a neighbour from an abandoned copy.
    EXPECT_EQ(listing(dir / "outside"), std::vector<std::string>{"keep.txt"});
    EXPECT_FALSE(fs::exists(noCloud / "s.txt"));
    EXPECT_EQ(test::readFile(existing / "index.html"), "deployed");
    EXPECT_EQ(listing(snapshots), std::vector<std::string>{"base"});
}

TEST_F(AppUpdate, ACopyThatFailsHalfwayLeavesTheTargetAsItWas) {
    // The copy meets something that is neither a file, a folder nor a link after the first files
    // are copied.
    ASSERT_EQ(::mkfifo((dir / "MyApp/www/zz-pipe").c_str(), 0600), 0);
    const fs::path existing = snapshots / "base";
    dir.write(fs::relative(existing / "index.html", dir.path()), "deployed");
    auto plugin = updater();
    // Has to exist before the call, so that it catches what is logged during it.
    CapturedLog log;
    const auto result = only(*plugin, "copyTo",
                             Json::array({{{"source", {{"directory", "APPLICATION"}, {"path", "www"}}},
                                           {"target", existing.string()}}}));
    EXPECT_EQ(result.status, ORVCommandStatus_ERROR);
    ASSERT_TRUE(result.message && result.message->is_string());
    EXPECT_TRUE(log.contains("Error copying files: " + result.message->get<std::string>()));
    // The bundle also has a "js" folder, so finding index.html alone, with its old text, shows
    // that no part of the failed copy reached the target.
    EXPECT_EQ(listing(existing), std::vector<std::string>{"index.html"});
    EXPECT_EQ(test::readFile(existing / "index.html"), "deployed");
    EXPECT_EQ(listing(snapshots), std::vector<std::string>{"base"});
}

// Links in the copied tree: one that stays inside the bundle is copied as what it names; one that
// leads out of the bundle (to a folder or a file, present or not) refuses the whole copy.
TEST_F(AppUpdate, CopyToNeverFollowsALinkOutOfTheBundle) {
    // A relative link is resolved from the folder it lies in, so this one names www/js and stays
    // inside the bundle.
    fs::create_directory_symlink("js", dir / "MyApp/www/scripts");
    const fs::path target = snapshots / "base";
    auto plugin = updater();
    auto copy = [&] {
        return only(*plugin, "copyTo",
                    Json::array({{{"source", {{"directory", "APPLICATION"}, {"path", "www"}}},
                                  {"target", target.string()}}}));
    };
    ASSERT_EQ(copy().status, ORVCommandStatus_OK);
    // The copy has to hold a real folder with the file in it, not a link.
    EXPECT_FALSE(fs::is_symlink(target / "scripts"));
    EXPECT_EQ(test::readFile(target / "scripts/app.js"), "app();");

    // Absolute and relative links to a folder and to a file, and one to a file that does not
    // exist. The relative ones start from www, so two steps up lead out of MyApp to the temporary
    // folder. The absent file matters because a check that relied on the linked file being there
    // would miss it.
    const fs::path outsideLinks[] = {dir / "outside", dir / "outside/keep.txt", dir / "outside/absent.db",
                                     "../../outside", "../../secret.txt"};
    for (const auto& link : outsideLinks) {
        SCOPED_TRACE(link.string());
        fs::create_symlink(link, dir / "MyApp/www/out_dir");
        const auto result = copy();
        EXPECT_EQ(result.status, ORVCommandStatus_ERROR);
        EXPECT_EQ(result.message,
                  Json("Could not copy " + (dir / "MyApp/www").string() + " to " + target.string() +
                       ": copy www/out_dir: a link leads outside the folder copied from"));
        // The three names come from the successful copy above, which each refused copy has to
        // leave in place.
        EXPECT_EQ(listing(target), (std::vector<std::string>{"index.html", "js", "scripts"}));
        EXPECT_EQ(listing(snapshots), std::vector<std::string>{"base"});
        // Removes the link and not what it names, which frees the name for the next one.
        fs::remove(dir / "MyApp/www/out_dir");
    }
    EXPECT_EQ(listing(dir / "outside"), std::vector<std::string>{"keep.txt"});
    std::size_t links = 0;
    // Goes through the whole container. The iterator does not follow links by default, and
    // is_symlink() looks at the entry itself, so a link would be counted and not walked into.
    for (const auto& entry : fs::recursive_directory_iterator(container->root())) {
        links += entry.is_symlink() ? 1 : 0;
    }
    EXPECT_EQ(links, 0u) << "no copy holds a link";
}

TEST_F(AppUpdate, RemoveDeletesOnlyInsideTheDataFolder) {
    // Also creates NoCloud on the way, which the link on the next line needs.
    const fs::path file = dir.write(fs::relative(snapshots / "v1/index.html", dir.path()), "v1");
    fs::create_directory_symlink(dir / "outside", noCloud / "link");
    auto plugin = updater();
    auto removeTarget = [&](const std::string& target) {
        return only(*plugin, "remove", Json::array({{{"target", target}}}));
    };

    EXPECT_EQ(removeTarget(file.string()).status, ORVCommandStatus_OK);
    EXPECT_FALSE(fs::exists(file));
    // The folder is empty by now, as its only file has just been removed.
    EXPECT_EQ(removeTarget((snapshots / "v1").string()).status, ORVCommandStatus_OK);
    EXPECT_FALSE(fs::exists(snapshots / "v1"));

    // A second removal is an error, but with another message than a refusal: the path is
    // permitted, there is just nothing there.
    auto missing = removeTarget((snapshots / "v1").string());
    EXPECT_EQ(missing.status, ORVCommandStatus_ERROR);
    EXPECT_EQ(missing.message,
              Json("Could not remove " + (snapshots / "v1").string() + ": no such file or folder"));

    // A file outside named directly, the same file through a link inside, the container's own
    // root, and a way out by dot-dot steps. The root is refused although nothing lies outside it,
    // since removing it would take all the application's data.
    for (const fs::path& refused : {dir / "outside/keep.txt", noCloud / "link/keep.txt", container->root(),
                                    noCloud / "../../../outside"}) {
        const auto result = removeTarget(refused.string());
        EXPECT_EQ(result.status, ORVCommandStatus_ERROR) << refused;
        EXPECT_EQ(result.message,
                  Json("The target " + refused.string() + " is outside the application's data folder"));
    }
    EXPECT_TRUE(fs::exists(dir / "outside/keep.txt"));
    EXPECT_TRUE(fs::exists(container->root()));

    // The link itself lies inside: removing it leaves what it points at.
    EXPECT_EQ(removeTarget((noCloud / "link").string()).status, ORVCommandStatus_OK);
    // symlink_status() looks at the link itself, whereas exists() on the path would follow it and
    // also say no for a link whose target is gone.
    EXPECT_FALSE(fs::exists(fs::symlink_status(noCloud / "link")));
    EXPECT_TRUE(fs::exists(dir / "outside/keep.txt"));
}

// ---------------------------------------------------------------------------------------------
// downloadFile

namespace {

// A small HTTP server on the loopback address that runs on its own thread for the life of the
// object. Each path plays one outcome of a download, and the count of requests lets a test show
// that a refused download never got as far as the network.
class TestServer {
  public:
    TestServer() {
        server_.set_logger([this](const httplib::Request&, const httplib::Response&) { ++requests; });
        server_.Get("/ok", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("fresh body", "application/zip");
        });
        // The error answers carry a body of their own, so a download that ignored the status would
        // be caught writing it to the target.
        server_.Get("/missing", [](const httplib::Request&, httplib::Response& res) {
            res.status = 404;
            res.set_content("not here", "text/plain");
        });
        server_.Get("/failing", [](const httplib::Request&, httplib::Response& res) {
            res.status = 500;
            res.set_content("broken", "text/plain");
        });
        server_.Get("/empty", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("", "application/octet-stream");
        });
        server_.Get("/no-content", [](const httplib::Request&, httplib::Response& res) { res.status = 204; });
        server_.Get("/moved",
                    [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/ok"); });
        // The request itself is plain http, so a check of the first URL alone would not notice
        // that the redirect leads to a local file.
        server_.Get("/to-a-file", [](const httplib::Request&, httplib::Response& res) {
            res.set_redirect("file:///etc/hostname");
        });
        server_.Get("/cut-short", [](const httplib::Request&, httplib::Response& res) {
            // Announces 1000 bytes but delivers 7. The first call, at offset 0, writes "partial";
            // the next one gives up, so the client sees the body end too early.
            res.set_content_provider(1000, "application/zip",
                                     [](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                         if (offset == 0) {
                                             sink.write("partial", 7);
                                             return true;
                                         }
                                         return false;  // the connection drops
                                     });
        });
        // Binding happens before the thread starts, so the port is known and url() is usable once
        // the constructor is done.
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        // Waits until the server accepts requests, so the first download of a test cannot come too
        // early.
        while (!server_.is_running()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    ~TestServer() {
        // Ends the listening call on the other thread; without it the join would wait forever.
        server_.stop();
        thread_.join();
    }
    std::string url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(port_) + path;
    }

    // Atomic, because the server's threads count while the test's thread reads.
    std::atomic<int> requests = 0;

  private:
    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
};

}  // namespace

TEST_F(AppUpdate, DownloadsSaveOnlyWholeSuccessfulBodies) {
    TestServer server;
    struct Case {
        const char* path;
        int status;
        std::string contents;  // of the target afterwards
        std::string message;
    };
    // An empty message means two things: for a success that no message is expected, for an error
    // that any text will do.
    const Case cases[] = {
        {"/ok", ORVCommandStatus_OK, "fresh body", ""},
        {"/moved", ORVCommandStatus_OK, "fresh body", ""},
        {"/empty", ORVCommandStatus_OK, "", ""},
        {"/no-content", ORVCommandStatus_OK, "", ""},
        {"/missing", ORVCommandStatus_ERROR, "previous",
         "Could not download " + server.url("/missing") + ": the server answered HTTP status 404"},
        {"/failing", ORVCommandStatus_ERROR, "previous",
         "Could not download " + server.url("/failing") + ": the server answered HTTP status 500"},
        {"/to-a-file", ORVCommandStatus_ERROR, "previous", ""},
        {"/cut-short", ORVCommandStatus_ERROR, "previous", ""},
    };
    auto plugin = updater();
    const fs::path target = snapshots / "v2.zip";
    for (const auto& c : cases) {
        // Put back before each row, so that "previous" afterwards proves this row left the file
        // alone, and a success has something to replace.
        dir.write(fs::relative(target, dir.path()), "previous");
        const auto result = only(*plugin, "downloadFile",
                                 Json::array({{{"url", server.url(c.path)}, {"target", target.string()}}}));
        EXPECT_EQ(result.status, c.status) << c.path << " " << result.message.value_or("").dump();
        if (c.status == ORVCommandStatus_OK) {
            EXPECT_FALSE(result.message.has_value()) << c.path;
        } else if (!c.message.empty()) {
            EXPECT_EQ(result.message, Json(c.message));
        } else {
            // These failures are described in words the test does not fix, so it only asks for
            // some text.
            EXPECT_TRUE(result.message && result.message->is_string() && !result.message->empty()) << c.path;
        }
        EXPECT_EQ(test::readFile(target), c.contents) << c.path;
        EXPECT_EQ(listing(snapshots), std::vector<std::string>{"v2.zip"})
            << c.path << ": nothing half-written";
    }

    // Into folders that do not exist yet.
    const fs::path nested = noCloud / "deep/er/v3.zip";
    EXPECT_EQ(only(*plugin, "downloadFile",
                   Json::array({{{"url", server.url("/ok")}, {"target", nested.string()}}}))
                  .status,
              ORVCommandStatus_OK);
    EXPECT_EQ(test::readFile(nested), "fresh body");
}

TEST_F(AppUpdate, DownloadsGoOnlyOverHttpIntoTheDataFolder) {
    TestServer server;
    auto plugin = updater();
    const std::string inside = (noCloud / "v.zip").string();
    struct Case {
        std::string url;
        std::string target;
        std::string message;
    };
    // The first three rows have a permitted target and a bad URL, the last a good URL and a
    // forbidden target, so each refusal has a single cause.
    const Case cases[] = {
        {"ftp://127.0.0.1/v.zip", inside,
         "Only http and https URLs can be downloaded, not ftp://127.0.0.1/v.zip"},
        {"file:///etc/hostname", inside,
         "Only http and https URLs can be downloaded, not file:///etc/hostname"},
        {"no url at all", inside, "Only http and https URLs can be downloaded, not no url at all"},
        {server.url("/ok"), (dir / "outside/v.zip").string(),
         "The target " + (dir / "outside/v.zip").string() + " is outside the application's data folder"},
    };
    for (const auto& c : cases) {
        const auto result =
            only(*plugin, "downloadFile", Json::array({{{"url", c.url}, {"target", c.target}}}));
        EXPECT_EQ(result.status, ORVCommandStatus_ERROR) << c.url;
        EXPECT_EQ(result.message, Json(c.message));
    }
    // The last row names a path the server would have answered, so a count of zero shows that the
    // target is checked before anything is fetched.
    EXPECT_EQ(server.requests, 0);
    EXPECT_FALSE(fs::exists(noCloud / "v.zip"));
    EXPECT_EQ(listing(dir / "outside"), std::vector<std::string>{"keep.txt"});
}

TEST_F(AppUpdate, AnUnreachableHostIsAnErrorAndWritesNothing) {
    auto plugin = updater();
    CapturedLog log;
    // Nothing listens on this port, so the connection is turned down at once and the test need not
    // wait for a timeout.
    const std::string url = "http://127.0.0.1:" + std::to_string(test::closedPort()) + "/v.zip";
    const auto result = only(*plugin, "downloadFile",
                             Json::array({{{"url", url}, {"target", (noCloud / "v.zip").string()}}}));
    EXPECT_EQ(result.status, ORVCommandStatus_ERROR);
    ASSERT_TRUE(result.message && result.message->is_string());
    // Searching backwards from position 0 can only match at the start, so this asks whether the
    // message begins with the prefix. The reason after it is left open.
    EXPECT_EQ(result.message->get<std::string>().rfind("Could not download " + url + ": ", 0), 0u)
        << *result.message;
    EXPECT_TRUE(log.contains("Download Error:" + result.message->get<std::string>()));
    EXPECT_EQ(listing(noCloud), std::vector<std::string>{});
}

// ---------------------------------------------------------------------------------------------
// Escapes

// Every file operation, against every way out of the data folder: nothing outside is read, written
// or removed, and the page is told why.
TEST_F(AppUpdate, NoFileOperationLeavesTheDataFolder) {
    TestServer server;
    fs::create_directories(noCloud / "inside");
    // Two links to the same folder, one absolute and one relative to NoCloud, as the two are
    // resolved differently.
    fs::create_directory_symlink(dir / "outside", noCloud / "absolute");
    fs::create_directory_symlink("../../../outside", noCloud / "relative");
    const std::string noCloudUrl = Url::fileUrl(noCloud).absoluteString();
    const std::string outsideMessage = " is outside the application's data folder";
    // The first six rows all lead to outside/keep.txt. In the encoded ones %2e stands for a dot
    // and %2F for a slash, so they are harmless only to a check made before decoding. In the row
    // with the NUL, text cut off at that character would read as NoCloud/inside, a permitted
    // folder, while the full text climbs four steps from there and leaves the container.
    const struct {
        const char* name;
        std::string target;
        std::string message;  // empty: any refusal
    } targets[] = {
        {"dot-dot", (noCloud / "../../../outside/keep.txt").string(), ""},
        {"encoded dot-dot", noCloudUrl + "/%2e%2e/%2E%2E/%2e%2e/outside/keep.txt", ""},
        {"encoded slash", noCloudUrl + "%2F..%2F..%2F..%2Foutside%2Fkeep.txt", ""},
        {"absolute link", (noCloud / "absolute/keep.txt").string(), ""},
        {"relative link", (noCloud / "relative/keep.txt").string(), ""},
        {"nul", (noCloud / "inside").string() + std::string(1, '\0') + "/../../../../outside/keep.txt", ""},
        // Inside the container but in none of the page's folders: the web engine's stores.
        {"engine store", (container->root() / "WebEngine/Data/cookies.sqlite").string(), ""},
        {"engine folder", (container->root() / "WebEngine").string(), ""},
    };
    // A real file, so that a wrongful removal or overwriting would show.
    dir.write(fs::relative(container->root() / "WebEngine/Data/cookies.sqlite", dir.path()), "cookies");
    auto plugin = updater();
    for (const auto& t : targets) {
        // The source is a permitted file, so only the target can be the reason for a refusal.
        const Json copy = Json::array(
            {{{"source", {{"directory", "APPLICATION"}, {"path", "www/index.html"}}}, {"target", t.target}}});
        const Json download = Json::array({{{"url", server.url("/ok")}, {"target", t.target}}});
        const Json removal = Json::array({{{"target", t.target}}});
        // Eight targets with three actions each give 24 calls, and each has to be refused.
        for (const auto& [action, arguments] :
             {std::pair{"copyTo", copy}, std::pair{"downloadFile", download}, std::pair{"remove", removal}}) {
            const auto result = only(*plugin, action, arguments);
            EXPECT_EQ(result.status, ORVCommandStatus_ERROR) << t.name << " " << action;
            ASSERT_TRUE(result.message && result.message->is_string()) << t.name << " " << action;
            const std::string message = result.message->get<std::string>();
            // Either wording is accepted, because an encoded target may already be turned down as
            // a URL before its place is judged.
            EXPECT_TRUE(message.find(outsideMessage) != std::string::npos ||
                        message.find("not a usable file URL") != std::string::npos)
                << t.name << " " << action << ": " << message;
        }
        // Checked after each target and not once at the end, so that a failure names the target
        // that caused it.
        EXPECT_EQ(listing(dir / "outside"), std::vector<std::string>{"keep.txt"}) << t.name;
        EXPECT_EQ(test::readFile(dir / "outside/keep.txt"), "outside") << t.name;
        EXPECT_EQ(test::readFile(container->root() / "WebEngine/Data/cookies.sqlite"), "cookies") << t.name;
    }
    EXPECT_EQ(server.requests, 0) << "a refused target is refused before the transfer";

    // A link that points inside and outside in turn while the operations run, again and again.
    const fs::path swapped = noCloud / "swap";
    // The relative "inside" is resolved from NoCloud, where the link lies. As a local object the
    // swapper stops its thread before the fixture removes the temporary folder.
    test::LinkSwapper swapper(swapped, "inside", dir / "outside");
    int done = 0;
    int refused = 0;
    for (int i = 0; i < 60; ++i) {
        // Written anew in each round, because a removal that got through while the link pointed
        // inside has deleted it.
        dir.write(fs::relative(noCloud / "inside/keep.txt", dir.path()), "inside");
        const std::string target = (swapped / "keep.txt").string();
        const Json arguments[] = {
            Json::array({{{"source", {{"directory", "APPLICATION"}, {"path", "www/index.html"}}},
                          {"target", target}}}),
            Json::array({{{"url", server.url("/ok")}, {"target", target}}}),
            Json::array({{{"target", target}}}),
        };
        const char* actions[] = {"copyTo", "downloadFile", "remove"};
        // The remainder picks the action: round 0 copies, round 1 downloads, round 2 removes, and
        // so on, which makes 20 rounds of each.
        const auto result = only(*plugin, actions[i % 3], arguments[i % 3]);
        (result.status == ORVCommandStatus_OK ? done : refused) += 1;
        // Success and refusal are both right here, depending on where the link pointed at that
        // moment. What must hold in every round is that the outside folder and its file are
        // untouched; the first breach ends the test.
        ASSERT_EQ(listing(dir / "outside"), std::vector<std::string>{"keep.txt"}) << actions[i % 3];
        ASSERT_EQ(test::readFile(dir / "outside/keep.txt"), "outside") << actions[i % 3];
    }
    // Without any swap the rounds above would have run against a link that never changed and shown
    // nothing.
    EXPECT_GT(swapper.swaps(), 0);
    EXPECT_EQ(done + refused, 60);
}
