/*
 * Uploads files to and downloads files from web servers for the page, with one record per running
 * transfer in activeTransfers_, keyed by its id. An upload turns its source into FileData, then
 * into a request with its body; a download first resolves its target to a writable local file
 * system. Both end in startTransfer, which registers the record and only then starts its
 * connection on the shared queue. A request that fails a check is answered through refuse before
 * any record exists. activeTransfersLock_ guards the registry, queueMutex_ the queue, which is
 * created on first use.
 */
#include "Plugins/orvanta-plugin-file-transfer/ORVFileTransfer.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>

#include "Platform/Core/Encoding.hpp"
#include "Platform/Core/Log.hpp"
#include "Platform/Core/RunLoop.hpp"
#include "Platform/Core/Text.hpp"
#include "Plugins/orvanta-plugin-file-transfer/ORVFileTransferDelegate.hpp"
#include "Plugins/orvanta-plugin-file-transfer/ORVHTTPConnectionQueue.hpp"
#include "Plugins/orvanta-plugin-file/ORVFile.hpp"
#include "Plugins/orvanta-plugin-file/ORVLocalFilesystem.hpp"

using orv::Json;

ORV_REGISTER_PLUGIN(ORVFileTransfer)

const char* const kOptionsKeyCookie = "__cookie";
// The header, the part delimiters and the closing delimiter must all use this same text. It is
// fixed, not chosen per request, so requestForUploadCommand refuses parameter values that contain
// it.
const char* const kFormBoundary = "+++++org.ostrel.orvanta.formBoundary";

