#pragma once
// The state of the GTK backend (GtkBackend.hpp) and the operations its sources share, for those sources
// and the end-to-end tests' probe only. Each job has a source of its own:
//   GtkBackend.cpp          the window, its layout, the application's state and the quit;
//   GtkPresentedScreens.cpp screens presented over the window and their transitions;
//   GtkDeviceChrome.cpp     the device the window plays: status bar with its clock, on-screen keyboard,
//                           orientation;
//   WindowSnapshots.cpp, ModalDialogs.cpp, AppChooser.cpp: pictures of the window and its dialogs;
//   WidgetFrameClock.cpp    the window's frame clock, which paces the animations.
//
// Threads: main thread only. Ownership: as in GtkBackend.hpp; the widgets below are strong references
// unless said otherwise.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/Core/MemoryMonitor.hpp"
#include "Platform/Gtk/AppChooser.hpp"
#include "Platform/Gtk/ControlMirrors.hpp"
#include "Platform/Gtk/GtkBackend.hpp"
#include "Platform/Gtk/ModalDialogs.hpp"
#include "Platform/Gtk/WidgetFrameClock.hpp"
#include "Platform/Gtk/WindowSnapshots.hpp"

typedef struct _GdkSurface GdkSurface;
typedef struct _GtkCssProvider GtkCssProvider;
typedef struct _GtkWidget GtkWidget;
typedef struct _GtkWindow GtkWindow;

namespace orv {

struct GtkBackend::Impl {
    explicit Impl(GtkBackend& owner) : backend(owner) {}

    GtkBackend& backend;

    // ---- The window (GtkBackend.cpp) ----
    GtkWindow* window = nullptr;
    GtkWidget* content = nullptr;  // the window's child, of the window's size
    GtkWidget* fixed = nullptr;    // in it: the widgets at their places
    std::weak_ptr<View> root;
    ControlMirrors mirrors;
    unsigned layoutIdle = 0;
    GdkSurface* surface = nullptr;  // the window's, while realized (not a reference)
    int surfaceWidth = 0;
    int surfaceHeight = 0;
    // The web views this backend created, whose evaluations the quit waits for.
    std::vector<std::weak_ptr<WebView>> webViews;
    // Paces the animations by the frames of `content`.
    WidgetFrameClock frameClock;
    ModalDialogs dialogs;
    AppChoosers appChoosers;
    WindowSnapshots snapshots{[this] { return content; }};
    // The system's low-memory warnings, and the URL cache's removals that reach the engine's caches.
    std::unique_ptr<MemoryMonitor> memory;
    std::shared_ptr<int> observations = std::make_shared<int>(0);

    // The application's state as the notifications told it. The process entry announces the start as
    // "did become active", so the application starts active and in the foreground.
    bool active = true;
    bool background = false;
    bool everMapped = false;
    bool terminated = false;
    std::function<void()> quitHandler;
    // The quit waits for the scripts sent to the pages on the way out: it looks for evaluations in flight
    // on the turn after the end was announced and whenever one of them ends, and quits once two looks on
    // consecutive turns have found none, or once a second has passed.
    unsigned quitLook = 0;   // the next look, an idle source
    unsigned quitBound = 0;  // the second's end, a timeout source
    int quietLooks = 0;
    // Held while the quit waits; the web views' handlers of ended evaluations hold it weakly.
    std::shared_ptr<Impl*> quitWaiter;

    void post(const char* name);
    void enterBackground();
    void enterForeground();
    void focusChanged(bool focused);
    void visibilityChanged();
    void track(const std::shared_ptr<GtkWebView>& webView);
    std::size_t evaluationsInFlight() const;
    void waitForPagesThenQuit();
    void lookForEvaluationsSoon();
    void listenForEndedEvaluations(GtkWebView& webView);
    void quitNow();
    // Ends the wait without quitting.
    void stopQuitWait();

    // A widget of the window at its place, as one layout pass puts it. Every web view, control and
    // coloured view of the shown tree has one, in tree order (later ones on top); then the presented
    // screens; then the device's keyboard and status bar.
    struct Placement {
        GtkWidget* widget;
        double x;
        double y;
        bool visible;
        double opacity;
        std::optional<Size> size;  // web views size themselves
        bool webView = false;
        bool interactive = true;
        // Turned by this angle (radians) about the frame's centre: the widget is laid out at the size that,
        // turned, covers the frame (an image view's rotation).
        double rotation = 0;
    };
    void collect(const std::shared_ptr<View>& view, double x, double y, bool visible, double opacity,
                 std::vector<Placement>& out, bool interactive = true);
    void layout();
    // Changes of the tree and of the window's size come here; one layout runs for all of a turn's.
    void scheduleLayout();

