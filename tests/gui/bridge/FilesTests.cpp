// Files, databases and the application's folders as the page reaches them in a real web view: copies
// that meet links, databases named through links, a full disk, configuration errors of plugins, and
// what no page file system nor the asset server may reach.

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "OrvantaLib/Classes/Public/ORVPluginResult.hpp"
#include "Platform/Core/DataContainer.hpp"
#include "Platform/Core/Errors.hpp"
#include "Platform/Core/Log.hpp"
#include "tests/gui/bridge/BridgeFixture.hpp"
#include "tests/support/SmallFileSystem.hpp"

// A plugin whose start fails: it may only be made on its first use.
class GuiFailsToStart : public ORVPlugin {
    ORV_PLUGIN_CLASS(GuiFailsToStart)
  public:
    GuiFailsToStart() { ORV_ACTION(hello); }
    void pluginInitialize() override { throw orv::StartupError("GuiFailsToStart cannot start"); }
    void hello(const ORVInvokedUrlCommand& command) {
        sendPluginResult(ORVPluginResult::resultWithStatus(ORVCommandStatus_OK), command.callbackId());
    }
};
ORV_REGISTER_PLUGIN(GuiFailsToStart)

namespace orv {
namespace {

namespace fs = std::filesystem;

constexpr const char* kFileAndSqlFeatures =
    R"(<feature name="File"><param name="ios-package" value="ORVFile"/><param name="onload" value="true"/></feature>
  <feature name="SQLitePlugin"><param name="ios-package" value="SQLitePlugin"/></feature>
)";

// Defines file(action, args) and sql(action, args) in the page: each answers {ok: value} or
// {error: message}.
constexpr const char* kHelpers = R"(
      const answer = p => p.then(v => ({ok: v === undefined ? null : v}), e => ({error: e}));
      const file = (action, args) => answer(orvanta.execPromise('File', action, args));
      const sql = (action, args) => answer(orvanta.execPromise('SQLitePlugin', action, args));
)";

constexpr int kNotFound = 1;
constexpr int kNoModificationAllowed = 6;
constexpr int kQuotaExceeded = 10;

class FilesTest : public BridgeTest {
  protected:
    Json run(const std::string& body) { return runAsync(std::string(kHelpers) + body); }
    static fs::path documents() { return DataContainer::current()->documents(); }
};

// Copies out of the bundle: a link inside the bundle is copied as what it names; a link that leads
// out of the bundle refuses the whole copy and nothing of what it names reaches the container.
TEST_F(FilesTest, CopiesNeverReproduceOrFollowLinksLeadingOut) {
    dir.write("outside/secret.txt", "secret");
    dir.write("App/www/kit/a.txt", "a");
    fs::create_directory_symlink("../css", dir / "App/www/kit/styles");
    dir.write("App/www/leaky/b.txt", "b");
    fs::create_directory_symlink(dir / "outside", dir / "App/www/leaky/out_dir");
    fs::remove_all(documents() / "kit");
    fs::remove_all(documents() / "leaky");
    launch(kFileAndSqlFeatures);
    const Json out = run(R"(
      return {
        kit: await file('copyTo', ['orvfile://localhost/bundle/www/kit', 'orvfile://localhost/persistent/', 'kit']),
        leaky: await file('copyTo', ['orvfile://localhost/bundle/www/leaky', 'orvfile://localhost/persistent/', 'leaky']),
        styles: await file('readAsText', ['orvfile://localhost/persistent/kit/styles/site.css', 'UTF-8', 0, -1]),
      };
    )");
    EXPECT_TRUE(out["kit"].contains("ok")) << out.dump();
    EXPECT_EQ(out["leaky"], Json({{"error", kNotFound}})) << out.dump();
    EXPECT_EQ(out["styles"], Json({{"ok", "body { color: red; }"}})) << out.dump();
    EXPECT_FALSE(fs::is_symlink(documents() / "kit/styles"));
    EXPECT_FALSE(fs::exists(fs::symlink_status(documents() / "leaky")));
    for (const auto& entry : fs::recursive_directory_iterator(DataContainer::current()->root())) {
        EXPECT_NE(entry.path().filename(), "secret.txt") << entry.path();
    }
}

