/*
 * Drives one HTTP exchange through a libcurl easy handle and turns curl's callbacks into delegate
 * events. start() and cancel() only set atomic flags and queue an operation; the handle itself is
 * created, used and released by begin(), the callbacks and tearDown(). Header lines are gathered
 * block by block until the final response is found, which is delivered once and ahead of its body.
 * finished() reports what is still owed, tears down, and then sends the one end event. The
 * callbacks look at cancelled_ again after calling the delegate, since it may cancel from within
 * an event.
 */
#include "Plugins/orvanta-plugin-file-transfer/ORVHTTPConnection.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "Platform/Core/Text.hpp"
#include "Plugins/orvanta-plugin-file-transfer/ORVHTTPConnectionQueue.hpp"
#include "Plugins/orvanta-plugin-file-transfer/ORVTransferText.hpp"

namespace {

// Bytes the network layer hands over at most per body chunk.
constexpr long kReceiveBufferSize = 256 * 1024;
// Redirects followed at most per request.
constexpr long kMaxRedirects = 16;

// A header field's text without the white space around it (a line's end included).
std::string_view trimField(std::string_view text) {
    return orv::trimmed(text, " \t\r\n");
}

// The status code of a status line ("HTTP/1.1 200 OK", "HTTP/2 404"), or 0.
int statusOfLine(std::string_view line) {
    const auto space = line.find(' ');
    if (space == std::string_view::npos) {
        return 0;
    }
    std::string_view rest = trimField(line.substr(space + 1));
    int status = 0;
    int digits = 0;
    // Reads at most three digits, so "200 OK" goes through 2 and 20 to 200. Fewer than three
    // digits give 0.
    while (digits < 3 && digits < static_cast<int>(rest.size()) && rest[digits] >= '0' &&
           rest[digits] <= '9') {
        status = status * 10 + (rest[digits] - '0');
        ++digits;
    }
    return digits == 3 ? status : 0;
}

struct HeaderField {
    std::string name;
    std::string value;
};

// Starts at 1 because the first line of a block is the status line. line.front() relies on
// onHeader() never storing an empty line. Repeated fields stay separate and in order.
std::vector<HeaderField> fieldsOfBlock(const std::vector<std::string>& block) {
    std::vector<HeaderField> fields;
    for (std::size_t i = 1; i < block.size(); ++i) {
        const std::string& line = block[i];
        if ((line.front() == ' ' || line.front() == '\t') && !fields.empty()) {
            fields.back().value += ' ';
            fields.back().value += trimField(line);  // obsolete line folding
            continue;
        }
        const auto colon = line.find(':');
        // A line without a colon or with nothing before it is no field and is dropped.
        if (colon == std::string::npos || colon == 0) {
            continue;
        }
        fields.push_back({std::string(trimField(std::string_view(line).substr(0, colon))),
                          std::string(trimField(std::string_view(line).substr(colon + 1)))});
    }
    return fields;
}

// The first match wins. The pointer leads into `fields` and is valid only as long as that vector
// is unchanged.
const HeaderField* findField(const std::vector<HeaderField>& fields, std::string_view name) {
    for (const auto& field : fields) {
        if (orv::equalsIgnoringAsciiCase(field.name, name)) {
            return &field;
        }
    }
    return nullptr;
}

}  // namespace

// ORVHTTPRequest

std::optional<std::string> ORVHTTPRequest::valueForHTTPHeaderField(std::string_view name) const {
    for (const auto& [key, value] : headers) {
        if (orv::equalsIgnoringAsciiCase(key, name)) {
            return value;
        }
    }
    return std::nullopt;
}

// Replaces every field of that name whatever its letter case, so setting "accept-encoding" leaves
// no "Accept-Encoding" behind. The new field goes to the end.
void ORVHTTPRequest::setValueForHTTPHeaderField(std::string value, std::string_view name) {
    removeHTTPHeaderField(name);
    headers.emplace_back(std::string(name), std::move(value));
}

