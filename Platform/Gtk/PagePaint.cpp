#include "Platform/Gtk/PagePaint.hpp"

#include "Platform/Gtk/WidgetRendering.hpp"

#include <fmt/format.h>

#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace orv {

namespace {

// Two animation frames: the first callback runs before the engine renders the frame that shows the page,
// the second once that frame has been rendered and handed to this process. Answered in a world of its own,
// out of the page's reach.
constexpr const char* kTwoFrames =
    "return new Promise(r => requestAnimationFrame(() => requestAnimationFrame(() => r(true))));";
constexpr const char* kFrameWorld = "orvanta-frames";

// Pixels of a picture, as GDK hands them out (one 32-bit value per pixel).
struct Pixels {
    int width = 0;
    int height = 0;
    std::vector<std::uint32_t> values;

    static Pixels of(GdkTexture* texture) {
        Pixels p;
        p.width = gdk_texture_get_width(texture);
        p.height = gdk_texture_get_height(texture);
        p.values.resize(static_cast<std::size_t>(p.width) * static_cast<std::size_t>(p.height));
        gdk_texture_download(texture, reinterpret_cast<guchar*>(p.values.data()),
                             static_cast<gsize>(p.width) * 4);
        return p;
    }

    bool uniform() const {
        return std::all_of(values.begin(), values.end(),
                           [&](std::uint32_t v) { return v == values.front(); });
    }

    // The same picture: the same size, and at most one pixel in a thousand (a caret) differing by more
    // than rounding.
    bool showsTheSameAs(const Pixels& other) const {
        if (width != other.width || height != other.height || values.empty())
            return false;
        auto close = [](std::uint32_t a, std::uint32_t b) {
            for (int shift = 0; shift < 32; shift += 8) {
                const int da = static_cast<int>((a >> shift) & 0xff) - static_cast<int>((b >> shift) & 0xff);
                if (da > 2 || da < -2)
                    return false;
            }
            return true;
        };
        std::size_t differing = 0;
        for (std::size_t i = 0; i < values.size(); ++i)
            differing += close(values[i], other.values[i]) ? 0 : 1;
        return differing <= values.size() / 1000;
    }
};

// What `widget` draws now, rendered by its window's renderer; absent when it draws nothing.
std::optional<Pixels> widgetPixels(GtkWidget* widget) {
    std::optional<void*> rendered = renderWidget(widget);
    if (!rendered || *rendered == nullptr)
        return std::nullopt;
    auto* texture = static_cast<GdkTexture*>(*rendered);
    Pixels pixels = Pixels::of(texture);
    g_object_unref(texture);
    return pixels;
}

}  // namespace

struct PagePaint::State : std::enable_shared_from_this<PagePaint::State> {
    WebKitWebView* view = nullptr;  // kept alive by the owner of the PagePaint
    // Counts the loads started; the page of `generation` is the one shown or loading now.
    std::uint64_t generation = 0;
    // The load of `generation` has finished.
    bool loaded = false;
    bool painted = false;
    // A check of the page of `generation` is under way (its animation frames or its frames compared).
    bool checking = false;
    // The frame clock whose next frame completes the paint of `waitingFor` (a strong reference).
    GdkFrameClock* clock = nullptr;
    gulong paintHandler = 0;
    std::uint64_t waitingFor = 0;

    struct Waiter {
        std::function<void(Result<void>)> done;
        guint timer = 0;
    };
    std::map<std::uint64_t, Waiter> waiters;
    std::uint64_t nextWaiter = 0;

    ~State() {
        stopWaitingForFrame();
        for (auto& [id, waiter] : waiters) {
            if (waiter.timer != 0)
                g_source_remove(waiter.timer);
        }
    }

    void stopWaitingForFrame() {
        if (paintHandler != 0)
            g_signal_handler_disconnect(clock, paintHandler);
        paintHandler = 0;
        if (clock != nullptr)
            g_object_unref(clock);
        clock = nullptr;
    }

    // Answers every waiter (each once).
    void answerAll(const Result<void>& result) {
        auto answered = std::exchange(waiters, {});
        for (auto& [id, waiter] : answered) {
            if (waiter.timer != 0)
                g_source_remove(waiter.timer);
            waiter.done(result);
        }
    }

