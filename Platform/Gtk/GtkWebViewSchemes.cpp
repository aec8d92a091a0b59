// The URL schemes a web view serves itself: each is registered once on the web context for the whole
// process, and a request of it is answered by the scheme handler of the web view that asked, from bytes
// or from a range of a file the handler opened (read in place, never copied).
//
// Threads: main thread only; WebKit asks for the scheme requests there. Ownership: the table of views lives
// as long as the process; a view is in it from its creation to its destruction (GtkWebView.cpp). A file
// range's stream owns a duplicate of the handler's descriptor.

#include <libsoup/soup.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <set>

#include "Platform/Core/Log.hpp"
#include "Platform/Gtk/GtkWebViewImpl.hpp"

// ---- At most N bytes of an open file from an offset: a file range answered without copying it. ----

G_DECLARE_FINAL_TYPE(OrvRangeInputStream, orv_range_input_stream, ORV, RANGE_INPUT_STREAM, GInputStream)

struct _OrvRangeInputStream {
    GInputStream parent_instance;
    int fd;  // owned; read with pread, so the descriptor it was duplicated from is never moved
    guint64 offset;
    guint64 remaining;
};

G_DEFINE_FINAL_TYPE(OrvRangeInputStream, orv_range_input_stream, G_TYPE_INPUT_STREAM)

static gssize orv_range_input_stream_read(GInputStream* stream, void* buffer, gsize count,
                                          GCancellable* cancellable, GError** error) {
    auto* self = ORV_RANGE_INPUT_STREAM(stream);
    if (self->remaining == 0) {
        return 0;
    }
    if (count > self->remaining) {
        count = static_cast<gsize>(self->remaining);
    }
    gssize n = -1;
    do {
        if (g_cancellable_set_error_if_cancelled(cancellable, error)) {
            return -1;
        }
        n = ::pread(self->fd, buffer, count, static_cast<off_t>(self->offset));
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
        const int code = errno;
        g_set_error_literal(error, G_IO_ERROR, g_io_error_from_errno(code), g_strerror(code));
        return -1;
    }
    self->offset += static_cast<guint64>(n);
    self->remaining -= static_cast<guint64>(n);
    return n;
}

static gboolean orv_range_input_stream_close(GInputStream* stream, GCancellable*, GError**) {
    auto* self = ORV_RANGE_INPUT_STREAM(stream);
    if (self->fd >= 0) {
        ::close(self->fd);
        self->fd = -1;
    }
    return TRUE;
}

static void orv_range_input_stream_dispose(GObject* object) {
    // The parent closes the stream when nobody did.
    G_OBJECT_CLASS(orv_range_input_stream_parent_class)->dispose(object);
}

static void orv_range_input_stream_class_init(OrvRangeInputStreamClass* klass) {
    G_OBJECT_CLASS(klass)->dispose = orv_range_input_stream_dispose;
    G_INPUT_STREAM_CLASS(klass)->read_fn = orv_range_input_stream_read;
    G_INPUT_STREAM_CLASS(klass)->close_fn = orv_range_input_stream_close;
}

static void orv_range_input_stream_init(OrvRangeInputStream* self) {
    self->fd = -1;
    self->offset = 0;
    self->remaining = 0;
}

namespace orv {

namespace {

// ---- Process-wide WebKit state (main thread only). ----

struct SchemeRegistry {
    std::set<std::string> schemes;                      // registered on the web context
    std::map<WebKitWebView*, GtkWebView::Impl*> views;  // for the scheme requests
};

SchemeRegistry& schemeRegistry() {
    static auto* state = new SchemeRegistry();  // lives as long as the process, as WebKit's own state does
    return *state;
}

void finishWithError(WebKitURISchemeRequest* request, const std::string& message) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, message.c_str());
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
}

// "GET /index.html 200 1234": method, path, status and the bytes of the body.
void logSchemeRequest(const SchemeRequest& request, const SchemeResponse& response) {
    log("{} {} {} {}", request.method, request.url.path().empty() ? "/" : request.url.path(), response.status,
        response.bodyLength());
}