// Joins values with a bare comma: adding "b" to "a" gives "a,b", under the spelling of the name
// that was there first.
void ORVHTTPRequest::addValueForHTTPHeaderField(std::string value, std::string_view name) {
    for (auto& [key, existing] : headers) {
        if (orv::equalsIgnoringAsciiCase(key, name)) {
            existing += ',';
            existing += value;
            return;
        }
    }
    headers.emplace_back(std::string(name), std::move(value));
}

void ORVHTTPRequest::removeHTTPHeaderField(std::string_view name) {
    std::erase_if(headers,
                  [&](const auto& field) { return orv::equalsIgnoringAsciiCase(field.first, name); });
}

// ORVHTTPConnection

std::shared_ptr<ORVHTTPConnection> ORVHTTPConnection::connectionWithRequest(
    ORVHTTPRequest request, std::shared_ptr<ORVHTTPConnectionDelegate> delegate,
    std::shared_ptr<ORVHTTPConnectionQueue> queue) {
    return std::shared_ptr<ORVHTTPConnection>(
        new ORVHTTPConnection(std::move(request), std::move(delegate), std::move(queue)));
}

ORVHTTPConnection::ORVHTTPConnection(ORVHTTPRequest request,
                                     std::shared_ptr<ORVHTTPConnectionDelegate> delegate,
                                     std::shared_ptr<ORVHTTPConnectionQueue> queue)
    : request_(std::move(request)), delegate_(std::move(delegate)), queue_(std::move(queue)) {
    // Holds the requested URL until deliverResponse() replaces it with the one reached after
    // redirects.
    currentUrl_ = request_.url.absoluteString();
}

ORVHTTPConnection::~ORVHTTPConnection() {
    // The queue tears every connection down before it lets go of it; this only covers a connection
    // that never started.
    if (headerList_ != nullptr) {
        curl_slist_free_all(static_cast<curl_slist*>(headerList_));
    }
}

// Works once. A start after cancel() queues nothing, and the captured pointer keeps the connection
// alive until begin() has run.
void ORVHTTPConnection::start() {
    if (started_.exchange(true) || cancelled_.load()) {
        return;
    }
    queue_->addOperation([self = shared_from_this()] { self->begin(); });
}

// The flag takes effect at once in the running callbacks. The release is queued because curl does
// not allow a handle to be cleaned up inside one of its own callbacks.
void ORVHTTPConnection::cancel() {
    if (cancelled_.exchange(true)) {
        return;
    }
    queue_->addOperation([self = shared_from_this()] { self->tearDown(); });
}

ORVHTTPRequest ORVHTTPConnection::currentRequest() const {
    ORVHTTPRequest request = request_;
    // currentUrl_ is rewritten when the response is delivered, possibly while another thread asks.
    // If it does not parse, the URL first requested stays in the copy.
    std::lock_guard lock(urlMutex_);
    if (auto url = orv::Url::parse(currentUrl_)) {
        request.url = *url;
    }
    return request;
}

