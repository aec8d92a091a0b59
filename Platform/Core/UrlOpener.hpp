#pragma once
// Hands URLs to other applications: the desktop's default handler of the URL's scheme (a dialler
// for "tel:", a mail program for "mailto:", ...). Never through a shell. Tests replace the process's
// opener with a RecordingUrlOpener (setOverride).

#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "Platform/Core/Url.hpp"

namespace orv {

class UrlOpener {
  public:
    virtual ~UrlOpener() = default;

    // Whether some application handles URLs of this URL's scheme. Main thread.
    virtual bool canOpenUrl(const Url& url) = 0;
    // Hands the URL to the application that handles its scheme; true when it was handed over.
    // Main thread.
    virtual bool openUrl(const Url& url) = 0;

    // The process's opener: the override when set, else the system opener. Thread-safe.
    static std::shared_ptr<UrlOpener> shared();
    // Replaces the opener that shared() answers; null restores the system opener.
    static void setOverride(std::shared_ptr<UrlOpener> opener);
    // The desktop's opener (GIO's default application for each scheme).
    static std::shared_ptr<UrlOpener> system();
};

// An opener that records what it is asked and hands nothing over. Thread-safe.
class RecordingUrlOpener final : public UrlOpener {
  public:
    // Schemes (lower case) that count as handled; with `acceptsOpening` false every open of a
    // handled scheme is refused (the handler failed to start).
    explicit RecordingUrlOpener(std::set<std::string> handledSchemes = {}, bool acceptsOpening = true);

    bool canOpenUrl(const Url& url) override;
    bool openUrl(const Url& url) override;

    void setHandledSchemes(std::set<std::string> schemes);
    void setAcceptsOpening(bool accepts);

    // URLs whose scheme was asked about (canOpenUrl), and URLs handed over (openUrl answered true).
    std::vector<std::string> askedUrls() const;
    std::vector<std::string> openedUrls() const;
    // False once any call came from another thread than the main thread.
    bool allCallsOnMainThread() const;

  private:
    mutable std::mutex mutex_;
    std::set<std::string> handledSchemes_;
    bool acceptsOpening_;
    std::vector<std::string> asked_;
    std::vector<std::string> opened_;
    bool allOnMain_ = true;
};

}  // namespace orv
