#pragma once
// The browsed page's alert, confirm and prompt panels, titled with the application's display name: the
// panels of the application's own web view (OK; OK and Cancel, false for Cancel; a text field, null for
// Cancel), shown over the browser.
//
// Threads: main thread only. Ownership: owned by the browser's view controller.

#include <string>

#include "Plugins/orvanta-plugin-wkwebview-engine/ORVWKWebViewUIDelegate.hpp"

class ORVWKInAppBrowserUIDelegate : public ORVWKWebViewUIDelegate {
  public:
    using ORVWKWebViewUIDelegate::ORVWKWebViewUIDelegate;
};
