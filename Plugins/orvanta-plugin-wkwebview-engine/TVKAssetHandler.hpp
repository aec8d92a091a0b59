#pragma once
// The local asset server: answers requests of the web view's custom scheme (for example
// tavik://localhost/js/app.js) from the served folder, and "/_app_file_/<absolute path>" from the
// page folders of the application's data container (not the web engine's stores) and the bundle.
// It is the web view's scheme handler and speaks its types: a SchemeRequest goes in (its URL already
// parsed by the backend), a SchemeResponse comes out whose body is a byte range of a file already open for
// reading (or bytes), so a real web view can stream large files and a test web view can answer in memory.
//
// Files are opened beneath a RootDirectory of the served folder (opened once per base path), or of the page
// folder of the data container or the bundle that holds an application file's path (ApplicationRoots): the
// kernel refuses ".." above the folder, links that lead out and links swapped in while a request is
// answered, and nothing is opened by name a second time.
//
// It answers only the documents of the local origin. The web view shows the scheme's URLs to no page of
// another scheme (no frame, sub-resource or navigation of theirs reaches the handler; see
// WebViewConfiguration::schemeHandlers). What still arrives from another origin (WebKitGTK lets a
// synchronous XMLHttpRequest through, with no check of the answer) names that origin in Origin and
// Referer, and is refused. Other requests name no one: a sub-resource of the page itself carries
// neither header. So the endpoints that answer the page's scripts rather than its documents (the
// cookies, TVKCookieStore::kPath, and the byte results) also want the run's token in kTokenHeader,
// which only the local origin's documents are given; they never change anything on a GET, answer
// nothing that runs as a script, and say "Cross-Origin-Resource-Policy: same-origin" and "nosniff"
// (WebKitGTK 2.50 does not act on the first for a custom scheme). A refusal is a 403 and one log line.
//
// Threads: startURLSchemeTask may run on any thread, concurrently with setAssetPath. Ownership: the
// handler shares its roots with the responses' files only through the open descriptors.

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "OrvantaLib/Classes/Public/ORVByteResultURLs.hpp"
#include "Platform/Core/ApplicationRoots.hpp"
#include "Platform/Core/Bundle.hpp"
#include "Platform/Core/DataContainer.hpp"
#include "Platform/Core/Result.hpp"
#include "Platform/Core/RootDirectory.hpp"
#include "Platform/Core/Url.hpp"
#include "Platform/Ui/WebView.hpp"
#include "Plugins/orvanta-plugin-wkwebview-engine/TVKCookieStore.hpp"

class TVKAssetHandler {
  public:
    // The request header that carries the run's token.
    static constexpr std::string_view kTokenHeader = "X-Orvanta-Token";

    // The handler for `scheme` serving `basePath` as the site root (initWithBasePath:andScheme:). Its
    // origin is the scheme's "localhost" and it has no token until setLocalOrigin.
    TVKAssetHandler(std::optional<std::filesystem::path> basePath, std::string scheme);

    // The local origin ("tavik://localhost") whose documents this server answers, and the run's token
    // that they send to the cookies and byte results (an empty token lets no request in).
    void setLocalOrigin(std::string origin, std::string token);

    // Replaces the served folder, opened here (or at the first request after it appears); absent, or
    // a folder that cannot be opened, leaves every site request unanswered (404).
    void setAssetPath(std::optional<std::filesystem::path> basePath);
    // Replaces the served folder with `root`, already opened by the caller (for example beneath the
    // folders it may be chosen from); `basePath` is the name it is known by.
    void setAssetRoot(std::filesystem::path basePath, std::shared_ptr<const orv::RootDirectory> root);
    // The served folder as opened, or null.
    std::shared_ptr<const orv::RootDirectory> assetRoot() const;
    std::optional<std::filesystem::path> basePath() const;
    const std::string& scheme() const { return scheme_; }

    // The single-use URLs of large byte results this server answers (see ORVByteResultURLs), or null.
    void setByteResultURLs(std::shared_ptr<ORVByteResultURLs> urls);
    // The store whose cookies TVKCookieStore::kPath of the local origin's host answers, or null.
    void setCookieStore(std::shared_ptr<TVKCookieStore> cookies);
    // The application whose files "/_app_file_" answers: the page folders of `container` and `bundle`
    // (either may be null; with neither, no application file is answered).
    void setApplicationFiles(std::shared_ptr<orv::DataContainer> container,
                             std::shared_ptr<orv::Bundle> bundle);

