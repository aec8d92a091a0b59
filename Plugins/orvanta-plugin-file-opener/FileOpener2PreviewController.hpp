#pragma once
// The preview of a file: a screen with a toolbar whose "Done" button takes it away, and a web view that
// shows the file from its file URL. The web view stays on that file: navigations elsewhere (a link in
// a previewed HTML file) are refused.
//
// Threads: main thread only. Ownership: whoever presents it holds it; the web view holds it weakly as
// its navigation delegate.

#include <memory>
#include <string>

#include "OrvantaLib/Classes/Public/ORVHostContext.hpp"
#include "Platform/Core/Url.hpp"
#include "Platform/Ui/Controls.hpp"
#include "Platform/Ui/ViewController.hpp"
#include "Platform/Ui/WebView.hpp"

class FileOpener2PreviewController : public orv::ViewController, public orv::WebViewNavigationDelegate {
  public:
    static constexpr double kToolbarHeight = 44;

    // Shows `file` with the UI backend of `context`.
    FileOpener2PreviewController(orv::Url file, std::shared_ptr<const ORVHostContext> context)
        : file_(std::move(file)), context_(std::move(context)) {}

    const orv::Url& file() const { return file_; }
    std::shared_ptr<orv::WebView> webView;
    std::shared_ptr<orv::Toolbar> toolbar;  // its first item is "Done"

    void viewDidLoad() override;
    // Dismisses the preview (the "Done" button).
    void done();

    bool decidePolicyForNavigationAction(orv::WebView& webView, const orv::NavigationAction& action) override;

  private:
    const ORVHostContext& context() const { return context_ ? *context_ : ORVHostContext::empty(); }

    orv::Url file_;
    std::shared_ptr<const ORVHostContext> context_;
};
