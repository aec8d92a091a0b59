/*
 * Builds small modal windows out of GTK widgets and reports which button ended each one. Alerts
 * and prompts share one builder, open(), which puts the dialog on screen and in dialogs_; the
 * caller then attaches the completion to the record it returns. A click goes through answer(),
 * which takes the dialog down before it runs the completion. closeAll() goes straight to close(),
 * so no completion runs there.
 */
#include "Platform/Gtk/ModalDialogs.hpp"

#include <gtk/gtk.h>

#include <algorithm>

namespace orv {

void ModalDialogs::showAlert(GtkWindow* parent, const std::string& title, const std::string& message,
                             const std::vector<std::string>& buttons, std::function<void(int)> completion) {
    // The completion can be set after the window is presented because clicks arrive from the main
    // loop, which runs again only after this returns.
    open(parent, title, message, buttons, std::nullopt)->completion = std::move(completion);
}

void ModalDialogs::showPrompt(GtkWindow* parent, const std::string& title, const std::string& message,
                              const std::string& defaultText,
                              std::function<void(std::optional<std::string>)> completion) {
    open(parent, title, message, {"OK", "Cancel"}, defaultText)->promptCompletion = std::move(completion);
}

void ModalDialogs::closeAll() {
    // Each close() removes one entry, so the loop ends; the newest dialog goes first.
    while (!dialogs_.empty())
        close(dialogs_.back().get());
}

void ModalDialogs::close(Dialog* dialog) {
    // The pointer is only compared, so one no longer in the list does nothing.
    const auto it = std::ranges::find(dialogs_, dialog, &std::unique_ptr<Dialog>::get);
    if (it == dialogs_.end())
        return;
    // Erasing frees the Dialog, so its window is taken out first; the reference from open() keeps
    // the window valid until the last line.
    GtkWindow* window = (*it)->window;
    dialogs_.erase(it);
    gtk_window_destroy(window);
    g_object_unref(window);
}

void ModalDialogs::answer(Dialog* dialog, std::size_t index) {
    // The completion may show another dialog: take what it needs first.
    auto completion = std::move(dialog->completion);
    auto promptCompletion = std::move(dialog->promptCompletion);
    std::optional<std::string> text;
    if (dialog->entry != nullptr)
        text = gtk_editable_get_text(GTK_EDITABLE(dialog->entry));
    // This frees the dialog and its entry, so the text was copied before. From here on only locals
    // are used.
    close(dialog);
    if (promptCompletion) {
        // OK is button 0: an empty field gives an empty string there, while Cancel, button 1,
        // gives no value.
        promptCompletion(index == 0 ? text : std::nullopt);
    } else if (completion) {
        completion(static_cast<int>(index));
    }
}

ModalDialogs::Dialog* ModalDialogs::open(GtkWindow* parent, const std::string& title,
                                         const std::string& message, const std::vector<std::string>& buttons,
                                         const std::optional<std::string>& defaultText) {
    auto state = std::make_unique<Dialog>();
    state->title = title;
    state->message = message;
    state->buttonTitles = buttons;
    state->window = GTK_WINDOW(gtk_window_new());
    g_object_ref(state->window);
    gtk_window_set_title(state->window, title.c_str());
    gtk_window_set_modal(state->window, TRUE);
    gtk_window_set_resizable(state->window, FALSE);
    // Every alert ends through one of its buttons, so the completion is called exactly once.
    gtk_window_set_deletable(state->window, FALSE);
    // Returning TRUE stops GTK's default handling, which would destroy the window behind the
    // list's back. gtk_window_destroy() in close() does not ask this handler.
    g_signal_connect(state->window, "close-request",
                     G_CALLBACK(+[](GtkWindow*, gpointer) -> gboolean { return TRUE; }), nullptr);
    if (parent != nullptr)
        gtk_window_set_transient_for(state->window, parent);

    GtkWidget* box = gtk_box_new(GTK_ORIENTATION_VERTICAL, 12);
    gtk_widget_set_margin_top(box, 18);
    gtk_widget_set_margin_bottom(box, 18);
    gtk_widget_set_margin_start(box, 18);
    gtk_widget_set_margin_end(box, 18);
    if (!title.empty()) {
        GtkWidget* heading = gtk_label_new(nullptr);
        // The title is escaped, so an ampersand in it shows as itself instead of breaking the
        // markup.
        char* markup = g_markup_printf_escaped("<b>%s</b>", title.c_str());
        gtk_label_set_markup(GTK_LABEL(heading), markup);
        g_free(markup);
        gtk_box_append(GTK_BOX(box), heading);
    }
    GtkWidget* text = gtk_label_new(message.c_str());
    gtk_label_set_wrap(GTK_LABEL(text), TRUE);
    gtk_label_set_max_width_chars(GTK_LABEL(text), 60);
    gtk_box_append(GTK_BOX(box), text);
    // An empty default text still makes a field; only an absent one makes an alert.
    if (defaultText) {
        state->entry = gtk_entry_new();
        gtk_editable_set_text(GTK_EDITABLE(state->entry), defaultText->c_str());
        gtk_box_append(GTK_BOX(box), state->entry);
    }
    GtkWidget* row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 8);
    gtk_widget_set_halign(row, GTK_ALIGN_END);
    Dialog* raw = state.get();
    // Titles of "", "No", "" give the faces OK, No, Cancel, while buttonTitles keeps the empty
    // strings.
    for (std::size_t i = 0; i < buttons.size(); ++i) {
        // A button without a title still needs a face.
        const std::string label = !buttons[i].empty() ? buttons[i] : (i == 0 ? "OK" : "Cancel");
        GtkWidget* button = gtk_button_new_with_label(label.c_str());
        g_object_set_data(G_OBJECT(button), "orv-index", GSIZE_TO_POINTER(i));
        g_object_set_data(G_OBJECT(button), "orv-dialog", raw);
        g_signal_connect(button, "clicked", G_CALLBACK(+[](GtkButton* b, gpointer data) {
                             auto* self = static_cast<ModalDialogs*>(data);
                             auto* dialog =
                                 static_cast<Dialog*>(g_object_get_data(G_OBJECT(b), "orv-dialog"));
                             const auto index = GPOINTER_TO_SIZE(g_object_get_data(G_OBJECT(b), "orv-index"));
                             self->answer(dialog, index);
                         }),
                         this);
        gtk_box_append(GTK_BOX(row), button);
        state->buttons.push_back(button);
    }
    gtk_box_append(GTK_BOX(box), row);
    gtk_window_set_child(state->window, box);
    gtk_window_present(state->window);
    // Moving the pointer leaves the Dialog where it is on the heap, so raw and the buttons' copies
    // of it stay valid until close().
    dialogs_.push_back(std::move(state));
    return raw;
}

}  // namespace orv