void ORVHTTPConnection::begin() {
    // cancel() may have come between start() and this operation; a handle that exists means the
    // exchange has already begun.
    if (cancelled_.load() || easy_ != nullptr) {
        return;
    }
    CURL* easy = curl_easy_init();
    if (easy == nullptr) {
        // Moving the delegate out ends the mutual ownership before the failure is reported, as no
        // teardown follows here.
        auto delegate = std::move(delegate_);
        if (delegate) {
            delegate->didFailWithError(*this, {CURLE_OUT_OF_MEMORY, "The connection could not be created"});
        }
        return;
    }
    easy_ = easy;
    curl_easy_setopt(easy, CURLOPT_URL, request_.url.absoluteString().c_str());
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(easy, CURLOPT_MAXREDIRS, kMaxRedirects);
    // Keeps libcurl from using signals for its timeouts, which does not suit a process with
    // several threads.
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
    // There is no limit on the total time. The exchange fails when connecting takes too long or
    // when less than one byte per second moves for the whole period. With 0.5 the connection gets
    // 500 ms and a stall 1 s; zero or a negative value means 60 s.
    const double timeout = request_.timeoutInterval > 0 ? request_.timeoutInterval : 60.0;
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(timeout * 1000));
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, std::max(1L, static_cast<long>(std::ceil(timeout))));
    curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, kReceiveBufferSize);
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, errorBuffer_);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &ORVHTTPConnection::onHeader);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &ORVHTTPConnection::onBody);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, this);
    // Without this curl would not call onProgress(), and upload progress before the response would
    // be lost.
    curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &ORVHTTPConnection::onProgress);
    curl_easy_setopt(easy, CURLOPT_XFERINFODATA, this);

    // With a size set and no data pointer, curl pulls the body through onRead() and rewinds it
    // through onSeek().
    if (request_.body) {
        curl_easy_setopt(easy, CURLOPT_POST, 1L);
        curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request_.body->length()));
        curl_easy_setopt(easy, CURLOPT_READFUNCTION, &ORVHTTPConnection::onRead);
        curl_easy_setopt(easy, CURLOPT_READDATA, this);
        curl_easy_setopt(easy, CURLOPT_SEEKFUNCTION, &ORVHTTPConnection::onSeek);
        curl_easy_setopt(easy, CURLOPT_SEEKDATA, this);
        curl_easy_setopt(easy, CURLOPT_UPLOAD_BUFFERSIZE, 32768L);
        // Replaces only the method word; a PUT still sends its body the way set up for POST.
        if (request_.method != "POST") {
            curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, request_.method.c_str());
        }
    } else if (request_.method == "HEAD") {
        // Setting only the method word to HEAD would leave curl waiting for a body that never
        // comes.
        curl_easy_setopt(easy, CURLOPT_NOBODY, 1L);
    } else if (request_.method == "GET") {
        curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    } else {
        curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, request_.method.c_str());
    }

    curl_slist* list = nullptr;
    for (const auto& [name, value] : request_.headers) {
        // "Name;" sends a field with an empty value ("Name:" would remove it).
        const std::string line = value.empty() ? name + ";" : name + ": " + value;
        list = curl_slist_append(list, line.c_str());
    }
    if (!request_.valueForHTTPHeaderField("Expect")) {
        list = curl_slist_append(list, "Expect:");  // the body goes at once, without a 100 round trip
    }
    // curl keeps only a pointer to the list, so it must exist until the handle has been cleaned
    // up.
    headerList_ = list;
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, list);
    queue_->applyCookieStore(easy, request_.HTTPShouldHandleCookies);
    // Both callbacks own the connection, which keeps it alive while the queue holds this entry.
    queue_->addConnection({easy, [self = shared_from_this()] { self->cancel(); },
                           [self = shared_from_this()](int result) { self->finished(result); }});
}

// The order matters: the handle leaves the queue before it is cleaned up, and the header list is
// freed after the handle that points to it. Cleared pointers make a second call harmless. Dropping
// the delegate breaks the cycle in which each side owns the other.
void ORVHTTPConnection::tearDown() {
    if (easy_ != nullptr) {
        queue_->removeConnection(easy_);
        curl_easy_cleanup(static_cast<CURL*>(easy_));  // also writes the cookie file
        easy_ = nullptr;
    }
    if (headerList_ != nullptr) {
        curl_slist_free_all(static_cast<curl_slist*>(headerList_));
        headerList_ = nullptr;
    }
    delegate_.reset();
}

void ORVHTTPConnection::finished(int result) {
    // A cancel has already torn the connection down, so there is nothing to report.
    if (easy_ == nullptr) {
        return;
    }
    // tearDown() clears delegate_, and the end event is sent after it, so a copy is needed.
    auto delegate = delegate_;
    orv::Error error;
    if (delegate && !cancelled_.load()) {
        // A response whose header is complete is reported before the body's end or failure, so a
        // transfer cut short still knows the status it was answered with.
        if (!responseDelivered_ && (result == CURLE_OK || headerBlockComplete_)) {
            deliverResponse();
        }
        if (result != CURLE_OK) {
            error.code = result;
            if (bodyReadFailed_) {
                error.message = "The file to upload could not be read";
            } else {
                // curl does not fill the buffer for every error; the general text for the code
                // stands in then.
                error.message = errorBuffer_[0] != '\0' ? errorBuffer_
                                                        : curl_easy_strerror(static_cast<CURLcode>(result));
            }
        }
    }
    tearDown();
    // Checked again because delivering the response above may have led the delegate to cancel. A
    // cancelled connection sends no end event.
    if (!delegate || cancelled_.load()) {
        return;
    }
    if (result == CURLE_OK) {
        delegate->connectionDidFinishLoading(*this);
    } else {
        delegate->didFailWithError(*this, error);
    }
}

