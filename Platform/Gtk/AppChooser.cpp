/*
 * Shows a GTK application chooser for a file and starts the chosen application with it. show()
 * builds a Dialog record, connects its response signal and puts it in the list that owns it; the
 * response leads to finish(), which takes the record out, launches, destroys the window and
 * reports the result. closeAll() tears down in the same way, but without launching or reporting.
 */
#include "Platform/Gtk/AppChooser.hpp"

#include <gtk/gtk.h>

#include <algorithm>

#include "Platform/Core/Log.hpp"

namespace orv {

struct AppChoosers::Dialog {
    // A plain back pointer: the record lives in its owner's list, so the owner outlasts it.
    AppChoosers* owner = nullptr;
    GtkWidget* window = nullptr;  // a GtkAppChooserDialog, referenced
    std::filesystem::path file;
    std::function<void(bool)> completion;
};

namespace {

// Starts `app` with the file; false (and a log line saying why) when it does not start.
bool launch(GAppInfo* app, const std::filesystem::path& file, GtkWidget* dialog) {
    GFile* target = g_file_new_for_path(file.c_str());
    GList* files = g_list_append(nullptr, target);
    GdkAppLaunchContext* context = gdk_display_get_app_launch_context(gtk_widget_get_display(dialog));
    GError* error = nullptr;
    const bool launched = g_app_info_launch(app, files, G_APP_LAUNCH_CONTEXT(context), &error) != FALSE;
    if (!launched) {
        log("{} could not be started with {}: {}", g_app_info_get_name(app), boundedForLog(file.string()),
            error != nullptr ? error->message : "unknown error");
        g_clear_error(&error);
    }
    g_object_unref(context);
    // Frees only the list cells; the GFile inside is released separately below.
    g_list_free(files);
    g_object_unref(target);
    return launched;
}

}  // namespace

// Defined here because the list's unique_ptr needs the complete Dialog type.
AppChoosers::AppChoosers() = default;

AppChoosers::~AppChoosers() {
    closeAll();
}

bool AppChoosers::show(void* parentWindow, const std::filesystem::path& file, const std::string& mimeType,
                       std::function<void(bool opened)> completion) {
    gchar* contentType = g_content_type_from_mime_type(mimeType.c_str());
    if (contentType == nullptr)
        return false;
    GList* apps = g_app_info_get_all_for_type(contentType);
    const bool handled = apps != nullptr;
    g_list_free_full(apps, g_object_unref);
    // With no application to offer, no dialog appears and the completion is not called; the false
    // result is the only answer.
    if (!handled) {
        g_free(contentType);
        return false;
    }
    auto dialog = std::make_unique<Dialog>();
    dialog->owner = this;
    dialog->file = file;
    dialog->completion = std::move(completion);
    dialog->window = gtk_app_chooser_dialog_new_for_content_type(
        parentWindow != nullptr ? GTK_WINDOW(parentWindow) : nullptr, GTK_DIALOG_MODAL, contentType);
    g_free(contentType);
    // GTK holds its own reference to a toplevel window and drops it on destruction. This one keeps
    // the pointer usable until finish() or closeAll() releases it.
    g_object_ref(dialog->window);
    const std::string heading = "Open \u201C" + file.filename().string() + "\u201D with";
    gtk_app_chooser_dialog_set_heading(GTK_APP_CHOOSER_DIALOG(dialog->window), heading.c_str());
    g_signal_connect(dialog->window, "response", G_CALLBACK(+[](GtkDialog*, int response, gpointer data) {
                         auto* self = static_cast<Dialog*>(data);
                         self->owner->finish(self, response == GTK_RESPONSE_OK);
                     }),
                     dialog.get());
    gtk_window_present(GTK_WINDOW(dialog->window));
    dialogs_.push_back(std::move(dialog));
    return true;
}

void AppChoosers::finish(Dialog* dialog, bool chose) {
    auto it = std::find_if(dialogs_.begin(), dialogs_.end(),
                           [dialog](const std::unique_ptr<Dialog>& d) { return d.get() == dialog; });
    if (it == dialogs_.end())
        return;
    // Taken out of the list before anything else runs, so a second response or a closeAll() cannot
    // handle it again. The local owner keeps the completion alive while it is called.
    std::unique_ptr<Dialog> owned = std::move(*it);
    dialogs_.erase(it);
    bool opened = false;
    if (chose) {
        // Read and launched while the window still exists, since it supplies both the selection
        // and the display. With nothing selected the result is null and opened stays false.
        if (GAppInfo* app = gtk_app_chooser_get_app_info(GTK_APP_CHOOSER(owned->window))) {
            opened = launch(app, owned->file, owned->window);
            g_object_unref(app);
        }
    }
    // Disconnected before the window goes, so no response can reach a record that is about to be
    // freed.
    g_signal_handlers_disconnect_by_data(owned->window, owned.get());
    gtk_window_destroy(GTK_WINDOW(owned->window));
    g_object_unref(owned->window);
    // The completion may show another choice: it runs once this one is gone.
    if (owned->completion)
        owned->completion(opened);
}

void AppChoosers::closeAll() {
    while (!dialogs_.empty()) {
        std::unique_ptr<Dialog> owned = std::move(dialogs_.back());
        dialogs_.pop_back();
        g_signal_handlers_disconnect_by_data(owned->window, owned.get());
        gtk_window_destroy(GTK_WINDOW(owned->window));
        g_object_unref(owned->window);
    }
}

}  // namespace orv