    // Checks the page loaded last, once someone waits for it: its animation frames, then its frames
    // compared. The check goes on only while someone waits.
    void startCheck() {
        if (checking || painted || !loaded || waiters.empty())
            return;
        checking = true;
        struct Call {
            std::weak_ptr<State> state;
            std::uint64_t generation;
        };
        webkit_web_view_call_async_javascript_function(
            view, kTwoFrames, -1, nullptr, kFrameWorld, nullptr, nullptr,
            +[](GObject* source, GAsyncResult* result, gpointer data) {
                std::unique_ptr<Call> call(static_cast<Call*>(data));
                JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
                    WEBKIT_WEB_VIEW(source), result, nullptr);
                if (value != nullptr)
                    g_object_unref(value);
                auto state = call->state.lock();
                if (!state || call->generation != state->generation)
                    return;
                if (value == nullptr) {
                    state->checking = false;  // the page went before it rendered (a new load follows it)
                    return;
                }
                state->pageRendered(call->generation);
            },
            new Call{weak_from_this(), generation});
    }

    // The page of `gen` has rendered a frame: the widget draws it in the next frame of its window.
    void pageRendered(std::uint64_t gen) {
        if (gen != generation || painted)
            return;
        if (waiters.empty()) {
            checking = false;  // nobody waits any longer; a new wait starts again
            return;
        }
        GtkWidget* widget = GTK_WIDGET(view);
        GdkFrameClock* frameClock = gtk_widget_get_frame_clock(widget);
        if (frameClock == nullptr) {
            checking = false;  // not in a window: nothing is painted, and the waits end with their bounds
            return;
        }
        stopWaitingForFrame();
        clock = GDK_FRAME_CLOCK(g_object_ref(frameClock));
        waitingFor = gen;
        paintHandler = g_signal_connect_after(
            clock, "after-paint",
            G_CALLBACK(+[](GdkFrameClock*, gpointer data) { static_cast<State*>(data)->framePainted(); }),
            this);
        gtk_widget_queue_draw(widget);
    }

    // The widget has drawn a frame since the page rendered: the page counts as painted once what the
    // widget draws is what the engine paints for the page now (WebKit's own picture of it). On a slow
    // machine the engine's frame can reach the window some frames after the page rendered it.
    void framePainted() {
        const std::uint64_t gen = waitingFor;
        stopWaitingForFrame();
        if (gen != generation || painted)
            return;
        std::optional<Pixels> drawn = widgetPixels(GTK_WIDGET(view));
        if (!drawn) {
            pageRendered(gen);
            return;
        }
        struct Call {
            std::weak_ptr<State> state;
            std::uint64_t generation;
            Pixels drawn;
        };
        webkit_web_view_get_snapshot(
            view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
            +[](GObject* source, GAsyncResult* result, gpointer data) {
                std::unique_ptr<Call> call(static_cast<Call*>(data));
                GdkTexture* texture =
                    webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
                std::optional<Pixels> engine;
                if (texture != nullptr) {
                    engine = Pixels::of(texture);
                    g_object_unref(texture);
                }
                if (auto state = call->state.lock())
                    state->compared(call->generation, call->drawn, engine);
            },
            new Call{weak_from_this(), gen, std::move(*drawn)});
    }

    void compared(std::uint64_t gen, const Pixels& drawn, const std::optional<Pixels>& engine) {
        if (gen != generation || painted)
            return;
        // A page that keeps changing (an animation) never draws what the engine paints a moment later:
        // once the widget has shown content for some frames, it shows the page.
        const bool same = engine && drawn.showsTheSameAs(*engine);
        if (same || (engine && !drawn.uniform() && ++changingFrames >= kChangingFramesEnough)) {
            painted = true;
            checking = false;
            answerAll(Result<void>{});
            return;
        }
        pageRendered(gen);
    }

    static constexpr int kChangingFramesEnough = 10;
    int changingFrames = 0;
};

PagePaint::PagePaint(void* webKitWebView) : state_(std::make_shared<State>()) {
    state_->view = WEBKIT_WEB_VIEW(webKitWebView);
}

PagePaint::~PagePaint() {
    state_->stopWaitingForFrame();
    state_->answerAll(Error{ECANCELED, "wait for the page to be painted: the web view has gone"});
}

void PagePaint::loadStarted() {
    ++state_->generation;
    state_->loaded = false;
    state_->painted = false;
    state_->checking = false;
    state_->changingFrames = 0;
    state_->stopWaitingForFrame();
}

void PagePaint::loadFinished() {
    state_->loaded = true;
    state_->startCheck();
}

bool PagePaint::hasPage() const {
    return state_->generation > 0;
}

bool PagePaint::painted() const {
    return state_->painted;
}

void PagePaint::whenPainted(Milliseconds bound, std::function<void(Result<void>)> done) {
    if (state_->painted) {
        done(Result<void>{});
        return;
    }
    struct Timeout {
        std::weak_ptr<State> state;
        std::uint64_t id;
        long long milliseconds;
    };
    const std::uint64_t id = state_->nextWaiter++;
    auto& waiter = state_->waiters[id];
    waiter.done = std::move(done);
    waiter.timer = g_timeout_add_full(
        G_PRIORITY_DEFAULT, static_cast<guint>(bound.count()),
        +[](gpointer data) -> gboolean {
            auto* timeout = static_cast<Timeout*>(data);
            auto state = timeout->state.lock();
            if (!state)
                return G_SOURCE_REMOVE;
            auto found = state->waiters.find(timeout->id);
            if (found == state->waiters.end())
                return G_SOURCE_REMOVE;
            auto doneNow = std::move(found->second.done);
            state->waiters.erase(found);
            doneNow(Error{ETIMEDOUT, fmt::format("no frame of the page was painted within {:g} s",
                                                 static_cast<double>(timeout->milliseconds) / 1000.0)});
            return G_SOURCE_REMOVE;
        },
        new Timeout{state_, id, static_cast<long long>(bound.count())},
        +[](gpointer data) { delete static_cast<Timeout*>(data); });
    state_->startCheck();
}

}  // namespace orv
