/*
 * Builds plugin answers and turns their messages into JSON text for the callback script. A message
 * lives in one of two places: message_ holds a ready JSON value, while messageText_ holds JSON
 * text or raw bytes that are converted on first request. message() and appendArgumentsAsJSON()
 * look at messageText_ first. Copies of a result share one MessageText, so a conversion made
 * through one copy serves the others.
 */
#include "OrvantaLib/Classes/Public/ORVPluginResult.hpp"

#include <atomic>
#include <mutex>

#include "OrvantaLib/Classes/Public/OrvantaJSON.hpp"
#include "Platform/Core/Encoding.hpp"
#include "Platform/Core/Log.hpp"

using orv::Json;

namespace {
// Shared by the whole process; atomic, so setting and reading it from different threads is no data
// race.
std::atomic<bool> gVerbose{false};
}

Json messageFromArrayBuffer(const orv::Bytes& bytes) {
    // The bytes 1, 2, 3 give the data "AQID".
    return Json{{"ORVType", "ArrayBuffer"}, {"data", orv::base64Encode(bytes)}};
}

Json massageMessage(const Json& value) {
    // Looks at the outermost value only: a byte buffer nested in an object or array is returned
    // unchanged.
    return value.is_binary() ? messageFromArrayBuffer(value.get_binary()) : value;
}

Json messageFromMultipart(const Json& messages) {
    // An explicit array, because a default Json is null and an empty list of parts would then
    // serialise as null rather than []. Input that is not an array also ends up as [].
    Json parts = Json::array();
    if (messages.is_array()) {
        for (const Json& m : messages) {
            parts.push_back(massageMessage(m));
        }
    }
    return Json{{"ORVType", "MultiPart"}, {"messages", std::move(parts)}};
}

// A message kept in another form than its value: JSON text (parsed when asked for), or the bytes of an
// array buffer (whose message form and text are made when asked for).
struct ORVPluginResult::MessageText {
    std::string text;
    // One flag for parsing and one for making the text, since either can be asked for without the
    // other. Concurrent first requests through copies that share this object convert once.
    std::once_flag parseOnce;
    std::optional<Json> parsed;
    // Non-null marks an array buffer; message() and json() choose their conversion by it.
    std::shared_ptr<const orv::Bytes> bytes;
    std::once_flag textOnce;

    // The JSON text, made first for bytes.
    const std::string& json() {
        if (bytes) {
            std::call_once(textOnce, [this] {
                const std::string data = orv::base64Encode(*bytes);
                // The fixed parts take 33 characters before the data and 2 after it, so 36 extra
                // characters let the text be built without growing again.
                text.reserve(data.size() + 36);
                text += R"({"ORVType":"ArrayBuffer","data":")";
                // Base64 text contains no quotes, backslashes or control characters, so it needs
                // no JSON escaping.
                text += data;
                text += "\"}";
            });
        }
        return text;
    }
};

ORVPluginResult::ORVPluginResult() : status_(ORVCommandStatus_NO_RESULT) {}

ORVPluginResult::ORVPluginResult(ORVCommandStatus status, std::optional<Json> message)
    : status_(status), message_(std::move(message)) {}

