// The page's panels and menus: alert, confirm and prompt are handed to the view's panel delegate, whose
// answer closes the dialog (a dialog left unanswered closes with its default), and the context menu opens
// only where the view does not suppress it.
//
// Threads: main thread only. Ownership: a dialog being answered holds a reference to WebKit's dialog until
// it is answered or its answer is dropped.

#include "Platform/Gtk/GtkWebViewImpl.hpp"

namespace orv {

namespace {

// The page's context menu, opened by a right click or a long press on a touch screen: nothing opens while
// the view suppresses it.
gboolean onContextMenu(WebKitWebView*, WebKitContextMenu*, WebKitHitTestResult*, gpointer data) {
    auto* impl = static_cast<GtkWebView::Impl*>(data);
    return impl->owner->contextMenuSuppressed() && !impl->developer.inspector ? TRUE : FALSE;
}

// Answers a script dialog once; a dialog whose answer is dropped unanswered is closed with the default.
class DialogAnswer {
  public:
    explicit DialogAnswer(WebKitScriptDialog* dialog) : dialog_(webkit_script_dialog_ref(dialog)) {}
    ~DialogAnswer() { close(); }
    DialogAnswer(const DialogAnswer&) = delete;
    DialogAnswer& operator=(const DialogAnswer&) = delete;

    void confirm(bool confirmed) {
        if (dialog_ != nullptr)
            webkit_script_dialog_confirm_set_confirmed(dialog_, confirmed);
        close();
    }
    void text(const std::optional<std::string>& text) {
        if (dialog_ != nullptr && text)
            webkit_script_dialog_prompt_set_text(dialog_, text->c_str());
        close();
    }
    void close() {
        if (dialog_ != nullptr) {
            webkit_script_dialog_close(dialog_);
            webkit_script_dialog_unref(dialog_);
            dialog_ = nullptr;
        }
    }

  private:
    WebKitScriptDialog* dialog_;
};

gboolean onScriptDialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer data) {
    auto* impl = static_cast<GtkWebView::Impl*>(data);
    auto keep = impl->keepAlive();
    auto delegate = impl->owner->uiDelegate();
    const WebKitScriptDialogType type = webkit_script_dialog_get_dialog_type(dialog);
    if (type == WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM) {
        webkit_script_dialog_confirm_set_confirmed(dialog, TRUE);
        return TRUE;
    }
    if (!delegate) {
        // Without a panel delegate a page's panels show nothing: alert returns, confirm is false and
        // prompt is null.
        return TRUE;
    }
    auto answer = std::make_shared<DialogAnswer>(dialog);
    const std::string message =
        webkit_script_dialog_get_message(dialog) ? webkit_script_dialog_get_message(dialog) : "";
    switch (type) {
        case WEBKIT_SCRIPT_DIALOG_ALERT:
            delegate->runJavaScriptAlertPanel(*impl->owner, message, [answer] { answer->close(); });
            break;
        case WEBKIT_SCRIPT_DIALOG_CONFIRM:
            delegate->runJavaScriptConfirmPanel(*impl->owner, message,
                                                [answer](bool confirmed) { answer->confirm(confirmed); });
            break;
        case WEBKIT_SCRIPT_DIALOG_PROMPT: {
            const char* defaultText = webkit_script_dialog_prompt_get_default_text(dialog);
            delegate->runJavaScriptTextInputPanel(
                *impl->owner, message, defaultText ? defaultText : "",
                [answer](std::optional<std::string> text) { answer->text(text); });
            break;
        }
        default:
            break;
    }
    return TRUE;
}

}  // namespace

void GtkWebView::Impl::connectPanelSignals() {
    g_signal_connect(view, "script-dialog", G_CALLBACK(onScriptDialog), this);
    g_signal_connect(view, "context-menu", G_CALLBACK(onContextMenu), this);
}

}  // namespace orv
