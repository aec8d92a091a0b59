#pragma once
// Shows the page's alert, confirm and prompt panels as the platform's alerts, titled with the
// application's name. A panel that cannot be shown completes at once as if dismissed, so the page never
// waits for an answer that cannot come. The alerts and the buttons' titles are those of the host's
// context.

#include <functional>
#include <optional>
#include <string>

#include "OrvantaLib/Classes/Public/ORVHostContext.hpp"
#include "Platform/Ui/WebView.hpp"

class ORVWKWebViewUIDelegate : public orv::WebViewUIDelegate {
  public:
    ORVWKWebViewUIDelegate(std::string title, std::shared_ptr<const ORVHostContext> context);

    // Button "OK"; completes without a value.
    void runJavaScriptAlertPanel(orv::WebView& webView, const std::string& message,
                                 std::function<void()> completion) override;
    // Buttons "OK" and "Cancel"; true for "OK", false for "Cancel" (and when it cannot be shown).
    void runJavaScriptConfirmPanel(orv::WebView& webView, const std::string& message,
                                   std::function<void(bool)> completion) override;
    // A text field pre-filled with `defaultText`; its text for "OK", absent (null in the page) for
    // "Cancel" and when it cannot be shown.
    void runJavaScriptTextInputPanel(orv::WebView& webView, const std::string& prompt,
                                     const std::string& defaultText,
                                     std::function<void(std::optional<std::string>)> completion) override;

    // The bundle's localization of a button title (the title itself when there is none).
    std::string localizedButtonTitle(const std::string& key) const;

    const std::string title;

  private:
    const ORVHostContext& context() const {
        auto context = context_.lock();
        return context ? *context : ORVHostContext::empty();
    }

    // Held weakly: the backend holds what is shown, and the context holds the backend. The context's
    // owners (the host and its plugins) outlive what they show.
    std::weak_ptr<const ORVHostContext> context_;
};
