/*
 * Turns XML property lists into Json values and back. For reading, the parser feeds PlistBuilder,
 * which keeps open dictionaries and arrays on a stack and places each finished value in the
 * innermost one, or at the top; parseWith() then answers the parser's error or the builder's
 * result. Writing recurses over the value into one string, which reaches the disk through
 * writeFileAtomically(). Both directions apply the same nesting limit, so written text is not
 * refused for its depth when read back.
 */
#include "Platform/Core/PropertyList.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

#include "Platform/Core/CarefulWrite.hpp"
#include "Platform/Core/Encoding.hpp"
#include "Platform/Core/RootDirectory.hpp"
#include "Platform/Core/XmlParser.hpp"

namespace orv {
namespace {

// Builds the value tree from the element stream. Errors found in the structure are kept and
// answered once the parser returns.
class PlistBuilder : public XmlElementHandler {
  public:
    // Opens a frame for a container or starts collecting text for a leaf. Once an error is kept,
    // later events are ignored, so the first structural error is the one reported.
    void didStartElement(const std::string& name, const XmlAttributes&) override {
        if (failed()) {
            return;
        }
        if (name == "plist") {
            // depth_ counts open elements, so zero means the outermost one. The wrapper is not
            // required: a bare <dict> at the top is accepted.
            if (depth_ != 0) {
                fail("<plist> inside another element");
            }
            ++depth_;
            return;
        }
        ++depth_;
        // Without this, the text of the previous leaf would run into the next one.
        text_.clear();
        // The stack size is the number of containers around the new one, as `depth` is in
        // writeValue(). Leaves are not limited, so the deepest permitted container can still hold
        // plain values.
        if ((name == "dict" || name == "array") &&
            frames_.size() >= static_cast<std::size_t>(kMaxPropertyListNesting)) {
            fail(fmt::format("dictionaries and arrays nested more than {} levels deep",
                             kMaxPropertyListNesting));
            return;
        }
        if (name == "dict") {
            frames_.push_back(Frame{Json::object(), {}, false});
        } else if (name == "array") {
            frames_.push_back(Frame{Json::array(), {}, false});
        } else if (name == "key" || name == "string" || name == "integer" || name == "real" ||
                   name == "data" || name == "date" || name == "true" || name == "false") {
            inLeaf_ = true;
        } else {
            fail(fmt::format("unknown element <{}>", name));
        }
    }

    void foundCharacters(std::string_view text) override {
        // White space between elements of a container is dropped here. Leaf text is appended, so
        // text that comes in several pieces is joined.
        if (inLeaf_) {
            text_.append(text);
        }
    }

    void didEndElement(const std::string& name) override {
        if (failed()) {
            return;
        }
        --depth_;
        inLeaf_ = false;
        if (name == "plist") {
            return;
        }
        if (name == "key") {
            // A key is valid only directly in a dictionary that has no key waiting for its value.
            if (frames_.empty() || !frames_.back().value.is_object() || frames_.back().key) {
                fail("<key> outside a dictionary, or two keys in a row");
                return;
            }
            frames_.back().key = text_;
            return;
        }
        if (name == "dict" || name == "array") {
            // In well-formed XML the closing container is the innermost frame. It is taken off
            // before place() runs, because the finished value belongs to the frame below, or to
            // the top when none is left.
            Frame frame = std::move(frames_.back());
            frames_.pop_back();
            // Catches a dictionary that ends straight after a <key>.
            if (frame.key) {
                fail(fmt::format("key '{}' has no value", *frame.key));
                return;
            }
            place(std::move(frame.value));
            return;
        }
        place(leafValue(name));
    }

    Result<Json, PropertyListError> result() {
        if (error_) {
            return PropertyListError{*error_};
        }
        if (!root_) {
            return PropertyListError{"the document holds no value"};
        }
        // Moves the value out, so the result can be taken once.
        return std::move(*root_);
    }

  private:
    struct Frame {
        Json value;
        std::optional<std::string> key;
        bool unused;
    };

    bool failed() const { return error_.has_value(); }
    void fail(std::string message) {
        if (!error_) {
            error_ = std::move(message);
        }
    }

