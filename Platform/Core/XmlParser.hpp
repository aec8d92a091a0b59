#pragma once
// A streaming XML parser that reports elements to a handler, with the line and column of errors.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Platform/Core/Result.hpp"

namespace orv {

class XmlAttributes {
  public:
    void add(std::string name, std::string value) { items_.emplace_back(std::move(name), std::move(value)); }
    // The value of the attribute with exactly this name, or absent.
    std::optional<std::string> get(std::string_view name) const;
    const std::vector<std::pair<std::string, std::string>>& items() const { return items_; }

  private:
    std::vector<std::pair<std::string, std::string>> items_;
};

struct XmlError {
    long line = 0;    // 1-based; 0 for a file that cannot be read
    long column = 0;  // 1-based
    std::string message;
};

// Receives the events of one parse. Every event has an empty default. An exception thrown by a
// handler stops the parse and leaves parseXmlFile/parseXmlText.
class XmlElementHandler {
  public:
    virtual ~XmlElementHandler() = default;
    virtual void didStartElement(const std::string& /*name*/, const XmlAttributes& /*attributes*/) {}
    virtual void didEndElement(const std::string& /*name*/) {}
    virtual void foundCharacters(std::string_view /*text*/) {}
    // Called once, when the document is not well-formed; no event follows it.
    virtual void parseErrorOccurred(const XmlError& /*error*/) {}
};

// Parses the file as a stream and reports to `handler`. Answers the error that ended the parse (also
// reported to the handler) when the document was not well-formed. A file that cannot be read is an
// error at line 0.
Result<void, XmlError> parseXmlFile(const std::filesystem::path& file, XmlElementHandler& handler);
Result<void, XmlError> parseXmlText(std::string_view text, XmlElementHandler& handler);

// Appends `text` to `out` as XML (and HTML) character data: '&', '<' and '>' written as references.
// For text between tags, not for attribute values.
void appendEscapedXmlText(std::string& out, std::string_view text);

}  // namespace orv