// Every request of a registered scheme arrives here; the handler of the requesting web view answers it.
void answerSchemeRequest(WebKitURISchemeRequest* request, gpointer) {
    SchemeRegistry& state = schemeRegistry();
    auto it = state.views.find(webkit_uri_scheme_request_get_web_view(request));
    const std::string scheme = webkit_uri_scheme_request_get_scheme(request);
    if (it == state.views.end() || !it->second->schemeHandlers.contains(scheme)) {
        finishWithError(request, "No handler serves this URL scheme here");
        return;
    }
    GtkWebView::Impl* impl = it->second;
    auto keep = impl->keepAlive();
    SchemeHandler handler = impl->schemeHandlers[scheme];

    // The URL is parsed here, once; the handler reads its parts.
    auto url = Url::parse(webkit_uri_scheme_request_get_uri(request));
    if (!url) {
        finishWithError(request, "Malformed URL");
        return;
    }
    SchemeRequest schemeRequest{std::move(*url), "GET", {}};
    if (const char* method = webkit_uri_scheme_request_get_http_method(request)) {
        schemeRequest.method = method;
    }
    if (SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request)) {
        soup_message_headers_foreach(
            headers,
            [](const char* name, const char* value, gpointer data) {
                static_cast<SchemeRequest*>(data)->headers.emplace_back(name, value);
            },
            &schemeRequest);
    }

    SchemeResponse response;
    try {
        response = handler(schemeRequest);
    } catch (const std::exception& e) {
        log("The handler of the scheme {} failed: {}", scheme, e.what());
        if (impl->developer.logRequests)
            log("{} {} failed: {}", schemeRequest.method,
                schemeRequest.url.path().empty() ? "/" : schemeRequest.url.path(), e.what());
        finishWithError(request, e.what());
        return;
    }
    if (impl->developer.logRequests)
        logSchemeRequest(schemeRequest, response);

    GInputStream* stream = nullptr;
    gint64 length = 0;
    if (const auto* bytes = std::get_if<Bytes>(&response.body)) {
        GBytes* data = g_bytes_new(bytes->data(), bytes->size());
        stream = g_memory_input_stream_new_from_bytes(data);
        g_bytes_unref(data);
        length = static_cast<gint64>(bytes->size());
    } else if (const auto* range = std::get_if<FileRange>(&response.body)) {
        // The handler opened the file; it is read through its own descriptor, never opened again.
        const int fd =
            range->file && range->file->valid() ? ::fcntl(range->file->get(), F_DUPFD_CLOEXEC, 0) : -1;
        if (fd < 0) {
            finishWithError(request, "cannot read the file");
            return;
        }
        auto* limited = ORV_RANGE_INPUT_STREAM(g_object_new(orv_range_input_stream_get_type(), nullptr));
        limited->fd = fd;
        limited->offset = range->offset;
        limited->remaining = range->length;
        stream = G_INPUT_STREAM(limited);
        length = static_cast<gint64>(range->length);
    } else {
        stream = g_memory_input_stream_new();
    }

    WebKitURISchemeResponse* answer = webkit_uri_scheme_response_new(stream, length);
    webkit_uri_scheme_response_set_status(answer, static_cast<guint>(response.status), nullptr);
    if (!response.mimeType.empty()) {
        webkit_uri_scheme_response_set_content_type(answer, response.mimeType.c_str());
    }
    // The content type given to the response is not a header the page can read: add it as one.
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    bool hasContentType = false;
    for (const auto& [name, value] : response.headers) {
        hasContentType = hasContentType || g_ascii_strcasecmp(name.c_str(), "Content-Type") == 0;
        soup_message_headers_append(headers, name.c_str(), value.c_str());
    }
    if (!hasContentType && !response.mimeType.empty()) {
        soup_message_headers_append(headers, "Content-Type", response.mimeType.c_str());
    }
    webkit_uri_scheme_response_set_http_headers(answer, headers);  // takes the headers
    webkit_uri_scheme_request_finish_with_response(request, answer);
    g_object_unref(answer);
    g_object_unref(stream);
}

bool reservedScheme(const std::string& scheme) {
    static const std::set<std::string> reserved = {"http", "https",      "file", "about", "data",
                                                   "blob", "javascript", "ws",   "wss"};
    return reserved.contains(scheme);
}

}  // namespace

Result<void> registerWebViewScheme(const std::string& scheme) {
    SchemeRegistry& state = schemeRegistry();
    if (state.schemes.contains(scheme)) {
        return {};
    }
    if (reservedScheme(scheme)) {
        return Error{EINVAL, "register the URL scheme " + scheme + ": the web view does not take over it"};
    }
    WebKitWebContext* context = webkit_web_context_get_default();
    webkit_web_context_register_uri_scheme(context, scheme.c_str(), answerSchemeRequest, nullptr, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
    // The application's origin is a secure context that may fetch from itself, and only documents of
    // the scheme may load its URLs: the engine refuses the frames, sub-resources and navigations of
    // pages of other schemes before the handler hears of them.
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
    webkit_security_manager_register_uri_scheme_as_display_isolated(security, scheme.c_str());
    state.schemes.insert(scheme);
    return {};
}

void serveSchemeRequests(GtkWebView::Impl& impl) {
    schemeRegistry().views[impl.view] = &impl;
}

void stopServingSchemeRequests(GtkWebView::Impl& impl) {
    schemeRegistry().views.erase(impl.view);
}

}  // namespace orv
