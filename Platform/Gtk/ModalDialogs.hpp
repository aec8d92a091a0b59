#pragma once
// The alerts and prompts of the GTK backend: small modal windows over the application's window, each with
// a title, a message, a text field for a prompt, and a row of buttons. The desktop cannot close them: every
// one ends through one of its buttons, so its completion runs exactly once, unless the dialogs are closed
// first (closeAll, or the object going), which calls none.
//
// Threads: main thread only. Ownership: the object owns the dialog windows it shows.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

typedef struct _GtkWidget GtkWidget;
typedef struct _GtkWindow GtkWindow;

namespace orv {

class ModalDialogs {
  public:
    // One dialog on screen, as it was shown; its widgets are for reading and pressing (the test probe).
    struct Dialog {
        GtkWindow* window = nullptr;
        GtkWidget* entry = nullptr;  // a prompt's text field
        std::vector<GtkWidget*> buttons;
        std::string title;
        std::string message;
        std::vector<std::string> buttonTitles;
        std::function<void(int)> completion;
        std::function<void(std::optional<std::string>)> promptCompletion;
    };

    ModalDialogs() = default;
    ~ModalDialogs() { closeAll(); }
    ModalDialogs(const ModalDialogs&) = delete;
    ModalDialogs& operator=(const ModalDialogs&) = delete;

    // Shows an alert over `parent` (may be null); `completion` gets the index of the button pressed.
    void showAlert(GtkWindow* parent, const std::string& title, const std::string& message,
                   const std::vector<std::string>& buttons, std::function<void(int)> completion);
    // Shows a prompt with OK and Cancel; `completion` gets the text for OK, absent for Cancel.
    void showPrompt(GtkWindow* parent, const std::string& title, const std::string& message,
                    const std::string& defaultText,
                    std::function<void(std::optional<std::string>)> completion);
    // The dialogs on screen, oldest first.
    const std::vector<std::unique_ptr<Dialog>>& shown() const { return dialogs_; }
    // Closes every dialog without calling its completion.
    void closeAll();

  private:
    Dialog* open(GtkWindow* parent, const std::string& title, const std::string& message,
                 const std::vector<std::string>& buttons, const std::optional<std::string>& defaultText);
    void answer(Dialog* dialog, std::size_t index);
    void close(Dialog* dialog);

    std::vector<std::unique_ptr<Dialog>> dialogs_;
};

}  // namespace orv