    // Converts the collected text by element name. After a failure it answers null, which place()
    // discards because the error is already set. A date stays text, so writing it back produces a
    // <string>.
    Json leafValue(const std::string& name) {
        if (name == "string" || name == "date") {
            return text_;
        }
        if (name == "true") {
            return true;
        }
        if (name == "false") {
            return false;
        }
        if (name == "integer") {
            // std::from_chars accepts neither leading white space nor a plus sign, so " +42 " is
            // trimmed and its sign skipped to read 42. The whole text must be used up: "42x" is
            // refused.
            std::string_view t = trim(text_);
            std::int64_t v = 0;
            auto [p, ec] = std::from_chars(t.data() + (t.starts_with('+') ? 1 : 0), t.data() + t.size(), v);
            if (ec != std::errc() || p != t.data() + t.size() || t.empty()) {
                // Large unsigned values still have a form.
                std::uint64_t u = 0;
                // 9223372036854775808 is one past the signed range, so it fails above and is read
                // here as unsigned. Text with a minus sign cannot pass, as from_chars takes none
                // for unsigned types.
                auto [pu, ecu] = std::from_chars(t.data(), t.data() + t.size(), u);
                if (ecu == std::errc() && pu == t.data() + t.size() && !t.empty()) {
                    return u;
                }
                fail(fmt::format("<integer> holds '{}'", text_));
                return nullptr;
            }
            return v;
        }
        if (name == "real") {
            std::string t(trim(text_));
            char* end = nullptr;
            errno = 0;
            const double v = std::strtod(t.c_str(), &end);
            // strtod() stops at the first character it cannot use, so "1.5x" leaves `end` short of
            // the end. Empty text needs its own test, because there `end` already equals the end.
            if (t.empty() || end != t.c_str() + t.size()) {
                fail(fmt::format("<real> holds '{}'", text_));
                return nullptr;
            }
            return v;
        }
        if (name == "data") {
            auto bytes = base64DecodeIgnoringWhitespace(text_);
            if (!bytes) {
                fail("<data> holds text that is not Base64");
                return nullptr;
            }
            return bytesValue(std::move(*bytes));
        }
        fail(fmt::format("unknown element <{}>", name));
        return nullptr;
    }

    // For <key>a</key><integer>1</integer> the frame holds "a" when 1 arrives; 1 is stored under
    // it and the key cleared, ready for the next pair. A repeated key overwrites the earlier
    // value.
    void place(Json value) {
        if (failed()) {
            return;
        }
        if (frames_.empty()) {
            // Just one value may stand outside every container.
            if (root_) {
                fail("more than one value at the top");
                return;
            }
            root_ = std::move(value);
            return;
        }
        Frame& top = frames_.back();
        if (top.value.is_array()) {
            top.value.push_back(std::move(value));
        } else if (top.key) {
            top.value[*top.key] = std::move(value);
            top.key.reset();
        } else {
            fail("a dictionary value without a <key>");
        }
    }

    static std::string_view trim(std::string_view s) {
        while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) {
            s.remove_prefix(1);
        }
        while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) {
            s.remove_suffix(1);
        }
        return s;
    }

    // Open dictionaries and arrays, innermost last. Each value is owned by its frame until its
    // element closes.
    std::vector<Frame> frames_;
    std::optional<Json> root_;
    std::optional<std::string> error_;
    std::string text_;
    bool inLeaf_ = false;
    int depth_ = 0;
};

Result<Json, PropertyListError> parseWith(const Result<void, XmlError>& parsed, PlistBuilder& builder) {
    // A parser error takes precedence over one the builder kept. A line of zero means no position
    // is known, so the message then stands alone; builder errors carry no position.
    if (!parsed) {
        const XmlError& error = parsed.error();
        return PropertyListError{
            error.line > 0 ? fmt::format("line {} col {}: {}", error.line, error.column, error.message)
                           : error.message,
            error.line, error.column};
    }
    return builder.result();
}

// Deeper levels are written with the indentation of this one.
constexpr int kMaxIndent = 8;

