#pragma once
// Pictures of the GTK backend's window: a PNG file of what the window's content shows (pages, status bar,
// keyboard, presented screens), taken as the next frame paints it, once every page the window shows has
// been painted (GtkWebView::whenPainted). A picture asked for before a page is painted would show it
// blank.
//
// Threads: main thread only. Ownership: the backend owns this object; a picture being taken owns itself
// (and a reference to the content widget) until it answers. A picture still waiting for its pages when
// this object goes answers that the window has gone.

#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

#include "Platform/Core/Result.hpp"
#include "Platform/Ui/WebView.hpp"

typedef struct _GtkWidget GtkWidget;

namespace orv {

class WindowSnapshots {
  public:
    // `content` answers the widget that holds the window's content, null while there is no window.
    explicit WindowSnapshots(std::function<GtkWidget*()> content);
    WindowSnapshots(const WindowSnapshots&) = delete;
    WindowSnapshots& operator=(const WindowSnapshots&) = delete;

    // Writes the picture to `pngFile` once the shown pages among `webViews` are painted; `completion` runs
    // once, with the error when it cannot (also when a page is not painted within GtkWebView::kPaintBound,
    // or no frame within a few seconds after).
    void take(const std::vector<std::weak_ptr<WebView>>& webViews, const std::filesystem::path& pngFile,
              std::function<void(Result<void>)> completion);

  private:
    void pictureOfPaintedWindow(const std::filesystem::path& pngFile,
                                std::function<void(Result<void>)> completion);

    std::function<GtkWidget*()> content_;
    // Expires with this object: what waits for the pages holds it weakly.
    std::shared_ptr<WindowSnapshots*> self_;
};

}  // namespace orv
