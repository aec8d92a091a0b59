// Pictures of the page: WebKit renders them itself, once the page loaded last has been painted in the
// window (PagePaint), since a page still loading or not yet drawn would come out blank.
//
// Threads: main thread only. Ownership: a picture being taken owns its completion until WebKit answers;
// it holds the view weakly while it waits for the paint.

#include <gtk/gtk.h>

#include "Platform/Gtk/GtkWebViewImpl.hpp"

namespace orv {

namespace {

struct SnapshotCall {
    std::string path;
    WebView::SnapshotCompletion completion;
};

Result<void> saveSnapshot(GObject* source, GAsyncResult* result, const std::string& path) {
    GError* error = nullptr;
    GdkTexture* texture = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, &error);
    if (texture == nullptr) {
        Error failure{
            EIO, std::string("take a snapshot: ") + (error != nullptr ? error->message : "unknown error")};
        g_clear_error(&error);
        return failure;
    }
    const bool saved = gdk_texture_save_to_png(texture, path.c_str());
    g_object_unref(texture);
    if (!saved) {
        return Error{EIO, "write the snapshot " + path + ": the PNG file cannot be written"};
    }
    return {};
}

void snapshotDone(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<SnapshotCall> call(static_cast<SnapshotCall*>(data));
    Result<void> saved = saveSnapshot(source, result, call->path);
    if (call->completion)
        call->completion(std::move(saved));
}

}  // namespace

void GtkWebView::takeSnapshot(const std::filesystem::path& pngFile, SnapshotCompletion completion) {
    // WebKit renders the picture itself, but only of a page that has rendered: one still loading, or
    // loaded but not yet drawn, would come out blank.
    whenPainted(kPaintBound, [weak = weak_from_this(), file = pngFile.string(),
                              completion = std::move(completion)](Result<void> painted) mutable {
        auto self = std::static_pointer_cast<GtkWebView>(weak.lock());
        if (!painted || !self) {
            if (completion)
                completion(painted ? Result<void>(Error{ECANCELED, "take a snapshot: the web view has gone"})
                                   : Result<void>(Error{painted.error().code,
                                                        "take a snapshot: " + painted.error().message}));
            return;
        }
        webkit_web_view_get_snapshot(self->impl_->view, WEBKIT_SNAPSHOT_REGION_VISIBLE,
                                     WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr, snapshotDone,
                                     new SnapshotCall{file, std::move(completion)});
    });
}

void GtkWebView::whenPainted(Milliseconds bound, std::function<void(Result<void>)> done) {
    impl_->paint->whenPainted(bound, std::move(done));
}

bool GtkWebView::hasPage() const {
    return impl_->paint->hasPage();
}

}  // namespace orv