// A database named by a link to a file outside that does not exist: the open fails and nothing is
// created outside.
TEST_F(FilesTest, ADatabaseNamedByADanglingLinkIsNeverCreatedOutside) {
    fs::create_directories(dir / "outside");
    fs::create_directories(documents());
    fs::remove(documents() / "dangle.db");
    fs::create_symlink(dir / "outside/absent.db", documents() / "dangle.db");
    launch(kFileAndSqlFeatures);
    const Json out = run(R"(
      return await sql('open', [{name: 'dangle.db'}]);
    )");
    EXPECT_TRUE(out.contains("error")) << out.dump();
    EXPECT_FALSE(fs::exists(dir / "outside/absent.db"));
    EXPECT_TRUE(fs::is_empty(dir / "outside"));
    fs::remove(documents() / "dangle.db");
}

// A full disk: an overwrite answers the quota error and the old contents stay.
TEST_F(FilesTest, AnOverwriteOnAFullDiskKeepsTheOldContents) {
    const fs::path small = documents() / "small";
    const test::SmallFileSystem disk(small, "64k");
    if (!disk.mounted()) {
        GTEST_SKIP() << "cannot mount a small file system here (" << disk.failure()
                     << "): the full-disk overwrite is not tested";
    }
    { std::ofstream(small / "f.txt") << "the old contents"; }
    launch(kFileAndSqlFeatures);
    const Json out = run(R"(
      const big = 'n'.repeat(256 * 1024);
      return {
        overwrite: await file('write', ['orvfile://localhost/persistent/small/f.txt', big, 0]),
        append: await file('write', ['orvfile://localhost/persistent/small/f.txt', big, 16]),
        read: await file('readAsText', ['orvfile://localhost/persistent/small/f.txt', 'UTF-8', 0, -1]),
      };
    )");
    EXPECT_EQ(out["overwrite"], Json({{"error", kQuotaExceeded}})) << out.dump();
    EXPECT_EQ(out["append"], Json({{"error", kQuotaExceeded}})) << out.dump();
    EXPECT_EQ(out["read"], Json({{"ok", "the old contents"}})) << out.dump();
    EXPECT_EQ(test::readFile(small / "f.txt"), "the old contents");
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(small)) {
        ++entries;
    }
    EXPECT_EQ(entries, 1u) << "no temporary is left";
}

