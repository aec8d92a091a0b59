/*
 * Opens a file the page names, either in a preview controller or through the system's chooser of
 * applications. The action reads its arguments and posts the work to the main loop, where the path
 * becomes a file URL, the URL is checked against the application's own files, and the type is
 * settled. Only then is anything shown. The checked path and the current preview controller are
 * kept in the plugin and replaced by later requests. Failures before the showing and refusals to
 * show both answer through the same error dictionary.
 */
#include "Plugins/orvanta-plugin-file-opener/FileOpener2.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <array>
#include <string_view>

#include "Platform/Core/ApplicationRoots.hpp"
#include "Platform/Core/Bundle.hpp"
#include "Platform/Core/DataContainer.hpp"
#include "Platform/Core/Log.hpp"
#include "Platform/Core/MimeTypes.hpp"
#include "Platform/Core/RunLoop.hpp"
#include "Platform/Core/Text.hpp"
#include "Platform/Ui/Backend.hpp"
#include "Plugins/orvanta-plugin-file-opener/FileOpener2PreviewController.hpp"

ORV_REGISTER_PLUGIN(FileOpener2)

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kFileScheme = "file://";

// Types the web view renders besides text: the image formats, markup and media the engine shows itself.
constexpr std::array<std::string_view, 27> kPreviewableTypes{{
    "image/png",
    "image/jpeg",
    "image/gif",
    "image/webp",
    "image/bmp",
    "image/x-bmp",
    "image/x-icon",
    "image/vnd.microsoft.icon",
    "image/svg+xml",
    "application/xhtml+xml",
    "application/xml",
    "application/json",
    "application/javascript",
    "audio/mpeg",
    "audio/ogg",
    "audio/wav",
    "audio/x-wav",
    "audio/webm",
    "audio/flac",
    "audio/mp4",
    "audio/aac",
    "audio/x-vorbis+ogg",
    "audio/x-opus+ogg",
    "video/mp4",
    "video/webm",
    "video/ogg",
    "video/x-theora+ogg",
}};

// Text types the web view would save rather than show.
constexpr std::array<std::string_view, 13> kUnshownTextTypes{{
    "text/calendar",
    "text/x-calendar",
    "text/vcalendar",
    "text/x-vcalendar",
    "text/vcard",
    "text/x-vcard",
    "text/x-vcf",
    "text/directory",
    "text/ldif",
    "text/qif",
    "text/x-qif",
    "text/x-csv",
    "text/rtf",
}};

// A MIME type without its parameters, in lower case ("Text/Plain; charset=utf-8" is "text/plain").
std::string essenceOf(const std::string& mimeType) {
    // Without a semicolon, find gives npos and substr keeps the whole text. Trimming removes the
    // blank that may stand before the semicolon, as in "text/html ; charset=utf-8", which would
    // otherwise match no list entry.
    return orv::asciiLowercase(orv::trimmed(std::string_view(mimeType).substr(0, mimeType.find(';'))));
}

template <std::size_t N>
bool listed(const std::array<std::string_view, N>& types, const std::string& type) {
    for (std::string_view t : types) {
        if (t == type)
            return true;
    }
    return false;
}

}  // namespace

std::string FileOpener2::typeIdentifier(const std::string& mimeType, const std::string& path) {
    // A type given by the page wins over the one derived from the file name; an empty result means
    // that neither is known.
    if (!mimeType.empty())
        return mimeType;
    return orv::mimeTypeForPath(path).value_or("");
}

bool FileOpener2::canPreview(const std::string& mimeType) {
    const std::string type = essenceOf(mimeType);
    // Text types are accepted unless listed, other types are refused unless listed. So "text/css"
    // passes, "text/x-csv" does not, and "application/pdf" or an empty type fails the second list.
    if (type.rfind("text/", 0) == 0)
        return !listed(kUnshownTextTypes, type);
    return listed(kPreviewableTypes, type);
}

orv::Result<orv::Url> FileOpener2::fileUrlOf(const std::string& path) {
    // A "%" that starts no escape ("100% done.txt") cannot be an encoded path: it is a name.
    const auto decoded = orv::percentDecode(path);
    // Text that decodes to itself holds no escapes and is taken literally. "/a/b c.txt" comes here
    // and is encoded by fileUrl, while "/a/b%20c.txt" decodes to something else and is parsed as a
    // URL below.
    if (!decoded || *decoded == path) {
        orv::log("Path parameter not encoded. Building file URL encoding it...");
        std::string name = path;
        while (name.rfind(kFileScheme, 0) == 0)
            name.erase(0, kFileScheme.size());
        if (name.empty() || name.front() != '/' || name.find('\0') != std::string::npos)
            return orv::Error{EINVAL, "not an absolute path: " + orv::boundedForLog(path)};
        return orv::Url::fileUrl(name);
    }
    orv::log("Path parameter already encoded. Building file URL without encoding it...");
    // An absolute path written with escapes stands for the file URL of that path.
    const auto url =
        orv::Url::parse(!path.empty() && path.front() == '/' ? std::string(kFileScheme) + path : path);
    // The order matters: the URL's parts may be read only once the parse has succeeded. A host
    // other than "localhost" would name a file on another machine and is refused.
    if (!url || !url->isFileUrl() || !(url->host().empty() || url->host() == "localhost") || !url->filePath())
        return orv::Error{EINVAL, "not a file URL: " + orv::boundedForLog(path)};
    return *url;
}

