#pragma once
// Opens a file of the application for the page: in a preview screen presented over the application, or
// with an application the user chooses among those the desktop offers for the file's type.
//
// Only files beneath the application's page folders (Documents, Library, tmp of its data container) and
// its bundle are opened. The file is opened once beneath its folder (RootDirectory: no link leads out),
// and the path the kernel resolved for that opening, free of links, is the one shown or handed on.
//
// Threads: main thread (actions, and the check and presentation on a later turn of the main loop).
// Ownership: the plugin keeps the preview of its last request; the backend holds it while it is shown.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "OrvantaLib/Classes/Public/ORVPlugin.hpp"
#include "Platform/Core/Result.hpp"
#include "Platform/Core/Url.hpp"

class FileOpener2PreviewController;

class FileOpener2 : public ORVPlugin {
    ORV_PLUGIN_CLASS(FileOpener2)

  public:
    // The messages of the ERROR answers ({"status": "9", "message": ...}).
    static constexpr const char* kFileDoesNotExist = "File does not exist";
    static constexpr const char* kCouldNotHandleUti = "Could not handle UTI";
    static constexpr const char* kNotAFilePath = "Path is neither a file URL nor an absolute path";
    static constexpr const char* kOutsideApplicationFiles = "File is outside the application's files";
    // The type of files whose type is not known.
    static constexpr const char* kUnknownType = "application/octet-stream";

    FileOpener2() { ORV_ACTION(open); }

    // [path or file URL, MIME type ("" for the type of the name's extension), preview (default true)].
    // On a later turn of the main loop: OK with "" once the preview is shown or the chosen application
    // was started with the file; otherwise ERROR {"status": "9", "message": ...} with kFileDoesNotExist,
    // kNotAFilePath, kOutsideApplicationFiles or kCouldNotHandleUti (a type the preview cannot render, no
    // application for it, or none chosen).
    void open(const ORVInvokedUrlCommand& command);

    // The type identifier of a file on this platform, its MIME type: `mimeType` when not empty, else the
    // type of the extension of `path` (in any letter case); "" when neither tells.
    static std::string typeIdentifier(const std::string& mimeType, const std::string& path);
    // Whether the preview's web view renders files of `mimeType`: images, text, HTML, SVG, audio and
    // video. Not PDF: the web engine here has no viewer for it.
    static bool canPreview(const std::string& mimeType);
    // The file URL that `path` names: a path written without percent escapes is taken as a name (one
    // leading "file://" removed) and must be absolute; one with escapes is a file URL, or an absolute
    // path written as one. EINVAL for anything else.
    static orv::Result<orv::Url> fileUrlOf(const std::string& path);

    // The checked, link-free path of the file last opened.
    std::filesystem::path localFile;
    // The preview of the last request (null when it asked for the choice of an application).
    std::shared_ptr<FileOpener2PreviewController> controller;

  private:
    // Runs a request on its turn of the main loop.
    void openOnMainLoop(const std::optional<std::string>& callbackId, const std::string& path,
                        const std::string& uti, bool preview);
    // The file `url` names, opened beneath the folder of the application's files that holds it: its
    // resolved path. EXDEV when it lies (or a link leads) outside them, ENOENT when it is not a file.
    orv::Result<std::filesystem::path> checkedFile(const orv::Url& url) const;
    void fail(const std::optional<std::string>& callbackId, const std::string& message) const;
};