    // ---- Presented screens (GtkPresentedScreens.cpp) ----
    // A presented controller as the window draws it. `shown` runs from 0 (off screen) to 1 (in place):
    // a sliding view is moved down by the rest of the way to the bottom edge, a fading one (and every
    // backdrop) drawn with that opacity. The views' frames stay as Presentations placed them.
    struct Presented {
        Impl* impl = nullptr;
        const ViewController* controller = nullptr;
        std::shared_ptr<View> view;  // its change listener is ours while presented
        // Takes the clicks over the presented view (or over the whole window under a sheet's backdrop),
        // so nothing below it receives them; it draws nothing.
        GtkWidget* shield = nullptr;
        double shown = 0;
        bool slides = false;
        // The running transition: an animation, or for one that is not animated the next turn (a GLib
        // source), and what it calls when it ends.
        std::shared_ptr<Animation> animation;
        unsigned nextTurn = 0;
        double from = 0;
        double to = 1;
        std::function<void()> done;
        bool leaving = false;
        bool gone = false;  // its transition has taken it away
        // The keys go to the presented screen (its first web view) from its first layout on, and back to
        // the widget that had them once it has gone.
        bool takesFocus = false;
        GtkWidget* focusBefore = nullptr;  // a weak pointer
    };
    std::vector<std::unique_ptr<Presented>> presented;

    Presented* presentedOf(const ViewController* controller) const;
    void startTransition(const Presentations::Entry& entry, bool appearing, std::function<void()> done);
    // Stops the transition of `p` where it is, without calling its completion.
    static void stopTransition(Presented& p);
    void finishTransition(Presented* p);
    void setFocusBefore(Presented& p, GtkWidget* widget);
    // Takes a presented view's shield and listener away once it has left.
    void forget(Presented* gone);
    // Places the presented screens, the last one on top: each one's shield, backdrop and view. Answers
    // the screen that takes the keys on this pass (null when none) and, through `focusTarget`, its first
    // web view.
    Presented* placePresented(std::vector<Placement>& placements, GtkWidget*& focusTarget);
    // Stops every transition without calling its completion and lets go of the presented views.
    void stopPresenting();

    // ---- The device the window plays, a phone or a tablet (GtkDeviceChrome.cpp) ----
    // The status bar: the time in the middle, over everything; a click on it is a tap.
    GtkWidget* statusBar = nullptr;
    GtkWidget* statusTime = nullptr;  // a child of statusBar
    unsigned clockTimer = 0;
    // The on-screen keyboard: an accessory bar (previous, next, done) over rows of keys. `keyboardShown`
    // runs from 0 (below the bottom edge) to 1 (in place).
    GtkWidget* keyboard = nullptr;
    GtkWidget* accessoryBar = nullptr;  // a child of keyboard
    double keyboardShown = 0;
    Rect keyboardFrame;
    std::shared_ptr<Animation> keyboardMove;
    // The focus leaving an editable element hides the keyboard a moment later, unless another one takes
    // the focus first (moving from one field to the next keeps the keyboard up).
    unsigned keyboardHideSoon = 0;
    // The web view whose editable element has the focus.
    std::weak_ptr<WebView> editingView;
    GtkCssProvider* deviceStyle = nullptr;
    // The orientation the pages were last told of.
    int pagesOrientation = OrientationPortrait;

    void buildDevice();
    void updateClock();
    void placeDevice(std::vector<Placement>& placements);
    void moveKeyboard(bool showing, const Rect& frame, double seconds, std::function<void()> done);
    void editingFocusChanged(const std::weak_ptr<WebView>& view, bool focused);
    void endEditing();
    // Ctrl+Shift+R turns the device, Ctrl+Shift+K shows or hides the keyboard; `modifiers` is a
    // GdkModifierType. True when the key was the device's.
    bool deviceShortcut(unsigned key, unsigned modifiers);
    // The orientation told to a page (window.orientation) for the device's.
    static int orientationDegrees(int orientation);
    // Tells the pages of a turn of the device.
    void tellPagesOrientation();
    // Stops the device's timers and lets go of its widgets and style.
    void dropDevice();
};

}  // namespace orv
