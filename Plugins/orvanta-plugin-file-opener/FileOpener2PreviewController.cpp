/*
 * Builds the preview screen: a toolbar with a "Done" button above a web view that loads one file.
 * viewDidLoad creates both views and starts the load. Afterwards the button leads to done, which
 * dismisses the screen through the UI backend, and decidePolicyForNavigationAction answers for the
 * web view's navigations.
 */
#include "Plugins/orvanta-plugin-file-opener/FileOpener2PreviewController.hpp"

#include <algorithm>

#include "Platform/Core/Bundle.hpp"
#include "Platform/Ui/Backend.hpp"

void FileOpener2PreviewController::viewDidLoad() {
    const orv::Rect bounds = view()->bounds();
    view()->setBackgroundColor(orv::Color{1, 1, 1, 1});

    // The button's closure and the delegate slot get a weak reference: the controller owns both
    // views, so a strong one would form a cycle.
    std::weak_ptr<FileOpener2PreviewController> weak =
        std::static_pointer_cast<FileOpener2PreviewController>(shared_from_this());
    const std::string doneTitle = context().localizedTitle("Done");
    toolbar = std::make_shared<orv::Toolbar>(orv::Rect{0, 0, bounds.width, kToolbarHeight});
    toolbar->setAutoresizingMask(orv::AutoresizingFlexibleWidth);
    toolbar->setItems({orv::BarButtonItem::button(doneTitle,
                                                  [weak] {
                                                      if (auto controller = weak.lock())
                                                          controller->done();
                                                  }),
                       orv::BarButtonItem::flexibleSpace()});

    // The lower bound keeps the height from going negative: 600 gives 556, 30 gives 0.
    webView = context().uiBackend().createPlainWebView(
        orv::Rect{0, kToolbarHeight, bounds.width, std::max(0.0, bounds.height - kToolbarHeight)});
    webView->setAutoresizingMask(orv::AutoresizingFlexibleWidth | orv::AutoresizingFlexibleHeight);
    // Set before loadRequest, so the delegate is in place for the first load.
    webView->setNavigationDelegate(weak);
    view()->addSubview(webView);
    view()->addSubview(toolbar);
    webView->loadRequest(orv::UrlRequest(file_));
}

void FileOpener2PreviewController::done() {
    context().uiBackend().dismissViewController(shared_from_this(), true);
}

bool FileOpener2PreviewController::decidePolicyForNavigationAction(orv::WebView& /*webView*/,
                                                                   const orv::NavigationAction& action) {
    // The file itself, however the engine writes its URL (escapes, a fragment to move within it).
    const auto target = action.request.url.filePath();
    // A URL without a file path is refused too.
    return target && target == file_.filePath();
}