namespace {

constexpr std::string_view kEmptyRawChunkedUpload =
    "Uploading of an empty file is not supported for chunkedMode=true and multipart=false";

// Text that may stand in a header value or a multipart part: no CR, LF or NUL.
bool isSafeFieldText(std::string_view text) {
    // The explicit length 3 is needed: without it the view would end at the NUL and only CR and LF
    // would be searched for.
    return text.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

// An HTTP token (header field names, methods).
bool isToken(std::string_view text) {
    // An empty name or method is no token; the loop below alone would accept it.
    if (text.empty()) {
        return false;
    }
    for (const char c : text) {
        // Compared as unsigned, so bytes from 0x80 up match no range and are refused.
        const auto u = static_cast<unsigned char>(c);
        const bool alnum = (u >= '0' && u <= '9') || (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z');
        if (!alnum && std::string_view("!#$%&'*+-.^_`|~").find(c) == std::string_view::npos) {
            return false;
        }
    }
    return true;
}

// The decimal text of a number (booleans count as 1 and 0), or absent for anything else.
std::optional<std::string> numberText(const Json& value) {
    // Booleans are tested apart because the JSON library does not count them as numbers.
    if (value.is_boolean()) {
        return value.get<bool>() ? "1" : "0";
    }
    if (value.is_number_integer()) {
        // Unsigned values are read as such, since those above the int64 maximum would not fit the
        // signed type.
        return value.is_number_unsigned() ? std::to_string(value.get<std::uint64_t>())
                                          : std::to_string(value.get<std::int64_t>());
    }
    if (value.is_number_float()) {
        const double d = value.get<double>();
        // Whole floats are written without fraction or exponent: 3.0 gives "3", while 2.5 falls
        // through to fmt and gives "2.5". The bound of 1e15 keeps the cast within int64 and within
        // the range where a double holds each integer exactly. NaN and infinity fail isfinite, so
        // they never reach the cast.
        if (std::isfinite(d) && d == std::trunc(d) && std::fabs(d) < 1e15) {
            return std::to_string(static_cast<std::int64_t>(d));
        }
        return fmt::format("{}", d);
    }
    return std::nullopt;
}

// The value as text when it is a string or a number; absent for anything else.
std::optional<std::string> textOf(const Json& value) {
    if (value.is_string()) {
        return value.get<std::string>();
    }
    return numberText(value);
}

// A name inside a quoted multipart parameter: double quotes escaped as %22.
std::string quotedName(std::string_view name) {
    // A bare quote would end the quoted parameter early: a"b becomes a%22b. Line breaks are not
    // handled here; callers check the name with isSafeFieldText first.
    std::string out;
    out.reserve(name.size());
    for (const char c : name) {
        if (c == '"') {
            out += "%22";
        } else {
            out.push_back(c);
        }
    }
    return out;
}

// Base64 with every character outside the alphabet skipped ("=" included); trailing bits that make
// no whole byte are dropped.
orv::Bytes decodeBase64Leniently(std::string_view text) {
    orv::Bytes out;
    out.reserve(text.size() / 4 * 3);
    // Each letter adds 6 bits, and a byte is taken from the top as soon as 8 are waiting. "TWFu"
    // has the values 19, 22, 5 and 46: the second letter makes 12 bits, yields 77 ('M') and leaves
    // 4; the third yields 'a' and leaves 2; the fourth yields 'n' and leaves none. "TQ==" yields
    // 'M' and drops the 4 bits left over.
    std::uint32_t accumulator = 0;
    int bits = 0;
    for (const char c : text) {
        int value = -1;
        if (c >= 'A' && c <= 'Z') {
            value = c - 'A';
        } else if (c >= 'a' && c <= 'z') {
            value = c - 'a' + 26;
        } else if (c >= '0' && c <= '9') {
            value = c - '0' + 52;
        } else if (c == '+') {
            value = 62;
        } else if (c == '/') {
            value = 63;
        }
        if (value < 0) {
            continue;
        }
        // At most 6 bits wait between letters, so no more than 12 are in use after the shift; the
        // 24-bit mask only clears bits already written out.
        accumulator = ((accumulator << 6) | static_cast<std::uint32_t>(value)) & 0xFFFFFFu;
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<std::uint8_t>((accumulator >> bits) & 0xFFu));
        }
    }
    return out;
}

// An absolute http or https URL with a host, written without spaces or control characters.
std::optional<orv::Url> serverUrl(const std::optional<std::string>& text) {
    if (!text) {
        return std::nullopt;
    }
    for (const char c : *text) {
        const auto u = static_cast<unsigned char>(c);
        // 0x20 and below covers the space and control characters, 0x7F is DEL. Checked before
        // parsing, so the result does not depend on how the parser treats them.
        if (u <= 0x20 || u == 0x7F) {
            return std::nullopt;
        }
    }
    auto url = orv::Url::parse(*text);
    if (!url || (url->scheme() != "http" && url->scheme() != "https") || url->host().empty()) {
        return std::nullopt;
    }
    return url;
}

}  // namespace

// FileData

ORVFileTransfer::FileData::~FileData() {
    // A negative fd_ means that the data is in bytes_ or that the descriptor has been handed on.
    if (fd_ >= 0) {
        ::close(fd_);
    }
}

// The source is left with -1, so its destructor does not close the descriptor that now belongs to
// this object.
ORVFileTransfer::FileData::FileData(FileData&& other) noexcept
    : bytes_(std::move(other.bytes_)), fd_(std::exchange(other.fd_, -1)), size_(other.size_) {}

ORVFileTransfer::FileData& ORVFileTransfer::FileData::operator=(FileData&& other) noexcept {
    // Without this test a self-assignment would close the descriptor and then keep its stale
    // number.
    if (this != &other) {
        if (fd_ >= 0) {
            ::close(fd_);
        }
        bytes_ = std::move(other.bytes_);
        fd_ = std::exchange(other.fd_, -1);
        size_ = other.size_;
    }
    return *this;
}

// Hands the content over to the body and can be used once: the descriptor or the bytes leave this
// object. Read the length before calling it, as requestForUploadCommand does for the part's
// Content-Length.
void ORVFileTransfer::FileData::appendTo(ORVHTTPRequestBody& body) {
    if (fd_ >= 0) {
        body.appendFile(std::exchange(fd_, -1), size_);
    } else {
        body.appendBytes(std::move(bytes_));
    }
}