void ORVHTTPConnection::deliverResponse() {
    if (responseDelivered_ || !delegate_) {
        return;
    }
    // onProgress() stops reporting once the response is delivered, so the final count of sent
    // bytes is told first.
    if (request_.body) {
        curl_off_t sent = 0;
        curl_easy_getinfo(static_cast<CURL*>(easy_), CURLINFO_SIZE_UPLOAD_T, &sent);
        reportUploadProgress(sent);
    }
    // Set before the delegate is called, so later calls from onBody() or finished() return at
    // once.
    responseDelivered_ = true;
    ORVHTTPResponse response;
    const char* effective = nullptr;
    curl_easy_getinfo(static_cast<CURL*>(easy_), CURLINFO_EFFECTIVE_URL, &effective);
    response.url = effective != nullptr ? effective : request_.url.absoluteString();
    {
        std::lock_guard lock(urlMutex_);
        currentUrl_ = response.url;
    }
    // Without any header block the status is taken as 200; with an unreadable status line it is 0.
    response.statusCode = headerBlock_.empty() ? 200 : statusOfLine(headerBlock_.front());
    const auto fields = fieldsOfBlock(headerBlock_);
    for (const auto& field : fields) {
        const std::string name = orvTextFromBytes(field.name);
        const std::string value = orvTextFromBytes(field.value);
        // Fields repeated under any letter case become one entry: "Vary: a" and "vary: b" give
        // "Vary" with "a, b".
        bool merged = false;
        for (auto& [key, existing] : response.allHeaderFields.items()) {
            if (orv::equalsIgnoringAsciiCase(key, name)) {
                existing = existing.get<std::string>() + ", " + value;
                merged = true;
                break;
            }
        }
        if (!merged) {
            response.allHeaderFields[name] = value;
        }
    }
    const HeaderField* encoding = findField(fields, "Transfer-Encoding");
    const HeaderField* length = findField(fields, "Content-Length");
    // A transfer encoding makes Content-Length meaningless, so it is then ignored. Only digits are
    // accepted, and at most 18 of them: the largest such number is below 10^18 and fits a signed
    // 64-bit integer, so std::stoll cannot overflow.
    if (length != nullptr && encoding == nullptr && !length->value.empty() && length->value.size() < 19 &&
        std::all_of(length->value.begin(), length->value.end(),
                    [](char c) { return c >= '0' && c <= '9'; })) {
        response.expectedContentLength = std::stoll(length->value);
    }
    if (const HeaderField* type = findField(fields, "Content-Type")) {
        // "Text/HTML; charset=utf-8" becomes "text/html". Without a semicolon the whole value is
        // used.
        response.MIMEType =
            orv::asciiLowercase(trimField(std::string_view(type->value).substr(0, type->value.find(';'))));
    }
    auto delegate = delegate_;
    delegate->didReceiveResponse(*this, response);
}

// Reports growth only: after 1000, a total of 1500 is told as 500 more. An equal or smaller total
// is ignored, for instance when a resent body starts counting from zero.
void ORVHTTPConnection::reportUploadProgress(std::int64_t totalWritten) {
    if (!delegate_ || totalWritten <= uploadReported_ || !request_.body) {
        return;
    }
    const std::int64_t written = totalWritten - uploadReported_;
    uploadReported_ = totalWritten;
    auto delegate = delegate_;
    delegate->didSendBodyData(*this, written, totalWritten,
                              static_cast<std::int64_t>(request_.body->length()));
}

