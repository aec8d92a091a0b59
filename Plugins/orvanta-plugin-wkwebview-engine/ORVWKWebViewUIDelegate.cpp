/*
 * Turns a page's script dialogs into calls on the host's UI backend. Each panel method wraps the
 * page's completion with once(), gives the backend a callback holding one copy, and keeps another
 * for when the backend reports that nothing was shown. The backend and button titles are looked up
 * through the context on each call, not stored here.
 */
#include "Plugins/orvanta-plugin-wkwebview-engine/ORVWKWebViewUIDelegate.hpp"

#include <memory>
#include <utility>

#include "Platform/Core/Bundle.hpp"
#include "Platform/Ui/Backend.hpp"

namespace {

// Calls the page's completion at most once, whatever the platform does with the panel afterwards.
template <typename... Args>
std::function<void(Args...)> once(std::function<void(Args...)> completion) {
    // Copies of the returned callable share this one slot, so a call through any copy uses up the
    // completion for all.
    auto pending = std::make_shared<std::function<void(Args...)>>(std::move(completion));
    return [pending](Args... args) {
        if (*pending) {
            // Emptied before the call, so a completion that re-enters finds nothing left to run.
            auto call = std::move(*pending);
            *pending = nullptr;
            call(std::forward<Args>(args)...);
        }
    };
}

}  // namespace

ORVWKWebViewUIDelegate::ORVWKWebViewUIDelegate(std::string panelTitle,
                                               std::shared_ptr<const ORVHostContext> context)
    : title(std::move(panelTitle)), context_(std::move(context)) {}

std::string ORVWKWebViewUIDelegate::localizedButtonTitle(const std::string& key) const {
    return context().localizedTitle(key);
}

void ORVWKWebViewUIDelegate::runJavaScriptAlertPanel(orv::WebView& /*webView*/, const std::string& message,
                                                     std::function<void()> completion) {
    auto complete = once(std::move(completion));
    const bool shown = context().uiBackend().showAlert(title, message, {localizedButtonTitle("OK")},
                                                       [complete](int /*button*/) { complete(); });
    if (!shown) {
        complete();
    }
}

void ORVWKWebViewUIDelegate::runJavaScriptConfirmPanel(orv::WebView& /*webView*/, const std::string& message,
                                                       std::function<void(bool)> completion) {
    auto complete = once(std::move(completion));
    // Buttons are numbered in list order: 0 is "OK" and gives true, 1 is "Cancel" and gives false,
    // as does any other number.
    const bool shown = context().uiBackend().showAlert(
        title, message, {localizedButtonTitle("OK"), localizedButtonTitle("Cancel")},
        [complete](int button) { complete(button == 0); });
    if (!shown) {
        complete(false);
    }
}

void ORVWKWebViewUIDelegate::runJavaScriptTextInputPanel(
    orv::WebView& /*webView*/, const std::string& prompt, const std::string& defaultText,
    std::function<void(std::optional<std::string>)> completion) {
    auto complete = once(std::move(completion));
    const bool shown = context().uiBackend().showPrompt(
        title, prompt, defaultText,
        [complete](std::optional<std::string> text) { complete(std::move(text)); });
    if (!shown) {
        // Absent rather than an empty string, which would read as text the user had accepted.
        complete(std::nullopt);
    }
}