// A configuration error of a plugin stops the application while it starts, before the page loads;
// a plugin that fails to start on its first use is reported and the application runs on.
TEST_F(FilesTest, PluginConfigurationErrorsStopStartUpAndFirstUsesNeverEndTheApplication) {
    {
        CapturedLog log;
        try {
            start(std::string(R"(<preference name="iosPersistentFileLocation" value="bogus"/>
)") + kFileAndSqlFeatures);
            ADD_FAILURE() << "the application started";
        } catch (const StartupError& e) {
            EXPECT_NE(std::string(e.what()).find("File plugin configuration error"), std::string::npos)
                << e.what();
        }
        EXPECT_TRUE(log.contains(
            "File plugin configuration error: Please set iosPersistentFileLocation in config.xml to one of "
            "\"library\" (for new applications) or \"compatibility\" (for compatibility with previous "
            "versions)"));
        ASSERT_TRUE(delegate);
        EXPECT_TRUE(!delegate->viewController || !delegate->viewController->webViewEngine())
            << "no page was started";
        delegate.reset();
    }

    CapturedLog log;
    launch(std::string(kFileAndSqlFeatures) +
           R"(<feature name="Fails"><param name="ios-package" value="GuiFailsToStart"/></feature>
)");
    const Json out = run(R"(
      orvanta.execPromise('Fails', 'hello', []);
      const files = await file('requestFileSystem', [1, 0]);
      return {echo: await call('echo', ['still here']), files: files.ok.name};
    )");
    EXPECT_EQ(plain(out), nlohmann::json::parse(R"({"echo": "still here", "files": "persistent"})"));
    EXPECT_TRUE(log.contains("ERROR: Plugin 'Fails' could not start: GuiFailsToStart cannot start"));
}

// "root" (the whole device) is no file system unless the application names it, and then read-only.
// The web engine's own stores (cookies of every site) are reached by no file system and not by
// "/_app_file_".
TEST_F(FilesTest, TheDeviceAndTheEnginesStoresAreOutOfThePagesReach) {
    launch(kFileAndSqlFeatures);
    const fs::path engine = DataContainer::current()->root() / "WebEngine/Data";
    ASSERT_TRUE(fs::is_directory(engine));
    { std::ofstream(engine / "probe.txt") << "engine secret"; }
    const std::string probe = (engine / "probe.txt").string();
    const std::string cookies = (engine / "cookies.sqlite").string();
    const Json out = run(R"(
      const probe = )" + Json(probe).dump() +
                         R"(;
      const cookies = )" +
                         Json(cookies).dump() + R"(;
      const all = await file('requestAllFileSystems', []);
      const names = all.ok.map(f => f.filesystemName);
      const reads = {};
      for (const name of names) {
        for (const path of ['/../WebEngine/Data/probe.txt', '/%2e%2e/WebEngine/Data/probe.txt',
                            '/../../WebEngine/Data/probe.txt', '/WebEngine/Data/probe.txt']) {
          reads[name + path] = await file('readAsText', ['orvfile://localhost/' + name + path, 'UTF-8', 0, -1]);
        }
      }
      reads.fileUrl = await file('resolveLocalFileSystemURI', ['file://' + probe]);
      reads.root = await file('readAsText', ['orvfile://localhost/root' + probe, 'UTF-8', 0, -1]);
      const served = {};
      for (const path of [probe, cookies]) served[path] = await fetchText('/_app_file_' + path);
      return {names, reads, served};
    )");
    ASSERT_TRUE(out.contains("names")) << out.dump();
    EXPECT_EQ(
        plain(out["names"]),
        nlohmann::json::parse(R"(["temporary", "persistent", "assets-library", "library", "library-nosync",
                                        "documents", "documents-nosync", "cache", "bundle"])"));
    for (const auto& [name, read] : out["reads"].items()) {
        EXPECT_TRUE(read.contains("error")) << name << ": " << read.dump();
    }
    for (const auto& [path, served] : out["served"].items()) {
        EXPECT_TRUE(served.contains("error") || served["status"] != 200) << path << ": " << served.dump();
        EXPECT_EQ(served.value("body", std::string()).find("engine secret"), std::string::npos);
    }
    EXPECT_FALSE(fs::exists(DataContainer::current()->library() / "WebKit"));
    EXPECT_FALSE(fs::exists(DataContainer::current()->caches() / "WebKit"));
    fs::remove(engine / "probe.txt");
}

TEST_F(FilesTest, TheDevicesRootIsThereWhenNamedAndReadOnly) {
    dir.write("victim.txt", "keep");
    const std::string victim = (dir / "victim.txt").string();
    launch(std::string(R"(<preference name="iosExtraFileSystems" value="documents,root"/>
)") + kFileAndSqlFeatures);
    const Json out = run(R"(
      const victim = 'orvfile://localhost/root' + )" +
                         Json(victim).dump() + R"(;
      const all = await file('requestAllFileSystems', []);
      return {
        names: all.ok.map(f => f.filesystemName),
        read: await file('readAsText', [victim, 'UTF-8', 0, -1]),
        write: await file('write', [victim, 'changed', 0]),
        remove: await file('remove', [victim]),
        move: await file('moveTo', [victim, 'orvfile://localhost/persistent/', 'taken.txt']),
      };
    )");
    EXPECT_EQ(plain(out["names"]),
              nlohmann::json::parse(R"(["temporary", "persistent", "assets-library", "documents", "root"])"));
    EXPECT_EQ(out["read"], Json({{"ok", "keep"}})) << out.dump();
    for (const char* change : {"write", "remove", "move"}) {
        EXPECT_EQ(out[change], Json({{"error", kNoModificationAllowed}})) << change << ": " << out.dump();
    }
    EXPECT_EQ(test::readFile(dir / "victim.txt"), "keep");
    EXPECT_FALSE(fs::exists(documents() / "taken.txt"));
}

}  // namespace
}  // namespace orv