orv::Result<fs::path> FileOpener2::checkedFile(const orv::Url& url) const {
    const auto local = url.filePath();
    if (!local || !local->is_absolute() || local->string().find('\0') != std::string::npos)
        return orv::Error{EINVAL, "not a file path: " + orv::boundedForLog(url.absoluteString())};
    // The files a page may name: the page's folders of the data container, and the bundle.
    const auto container = context().dataContainer();
    const auto bundle = context().bundle();
    const auto roots = orv::ApplicationRoots::applicationFiles(container.get(), bundle.get());
    // This runs on the main loop, so O_NONBLOCK keeps the open from waiting when the path is a
    // FIFO without a writer. O_NOCTTY keeps a terminal device from becoming the controlling
    // terminal.
    auto opened = roots.openResolved(local->string(), O_RDONLY | O_NOCTTY | O_NONBLOCK);
    if (!opened) {
        // EXDEV is kept so the page can be told that the file lies outside the permitted folders.
        // Other failures, a denied permission among them, are reported as a missing file.
        return orv::Error{opened.error().code == EXDEV ? EXDEV : ENOENT, opened.error().message};
    }
    struct stat status {};
    // The test uses the open descriptor, so it judges the very file that was opened. Folders and
    // devices are refused with the code of a missing file.
    if (::fstat(opened->file.get(), &status) != 0 || !S_ISREG(status.st_mode))
        return orv::Error{ENOENT, "not a file: " + orv::boundedForLog(local->string())};
    return std::move(opened->path);
}

void FileOpener2::open(const ORVInvokedUrlCommand& command) {
    const std::optional<std::string> callbackId = command.callbackId();
    const auto path = command.stringArgument(0);
    if (!path) {
        fail(callbackId, kNotAFilePath);
        return;
    }
    const std::string type = command.stringArgument(1).value_or("");
    // Preview is the default: a missing third argument, or one that yields no boolean, counts as
    // true.
    const bool preview = command.arguments().size() > 2 ? command.boolArgument(2).value_or(true) : true;
    std::weak_ptr<ORVPlugin> weak = shared_from_this();
    orv::MainLoop::post([weak, callbackId, path = *path, type, preview] {
        if (auto self = std::static_pointer_cast<FileOpener2>(weak.lock()))
            self->openOnMainLoop(callbackId, path, type, preview);
    });
}

void FileOpener2::openOnMainLoop(const std::optional<std::string>& callbackId, const std::string& path,
                                 const std::string& type, bool preview) {
    auto url = fileUrlOf(path);
    if (!url) {
        orv::log("FileOpener2: {}", url.error().message);
        fail(callbackId, kNotAFilePath);
        return;
    }
    orv::log("looking for file at {}", orv::boundedForLog(url->absoluteString()));
    auto checked = checkedFile(*url);
    if (!checked) {
        orv::log("FileOpener2: {}", checked.error().message);
        fail(callbackId, checked.error().code == EXDEV    ? kOutsideApplicationFiles
                         : checked.error().code == EINVAL ? kNotAFilePath
                                                          : kFileDoesNotExist);
        return;
    }
    localFile = std::move(*checked);
    // checkedFile has succeeded, so filePath() is known to hold a value here. The type is guessed
    // from the path the page named, not from the checked path in localFile.
    const std::string uti = typeIdentifier(type, url->filePath()->string());

    std::weak_ptr<ORVPlugin> weak = shared_from_this();
    // Shared by both ways of showing the file, and possibly called after this method has returned.
    // It therefore holds the plugin weakly and sends nothing once the plugin is gone.
    auto answer = [weak, callbackId](bool shown) {
        auto self = std::static_pointer_cast<FileOpener2>(weak.lock());
        if (!self)
            return;
        if (shown) {
            self->sendPluginResult(ORVPluginResult::resultWithStatusMessageAsString(ORVCommandStatus_OK, ""),
                                   callbackId);
        } else {
            self->fail(callbackId, kCouldNotHandleUti);
        }
    };
    auto& backend = context().uiBackend();
    if (preview) {
        // The earlier preview is released before the type is tested, so a refused type leaves no
        // controller behind.
        controller.reset();
        if (!canPreview(uti)) {
            orv::log("FileOpener2: no preview for the type \"{}\"", orv::boundedForLog(uti));
            answer(false);
            return;
        }
        controller =
            std::make_shared<FileOpener2PreviewController>(orv::Url::fileUrl(localFile), sharedContext());
        orv::PresentationOptions options;
        options.animated = false;
        // The page gets its OK from the completion callback, not when the presentation is
        // requested.
        backend.presentViewController(controller, options, [answer] { answer(true); });
        return;
    }
    controller.reset();
    // The chooser needs some type, so an empty one is replaced by kUnknownType; the preview branch
    // refuses an empty type instead. When the chooser cannot be shown, the error is answered here.
    if (!backend.showOpenWithChooser(localFile, uti.empty() ? kUnknownType : uti, answer)) {
        orv::log("FileOpener2: no application opens the type \"{}\"", orv::boundedForLog(uti));
        answer(false);
    }
}

void FileOpener2::fail(const std::optional<std::string>& callbackId, const std::string& message) const {
    // The status is the string "9" for all failures, so the page can tell them apart only by the
    // message.
    sendPluginResult(ORVPluginResult::resultWithStatusMessageAsDictionary(
                         ORVCommandStatus_ERROR, orv::Json{{"status", "9"}, {"message", message}}),
                     callbackId);
}
