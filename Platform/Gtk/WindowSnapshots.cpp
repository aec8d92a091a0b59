#include "Platform/Gtk/WindowSnapshots.hpp"

#include <gtk/gtk.h>

#include <cerrno>
#include <optional>

#include "Platform/Gtk/GtkWebView.hpp"
#include "Platform/Gtk/WidgetRendering.hpp"

namespace orv {

namespace {

// A picture of the window asked for: taken after the next frame is painted (the widgets' drawing is
// complete then), a few frames later when that one drew nothing yet. Owns itself until it answers.
struct WindowPicture {
    GtkWidget* content = nullptr;  // a strong reference
    GdkFrameClock* clock = nullptr;
    gulong paintHandler = 0;
    guint idle = 0;
    guint timeout = 0;
    int framesLeft = 10;
    std::filesystem::path file;
    std::function<void(Result<void>)> completion;

    ~WindowPicture() {
        if (paintHandler != 0)
            g_signal_handler_disconnect(clock, paintHandler);
        for (guint source : {idle, timeout}) {
            if (source != 0)
                g_source_remove(source);
        }
        g_object_unref(clock);
        g_object_unref(content);
    }

    // Waits for the next painted frame.
    void arm() {
        paintHandler =
            g_signal_connect_after(clock, "after-paint", G_CALLBACK(+[](GdkFrameClock*, gpointer data) {
                                       auto* self = static_cast<WindowPicture*>(data);
                                       g_signal_handler_disconnect(self->clock, self->paintHandler);
                                       self->paintHandler = 0;
                                       // Out of the paint itself: the picture renders the
                                       // widgets again.
                                       self->idle = g_idle_add_full(
                                           G_PRIORITY_HIGH_IDLE,
                                           +[](gpointer p) -> gboolean {
                                               static_cast<WindowPicture*>(p)->idle = 0;
                                               attempt(static_cast<WindowPicture*>(p), false);
                                               return G_SOURCE_REMOVE;
                                           },
                                           self, nullptr);
                                   }),
                                   this);
        gtk_widget_queue_draw(content);
    }

    // The picture, or absent while the widgets have drawn nothing.
    std::optional<Result<void>> take() const {
        std::optional<void*> rendered = renderWidget(content);
        if (!rendered)
            return std::nullopt;
        auto* texture = static_cast<GdkTexture*>(*rendered);
        const bool saved = texture != nullptr && gdk_texture_save_to_png(texture, file.c_str());
        if (texture != nullptr)
            g_object_unref(texture);
        if (!saved)
            return Result<void>(
                Error{EIO, "write the picture " + file.string() + ": the PNG file cannot be written"});
        return Result<void>{};
    }

    // After a frame (or when no frame came in time): answers with the picture when there is one, else
    // waits for the next frame while any are left.
    static void attempt(WindowPicture* picture, bool last) {
        std::optional<Result<void>> taken = picture->take();
        if (!taken && !last && --picture->framesLeft > 0) {
            picture->arm();
            return;
        }
        auto completion = std::move(picture->completion);
        delete picture;
        completion(taken ? std::move(*taken)
                         : Result<void>(Error{EAGAIN, "take a picture of the window: it draws nothing yet"}));
    }
};

}  // namespace

WindowSnapshots::WindowSnapshots(std::function<GtkWidget*()> content)
    : content_(std::move(content)), self_(std::make_shared<WindowSnapshots*>(this)) {}

void WindowSnapshots::take(const std::vector<std::weak_ptr<WebView>>& webViews,
                           const std::filesystem::path& pngFile,
                           std::function<void(Result<void>)> completion) {
    // Every page the window shows is painted first: a picture taken before would show it blank.
    std::vector<std::shared_ptr<GtkWebView>> shown;
    for (const auto& weak : webViews) {
        auto view = std::dynamic_pointer_cast<GtkWebView>(weak.lock());
        if (view && view->hasPage() && gtk_widget_get_mapped(GTK_WIDGET(view->widget())))
            shown.push_back(std::move(view));
    }
    struct Waiting {
        std::size_t left;
        bool answered = false;
        std::function<void(Result<void>)> completion;
    };
    auto waiting = std::make_shared<Waiting>(Waiting{shown.size() + 1, false, std::move(completion)});
    auto onePainted = [weakSelf = std::weak_ptr<WindowSnapshots*>(self_), waiting,
                       file = pngFile](Result<void> painted) {
        if (waiting->answered)
            return;
        auto self = weakSelf.lock();
        if (!painted || !self) {
            waiting->answered = true;
            waiting->completion(
                painted ? Result<void>(Error{ECANCELED, "take a picture of the window: it has gone"})
                        : Result<void>(Error{painted.error().code,
                                             "take a picture of the window: " + painted.error().message}));
            return;
        }
        if (--waiting->left == 0) {
            waiting->answered = true;
            (*self)->pictureOfPaintedWindow(file, std::move(waiting->completion));
        }
    };
    for (const auto& view : shown)
        view->whenPainted(GtkWebView::kPaintBound, onePainted);
    onePainted(Result<void>{});
}

void WindowSnapshots::pictureOfPaintedWindow(const std::filesystem::path& pngFile,
                                             std::function<void(Result<void>)> completion) {
    GtkWidget* content = content_ ? content_() : nullptr;
    GdkFrameClock* clock = content != nullptr ? gtk_widget_get_frame_clock(content) : nullptr;
    if (clock == nullptr) {
        completion(Error{EAGAIN, "take a picture of the window: it is not shown yet"});
        return;
    }
    auto* picture = new WindowPicture{};
    picture->content = GTK_WIDGET(g_object_ref(content));
    picture->clock = GDK_FRAME_CLOCK(g_object_ref(clock));
    picture->file = pngFile;
    picture->completion = std::move(completion);
    // A window that paints no frame (hidden, or on a display that is gone) still answers.
    picture->timeout = g_timeout_add(
        3000,
        +[](gpointer data) -> gboolean {
            auto* p = static_cast<WindowPicture*>(data);
            p->timeout = 0;
            WindowPicture::attempt(p, true);
            return G_SOURCE_REMOVE;
        },
        picture);
    picture->arm();
}

}  // namespace orv