// Plugin

ORVFileTransfer::ORVFileTransfer() {
    ORV_ACTION(upload);
    ORV_ACTION(download);
    ORV_ACTION(abort);
}

ORVFileTransfer::~ORVFileTransfer() {
    // Transfers are cancelled first, then the queue is stopped. The records' removeFromRegistry
    // closures hold a plain pointer to this plugin, so the shutdown has to be over before the
    // members go.
    cancelAll();
    std::shared_ptr<ORVHTTPConnectionQueue> queue;
    {
        // The queue is only taken out under the lock; the shutdown runs after its release, so that
        // queueMutex_ is not held meanwhile.
        std::lock_guard lock(queueMutex_);
        queue = std::move(queue_);
    }
    if (queue) {
        queue->shutdown();  // no event reaches a record after this
    }
}

void ORVFileTransfer::pluginInitialize() {
    std::lock_guard lock(activeTransfersLock_);
    // Drops the entries without cancelling their connections, unlike cancelAll.
    activeTransfers_.clear();
}

void ORVFileTransfer::onReset() {
    cancelAll();
}

void ORVFileTransfer::dispose() {
    cancelAll();
    ORVPlugin::dispose();
}

// Cancels each registered transfer without a result for the page (nullopt), where abort passes an
// error.
void ORVFileTransfer::cancelAll() {
    std::lock_guard lock(activeTransfersLock_);
    while (!activeTransfers_.empty()) {
        // The copy keeps the record alive once its entry is erased. Erasing before the cancel also
        // means that removeActiveTransfer no longer finds the record, and taking the first entry
        // each time leaves no iterator to go stale.
        auto record = activeTransfers_.begin()->second;
        activeTransfers_.erase(activeTransfers_.begin());
        record->cancelTransfer(std::nullopt);
    }
}

std::shared_ptr<ORVHTTPConnectionQueue> ORVFileTransfer::queue() {
    // Creation happens under the lock, so callers that arrive together get the same queue.
    std::lock_guard lock(queueMutex_);
    if (!queue_) {
        queue_ = ORVHTTPConnectionQueue::create(sharedContext());
    }
    return queue_;
}

// Null without a command delegate, or when the instance named "File" is missing or of another
// class. Callers test for this before using it.
std::shared_ptr<ORVFile> ORVFileTransfer::filePluginInstance() const {
    auto delegate = commandDelegate();
    return delegate ? std::dynamic_pointer_cast<ORVFile>(delegate->getCommandInstance("File")) : nullptr;
}

// Registry

bool ORVFileTransfer::addActiveTransfer(const std::shared_ptr<ORVFileTransferDelegate>& delegate) {
    std::lock_guard lock(activeTransfersLock_);
    // emplace leaves an existing entry alone, so a duplicate id returns false and the running
    // transfer stays registered.
    return activeTransfers_.emplace(delegate->objectId, delegate).second;
}

void ORVFileTransfer::startTransfer(const ORVInvokedUrlCommand& command,
                                    const std::shared_ptr<ORVFileTransferDelegate>& delegate) {
    // Registered before the start, so that a transfer that ends at once finds its entry and an
    // abort can reach it from the beginning.
    if (!addActiveTransfer(delegate)) {
        orv::log("File Transfer Error: a transfer with id {} is already running", delegate->objectId);
        delegate->connection->cancel();  // never started; lets go of its record
        refuse(command, TRANSFER_CONNECTION_ERROR);
        return;
    }
    delegate->connection->start();
}

bool ORVFileTransfer::removeActiveTransfer(const ORVFileTransferDelegate& delegate) {
    std::lock_guard lock(activeTransfersLock_);
    auto it = activeTransfers_.find(delegate.objectId);
    // The id alone is not enough: after an abort the page may use the same id again, and a late
    // removal by the old record must not take out the new one. True tells the caller that this
    // very record was still registered.
    if (it == activeTransfers_.end() || it->second.get() != &delegate) {
        return false;
    }
    activeTransfers_.erase(it);
    return true;
}

