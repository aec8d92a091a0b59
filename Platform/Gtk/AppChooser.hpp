#pragma once
// The desktop's "open with" choice for a file: a dialog that lists the applications handling the file's
// type (the default one first), and the chosen one started with the file through GIO (never through a
// shell).
//
// Threads: main thread only. Ownership: the backend owns its AppChoosers, which own the dialogs they
// show; dialogs still open when closeAll() runs (or the AppChoosers go) are closed without calling their
// completions.

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace orv {

class AppChoosers {
  public:
    AppChoosers();
    ~AppChoosers();
    AppChoosers(const AppChoosers&) = delete;
    AppChoosers& operator=(const AppChoosers&) = delete;

    // As UiBackend::showOpenWithChooser; the dialog is modal over `parentWindow` (a GtkWindow, or null).
    bool show(void* parentWindow, const std::filesystem::path& file, const std::string& mimeType,
              std::function<void(bool opened)> completion);
    void closeAll();
    std::size_t openCount() const { return dialogs_.size(); }

    struct Dialog;

  private:
    void finish(Dialog* dialog, bool chose);

    std::vector<std::unique_ptr<Dialog>> dialogs_;
};

}  // namespace orv
