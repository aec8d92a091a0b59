// Plugin libraries in a bundle's plugins folder: which are loaded, which are refused and with what
// log line, and that a refused library registers nothing.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "OrvantaLib/Classes/Public/ORVPlugin.hpp"
#include "OrvantaLib/Classes/Public/ORVPluginModules.hpp"
#include "OrvantaLib/OrvantaVersion.hpp"
#include "Platform/Core/Log.hpp"
#include "Platform/Core/ModuleLoader.hpp"
#include "tests/support/TestSupport.hpp"

namespace fs = std::filesystem;

// Raised by every probe library's initialisers when they run.
extern "C" {
// C linkage keeps the name unmangled, so that separately built libraries can refer to it. Nothing
// here sets it back to zero, so tests compare its value before and after a load.
int orvProbeInitialisersRun = 0;
}

// A class of the program itself, whose name the "taken" library registers as well.
class ORVProbeBuiltIn : public ORVPlugin {
    ORV_PLUGIN_CLASS(ORVProbeBuiltIn)
};
ORV_REGISTER_PLUGIN(ORVProbeBuiltIn)

namespace {

fs::path probe(const std::string& name) {
    return fs::path(ORV_PROBE_DIR) / (name + ".so");
}

// A bundle whose plugins folder holds what `fill` puts there; its paths as the loader shows them.
struct Bundle {
    // The order of these members matters: root is computed from dir, and plugins from root.
    // Canonical paths are used so that a symbolic link in the temporary folder's own path can't
    // make the expected log lines differ from the loader's.
    orv::test::TempDir dir;
    fs::path root = fs::canonical(dir.path());
    fs::path plugins = root / "plugins";
    Bundle() { fs::create_directories(plugins); }
};

struct Case {
    // A plain function pointer, so the lambdas in the table can't capture; what they need comes in
    // through the two parameters.
    const char* name;
    // Fills the plugins folder (and whatever lies around it); `outside` is a folder beside the bundle.
    void (*fill)(const Bundle& bundle, const fs::path& outside);
    std::vector<std::string> classes;  // registered, in order
    // Log lines expected, with "{plugins}" for the plugins folder; a line ending in "*" is a prefix.
    std::vector<std::string> lines;
    // Class names the factory must not know after the load.
    std::vector<std::string> notRegistered;
};

std::string expand(std::string text, const Bundle& bundle) {
    const std::string key = "{plugins}";
    // A line may hold the key more than once, as "{plugins}/absolute.so: it leads outside
    // {plugins}" does, so the search repeats until none is left.
    for (auto at = text.find(key); at != std::string::npos; at = text.find(key))
        text.replace(at, key.size(), bundle.plugins.string());
    return text;
}

const std::string kVersion = kOrvantaVersion;

TEST(PluginModules, LoadsTheLibrariesOfThePluginsFolderAndReportsEachRefusal) {
    // The cases share one factory, which keeps accepted classes from one case to the next. A class
    // is therefore accepted in one case only: a second load would meet a name that is registered
    // already, as in the "taken" case.
    const std::vector<Case> cases = {
        {"a library of this version",
         [](const Bundle& b, const fs::path&) { fs::copy_file(probe("good"), b.plugins / "good.so"); },
         {"ORVProbeGood"},
         {"{plugins}/good.so: loaded the plugin classes ORVProbeGood"},
         {}},
        {"a link that stays in the folder",
         [](const Bundle& b, const fs::path&) {
             fs::create_directories(b.plugins / "lib");
             fs::copy_file(probe("linked"), b.plugins / "lib/linked.so.1");
             // A relative target is resolved from the folder that holds the link, so this leads to
             // plugins/lib/linked.so.1. The single expected line names the link, not its target.
             fs::create_symlink("lib/linked.so.1", b.plugins / "linked.so");
         },
         {"ORVProbeLinked"},
         {"{plugins}/linked.so: loaded the plugin classes ORVProbeLinked"},
         {}},
        {"a text file",
         [](const Bundle& b, const fs::path&) {
             std::ofstream(b.plugins / "notes.so") << "this is no library, only text that is long enough\n"
                                                      "to be read as the start of one: it is not ELF.\n";
         },
         {},
         {"{plugins}/notes.so: *"},
         {}},
        {"a link to a library outside the folder",
         [](const Bundle& b, const fs::path& outside) {
             // This library would also be refused for its version. Expecting the "leads outside"
             // line instead shows that the location is judged first.
             fs::copy_file(probe("other_version"), outside / "elsewhere.so");
             fs::create_symlink(outside / "elsewhere.so", b.plugins / "absolute.so");
             // From plugins, the first ".." reaches the bundle and the second the folder above it,
             // where the outside folder lies too. This relies on both temporary folders having the
             // same parent.
             fs::create_symlink("../../" + outside.filename().string() + "/elsewhere.so",
                                b.plugins / "climbing.so");
         },
         {},
         {"{plugins}/absolute.so: it leads outside {plugins}",
          "{plugins}/climbing.so: it leads outside {plugins}"},
         {"ORVProbeOld"}},
        {"a folder",
         [](const Bundle& b, const fs::path&) { fs::create_directories(b.plugins / "folder.so"); },
         {},
         {"{plugins}/folder.so: not a regular file"},
         {}},
        {"a library without classes",
         [](const Bundle& b, const fs::path&) { fs::copy_file(probe("empty"), b.plugins / "empty.so"); },
         {},
         {"{plugins}/empty.so registers no plugin class"},
         {}},
        {"a library of another version",
         [](const Bundle& b, const fs::path&) {
             fs::copy_file(probe("other_version"), b.plugins / "old.so");
         },
         {},
         {"{plugins}/old.so: built for Orvanta 0.0.1, this is Orvanta " + kVersion +
          "; rebuild it against this version's headers"},
         {"ORVProbeOld"}},
        {"a library that declares no version",
         [](const Bundle& b, const fs::path&) { fs::copy_file(probe("unversioned"), b.plugins / "bare.so"); },
         {},
         {"{plugins}/bare.so: declares no Orvanta version (ORV_PLUGIN_MODULE); build it against the "
          "Orvanta " +
          kVersion + " headers"},
         {"ORVProbeUnversioned"}},
        {"a library that needs a missing function",
         [](const Bundle& b, const fs::path&) { fs::copy_file(probe("undefined"), b.plugins / "needy.so"); },
         {},
         {"{plugins}/needy.so: undefined symbol: *"},
         {"ORVProbeUndefined"}},
        {"a library whose class name is taken",
         [](const Bundle& b, const fs::path&) { fs::copy_file(probe("taken"), b.plugins / "taken.so"); },
         {},
         {"{plugins}/taken.so: the plugin class ORVProbeBuiltIn is registered already; the library's class "
          "is "
          "not used",
          "{plugins}/taken.so registers no plugin class"},
         {}},
        {"files of other kinds are no libraries",
         [](const Bundle& b, const fs::path&) {
             std::ofstream(b.plugins / "README.txt") << "not loaded\n";
             // The name contains ".so" but doesn't end with it. No log line is expected, so such
             // files are passed over without even a refusal.
             fs::copy_file(probe("other_version"), b.plugins / "old.so.bak");
         },
         {},
         {},
         {"ORVProbeOld"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bundle bundle;
        orv::test::TempDir outside;
        c.fill(bundle, outside.path());
        // Capturing starts after the folder is filled and covers just the load.
        orv::CapturedLog log;
        EXPECT_EQ(ORVLoadPluginModules(bundle.root), c.classes);
        const std::vector<std::string> lines = log.lines();
        // An assertion rather than an expectation, because the loop below indexes c.lines by the
        // position in `lines`. A mismatch ends the whole test, so later cases don't run.
        ASSERT_EQ(lines.size(), c.lines.size()) << ::testing::PrintToString(lines);
        for (std::size_t i = 0; i < lines.size(); ++i) {
            const std::string expected = expand(c.lines[i], bundle);
            if (expected.ends_with("*")) {
                // The star is dropped before comparing. For "{plugins}/notes.so: *" the log line
                // must begin with everything up to the space after the colon.
                EXPECT_TRUE(lines[i].starts_with(expected.substr(0, expected.size() - 1))) << lines[i];
                // `expected` still counts its star, so the line must run at least two characters
                // past the prefix; a bare prefix with no reason after it fails.
                EXPECT_GT(lines[i].size(), expected.size()) << "no reason given: " << lines[i];
            } else {
                EXPECT_EQ(lines[i], expected);
            }
        }
        for (const auto& className : c.classes) {
            // Creating an object goes beyond looking up the name: it runs the registered factory
            // after the loader has returned, so the library's code must still be in memory.
            auto plugin = ORVPluginFactory::shared().create(className);
            ASSERT_NE(plugin, nullptr) << className;
            EXPECT_EQ(plugin->className(), className);
        }
        for (const auto& className : c.notRegistered)
            EXPECT_FALSE(ORVPluginFactory::shared().hasClass(className)) << className;
    }
    // The program's own class kept its factory.
    auto builtIn = ORVPluginFactory::shared().create("ORVProbeBuiltIn");
    ASSERT_NE(builtIn, nullptr);
    EXPECT_NE(std::dynamic_pointer_cast<ORVProbeBuiltIn>(builtIn), nullptr);
}

// The version is read from the file: a library of another version, or of none, is refused without any
// of its code running; an accepted one runs its initialisers once, when it is loaded.
TEST(PluginModules, ARefusedLibraryRunsNoneOfItsCode) {
    // "empty" is accepted but registers no class, so all three libraries give an empty class list.
    // The counter is what tells the accepted one from the two refused ones.
    const struct {
        const char* probe;
        int initialisersRun;
    } cases[] = {{"other_version", 0}, {"unversioned", 0}, {"empty", 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.probe);
        Bundle bundle;
        fs::copy_file(probe(c.probe), bundle.plugins / "probe.so");
        // The counter may already have been raised by libraries loaded earlier in this process, so
        // only the difference counts.
        const int before = orvProbeInitialisersRun;
        orv::CapturedLog log;
        EXPECT_TRUE(ORVLoadPluginModules(bundle.root).empty());
        EXPECT_EQ(orvProbeInitialisersRun - before, c.initialisersRun);
    }
}

// The loader is given the very file that was checked: a library put under the same name while the
// check runs is not the one loaded.
TEST(PluginModules, TheFileCheckedIsTheFileLoaded) {
    Bundle bundle;
    fs::copy_file(probe("good"), bundle.plugins / "probe.so");
    // Kept in the same folder, so the rename below stays within one file system and replaces
    // probe.so in a single step.
    fs::copy_file(probe("linked"), bundle.plugins / "other");
    auto folder = orv::RootDirectory::open(bundle.plugins);
    ASSERT_TRUE(folder);
    ORVPluginFactory& factory = ORVPluginFactory::shared();
    // Staging must begin before the library is opened, because its classes register while it
    // loads; takeStaged() then hands over what was collected.
    factory.beginStaging();
    auto module = orv::openModuleBeneath(*folder, "probe.so", [&](int) -> orv::Result<void> {
        // From here on the name probe.so belongs to the "linked" library. Had the loader opened
        // the file again by name, ORVProbeLinked would be staged instead of ORVProbeGood.
        fs::rename(bundle.plugins / "other", bundle.plugins / "probe.so");
        return {};
    });
    // Taken before the assertions, so that a failed load doesn't return from the test with staging
    // still under way in the shared factory.
    std::vector<ORVPluginFactory::Registration> staged = factory.takeStaged();
    ASSERT_TRUE(module) << module.error().message;
    ASSERT_EQ(staged.size(), 1u);
    EXPECT_EQ(staged.front().className, "ORVProbeGood");
    // The module still reports the name it was opened under, although another file now has that
    // name.
    EXPECT_EQ(module->path(), bundle.plugins / "probe.so");
    staged.clear();  // the factories are the library's code
}

TEST(PluginModules, APluginsFolderOutsideTheBundleIsRefused) {
    orv::test::TempDir dir;
    const fs::path root = fs::canonical(dir.path());
    fs::create_directories(root / "bundle");
    fs::create_directories(root / "elsewhere");
    fs::copy_file(probe("other_version"), root / "elsewhere/old.so");
    // Here the plugins folder itself is the link, unlike the earlier cases where single libraries
    // were links.
    fs::create_symlink(root / "elsewhere", root / "bundle/plugins");
    orv::CapturedLog log;
    EXPECT_TRUE(ORVLoadPluginModules(root / "bundle").empty());
    // One line for the whole folder and none about old.so, whose version would have been refused
    // with a line of its own, shows that the folder's contents weren't examined.
    EXPECT_EQ(log.lines(),
              std::vector<std::string>{(root / "bundle/plugins").string() +
                                       ": it leads outside the bundle; no plugin library is loaded"});
    EXPECT_FALSE(ORVPluginFactory::shared().hasClass("ORVProbeOld"));
}

TEST(PluginModules, ABundleWithoutAPluginsFolderLoadsNothingQuietly) {
    orv::test::TempDir dir;
    orv::CapturedLog log;
    // The temporary folder is empty, so it has no plugins folder. That counts as a normal bundle:
    // no classes and no log line.
    EXPECT_TRUE(ORVLoadPluginModules(dir.path()).empty());
    EXPECT_TRUE(log.lines().empty());
}

}  // namespace
