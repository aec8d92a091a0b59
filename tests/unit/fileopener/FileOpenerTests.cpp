// Opening the application's files in a preview or with an application the user chooses.

#include <filesystem>

#include "Platform/Core/Log.hpp"
#include "Platform/Headless/HeadlessBackend.hpp"
#include "Plugins/orvanta-plugin-file-opener/FileOpener2.hpp"
#include "Plugins/orvanta-plugin-file-opener/FileOpener2PreviewController.hpp"
#include "tests/support/PluginFixture.hpp"

namespace fs = std::filesystem;
using namespace orv;
using orv::test::SentResult;

namespace {

// A data container with documents, a bundle, and files and links beside them; the headless backend
// shows previews and answers the choice of an application.
class FileOpener : public test::PluginFixture {
  protected:
    // The backend is made current and the parts are filled in before plugin() is asked for the
    // opener, so the plugin finds them in place.
    void SetUp() override {
        PluginFixture::SetUp();
        UiBackend::setCurrent(backend);  // the platform's screens are made on it
        parts.uiBackend = backend;
        dir.write("App/www/index.html", "<p>app</p>");
        parts.bundle = std::make_shared<Bundle>(dir / "App", Json{{"CFBundleIdentifier", "org.example.app"}});
        // The canonical form has no links, so paths built on docs compare equal to the resolved
        // paths the plugin hands on, even if the temporary folder is itself reached through a
        // link.
        docs = fs::canonical(container->documents());
        // Lies two levels above the documents, beside the container and the bundle: it exists, so
        // a refusal cannot be put down to a missing file.
        dir.write("outside.txt", "secret");
        dir.write("container/WebEngine/Data/cookies.txt", "cookies");
        // The cast is unchecked: the name must stay that of a FileOpener2.
        opener = std::static_pointer_cast<FileOpener2>(plugin("FileOpener2"));
        // Drops what was logged during the set-up, so a test that compares the lines sees those of
        // its own commands.
        log.clear();
    }

    // The opener goes first and the loop is drained while the backend is still current, so work
    // left in the queue can still reach it. The base fixture is torn down last.
    void TearDown() override {
        opener.reset();
        MainLoop::runUntilIdle();
        UiBackend::setCurrent(nullptr);
        backend.reset();
        PluginFixture::TearDown();
    }

    // Writes a document and answers its full (link-free) path.
    fs::path document(const fs::path& name, std::string_view contents = "x") {
        // The file has to be written first, as fs::canonical throws for a path that does not
        // exist.
        return fs::canonical(dir.write(docs / name, contents));
    }

    SentResult open(const Json& arguments) { return call(*opener, "open", arguments); }

    // The status inside the message is the text "9", not a number; a numeric 9 would not compare
    // equal.
    static Json refusal(const char* message) { return Json{{"status", "9"}, {"message", message}}; }

    std::shared_ptr<HeadlessBackend> backend = std::make_shared<HeadlessBackend>();
    std::shared_ptr<FileOpener2> opener;
    fs::path docs;
    CapturedLog log;
};

}  // namespace