ORVPluginResult ORVPluginResult::resultWithStatus(ORVCommandStatus status) {
    return {status, std::nullopt};
}
ORVPluginResult ORVPluginResult::resultWithStatusMessageAsString(ORVCommandStatus status,
                                                                 std::string message) {
    return {status, Json(std::move(message))};
}
ORVPluginResult ORVPluginResult::resultWithStatusMessageAsArray(ORVCommandStatus status, Json message) {
    return {status, std::move(message)};
}
ORVPluginResult ORVPluginResult::resultWithStatusMessageAsDictionary(ORVCommandStatus status, Json message) {
    return {status, std::move(message)};
}
ORVPluginResult ORVPluginResult::resultWithStatusMessageAsInt(ORVCommandStatus status, std::int32_t message) {
    return {status, Json(message)};
}
ORVPluginResult ORVPluginResult::resultWithStatusMessageAsNSInteger(ORVCommandStatus status,
                                                                    std::int64_t message) {
    return {status, Json(message)};
}
ORVPluginResult ORVPluginResult::resultWithStatusMessageAsNSUInteger(ORVCommandStatus status,
                                                                     std::uint64_t message) {
    // The unsigned type is kept, so values above 9223372036854775807 do not turn negative.
    return {status, Json(message)};
}
ORVPluginResult ORVPluginResult::resultWithStatusMessageAsDouble(ORVCommandStatus status, double message) {
    return {status, Json(message)};
}
ORVPluginResult ORVPluginResult::resultWithStatusMessageAsBool(ORVCommandStatus status, bool message) {
    return {status, Json(message)};
}
ORVPluginResult ORVPluginResult::resultWithStatusMessageAsArrayBuffer(ORVCommandStatus status,
                                                                      const orv::Bytes& message) {
    // The explicit copy is a temporary, which selects the rvalue overload below instead of calling
    // this one again.
    return resultWithStatusMessageAsArrayBuffer(status, orv::Bytes(message));
}
ORVPluginResult ORVPluginResult::resultWithStatusMessageAsArrayBuffer(ORVCommandStatus status,
                                                                      orv::Bytes&& message) {
    ORVPluginResult result(status, std::nullopt);
    result.messageText_ = std::make_shared<MessageText>();
    result.messageText_->bytes = std::make_shared<const orv::Bytes>(std::move(message));
    return result;
}
ORVPluginResult ORVPluginResult::resultWithStatusMessageAsMultipart(ORVCommandStatus status,
                                                                    const Json& messages) {
    return {status, messageFromMultipart(messages)};
}
ORVPluginResult ORVPluginResult::resultWithStatusMessageToErrorObject(ORVCommandStatus status,
                                                                      std::int32_t errorCode) {
    // The inner pair makes an object: error code 3 becomes {"code":3}.
    return {status, Json{{"code", errorCode}}};
}

ORVPluginResult ORVPluginResult::resultWithStatusMessageAsJSONText(ORVCommandStatus status,
                                                                   std::string json) {
    ORVPluginResult result(status, std::nullopt);
    result.messageText_ = std::make_shared<MessageText>();
    result.messageText_->text = std::move(json);
    return result;
}

const std::optional<Json>& ORVPluginResult::message() const {
    if (!messageText_) {
        return message_;
    }
    MessageText& text = *messageText_;
    // The last argument of parse() turns exceptions off: malformed text yields a discarded value,
    // so the optional returned is still engaged.
    std::call_once(text.parseOnce, [&text] {
        text.parsed =
            text.bytes ? messageFromArrayBuffer(*text.bytes) : Json::parse(text.text, nullptr, false);
    });
    return text.parsed;
}

std::shared_ptr<const orv::Bytes> ORVPluginResult::arrayBufferBytes() const {
    return messageText_ ? messageText_->bytes : nullptr;
}

std::string ORVPluginResult::argumentsAsJSON() const {
    std::string json;
    appendArgumentsAsJSON(json);
    return json;
}

void ORVPluginResult::appendArgumentsAsJSON(std::string& out) const {
    if (messageText_) {
        // Text supplied by a plugin goes out without a check, so it must already be well-formed
        // JSON.
        out += messageText_->json();
        return;
    }
    if (!message_) {
        out += "null";
        return;
    }
    // The text of the bare value is what a one-element array serialises to, less its brackets.
    if (auto error = orvJSONFormError(*message_)) {
        orv::log("NSArray JSONString error: {}", *error);
        out += "null";
        return;
    }
    // The serialiser appends as it goes, so a throw halfway, as for a string that is not valid
    // UTF-8, leaves a partial value behind. Cutting back to this length keeps what the caller had:
    // "f(" with a failed message becomes "f(null".
    const std::size_t start = out.size();
    try {
        // What dump() does, written straight into `out` instead of a string of its own.
        nlohmann::detail::serializer<Json> writer(nlohmann::detail::output_adapter<char, std::string>(out),
                                                  ' ');
        writer.dump(*message_, false, false, 0);
    } catch (const Json::exception& e) {
        out.resize(start);
        orv::log("NSArray JSONString error: {}", e.what());
        out += "null";
    }
}

void ORVPluginResult::setVerbose(bool verbose) {
    gVerbose = verbose;
}
bool ORVPluginResult::isVerbose() {
    return gVerbose;
}