std::vector<std::string> ORVFileTransfer::activeTransferIds() const {
    std::lock_guard lock(activeTransfersLock_);
    std::vector<std::string> ids;
    for (const auto& [id, record] : activeTransfers_) {
        ids.push_back(id);
    }
    return ids;
}

// Errors

void ORVFileTransfer::refuse(const ORVInvokedUrlCommand& command, ORVFileTransferError code) {
    // Upload and download both carry the source as argument 0 and the target as argument 1, so one
    // error builder serves both.
    sendPluginResult(ORVPluginResult::resultWithStatusMessageAsDictionary(
                         ORVCommandStatus_ERROR,
                         orvFileTransferError(code, command.stringArgument(0), command.stringArgument(1))),
                     command.callbackId());
}

// Requests

bool ORVFileTransfer::applyRequestHeaders(const Json* headers, ORVHTTPRequest& request) const {
    // These setters take the value first, then the field name. The two defaults are set before the
    // page's headers, which may replace them.
    request.setValueForHTTPHeaderField("XMLHttpRequest", "X-Requested-With");
    if (auto delegate = commandDelegate()) {
        const std::string userAgent = delegate->userAgent();
        if (!userAgent.empty() && isSafeFieldText(userAgent)) {
            request.setValueForHTTPHeaderField(userAgent, "User-Agent");
        }
    }
    if (headers == nullptr || !headers->is_object()) {
        return true;
    }
    for (const auto& [name, value] : headers->items()) {
        // On false the request may already hold some of the headers, so callers must discard it,
        // as both do.
        if (!isToken(name)) {
            return false;
        }
        // Brings the three forms to one list: null becomes the text "null", an array gives one
        // field value per element, and anything else is a list of one.
        const Json elements = value.is_null()    ? Json::array({"null"})
                              : value.is_array() ? value
                                                 : Json::array({value});
        // The earlier value goes first, so the page's header replaces a default instead of adding
        // to it. An empty array therefore just removes the header.
        request.removeHTTPHeaderField(name);
        for (const Json& element : elements) {
            const auto text = textOf(element);
            // Objects, nested arrays and nulls inside an array have no text and are skipped: ["a",
            // null, 2] adds "a" and "2".
            if (!text) {
                continue;
            }
            if (!isSafeFieldText(*text)) {
                return false;
            }
            request.addValueForHTTPHeaderField(*text, name);
        }
    }
    return true;
}

void ORVFileTransfer::upload(const ORVInvokedUrlCommand& command) {
    fileDataForUploadCommand(command);
}