// Every row goes through the chooser, because the headless backend records the file it is given.
// An accepted row must hand on the resolved path, and a refused one must answer its own message
// without reaching the chooser.
TEST_F(FileOpener, FindsTheFileAPathOrFileUrlNamesAndRefusesOthers) {
    const fs::path spaced = document("my file.txt");
    const fs::path inFolder = document("file:/report.txt");  // a folder named "file:"
    // The "%" is followed by a space and "d", which are not two hex digits, so it has to stay as
    // it is.
    const fs::path percent = document("100% done.txt");
    document("sub/page.txt");
    // Link targets are relative to the folder of the link, so this one names the spaced file next
    // to it.
    fs::create_symlink("my file.txt", docs / "alias.txt");
    fs::create_symlink("../../outside.txt", docs / "climbs-out.txt");
    fs::create_symlink(dir / "outside.txt", docs / "absolute-out.txt");
    // Here the link is a folder in the middle of the path and the last component is an ordinary
    // file, so looking at the last component alone would not reveal that it leads out.
    fs::create_symlink(dir.path(), docs / "out-folder");
    fs::create_directories(docs / "folder");
    const std::string escaped = Url::fileUrl(spaced).absoluteString();
    // Makes sure the rows built from this URL do hold an escape; without one they would merely
    // repeat the raw ones.
    ASSERT_NE(escaped.find("my%20file.txt"), std::string::npos);

    struct Case {
        const char* what;
        Json path;
        const char* refusal;  // null: opened
        // Read for opened rows alone; refused ones leave it empty.
        fs::path handedOn;
    };
    const Case cases[] = {
        {"a name with a space, raw", spaced.string(), nullptr, spaced},
        {"a name with a space, escaped in a file URL", escaped, nullptr, spaced},
        {"an absolute path with escapes", escaped.substr(7), nullptr, spaced},
        {"a raw path after file://", "file://" + spaced.string(), nullptr, spaced},
        {"a raw path after file:// twice", "file://file://" + spaced.string(), nullptr, spaced},
        {"file:// inside the path is kept", "file://" + docs.string() + "/file://report.txt", nullptr,
         inFolder},
        {"a % that starts no escape", percent.string(), nullptr, percent},
        {"a link inside leads to its target", (docs / "alias.txt").string(), nullptr, spaced},
        {"dot segments that stay inside", (docs / "sub/../my file.txt").string(), nullptr, spaced},
        {"a file of the bundle", (dir / "App/www/index.html").string(), nullptr,
         fs::canonical(dir / "App/www/index.html")},
        {"a relative path", "Documents/my file.txt", FileOpener2::kNotAFilePath, {}},
        {"a URL of another scheme", "https://example.com/my%20file.txt", FileOpener2::kNotAFilePath, {}},
        {"a web address without escapes", "http://example.com/a.txt", FileOpener2::kNotAFilePath, {}},
        {"a file URL of another host", "file://server" + escaped.substr(7), FileOpener2::kNotAFilePath, {}},
        {"an empty path", "", FileOpener2::kNotAFilePath, {}},
        {"a path that is not text", 42, FileOpener2::kNotAFilePath, {}},
        {"outside the container", (dir / "outside.txt").string(), FileOpener2::kOutsideApplicationFiles, {}},
        {"dot segments that climb out",
         (docs / "../../outside.txt").string(),
         FileOpener2::kOutsideApplicationFiles,
         {}},
        {"the web engine's data",
         (dir / "container/WebEngine/Data/cookies.txt").string(),
         FileOpener2::kOutsideApplicationFiles,
         {}},
        {"a relative link leading out",
         (docs / "climbs-out.txt").string(),
         FileOpener2::kOutsideApplicationFiles,
         {}},
        {"an absolute link leading out",
         (docs / "absolute-out.txt").string(),
         FileOpener2::kOutsideApplicationFiles,
         {}},
        {"a linked folder leading out",
         (docs / "out-folder/outside.txt").string(),
         FileOpener2::kOutsideApplicationFiles,
         {}},
        {"a missing file", (docs / "missing.txt").string(), FileOpener2::kFileDoesNotExist, {}},
        {"a folder", (docs / "folder").string(), FileOpener2::kFileDoesNotExist, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The backend adds to this list with each request, so it is emptied for the counts below
        // to be those of one row.
        backend->openWithRequests.clear();
        // The false in third place asks for the chooser instead of a preview. The type is given,
        // so the extension plays no part here.
        const SentResult result = open(Json::array({c.path, "text/plain", false}));
        if (c.refusal == nullptr) {
            EXPECT_EQ(result.status, ORVCommandStatus_OK);
            EXPECT_EQ(result.message, Json(""));
            ASSERT_EQ(backend->openWithRequests.size(), 1u);
            EXPECT_EQ(backend->openWithRequests[0].file, c.handedOn);
            EXPECT_EQ(opener->localFile, c.handedOn);
        } else {
            EXPECT_EQ(result.status, ORVCommandStatus_ERROR);
            EXPECT_EQ(result.message, refusal(c.refusal));
            EXPECT_TRUE(backend->openWithRequests.empty());
        }
    }
}

// A given type wins even against the extension (text/csv for report.pdf). With none given, the
// last extension decides in any case, and an unknown or absent one gives an empty string.
TEST_F(FileOpener, TheTypeIsTheGivenMimeTypeOrThatOfTheExtension) {
    const std::tuple<const char*, const char*, const char*> cases[] = {
        {"", "/d/report.PDF", "application/pdf"},
        {"", "/d/report.pdf", "application/pdf"},
        {"", "/d/photo.JpG", "image/jpeg"},
        {"", "/d/archive.tar.unknownext", ""},
        {"", "/d/no-extension", ""},
        {"text/csv", "/d/report.pdf", "text/csv"},
    };
    for (const auto& [given, path, type] : cases) {
        EXPECT_EQ(FileOpener2::typeIdentifier(given, path), type) << given << " " << path;
    }

    // The chooser is asked for that type; an unknown one is offered as plain bytes.
    document("REPORT.PDF");
    document("data.unknownext");
    // The second pair shows the step after typeIdentifier: it answers an empty string for
    // .unknownext, and the request carries kUnknownType in its place.
    for (const auto& [name, type] : {std::pair{"REPORT.PDF", "application/pdf"},
                                     std::pair{"data.unknownext", FileOpener2::kUnknownType}}) {
        backend->openWithRequests.clear();
        EXPECT_EQ(open(Json::array({(docs / name).string(), "", false})).status, ORVCommandStatus_OK);
        ASSERT_EQ(backend->openWithRequests.size(), 1u);
        EXPECT_EQ(backend->openWithRequests[0].mimeType, type) << name;
    }
}

// Case and parameters such as "; charset=utf-8" do not matter. The family alone is not enough:
// text/calendar and image/x-xcf are refused although text/plain and image/png are shown.
TEST_F(FileOpener, PreviewsWhatTheWebViewRenders) {
    const std::pair<const char*, bool> cases[] = {
        {"image/png", true},
        {"IMAGE/PNG", true},
        {"text/plain; charset=utf-8", true},
        {"text/html", true},
        {"image/svg+xml", true},
        {"video/mp4", true},
        {"audio/ogg", true},
        {"application/pdf", false},
        {"text/calendar", false},
        {"image/x-xcf", false},
        {"application/octet-stream", false},
        {"", false},
    };
    for (const auto& [type, previewable] : cases) {
        EXPECT_EQ(FileOpener2::canPreview(type), previewable) << type;
    }
}

TEST_F(FileOpener, APreviewIsPresentedOverTheTopmostScreenAndDoneTakesItAway) {
    const fs::path picture = document("photo one.png", "png");
    auto other = std::make_shared<ViewController>();
    // Another screen is already up, so the preview has to be placed over it: entry 0 stays this
    // one and entry 1 becomes the preview.
    backend->presentViewController(other, {});
    MainLoop::runUntilIdle();

    // No third argument: a preview.
    const SentResult result = open(Json::array({picture.string(), ""}));
    EXPECT_EQ(result.status, ORVCommandStatus_OK);
    EXPECT_EQ(result.message, Json(""));
    const auto& entries = backend->presentations().entries();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].controller, other);
    // The checks on the size and on this cast are ASSERTs because the lines below index and
    // dereference what they find.
    auto preview = std::dynamic_pointer_cast<FileOpener2PreviewController>(entries[1].controller);
    ASSERT_TRUE(preview);
    EXPECT_EQ(preview, opener->controller);
    EXPECT_FALSE(entries[1].options.animated);
    EXPECT_EQ(preview->view()->frame(), backend->mainScreenBounds());
    // The web view was made on the current backend, which is the headless one, so its loads can be
    // read back.
    auto web = std::dynamic_pointer_cast<HeadlessWebView>(preview->webView);
    ASSERT_TRUE(web);
    ASSERT_EQ(web->loads.size(), 1u);
    EXPECT_EQ(web->loads[0].url, Url::fileUrl(picture));
    EXPECT_TRUE(backend->openWithRequests.empty());

    // The web view stays on the file.
    NavigationAction same{UrlRequest(*Url::parse(Url::fileUrl(picture).absoluteString() + "#top"))};
    NavigationAction elsewhere{UrlRequest(*Url::parse("https://example.com/"))};
    NavigationAction sibling{UrlRequest(Url::fileUrl(dir / "outside.txt"))};
    // A fragment such as "#top" stays in the same document and is let through. The sibling shows
    // that being a file URL is not enough: it must be the same file.
    EXPECT_TRUE(web->offerNavigation(same));
    EXPECT_FALSE(web->offerNavigation(elsewhere));
    EXPECT_FALSE(web->offerNavigation(sibling));

    ASSERT_FALSE(preview->toolbar->items().empty());
    EXPECT_EQ(preview->toolbar->items()[0].title, "Done");
    EXPECT_TRUE(preview->toolbar->pressItem(0));
    // The dismissal is looked at once the loop has run dry, and it must take away the preview
    // alone, leaving the screen beneath.
    MainLoop::runUntilIdle();
    EXPECT_FALSE(backend->isPresented(*preview));
    EXPECT_TRUE(backend->isPresented(*other));
}

