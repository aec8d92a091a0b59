// The document opener in a real web view: the application's page asks through the page module for the
// preview of a picture of its Documents folder, the preview's web view shows it from its file URL, and
// the preview's "Done" button takes it away.

#include <gtest/gtest.h>

#include "OrvantaLib/Classes/Public/ORVPluginRegistry.hpp"
#include "OrvantaLib/Classes/Public/ORVViewController.hpp"
#include "Platform/Core/DataContainer.hpp"
#include "Platform/Core/RunLoop.hpp"
#include "Platform/Gtk/GtkBackend.hpp"
#include "Platform/Gtk/GtkTestProbe.hpp"
#include "Plugins/orvanta-plugin-file-opener/FileOpener2.hpp"
#include "Plugins/orvanta-plugin-file-opener/FileOpener2PreviewController.hpp"
#include "tests/gui/bridge/BridgeFixture.hpp"

namespace orv {
namespace {

using namespace std::chrono_literals;

// There is no onload parameter here, unlike the File and StatusBar features of the neighbouring
// tests.
constexpr const char* kOpenerFeature =
    R"(<feature name="FileOpener2"><param name="ios-package" value="FileOpener2"/></feature>
)";

class FileOpenerTest : public BridgeTest {
  protected:
    // A failed ASSERT leaves only this helper, so callers wrap it in ASSERT_NO_FATAL_FAILURE to
    // stop the test as well.
    void launchWithOpener() {
        ASSERT_NO_FATAL_FAILURE(launchWithPageModule("file-opener.js", kOpenerFeature));
        // The module is kept on window because each later script runs on its own and finds it
        // there.
        ASSERT_EQ(page("window.fileOpener = orvanta.require('orvanta/plugin/file-opener'), true"),
                  Json(true));
    }

    // What opening `path` with `type` answered the page: "ok", or the error's message.
    Json openFromPage(const std::string& path, const std::string& type, bool preview) {
        // Json's dump turns path and type into quoted, escaped script literals. A rejection is
        // caught and becomes message, space, status, so a refusal with status 9 ends in " 9".
        return runAsync("try { await window.fileOpener.open(" + Json(path).dump() + ", " + Json(type).dump() +
                        ", {preview: " + (preview ? "true" : "false") +
                        "}); return 'ok'; } catch (e) { return e.message + ' ' + e.status; }");
    }

    // Null when the registry's object is not a FileOpener2, so callers test it before use.
    std::shared_ptr<FileOpener2> plugin() const {
        auto registry = delegate->viewController->pluginRegistry();
        return std::dynamic_pointer_cast<FileOpener2>(registry->pluginObject("FileOpener2"));
    }

    // Evaluates in the preview's own web view, not in the application's page. Absent while there
    // is no plugin, controller or web view, which lets a caller poll before the preview is up.
    std::optional<Json> previewed(const std::string& expression) {
        auto opener = plugin();
        if (!opener || !opener->controller || !opener->controller->webView)
            return std::nullopt;
        return evaluateIn(*opener->controller->webView, expression);
    }
};

TEST_F(FileOpenerTest, PreviewsAPictureOfTheDocumentsAndDoneTakesItAway) {
    ASSERT_NO_FATAL_FAILURE(launchWithOpener());
    // The name holds a space, so the file URL made from it below has to escape it. The root's
    // width of 40 is what later shows that this picture was loaded.
    const auto picture = dir.write(DataContainer::current()->documents() / "blue square.svg",
                                   "<svg xmlns='http://www.w3.org/2000/svg' width='40' height='30'>"
                                   "<rect width='40' height='30' fill='blue'/></svg>");
    // No file was written at this path: the answer concerns where it lies, not whether it exists.
    EXPECT_EQ(openFromPage((dir / "outside.svg").string(), "", true),
              Json(std::string(FileOpener2::kOutsideApplicationFiles) + " 9"));

    ASSERT_EQ(openFromPage(Url::fileUrl(picture).absoluteString(), "", true), Json("ok"));
    auto opener = plugin();
    ASSERT_TRUE(opener && opener->controller);
    auto& backend = static_cast<GtkBackend&>(UiBackend::current());
    EXPECT_TRUE(backend.isPresented(*opener->controller));
    const double deadline = monotonicSeconds() + 30;
    // An absent answer also differs from "40", so the loop keeps turning the main loop until the
    // picture is loaded or 30 seconds have passed. The attribute is text, hence "40" and not a
    // number.
    while (monotonicSeconds() < deadline &&
           previewed("document.documentElement.getAttribute('width')") != Json("40")) {
        MainLoop::runFor(50ms);
    }
    EXPECT_EQ(previewed("document.documentElement.getAttribute('width')"), Json("40"));
    EXPECT_EQ(previewed("location.protocol"), Json("file:"));

    GtkTestProbe probe(backend);
    // Copied before the click, so the checks after it do not depend on what the plugin's member
    // then holds.
    auto preview = opener->controller;
    ASSERT_TRUE(probe.clickControl(*preview->toolbar, 0));
    ASSERT_TRUE(MainLoop::runUntil([&] { return !backend.isPresented(*preview); }, 10s));
    // The application's page still has its own title: the preview did not navigate it.
    EXPECT_EQ(page("document.title"), Json("Bridge"));
}

TEST_F(FileOpenerTest, ATypeNoApplicationOpensIsNotOffered) {
    ASSERT_NO_FATAL_FAILURE(launchWithOpener());
    // The file exists inside Documents, so the refusal comes from its type and not from its place.
    const auto data = dir.write(DataContainer::current()->documents() / "data.bin", "data");
    EXPECT_EQ(openFromPage(data.string(), "application/x-orvanta-nothing-opens-this", false),
              Json(std::string(FileOpener2::kCouldNotHandleUti) + " 9"));
    // A refused open must leave nothing presented.
    EXPECT_EQ(UiBackend::current().presentations().entries().size(), 0u);
}

}  // namespace
}  // namespace orv