// Finds the content of argument 0 by trying, in order, a base64 data URL, a file system URL, and a
// local path or file URL. Each way ends in uploadData or in a refusal, though for file systems not
// on disk this may come after the method has returned.
void ORVFileTransfer::fileDataForUploadCommand(const ORVInvokedUrlCommand& command) {
    const auto source = command.stringArgument(0);
    if (source && source->starts_with("data:") && source->find("base64") != std::string::npos) {
        const auto comma = source->find(',');
        if (comma == std::string::npos) {
            refuse(command, TRANSFER_INVALID_URL);
            return;
        }
        // Everything after the first comma is the payload; the decoder skips line breaks and other
        // stray characters in it.
        uploadData(FileData(decodeBase64Leniently(std::string_view(*source).substr(comma + 1))), command);
        return;
    }
    auto filePlugin = filePluginInstance();

    // Reads the file at a filesystem URL: opened beneath its root when its file system is on disk,
    // else read whole through the file system.
    auto readFile = [this, &command, &filePlugin](const ORVFilesystemURL& url, bool logFailure) {
        auto fileSystem = filePlugin->filesystemForURL(url);
        if (auto local = std::dynamic_pointer_cast<ORVLocalFilesystem>(fileSystem)) {
            auto fd = local->openRegularFileForReading(url);
            // The size is taken from the open descriptor, not from the path, so it describes the
            // very file that will be sent. release then passes ownership of the descriptor to
            // FileData.
            struct stat st {};
            if (fd && ::fstat(fd->get(), &st) == 0) {
                uploadData(FileData(fd->release(), static_cast<std::uint64_t>(st.st_size)), command);
                return;
            }
            if (logFailure) {
                // A failed fstat leaves its reason in errno, while a failed open carries its own
                // code in the result.
                orv::log("Error opening file {}: {}",
                         orv::boundedForLog(command.stringArgument(0).value_or("")),
                         std::strerror(fd ? errno : fd.error().code));
            }
            refuse(command, TRANSFER_FILE_NOT_FOUND);
            return;
        }
        // The read may finish after this method has returned, so its callback holds the command by
        // value and the plugin weakly; if the plugin is gone by then, nothing is done.
        std::weak_ptr<ORVFileTransfer> weak = std::static_pointer_cast<ORVFileTransfer>(shared_from_this());
        fileSystem->readFileAtURL(
            url, 0, -1,
            [weak, command](std::optional<orv::Bytes> data, std::optional<std::string>, std::int32_t error) {
                auto proceed = [weak, command, data = std::move(data), error]() mutable {
                    auto self = weak.lock();
                    if (!self) {
                        return;
                    }
                    if (error != 0 || !data) {
                        self->refuse(command, TRANSFER_FILE_NOT_FOUND);
                    } else {
                        self->uploadData(FileData(std::move(*data)), command);
                    }
                };
                // The rest of the upload runs on the main thread, so a callback from another
                // thread is posted there.
                if (orv::MainLoop::isMainThread()) {
                    proceed();
                } else {
                    orv::MainLoop::post(std::move(proceed));
                }
            });
    };

    if (source && filePlugin) {
        auto url = ORVFilesystemURL::fileSystemURLWithString(*source);
        // A source that names no known file system is not refused yet; it may still be a path or a
        // file URL.
        if (url->fileSystemName() && filePlugin->filesystemForURL(*url)) {
            readFile(*url, false);
            return;
        }
    }
    // A local path or a file URL: it must lie inside one of the registered file systems.
    ORVFilesystemURLRef local;
    // A NUL would cut the path short in system calls, so such a source leaves local null and is
    // refused below.
    if (source && filePlugin && source->find('\0') == std::string::npos) {
        if (source->starts_with("/")) {
            local = filePlugin->fileSystemURLforArg(orv::Url::fileUrl(*source).absoluteString());
        } else if (auto url = orv::Url::parse(*source); url && url->isFileUrl()) {
            local = filePlugin->fileSystemURLforArg(url->absoluteString());
        }
    }
    // filePlugin can be used here without a test of its own, because local is set only when it
    // exists.
    if (!local || !local->fileSystemName() || !filePlugin->filesystemForURL(*local)) {
        if (source) {
            orv::log("Error opening file {}: {}", *source, std::strerror(ENOENT));
        }
        refuse(command, TRANSFER_FILE_NOT_FOUND);
        return;
    }
    readFile(*local, true);
}