// A preview that cannot be shown is refused and does not turn into a chooser, hence both lists
// stay empty. A third argument of true acts like none at all.
TEST_F(FileOpener, ATypeThePreviewCannotRenderCannotBeHandled) {
    const fs::path pdf = document("manual.pdf");
    const fs::path unknown = document("data.unknownext");
    // The last row has an extension that could be previewed, but the given application/pdf
    // overrides it.
    for (const Json& arguments : {Json::array({pdf.string(), ""}), Json::array({pdf.string(), "", true}),
                                  Json::array({unknown.string(), ""}),
                                  Json::array({document("page.html").string(), "application/pdf"})}) {
        const SentResult result = open(arguments);
        EXPECT_EQ(result.status, ORVCommandStatus_ERROR) << arguments.dump();
        EXPECT_EQ(result.message, refusal(FileOpener2::kCouldNotHandleUti)) << arguments.dump();
    }
    EXPECT_TRUE(backend->presentations().entries().empty());
    EXPECT_TRUE(backend->openWithRequests.empty());
}

// Requests are not cleared between the steps, so the counts run on: two after the refusals, three
// with the waiting one.
TEST_F(FileOpener, TheChosenApplicationDecidesTheAnswer) {
    const fs::path file = document("notes.txt");
    const Json arguments = Json::array({file.string(), "", false});

    backend->openWithOutcome = false;  // the user chose none
    SentResult result = open(arguments);
    EXPECT_EQ(result.status, ORVCommandStatus_ERROR);
    EXPECT_EQ(result.message, refusal(FileOpener2::kCouldNotHandleUti));

    // The answer is the same as when the user chose none, yet the backend was still asked, with
    // text/plain taken from the .txt extension.
    backend->openWithHandlesType = false;  // no application for the type
    result = open(arguments);
    EXPECT_EQ(result.message, refusal(FileOpener2::kCouldNotHandleUti));
    ASSERT_EQ(backend->openWithRequests.size(), 2u);
    EXPECT_EQ(backend->openWithRequests[1].file, file);
    EXPECT_EQ(backend->openWithRequests[1].mimeType, "text/plain");

    // The answer waits for the user's choice.
    backend->openWithHandlesType = true;
    // With no outcome set, the backend keeps the completion for the test to call.
    backend->openWithOutcome.reset();
    // The command is started without waiting for its result, since none comes until the completion
    // is called.
    ASSERT_TRUE(test::runAction(*opener, "open", arguments, "FileOpener2.waiting"));
    MainLoop::runUntilIdle();
    ASSERT_EQ(backend->openWithRequests.size(), 3u);
    // The short wait has to run out without a result; this is what shows that the answer is held
    // back.
    EXPECT_FALSE(delegate->waitForResult("FileOpener2.waiting", std::chrono::milliseconds(50)));
    backend->openWithRequests[2].completion(true);
    const auto chosen = delegate->waitForResult("FileOpener2.waiting");
    ASSERT_TRUE(chosen);
    EXPECT_EQ(chosen->status, ORVCommandStatus_OK);
    EXPECT_EQ(chosen->message, Json(""));
    EXPECT_TRUE(backend->presentations().entries().empty());
}

