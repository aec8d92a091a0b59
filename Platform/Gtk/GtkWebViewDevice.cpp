// The device the window plays, as the page sees it: an input method that tells when an editable element
// gets and loses the focus (the on-screen keyboard rises and falls then), the device's screen and
// orientation, and scrolling that can be turned off, scrolled to the top, and editing ended.
//
// Threads: main thread only. Ownership: the view holds the input method; the input method owns its
// handler, which ~GtkWebView empties. The device screen's user script is a strong reference of the Impl.

#include <fmt/format.h>

#include <gtk/gtk.h>

#include "Platform/Gtk/GtkWebViewImpl.hpp"

// ---- The input method of a device with an on-screen keyboard ----

// Takes the place of the desktop's input method in a web view whose window plays a device: WebKit tells it
// when an editable element of the page gets and loses the focus, which is when the on-screen keyboard
// rises and falls. Keys are not filtered: they reach the page as they would without an input method.
G_DECLARE_FINAL_TYPE(OrvEditingFocus, orv_editing_focus, ORV, EDITING_FOCUS, WebKitInputMethodContext)

struct _OrvEditingFocus {
    WebKitInputMethodContext parent_instance;
    std::function<void(bool)>* handler;
};

G_DEFINE_FINAL_TYPE(OrvEditingFocus, orv_editing_focus, WEBKIT_TYPE_INPUT_METHOD_CONTEXT)

static void orv_editing_focus_tell(WebKitInputMethodContext* context, bool focused) {
    auto* self = ORV_EDITING_FOCUS(context);
    if (self->handler != nullptr && *self->handler)
        (*self->handler)(focused);
}

static void orv_editing_focus_get_preedit(WebKitInputMethodContext*, char** text, GList** underlines,
                                          guint* cursorOffset) {
    if (text != nullptr)
        *text = g_strdup("");
    if (underlines != nullptr)
        *underlines = nullptr;
    if (cursorOffset != nullptr)
        *cursorOffset = 0;
}

static gboolean orv_editing_focus_filter_key_event(WebKitInputMethodContext*, GdkEvent*) {
    return FALSE;
}

static void orv_editing_focus_in(WebKitInputMethodContext* context) {
    orv_editing_focus_tell(context, true);
}

static void orv_editing_focus_out(WebKitInputMethodContext* context) {
    orv_editing_focus_tell(context, false);
}

static void orv_editing_focus_cursor_area(WebKitInputMethodContext*, int, int, int, int) {}
static void orv_editing_focus_surrounding(WebKitInputMethodContext*, const gchar*, guint, guint, guint) {}
static void orv_editing_focus_reset(WebKitInputMethodContext*) {}

static void orv_editing_focus_finalize(GObject* object) {
    delete ORV_EDITING_FOCUS(object)->handler;
    G_OBJECT_CLASS(orv_editing_focus_parent_class)->finalize(object);
}

static void orv_editing_focus_class_init(OrvEditingFocusClass* klass) {
    G_OBJECT_CLASS(klass)->finalize = orv_editing_focus_finalize;
    auto* context = WEBKIT_INPUT_METHOD_CONTEXT_CLASS(klass);
    context->get_preedit = orv_editing_focus_get_preedit;
    context->filter_key_event = orv_editing_focus_filter_key_event;
    context->notify_focus_in = orv_editing_focus_in;
    context->notify_focus_out = orv_editing_focus_out;
    context->notify_cursor_area = orv_editing_focus_cursor_area;
    context->notify_surrounding = orv_editing_focus_surrounding;
    context->reset = orv_editing_focus_reset;
}

static void orv_editing_focus_init(OrvEditingFocus* self) {
    self->handler = new std::function<void(bool)>();
}

namespace orv {

void GtkWebView::Impl::forgetEditingFocus() {
    if (editingFocus != nullptr)
        *editingFocus->handler = nullptr;
}

void GtkWebView::setEditingFocusHandler(std::function<void(bool focused)> handler) {
    Impl& impl = *impl_;
    if (impl.editingFocus == nullptr) {
        impl.editingFocus = ORV_EDITING_FOCUS(g_object_new(orv_editing_focus_get_type(), nullptr));
        webkit_web_view_set_input_method_context(impl.view, WEBKIT_INPUT_METHOD_CONTEXT(impl.editingFocus));
        g_object_unref(impl.editingFocus);  // the view holds it
    }
    *impl.editingFocus->handler = std::move(handler);
}

void GtkWebView::setDeviceScreen(const Size& portraitSize, int orientationDegrees) {
    Impl& impl = *impl_;
    const std::string script = fmt::format(
        "(function () {{ var key = Symbol.for('orvanta.deviceScreen'); if (window[key]) return;"
        " var degrees = {0}, width = {1}, height = {2};"
        " function define(o, name, get) {{ try {{ Object.defineProperty(o, name, {{configurable: true, get: "
        "get}});"
        " }} catch (e) {{}} }}"
        " define(window, 'orientation', function () {{ return degrees; }});"
        " ['width', 'availWidth'].forEach(function (n) {{ define(screen, n, function () {{ return width; "
        "}}); }});"
        " ['height', 'availHeight'].forEach(function (n) {{ define(screen, n, function () {{ return height; "
        "}}); }});"
        " Object.defineProperty(window, key, {{value: function (d) {{ if (d === degrees) return;"
        " degrees = d; window.dispatchEvent(new Event('orientationchange')); }}}});"
        " }})();",
        orientationDegrees, static_cast<int>(portraitSize.width), static_cast<int>(portraitSize.height));
    if (impl.deviceScreenScript != nullptr) {
        webkit_user_content_manager_remove_script(impl.contentManager, impl.deviceScreenScript);
        webkit_user_script_unref(impl.deviceScreenScript);
    }
    impl.deviceScreenScript =
        webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(impl.contentManager, impl.deviceScreenScript);
    // The page shown now turns with the device.
    evaluateJavaScript(
        fmt::format("(function (f) {{ if (f) f({}); }})(window[Symbol.for('orvanta.deviceScreen')])",
                    orientationDegrees),
        nullptr);
}

void GtkWebView::setScrollEnabled(bool enabled) {
    WebView::setScrollEnabled(enabled);
    Impl& impl = *impl_;
    if (impl.scrollBlocker == nullptr) {
        // Runs before the page's own handling of the wheel and of touchpad swipes; claims them while
        // scrolling is off.
        impl.scrollBlocker = gtk_event_controller_scroll_new(GTK_EVENT_CONTROLLER_SCROLL_BOTH_AXES);
        gtk_event_controller_set_propagation_phase(impl.scrollBlocker, GTK_PHASE_CAPTURE);
        g_signal_connect(
            impl.scrollBlocker, "scroll",
            G_CALLBACK(+[](GtkEventControllerScroll*, double, double, gpointer data) -> gboolean {
                return static_cast<Impl*>(data)->owner->scrollEnabled() ? FALSE : TRUE;
            }),
            &impl);
        gtk_widget_add_controller(GTK_WIDGET(impl.view), impl.scrollBlocker);
    }
}

void GtkWebView::scrollToTop() {
    evaluateJavaScript("window.scrollTo({top: 0, behavior: 'smooth'})", nullptr);
}

void GtkWebView::endEditing() {
    // The focused element of the frame that holds the focus loses it (an element inside an inner frame
    // of the same origin too).
    evaluateJavaScript(
        "(function () { var d = document; var e = d.activeElement;"
        " while (e && e.contentDocument && e.contentDocument.activeElement) { d = e.contentDocument;"
        " e = d.activeElement; } if (e && e.blur) e.blur(); })()",
        nullptr);
}

}  // namespace orv