// Builds the whole request from the arguments: 1 server, 2 and 3 the file's field and file name, 4
// its MIME type, 5 parameters, 7 chunked mode, 8 headers, 10 method. An absent result means that
// the page has already been answered, so the caller must not send another error.
std::optional<ORVHTTPRequest> ORVFileTransfer::requestForUploadCommand(const ORVInvokedUrlCommand& command,
                                                                       std::optional<FileData> fileData) {
    const auto server = command.stringArgument(1);
    const auto url = serverUrl(server);
    if (!url) {
        orv::log("File Transfer Error: Invalid server URL {}", orv::boundedForLog(server.value_or("")));
        refuse(command, TRANSFER_INVALID_URL);
        return std::nullopt;
    }
    if (!fileData) {
        refuse(command, TRANSFER_FILE_NOT_FOUND);
        return std::nullopt;
    }
    const std::string method = command.stringArgument(10).value_or("POST");
    if (!isToken(method)) {
        refuse(command, TRANSFER_INVALID_URL);
        return std::nullopt;
    }
    ORVHTTPRequest request(*url);
    request.method = method;
    request.timeoutInterval = timeoutInterval;

    const Json* params = command.dictionaryArgument(5);
    const Json* headers = command.dictionaryArgument(8);
    // The cookie travels among the parameters but becomes a header, and the loop over the parts
    // leaves it out. The request's own cookie handling is switched off so that it does not
    // interfere with the given text.
    if (params != nullptr && params->contains(kOptionsKeyCookie)) {
        if (auto cookie = textOf((*params)[kOptionsKeyCookie])) {
            if (!isSafeFieldText(*cookie)) {
                refuse(command, TRANSFER_INVALID_URL);
                return std::nullopt;
            }
            request.setValueForHTTPHeaderField(*cookie, "Cookie");
            request.HTTPShouldHandleCookies = false;
        }
    }
    // A Content-Type from the page, in any letter case, means that it describes the body itself:
    // the file is then sent raw, and the parameters other than the cookie are not sent.
    bool multipart = true;
    if (headers != nullptr) {
        for (const auto& [name, value] : headers->items()) {
            multipart = multipart && !orv::equalsIgnoringAsciiCase(name, "Content-Type");
        }
    }
    if (multipart) {
        request.setValueForHTTPHeaderField(std::string("multipart/form-data; boundary=") + kFormBoundary,
                                           "Content-Type");
    }
    if (!applyRequestHeaders(headers, request)) {
        refuse(command, TRANSFER_INVALID_URL);
        return std::nullopt;
    }
    request.removeHTTPHeaderField("Content-Length");  // stated from the body below

    // The body is before, the file, then after. With the parameter a=1, before holds a delimiter
    // line, the disposition with name="a", an empty line, "1" and a line break, followed by the
    // headers of the file's part. For a raw upload both texts stay empty and the file is the whole
    // body.
    std::string before;
    std::string after;
    if (multipart) {
        const std::string boundaryLine = std::string("--") + kFormBoundary + "\r\n";
        if (params != nullptr) {
            for (const auto& [key, value] : params->items()) {
                if (key == kOptionsKeyCookie || value.is_null()) {
                    continue;
                }
                // Objects and arrays have no text form here and are left out, as nulls are.
                const auto text = textOf(value);
                if (!text) {
                    continue;
                }
                // A value is the body of its part: any text, line breaks included, but never the
                // boundary, which would end the part and let the value add parts of its own.
                if (!isSafeFieldText(key) || text->find(kFormBoundary) != std::string::npos) {
                    refuse(command, TRANSFER_INVALID_URL);
                    return std::nullopt;
                }
                before += boundaryLine;
                before += "Content-Disposition: form-data; name=\"" + quotedName(key) + "\"\r\n\r\n";
                before += *text + "\r\n";
            }
        }
        const std::string fileKey = command.stringArgument(2).value_or("file");
        const std::string fileName = command.stringArgument(3).value_or("image.jpg");
        const std::string mimeType = command.stringArgument(4).value_or("image/jpeg");
        // These three are written into the part's header lines, where a line break would start a
        // new header.
        if (!isSafeFieldText(fileKey) || !isSafeFieldText(fileName) || !isSafeFieldText(mimeType)) {
            refuse(command, TRANSFER_INVALID_URL);
            return std::nullopt;
        }
        before += boundaryLine;
        before += "Content-Disposition: form-data; name=\"" + quotedName(fileKey) + "\"; filename=\"" +
                  quotedName(fileName) + "\"\r\n";
        if (!mimeType.empty()) {
            before += "Content-Type: " + mimeType + "\r\n";
        }
        before += "Content-Length: " + std::to_string(fileData->length()) + "\r\n\r\n";
        // The leading line break belongs to the delimiter, not to the file; the two dashes after
        // the boundary end the multipart body.
        after = std::string("\r\n--") + kFormBoundary + "--\r\n";
    }

    const bool chunkedMode = command.boolArgument(7).value_or(true);
    if (chunkedMode && !multipart && fileData->length() == 0) {
        orv::log("{}", kEmptyRawChunkedUpload);
    }
    auto body = std::make_shared<ORVHTTPRequestBody>();
    body->appendBytes(orv::Bytes(before.begin(), before.end()));
    // Must follow the reads of length() above, since it empties fileData.
    fileData->appendTo(*body);
    body->appendBytes(orv::Bytes(after.begin(), after.end()));
    request.body = std::move(body);
    return request;
}