    // Whether the request loads a document as the page (a start, a reload, a link, a location change)
    // rather than a sub-resource (fetch, XHR, script, style, image, media). The scheme request of
    // WebKitGTK says nothing of its destination or frame (no Sec-Fetch-Dest for a custom scheme, and
    // the view's URL changes only after the main resource was asked for), but a navigation asks with
    // the Accept of a document ("text/html" first) and "Upgrade-Insecure-Requests: 1", which no
    // sub-resource request of the engine sends; this is how a web server with a history fallback tells
    // them apart too. A frame navigated to a route of the application is a navigation as well.
    static bool isDocumentNavigation(const orv::SchemeRequest& request);

    // Answers one request completely. Thread-safe.
    //
    // A request that names another origin than the local one in Origin or Referer is refused (403).
    //
    // A GET of a byte-result URL of the local origin with the token answers its bytes once (then 404);
    // without the token it is refused and the URL left as it was.
    //
    // TVKCookieStore::kPath of the local origin, with the token, reads document.cookie on a GET
    // ("?path=<document path>") and assigns it on a POST ("&set=<assignment>"), and answers the cookies
    // the document sees then as a JSON string; without the token it is refused.
    //
    // A site path that names no file answers the index page when the request is a document navigation
    // (see isDocumentNavigation), whatever its last segment looks like ("/users/jane.doe", "/releases/v1.2":
    // routes of a single-page application), and also for any request whose path has no extension; other
    // requests for missing files answer 404. A file answers with Content-Type, Cache-Control, Accept-Ranges
    // and Content-Length; a single satisfiable Range (bytes=a-b, a-, -n) answers 206 with Content-Range, an
    // unsatisfiable one 416 with "Content-Range: bytes */<size>"; HEAD answers the headers only.
    orv::SchemeResponse startURLSchemeTask(const orv::SchemeRequest& request) const;
    // A task stopped by the web view; every task is already answered, so this only logs.
    void stopURLSchemeTask(const orv::SchemeRequest& request) const;

    // The MIME type for a filename extension: "text/html" for none, "application/octet-stream" when
    // unknown.
    static std::string getMimeType(std::string_view extension);
    static bool isMediaExtension(std::string_view extension);

  private:
    // Whether the request carries the run's token.
    bool carriesToken(const orv::SchemeRequest& request) const;
    orv::SchemeResponse answerByteResult(const orv::SchemeRequest& request, ORVByteResultURLs& urls) const;
    orv::SchemeResponse answerCookies(const orv::SchemeRequest& request, TVKCookieStore& cookies) const;
    // The regular file that answers a request, opened for reading beneath the folder it may come
    // from; an Error (ENOENT, EXDEV, ...) when there is none that may be served. `index` is set when a
    // document navigation to a missing file gets the index page instead.
    struct ServedFile {
        orv::FileDescriptor file;
        bool index = false;
    };
    orv::Result<ServedFile> openFileForRequest(const std::string& decodedPath, std::string_view rawPath,
                                               std::string_view extension, bool navigation) const;
    orv::Result<orv::FileDescriptor> openAppFile(std::string_view path) const;
    // The folders "/_app_file_" reaches: the data container's page folders (see DataContainer), opened
    // once per container, and the bundle.
    orv::ApplicationRoots appFileRoots() const;

    mutable std::mutex mutex_;  // guards basePath_, root_ and the container's roots
    std::optional<std::filesystem::path> basePath_;
    mutable std::shared_ptr<const orv::RootDirectory> root_;
    // Whether root_ is opened from basePath_ (and so may be opened later when the folder was missing),
    // rather than handed over by setAssetRoot.
    bool openByPath_ = false;
    // The application's data container and bundle, and the container's page folders (opened once
    // they could be).
    std::shared_ptr<orv::DataContainer> container_;
    std::shared_ptr<orv::Bundle> bundle_;
    mutable orv::ApplicationRoots containerRoots_;
    std::string scheme_;
    // Guarded by mutex_:
    std::string origin_;
    std::string token_;
    std::shared_ptr<ORVByteResultURLs> byteURLs_;
    std::shared_ptr<TVKCookieStore> cookies_;
};
