/*
 * Work reaches GLib's default main context in three ways: post fills a shared queue drained by one
 * idle source, while postAfter and Timer attach timeout sources of their own. Tasks leave the
 * queue under its mutex but run outside it. Nothing runs until the context turns, through run,
 * runUntil, runFor or runUntilIdle, which differ in when they stop.
 */
#include "Platform/Core/RunLoop.hpp"

#include <glib.h>

#include <atomic>
#include <deque>
#include <mutex>
#include <thread>

#include "Platform/Core/Log.hpp"

namespace orv {
namespace {

std::atomic<std::thread::id> gMainThread{};

// Posted work waits in one FIFO line, worked off by a single source on the default context.
// Each turn runs only the tasks that were there when the turn began, so work posted by a task
// runs on a later turn.
struct PostedQueue {
    std::mutex mutex;
    std::deque<Task> tasks;
    // True from the post that attaches the source until drainPosted finds the queue empty; guarded
    // by the mutex like the tasks.
    bool sourceAttached = false;
};

PostedQueue& postedQueue() {
    static auto* queue = new PostedQueue();  // lives for the whole process, used from any thread
    return *queue;
}

gboolean drainPosted(gpointer) {
    PostedQueue& q = postedQueue();
    std::deque<Task> turn;
    {
        std::lock_guard lock(q.mutex);
        // Tasks run without the mutex, since a task that posts would lock it again. With A and B
        // waiting and A posting C, this turn runs A and B; C lands in the shared queue and keeps
        // the source for the next turn.
        turn.swap(q.tasks);
    }
    // Exceptions must not unwind through GLib's C frames, and the tasks behind a throwing one
    // still have to run.
    for (Task& task : turn) {
        try {
            task();
        } catch (const std::exception& e) {
            log("Uncaught exception in main-thread task: {}", e.what());
        } catch (...) {
            log("Uncaught exception in main-thread task");
        }
    }
    // Testing for emptiness and clearing the flag under one lock leaves no gap: a concurrent post
    // is either seen here or finds the flag cleared and attaches a new source.
    std::lock_guard lock(q.mutex);
    if (q.tasks.empty()) {
        q.sourceAttached = false;
        return G_SOURCE_REMOVE;
    }
    return G_SOURCE_CONTINUE;
}

struct DelayedTask {
    Task task;
};

gboolean runDelayed(gpointer data) {
    auto* delayed = static_cast<DelayedTask*>(data);
    try {
        delayed->task();
    } catch (const std::exception& e) {
        log("Uncaught exception in delayed task: {}", e.what());
    }
    return G_SOURCE_REMOVE;
}

// GLib calls this when the source goes, whether or not the task ran, so runDelayed must not delete
// the data itself.
void deleteDelayed(gpointer data) {
    delete static_cast<DelayedTask*>(data);
}

GMainLoop* gLoop = nullptr;

}  // namespace

void MainLoop::attachToCurrentThread() {
    gMainThread = std::this_thread::get_id();
}

bool MainLoop::isMainThread() {
    std::thread::id main = gMainThread.load();
    if (main == std::thread::id{}) {
        // Nobody claimed the loop yet: the first thread that asks becomes the main thread.
        std::thread::id none{};
        // When two threads ask at once, one exchange wins; the reload gives both the winner's id.
        gMainThread.compare_exchange_strong(none, std::this_thread::get_id());
        main = gMainThread.load();
    }
    return main == std::this_thread::get_id();
}

void MainLoop::post(Task task) {
    PostedQueue& q = postedQueue();
    bool attach = false;
    {
        std::lock_guard lock(q.mutex);
        q.tasks.push_back(std::move(task));
        if (!q.sourceAttached) {
            q.sourceAttached = true;
            attach = true;
        }
    }
    if (attach) {
        GSource* source = g_idle_source_new();
        // Idle sources default to a lower priority; this puts posted work level with timeouts.
        g_source_set_priority(source, G_PRIORITY_DEFAULT);
        g_source_set_callback(source, drainPosted, nullptr, nullptr);
        g_source_attach(source, g_main_context_default());
        g_source_unref(source);
    }
}

void MainLoop::postAfter(Milliseconds delay, Task task) {
    // A negative delay cast to unsigned would become a very long wait.
    if (delay.count() <= 0) {
        post(std::move(task));
        return;
    }
    GSource* source = g_timeout_source_new(static_cast<guint>(delay.count()));
    g_source_set_callback(source, runDelayed, new DelayedTask{std::move(task)}, deleteDelayed);
    g_source_attach(source, g_main_context_default());
    g_source_unref(source);
}

void MainLoop::run() {
    GMainLoop* loop = g_main_loop_new(g_main_context_default(), FALSE);
    GMainLoop* outer = gLoop;
    gLoop = loop;
    g_main_loop_run(loop);
    // Restoring the outer loop lets quit end nested runs from the inside out.
    gLoop = outer;
    g_main_loop_unref(loop);
}

void MainLoop::quit() {
    if (gLoop != nullptr) {
        g_main_loop_quit(gLoop);
    }
}

void MainLoop::runUntilIdle() {
    GMainContext* context = g_main_context_default();
    // Does not block for new work, but a task that keeps reposting itself keeps this going.
    while (g_main_context_iteration(context, FALSE)) {
    }
}

bool MainLoop::runUntil(const std::function<bool()>& condition, Milliseconds timeout) {
    GMainContext* context = g_main_context_default();
    const gint64 deadline = g_get_monotonic_time() + timeout.count() * 1000;
    // A ticking source bounds every blocking wait, so the deadline is noticed.
    GSource* tick = g_timeout_source_new(5);
    g_source_set_callback(
        tick, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr, nullptr);
    g_source_attach(tick, context);
    // Tested before the first turn, so a condition that already holds returns without dispatching
    // anything.
    bool met = condition();
    while (!met && g_get_monotonic_time() < deadline) {
        g_main_context_iteration(context, TRUE);
        met = condition();
    }
    g_source_destroy(tick);
    g_source_unref(tick);
    return met;
}

void MainLoop::runFor(Milliseconds duration) {
    runUntil([] { return false; }, duration);
}

std::shared_ptr<Timer> Timer::schedule(Milliseconds interval, bool repeats, Task callback) {
    std::shared_ptr<Timer> timer(new Timer(std::move(callback), repeats));
    GSource* source = g_timeout_source_new(static_cast<guint>(std::max<long long>(0, interval.count())));
    // The source holds the timer weakly: dropping the last reference stops it.
    auto* weak = new std::weak_ptr<Timer>(timer);
    g_source_set_callback(
        source, [](gpointer data) -> gboolean { return Timer::fire(data); }, weak,
        [](gpointer data) { delete static_cast<std::weak_ptr<Timer>*>(data); });
    timer->sourceId_ = g_source_attach(source, g_main_context_default());
    g_source_unref(source);
    return timer;
}

int Timer::fire(void* data) {
    // The locked pointer keeps the timer alive through the callback, even if that drops the last
    // outside reference.
    std::shared_ptr<Timer> timer = static_cast<std::weak_ptr<Timer>*>(data)->lock();
    if (!timer || timer->sourceId_ == 0) {
        return G_SOURCE_REMOVE;
    }
    const bool repeats = timer->repeats_;
    if (!repeats) {
        // Cleared before the callback, so a one-shot timer is already invalid while it runs.
        timer->sourceId_ = 0;  // the source removes itself by the answer below
    }
    Task callback = timer->callback_;  // the callback may invalidate or drop the timer
    callback();
    // A repeating timer invalidated by its own callback has id 0 here and stops.
    return repeats && timer->sourceId_ != 0 ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
}

void Timer::invalidate() {
    if (sourceId_ != 0) {
        GSource* source = g_main_context_find_source_by_id(g_main_context_default(), sourceId_);
        sourceId_ = 0;
        if (source != nullptr) {
            g_source_destroy(source);
        }
    }
}

Timer::~Timer() {
    invalidate();
}

double monotonicSeconds() {
    return static_cast<double>(g_get_monotonic_time()) / 1e6;
}

}  // namespace orv