std::shared_ptr<ORVFileTransferDelegate> ORVFileTransfer::delegateForUploadCommand(
    const ORVInvokedUrlCommand& command) {
    auto delegate = std::make_shared<ORVFileTransferDelegate>(progressClock);
    // The closure is stored in the record itself, so it holds a plain pointer; a shared one would
    // keep the record alive for good.
    delegate->removeFromRegistry = [this, record = delegate.get()] { return removeActiveTransfer(*record); };
    delegate->commandDelegate = commandDelegate();
    delegate->direction = TRANSFER_UPLOAD;
    delegate->callbackId = command.callbackId().value_or("");
    // A transfer without an id cannot be aborted by the page, but reset still reaches it.
    delegate->objectId = command.stringArgument(9).value_or("\x01unnamed-" + orv::newUuid());
    delegate->source = command.stringArgument(0);
    delegate->target = command.stringArgument(1);
    delegate->trustAllHosts = command.boolArgument(6).value_or(false);
    delegate->chunkedMode = command.boolArgument(7).value_or(true);
    delegate->filePlugin = filePluginInstance();
    return delegate;
}

// The request is built first, so a refusal leaves no record or connection behind.
void ORVFileTransfer::uploadData(std::optional<FileData> fileData, const ORVInvokedUrlCommand& command) {
    auto request = requestForUploadCommand(command, std::move(fileData));
    if (!request) {
        return;
    }
    auto delegate = delegateForUploadCommand(command);
    delegate->connection = ORVHTTPConnection::connectionWithRequest(std::move(*request), delegate, queue());
    startTransfer(command, delegate);
}

