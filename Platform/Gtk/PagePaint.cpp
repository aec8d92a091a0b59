#include "Platform/Gtk/PagePaint.hpp"

#include <fmt/format.h>

#include <gtk/gtk.h>
#include <webkit/webkit.h>

#include <cstdint>
#include <map>
#include <string>
#include <utility>

namespace orv {

namespace {

// Two animation frames: the first callback runs before the engine renders the frame that shows the page,
// the second once that frame has been rendered and handed to this process. Answered in a world of its own,
// out of the page's reach.
constexpr const char* kTwoFrames =
    "return new Promise(r => requestAnimationFrame(() => requestAnimationFrame(() => r(true))));";
constexpr const char* kFrameWorld = "orvanta-frames";

}  // namespace

struct PagePaint::State {
    WebKitWebView* view = nullptr;  // kept alive by the owner of the PagePaint
    // Counts the loads started; the page of `generation` is the one shown or loading now.
    std::uint64_t generation = 0;
    bool painted = false;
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

    // The page of `gen` has rendered a frame: the widget draws it in the next frame of its window.
    void pageRendered(std::uint64_t gen) {
        if (gen != generation || painted)
            return;
        GtkWidget* widget = GTK_WIDGET(view);
        GdkFrameClock* frameClock = gtk_widget_get_frame_clock(widget);
        if (frameClock == nullptr)
            return;  // not in a window: nothing is painted until it is, and the waits end with their bounds
        stopWaitingForFrame();
        clock = GDK_FRAME_CLOCK(g_object_ref(frameClock));
        waitingFor = gen;
        paintHandler = g_signal_connect_after(
            clock, "after-paint",
            G_CALLBACK(+[](GdkFrameClock*, gpointer data) { static_cast<State*>(data)->framePainted(); }),
            this);
        gtk_widget_queue_draw(widget);
    }

    void framePainted() {
        const std::uint64_t gen = waitingFor;
        stopWaitingForFrame();
        if (gen != generation)
            return;
        painted = true;
        answerAll(Result<void>{});
    }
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
    state_->painted = false;
    state_->stopWaitingForFrame();
}

void PagePaint::loadFinished() {
    struct Call {
        std::weak_ptr<State> state;
        std::uint64_t generation;
    };
    webkit_web_view_call_async_javascript_function(
        state_->view, kTwoFrames, -1, nullptr, kFrameWorld, nullptr, nullptr,
        +[](GObject* source, GAsyncResult* result, gpointer data) {
            std::unique_ptr<Call> call(static_cast<Call*>(data));
            JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source),
                                                                                    result, nullptr);
            if (value == nullptr)
                return;  // the page went before it rendered (a new load follows it)
            g_object_unref(value);
            if (auto state = call->state.lock())
                state->pageRendered(call->generation);
        },
        new Call{state_, state_->generation});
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
}

}  // namespace orv