std::size_t ORVHTTPConnection::onHeader(char* data, std::size_t size, std::size_t count, void* self) {
    auto* connection = static_cast<ORVHTTPConnection*>(self);
    const std::size_t length = size * count;
    if (connection->cancelled_.load()) {
        // Returning fewer bytes than were handed over makes curl abort the exchange.
        return 0;
    }
    if (connection->responseDelivered_) {
        return length;  // trailer fields
    }
    std::string_view line(data, length);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) {
        line.remove_suffix(1);
    }
    if (line.starts_with("HTTP/")) {
        // Each status line starts a new block, so the fields of an earlier 100 or redirect do not
        // mix with those of the final response.
        connection->headerBlock_.assign(1, std::string(line));
        connection->headerBlockComplete_ = false;
        return length;
    }
    if (!line.empty()) {
        // Lines that come before any status line are ignored.
        if (!connection->headerBlock_.empty()) {
            connection->headerBlock_.emplace_back(line);
        }
        return length;
    }
    // The end of a header block: informational answers and redirects that are followed are not the
    // response.
    connection->headerBlockComplete_ = true;
    const int status = connection->headerBlock_.empty() ? 0 : statusOfLine(connection->headerBlock_.front());
    // A 302 with Location waits for the next block, while a 304 or a 302 without Location is the
    // response itself. If a redirect is not followed after all, because the limit is reached,
    // finished() delivers its block.
    const bool followed = status >= 300 && status < 400 &&
                          findField(fieldsOfBlock(connection->headerBlock_), "Location") != nullptr;
    if (status >= 200 && !followed) {
        connection->deliverResponse();
    }
    return connection->cancelled_.load() ? 0 : length;
}

std::size_t ORVHTTPConnection::onBody(char* data, std::size_t size, std::size_t count, void* self) {
    auto* connection = static_cast<ORVHTTPConnection*>(self);
    const std::size_t length = size * count;
    if (connection->cancelled_.load() || !connection->delegate_) {
        return 0;
    }
    // Usually a no-op, as the end of the header has delivered the response. It matters when the
    // status line was unreadable, because onHeader() holds such a block back.
    connection->deliverResponse();
    // The delegate may have cancelled on seeing the response, for example when its target file
    // could not be created.
    if (connection->cancelled_.load() || !connection->delegate_) {
        return 0;
    }
    auto delegate = connection->delegate_;
    delegate->didReceiveData(*connection, std::span(reinterpret_cast<const std::uint8_t*>(data), length));
    return connection->cancelled_.load() ? 0 : length;
}

// Returning 0 tells curl that the body has ended; a failure needs the abort code instead.
std::size_t ORVHTTPConnection::onRead(char* data, std::size_t size, std::size_t count, void* self) {
    auto* connection = static_cast<ORVHTTPConnection*>(self);
    if (connection->cancelled_.load() || !connection->request_.body) {
        return CURL_READFUNC_ABORT;
    }
    const std::int64_t n = connection->request_.body->read(
        connection->bodyOffset_, std::span(reinterpret_cast<std::uint8_t*>(data), size * count));
    if (n < 0) {
        // curl only reports an aborted callback, so this flag lets finished() name the real cause.
        connection->bodyReadFailed_ = true;
        return CURL_READFUNC_ABORT;
    }
    connection->bodyOffset_ += static_cast<std::uint64_t>(n);
    return static_cast<std::size_t>(n);
}

// curl rewinds when the body has to be sent again, such as after a redirect that keeps the method.
// Reads go by bodyOffset_, so moving that number is enough. An offset equal to the length is
// allowed and means the end.
int ORVHTTPConnection::onSeek(void* self, std::int64_t offset, int origin) {
    auto* connection = static_cast<ORVHTTPConnection*>(self);
    if (origin != SEEK_SET || offset < 0 || !connection->request_.body ||
        static_cast<std::uint64_t>(offset) > connection->request_.body->length()) {
        return CURL_SEEKFUNC_FAIL;
    }
    connection->bodyOffset_ = static_cast<std::uint64_t>(offset);
    return CURL_SEEKFUNC_OK;
}

// A result other than 0 makes curl abort the exchange. The second look at the flag catches a
// cancel made while progress was being reported.
int ORVHTTPConnection::onProgress(void* self, std::int64_t, std::int64_t, std::int64_t, std::int64_t ulNow) {
    auto* connection = static_cast<ORVHTTPConnection*>(self);
    if (connection->cancelled_.load()) {
        return 1;
    }
    if (!connection->responseDelivered_) {
        connection->reportUploadProgress(ulNow);
    }
    return connection->cancelled_.load() ? 1 : 0;
}