// Arguments: 0 source, 1 target, 3 transfer id, 4 headers. The target is resolved first but judged
// only after the source, so when both are bad the log names the source; the page gets
// TRANSFER_INVALID_URL either way.
void ORVFileTransfer::download(const ORVInvokedUrlCommand& command) {
    const auto source = command.stringArgument(0);
    const auto targetArgument = command.stringArgument(1);
    auto filePlugin = filePluginInstance();

    std::optional<orv::Url> targetURL;
    ORVFilesystemURLRef targetFilesystemURL;
    if (targetArgument && targetArgument->find('\0') == std::string::npos) {
        if (targetArgument->starts_with("/")) {
            std::string path = *targetArgument;
            // Each search starts again from the front, so longer runs collapse as well: "/a///b"
            // becomes "/a//b", then "/a/b".
            for (auto at = path.find("//"); at != std::string::npos; at = path.find("//")) {
                path.replace(at, 2, "/");
            }
            targetFilesystemURL = filePlugin ? filePlugin->fileSystemURLforLocalPath(path) : nullptr;
            if (targetFilesystemURL) {
                targetURL = targetFilesystemURL->url();
            }
        } else {
            targetURL = orv::Url::parse(*targetArgument);
            // A target that does not parse as written gets a second try in percent-encoded form.
            if (!targetURL) {
                targetURL = orv::Url::parse(orv::percentEncode(*targetArgument, "!$&'()*+,;=:@/?"));
            }
            if (targetURL && filePlugin) {
                // Other schemes leave targetFilesystemURL null, and the check below refuses them.
                if (targetURL->isFileUrl()) {
                    targetFilesystemURL = filePlugin->fileSystemURLforArg(targetURL->absoluteString());
                } else if (targetURL->scheme() == kORVFilesystemURLPrefix) {
                    targetFilesystemURL = ORVFilesystemURL::fileSystemURLWithURL(*targetURL);
                }
            }
        }
    }

    const auto sourceURL = serverUrl(source);
    if (!sourceURL) {
        orv::log("File Transfer Error: Invalid server URL {}", orv::boundedForLog(source.value_or("")));
        refuse(command, TRANSFER_INVALID_URL);
        return;
    }
    // The target must be a file inside a writable local file system.
    bool writable = false;
    if (targetURL && targetFilesystemURL && targetFilesystemURL->fileSystemName()) {
        auto local =
            std::dynamic_pointer_cast<ORVLocalFilesystem>(filePlugin->filesystemForURL(*targetFilesystemURL));
        const std::string fullPath =
            ORVLocalFilesystem::normalizePath(targetFilesystemURL->fullPath().value_or(""));
        // After normalizing, an empty path or "/" is the root folder, which cannot be the file to
        // write. The cast gives null for file systems not on disk, so those are refused too.
        writable = local && !local->isReadOnly() && !fullPath.empty() && fullPath != "/" &&
                   local->filesystemPathForURL(*targetFilesystemURL).has_value();
    }
    if (!writable) {
        orv::log("File Tranfer Error: Invalid target URL {}",
                 orv::boundedForLog(targetArgument.value_or("")));
        refuse(command, TRANSFER_INVALID_URL);
        return;
    }

    ORVHTTPRequest request(*sourceURL);
    request.timeoutInterval = timeoutInterval;
    if (!applyRequestHeaders(command.dictionaryArgument(4), request)) {
        refuse(command, TRANSFER_INVALID_URL);
        return;
    }

    auto delegate = std::make_shared<ORVFileTransferDelegate>(progressClock);
    // Holds a plain pointer for the same reason as in delegateForUploadCommand.
    delegate->removeFromRegistry = [this, record = delegate.get()] { return removeActiveTransfer(*record); };
    delegate->commandDelegate = commandDelegate();
    delegate->direction = TRANSFER_DOWNLOAD;
    delegate->callbackId = command.callbackId().value_or("");
    // Without an id from the page a fresh one is made, so that unnamed transfers do not collide in
    // the registry; the leading control character sets them apart from ordinary ids.
    delegate->objectId = command.stringArgument(3).value_or("\x01unnamed-" + orv::newUuid());
    delegate->source = source;
    // The record reports the resolved URL as its target, whereas refuse repeats the argument as
    // the page wrote it.
    delegate->target = targetURL->absoluteString();
    delegate->targetURL = targetURL;
    delegate->targetFilesystemURL = targetFilesystemURL;
    delegate->trustAllHosts = command.boolArgument(2).value_or(false);
    delegate->filePlugin = filePlugin;
    delegate->connection = ORVHTTPConnection::connectionWithRequest(std::move(request), delegate, queue());
    startTransfer(command, delegate);
}

// Sends no answer of its own: a missing id, or one no longer registered because the transfer has
// ended, is ignored.
void ORVFileTransfer::abort(const ORVInvokedUrlCommand& command) {
    const auto objectId = command.stringArgument(0);
    if (!objectId) {
        return;
    }
    std::lock_guard lock(activeTransfersLock_);
    auto it = activeTransfers_.find(*objectId);
    if (it == activeTransfers_.end()) {
        return;
    }
    // The copy must come before the erase, which may drop the last other reference. With the entry
    // gone, removeActiveTransfer returns false for this record, and the id is free again.
    auto record = it->second;
    activeTransfers_.erase(it);
    record->cancelTransfer(ORVPluginResult::resultWithStatusMessageAsDictionary(
        ORVCommandStatus_ERROR, orvFileTransferError(TRANSFER_ABORTED, record->source, record->target)));
}