// The command is run before its file exists. Success then proves that the lookup happens on a
// later turn of the loop, after the file was written.
TEST_F(FileOpener, LooksForTheFileOnALaterTurnAndSaysHowItReadThePath) {
    const fs::path late = docs / "late file.txt";
    ASSERT_TRUE(
        test::runAction(*opener, "open", Json::array({late.string(), "", false}), "FileOpener2.late"));
    // Neither a result nor a log line may appear yet: reading the path is put off along with the
    // lookup.
    EXPECT_TRUE(delegate->results().empty());
    EXPECT_TRUE(log.lines().empty());
    dir.write(late, "written before the turn");
    const auto result = delegate->waitForResult("FileOpener2.late");
    ASSERT_TRUE(result);
    EXPECT_EQ(result->status, ORVCommandStatus_OK);
    // The raw path holds a space and is encoded, so the second line shows the same URL, with %20,
    // that the encoded argument gives below.
    EXPECT_EQ(log.lines(), (std::vector<std::string>{
                               "Path parameter not encoded. Building file URL encoding it...",
                               "looking for file at " + Url::fileUrl(late).absoluteString(),
                           }));

    log.clear();
    // Now the argument is that URL itself. Its %20 must not be escaped again, which would make it
    // %2520 and name another file.
    open(Json::array({Url::fileUrl(late).absoluteString(), "", false}));
    EXPECT_EQ(log.lines(), (std::vector<std::string>{
                               "Path parameter already encoded. Building file URL without encoding it...",
                               "looking for file at " + Url::fileUrl(late).absoluteString(),
                           }));
}
