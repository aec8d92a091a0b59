#pragma once
// One answer from a plugin: a status, an optional message and whether the page keeps the callback.

#include <any>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "Platform/Core/Json.hpp"

enum ORVCommandStatus : unsigned {
    ORVCommandStatus_NO_RESULT = 0,
    ORVCommandStatus_OK = 1,
    ORVCommandStatus_CLASS_NOT_FOUND_EXCEPTION = 2,
    ORVCommandStatus_ILLEGAL_ACCESS_EXCEPTION = 3,
    ORVCommandStatus_INSTANTIATION_EXCEPTION = 4,
    ORVCommandStatus_MALFORMED_URL_EXCEPTION = 5,
    ORVCommandStatus_IO_EXCEPTION = 6,
    ORVCommandStatus_INVALID_ACTION = 7,
    ORVCommandStatus_JSON_EXCEPTION = 8,
    ORVCommandStatus_ERROR = 9,
};

// {"ORVType": "ArrayBuffer", "data": Base64 of the bytes}.
orv::Json messageFromArrayBuffer(const orv::Bytes& bytes);
// A byte buffer becomes its message form; anything else is answered as it is.
orv::Json massageMessage(const orv::Json& value);
// {"ORVType": "MultiPart", "messages": [massageMessage of each element]}.
orv::Json messageFromMultipart(const orv::Json& messages);

class ORVPluginResult {
  public:
    ORVPluginResult();  // no result, no message
    ORVPluginResult(ORVCommandStatus status, std::optional<orv::Json> message);

    static ORVPluginResult resultWithStatus(ORVCommandStatus status);
    static ORVPluginResult resultWithStatusMessageAsString(ORVCommandStatus status, std::string message);
    static ORVPluginResult resultWithStatusMessageAsArray(ORVCommandStatus status, orv::Json message);
    static ORVPluginResult resultWithStatusMessageAsDictionary(ORVCommandStatus status, orv::Json message);
    static ORVPluginResult resultWithStatusMessageAsInt(ORVCommandStatus status, std::int32_t message);
    static ORVPluginResult resultWithStatusMessageAsNSInteger(ORVCommandStatus status, std::int64_t message);
    static ORVPluginResult resultWithStatusMessageAsNSUInteger(ORVCommandStatus status,
                                                               std::uint64_t message);
    static ORVPluginResult resultWithStatusMessageAsDouble(ORVCommandStatus status, double message);
    static ORVPluginResult resultWithStatusMessageAsBool(ORVCommandStatus status, bool message);
    // The bytes are kept as they are: their message form (Base64 text) is made only when asked for, so
    // a large buffer handed on by URL (see arrayBufferBytes) is never encoded. The second form takes
    // the buffer without a copy.
    static ORVPluginResult resultWithStatusMessageAsArrayBuffer(ORVCommandStatus status,
                                                                const orv::Bytes& message);
    static ORVPluginResult resultWithStatusMessageAsArrayBuffer(ORVCommandStatus status,
                                                                orv::Bytes&& message);
    static ORVPluginResult resultWithStatusMessageAsMultipart(ORVCommandStatus status,
                                                              const orv::Json& messages);
    static ORVPluginResult resultWithStatusMessageToErrorObject(ORVCommandStatus status,
                                                                std::int32_t errorCode);
    // A message already in its JSON text (well-formed, with the JSON form of every value), as a
    // plugin that writes large answers directly gives it: argumentsAsJSON() answers the text as it
    // is, and message() parses it only when asked.
    static ORVPluginResult resultWithStatusMessageAsJSONText(ORVCommandStatus status, std::string json);

    // The bytes of a result made by resultWithStatusMessageAsArrayBuffer, or null.
    std::shared_ptr<const orv::Bytes> arrayBufferBytes() const;

    int status() const { return static_cast<int>(status_); }
    const std::optional<orv::Json>& message() const;
    bool keepCallback() const { return keepCallback_; }
    void setKeepCallbackAsBool(bool keep) { keepCallback_ = keep; }
    void setKeepCallback(bool keep) { keepCallback_ = keep; }

    // A free slot for the plugin; never serialised.
    std::any associatedObject;

    // The JSON text of the message as it appears in the callback script ("null" when absent).
    std::string argumentsAsJSON() const;
    // Appends the same text to `out` (no copy of a message given as text).
    void appendArgumentsAsJSON(std::string& out) const;

    static void setVerbose(bool verbose);
    static bool isVerbose();

  private:
    struct MessageText;

    ORVCommandStatus status_;
    std::shared_ptr<MessageText> messageText_;  // set for a message given as JSON text or as bytes
    std::optional<orv::Json> message_;
    bool keepCallback_ = false;
};