// `depth` counts the dictionaries and arrays around `v`; the check bounds the recursion. False when
// the value is nested too deeply (the text is incomplete then).
bool writeValue(std::string& out, const Json& v, int depth) {
    if (v.is_structured() && depth >= kMaxPropertyListNesting) {
        return false;
    }
    // At depth 10 the padding is still 8 tabs, which keeps deeply nested text from growing with
    // its indentation.
    const int indent = std::min(depth, kMaxIndent);
    const std::string pad(static_cast<std::size_t>(indent), '\t');
    switch (v.type()) {
        case Json::value_t::object:
            out += pad + "<dict>\n";
            for (const auto& [key, item] : v.items()) {
                // Property lists have no null, so the key is left out along with its value; a key
                // by itself would be refused on reading.
                if (item.is_null()) {
                    continue;
                }
                out += pad + "\t<key>";
                appendEscapedXmlText(out, key);
                out += "</key>\n";
                if (!writeValue(out, item, depth + 1)) {
                    return false;
                }
            }
            out += pad + "</dict>\n";
            break;
        case Json::value_t::array:
            out += pad + "<array>\n";
            for (const auto& item : v) {
                // Nulls are dropped here too, which shifts later elements: [1, null, 2] is written
                // as two elements.
                if (!item.is_null() && !writeValue(out, item, depth + 1)) {
                    return false;
                }
            }
            out += pad + "</array>\n";
            break;
        case Json::value_t::string:
            out += pad + "<string>";
            appendEscapedXmlText(out, v.get_ref<const std::string&>());
            out += "</string>\n";
            break;
        case Json::value_t::boolean:
            out += pad + (v.get<bool>() ? "<true/>\n" : "<false/>\n");
            break;
        case Json::value_t::number_integer:
            out += pad + fmt::format("<integer>{}</integer>\n", v.get<std::int64_t>());
            break;
        case Json::value_t::number_unsigned:
            out += pad + fmt::format("<integer>{}</integer>\n", v.get<std::uint64_t>());
            break;
        case Json::value_t::number_float:
            // fmt writes the shortest digits that read back as the same double. 1.0 becomes "1",
            // and the <real> element keeps it a floating-point value on reading.
            out += pad + fmt::format("<real>{}</real>\n", v.get<double>());
            break;
        case Json::value_t::binary:
            out += pad + "<data>" + base64Encode(v.get_binary()) + "</data>\n";
            break;
        default:
            break;
    }
    return true;
}

}  // namespace

Result<Json, PropertyListError> parsePropertyList(std::string_view xml) {
    PlistBuilder builder;
    auto parsed = parseXmlText(xml, builder);
    return parseWith(parsed, builder);
}

Result<Json, PropertyListError> readPropertyListFile(const std::filesystem::path& file) {
    PlistBuilder builder;
    auto parsed = parseXmlFile(file, builder);
    return parseWith(parsed, builder);
}

Result<std::string> writePropertyList(const Json& value) {
    std::string out =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
        "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
        "<plist version=\"1.0\">\n";
    // writeValue() writes nothing for null, so a null at the top becomes an empty dictionary and
    // the document still holds a value.
    static const Json empty = Json::object();
    if (!writeValue(out, value.is_null() ? empty : value, 0)) {  // both lvalues: the value is never copied
        return Error{EINVAL,
                     fmt::format("the value is nested more than {} levels deep", kMaxPropertyListNesting)};
    }
    out += "</plist>\n";
    return out;
}

Result<void> writePropertyListFile(const std::filesystem::path& file, const Json& value) {
    // The text is complete before the file is touched, so a value nested too deeply leaves an
    // existing file as it was.
    auto text = writePropertyList(value);
    if (!text) {
        return Error{text.error().code, "write " + file.string() + ": " + text.error().message};
    }
    return writeFileAtomically(file, *text);
}

Result<void> writeFileAtomically(const std::filesystem::path& file, std::string_view contents) {
    // A bare name such as "a.plist" has no parent folder to open until it is made absolute.
    const std::filesystem::path absolute = std::filesystem::absolute(file).lexically_normal();
    // A path ending in a separator names a folder, not a file.
    if (!absolute.has_filename()) {
        return Error::fromErrno(EISDIR, "write " + file.string());
    }
    // The parent folder must already exist; it is opened, not created.
    auto folder = RootDirectory::open(absolute.parent_path());
    if (!folder) {
        return folder.error();
    }
    // Replaces a file of that name, with read and write permission for the owner only.
    return writeFileCarefully(*folder, absolute.filename().string(), contents, Replace::Existing, 0600);
}

}  // namespace orv
