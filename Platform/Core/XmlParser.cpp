/*
 * Drives the expat parser and turns its C callbacks into calls on an XmlElementHandler. Both entry
 * points create a Session, feed it the document in one or more chunks, and return its outcome. A
 * syntax error is stored in the session and reported to the handler at once, whereas an exception
 * from the handler is held until expat has returned and then thrown on to the caller.
 */
#include "Platform/Core/XmlParser.hpp"

#include <expat.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <fstream>
#include <memory>
#include <utility>

namespace orv {

std::optional<std::string> XmlAttributes::get(std::string_view name) const {
    // Scans in the order the attributes were added; add() does not look for duplicates, so the
    // first match would win.
    for (const auto& [n, v] : items_) {
        if (n == name) {
            return v;
        }
    }
    return std::nullopt;
}

namespace {

struct ParserDeleter {
    void operator()(XML_ParserStruct* p) const { XML_ParserFree(p); }
};

class Session {
  public:
    explicit Session(XmlElementHandler& handler) : handler_(handler), parser_(XML_ParserCreate("UTF-8")) {
        // The callbacks get this pointer back as their first argument, so a Session must stay at
        // one address while it parses.
        XML_SetUserData(parser_.get(), this);
        XML_SetElementHandler(parser_.get(), &Session::start, &Session::end);
        XML_SetCharacterDataHandler(parser_.get(), &Session::characters);
    }

    bool valid() const { return parser_ != nullptr; }

    // Feeds one chunk; answers false once the document has failed.
    bool feed(const char* data, std::size_t size, bool last) {
        const auto status = XML_Parse(parser_.get(), data, static_cast<int>(size), last ? 1 : 0);
        // Must come before the status check: stopping the parser also makes XML_Parse fail, and
        // the handler's exception would otherwise be reported as a syntax error.
        if (pending_) {
            // A handler threw inside the parser: the parse was stopped; the exception goes on.
            std::rethrow_exception(std::exchange(pending_, nullptr));
        }
        if (status == XML_STATUS_OK) {
            return true;
        }
        // Expat counts lines from 1 but columns from 0, hence the added 1 for the column.
        error_ = XmlError{static_cast<long>(XML_GetCurrentLineNumber(parser_.get())),
                          static_cast<long>(XML_GetCurrentColumnNumber(parser_.get())) + 1,
                          XML_ErrorString(XML_GetErrorCode(parser_.get()))};
        handler_.parseErrorOccurred(*error_);
        return false;
    }

    Result<void, XmlError> outcome() const {
        if (error_) {
            return *error_;
        }
        return {};
    }

  private:
    // Exceptions must not unwind through the C parser: they are kept and rethrown by feed().
    template <typename F>
    static void guarded(void* data, F&& f) {
        auto* self = static_cast<Session*>(data);
        // Expat may still deliver a few callbacks after XML_StopParser, such as the end of an
        // empty element. They are dropped, so the handler sees nothing after it has thrown.
        if (self->pending_) {
            return;
        }
        try {
            f(self->handler_);
        } catch (...) {
            self->pending_ = std::current_exception();
            XML_StopParser(self->parser_.get(), XML_FALSE);
        }
    }
    static void start(void* self, const XML_Char* name, const XML_Char** attrs) {
        guarded(self, [&](XmlElementHandler& h) {
            XmlAttributes attributes;
            // Expat passes names and values alternately in one array that ends with a null
            // pointer.
            for (int i = 0; attrs[i] != nullptr && attrs[i + 1] != nullptr; i += 2) {
                attributes.add(attrs[i], attrs[i + 1]);
            }
            h.didStartElement(name, attributes);
        });
    }
    static void end(void* self, const XML_Char* name) {
        guarded(self, [&](XmlElementHandler& h) { h.didEndElement(name); });
    }
    static void characters(void* self, const XML_Char* text, int length) {
        // The text is not null-terminated and points into expat's memory, so the view is good only
        // during the call. One run of text may arrive in several calls.
        guarded(self, [&](XmlElementHandler& h) {
            h.foundCharacters(std::string_view(text, static_cast<std::size_t>(length)));
        });
    }

    XmlElementHandler& handler_;
    std::unique_ptr<XML_ParserStruct, ParserDeleter> parser_;
    std::optional<XmlError> error_;
    std::exception_ptr pending_;
};

}  // namespace

Result<void, XmlError> parseXmlFile(const std::filesystem::path& file, XmlElementHandler& handler) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        XmlError error{0, 0, std::string("cannot read the file: ") + std::strerror(errno)};
        handler.parseErrorOccurred(error);
        return error;
    }
    Session session(handler);
    if (!session.valid()) {
        XmlError error{0, 0, "cannot create an XML parser"};
        handler.parseErrorOccurred(error);
        return error;
    }
    char buffer[64 * 1024];
    for (;;) {
        in.read(buffer, sizeof buffer);
        const auto got = static_cast<std::size_t>(in.gcount());
        // A short read sets the stream's end state. A 100 KiB file is fed as 65536 bytes with last
        // false, then 36864 with last true. When the size is an exact multiple of the buffer, a
        // final chunk of 0 bytes tells expat that the document is over.
        const bool last = !in;
        if (!session.feed(buffer, got, last) || last) {
            break;
        }
    }
    return session.outcome();
}

Result<void, XmlError> parseXmlText(std::string_view text, XmlElementHandler& handler) {
    Session session(handler);
    if (!session.valid()) {
        XmlError error{0, 0, "cannot create an XML parser"};
        handler.parseErrorOccurred(error);
        return error;
    }
    session.feed(text.data(), text.size(), true);
    return session.outcome();
}

void appendEscapedXmlText(std::string& out, std::string_view text) {
    // Works byte by byte, which suits UTF-8: these three characters never occur inside a
    // multi-byte sequence. An ampersand that already begins a reference is escaped again, so pass
    // only raw text.
    for (char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            default:
                out.push_back(c);
        }
    }
}

}  // namespace orv
