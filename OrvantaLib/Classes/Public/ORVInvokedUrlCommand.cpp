/*
 * Turns a JSON command array into a command object and gives typed access to its arguments. Both
 * commandFromJson overloads check the shape first, then hand the parts to the constructor, which
 * swaps encoded byte buffers for binary values. The accessors all read that converted array, so
 * they see bytes where the page sent an encoded object.
 */
#include "OrvantaLib/Classes/Public/ORVInvokedUrlCommand.hpp"

#include "Platform/Core/Encoding.hpp"

using orv::Json;

namespace {

// The decoded bytes when `value` is a byte-buffer object with valid Base64 data.
std::optional<orv::Bytes> byteBufferOf(const Json& value) {
    if (!value.is_object()) {
        return std::nullopt;
    }
    auto type = value.find("ORVType");
    // The string test must come before get_ref, which throws on a value of another type. As an
    // example, {"ORVType": "ArrayBuffer", "data": "AQI="} gives the two bytes 1 and 2.
    if (type == value.end() || !type->is_string() || type->get_ref<const std::string&>() != "ArrayBuffer") {
        return std::nullopt;
    }
    auto data = value.find("data");
    if (data == value.end() || !data->is_string()) {
        return std::nullopt;
    }
    return orv::base64Decode(data->get_ref<const std::string&>());
}

}  // namespace

// Stricter than boolArgument(): the number 1 is not a Boolean here, though boolArgument() reads it
// as true. Data matches only what the constructor has already converted, and such an argument no
// longer matches Dictionary.
bool orvIsArgumentOfClass(const Json& value, ORVArgumentClass expected) {
    switch (expected) {
        case ORVArgumentClass::String:
            return value.is_string();
        case ORVArgumentClass::Number:
            return value.is_number() || value.is_boolean();
        case ORVArgumentClass::Boolean:
            return value.is_boolean();
        case ORVArgumentClass::Array:
            return value.is_array();
        case ORVArgumentClass::Dictionary:
            return value.is_object();
        case ORVArgumentClass::Data:
            return value.is_binary();
    }
    // Reached only by a value outside the enumerators, since every case returns.
    return false;
}

namespace {

// Whether `entry` is [callback id or null, service, action, arguments].
bool hasCommandShape(const Json& entry) {
    // The size must be known before the elements are indexed, as a const array does not check its
    // bounds. Elements after the fourth are accepted and ignored.
    if (!entry.is_array() || entry.size() < 4) {
        return false;
    }
    const Json& callbackId = entry[0];
    return (callbackId.is_string() || callbackId.is_null()) && entry[1].is_string() && entry[2].is_string() &&
           entry[3].is_array();
}

}  // namespace

std::optional<ORVInvokedUrlCommand> ORVInvokedUrlCommand::commandFromJson(const Json& jsonEntry) {
    if (!hasCommandShape(jsonEntry)) {
        return std::nullopt;
    }
    const Json& callbackId = jsonEntry[0];
    // A null id becomes an absent one, while an empty string stays a present id.
    return ORVInvokedUrlCommand(
        jsonEntry[3], callbackId.is_null() ? std::nullopt : std::optional(callbackId.get<std::string>()),
        jsonEntry[1].get<std::string>(), jsonEntry[2].get<std::string>());
}

std::optional<ORVInvokedUrlCommand> ORVInvokedUrlCommand::commandFromJson(Json&& jsonEntry) {
    if (!hasCommandShape(jsonEntry)) {
        return std::nullopt;
    }
    Json& callbackId = jsonEntry[0];
    // Each move empties a different element, so the order in which the compiler evaluates these
    // arguments does not matter.
    return ORVInvokedUrlCommand(
        std::move(jsonEntry[3]),
        callbackId.is_null() ? std::nullopt : std::optional(std::move(callbackId.get_ref<std::string&>())),
        std::move(jsonEntry[1].get_ref<std::string&>()), std::move(jsonEntry[2].get_ref<std::string&>()));
}

ORVInvokedUrlCommand::ORVInvokedUrlCommand(Json arguments, std::optional<std::string> callbackId,
                                           std::string className, std::string methodName)
    : callbackId_(std::move(callbackId)),
      className_(std::move(className)),
      methodName_(std::move(methodName)),
      arguments_(std::move(arguments)) {
    // Direct callers may pass something other than an array. A plain string, for one, has size 1
    // and would pass the range check in argumentAtIndex(), then throw when indexed.
    if (!arguments_.is_array()) {
        arguments_ = Json::array();
    }
    // Only top-level arguments are converted; a buffer nested in an array or dictionary stays an
    // object.
    for (Json& argument : arguments_) {
        if (auto bytes = byteBufferOf(argument)) {
            argument = orv::bytesValue(std::move(*bytes));
        }
    }
}

// The pointer leads into this command's own array, so it must not outlive the command. A JSON null
// in range gives a pointer to that null, unlike the overloads with a default.
const Json* ORVInvokedUrlCommand::argumentAtIndex(std::size_t index) const {
    return index < arguments_.size() ? &arguments_[index] : nullptr;
}

Json ORVInvokedUrlCommand::argumentAtIndex(std::size_t index, const Json& defaultValue) const {
    const Json* argument = argumentAtIndex(index);
    if (argument == nullptr || argument->is_null()) {
        return defaultValue;
    }
    return *argument;
}

Json ORVInvokedUrlCommand::argumentAtIndex(std::size_t index, const Json& defaultValue,
                                           ORVArgumentClass expected) const {
    const Json* argument = argumentAtIndex(index);
    if (argument == nullptr || argument->is_null() || !orvIsArgumentOfClass(*argument, expected)) {
        return defaultValue;
    }
    return *argument;
}

std::optional<std::string> ORVInvokedUrlCommand::stringArgument(std::size_t index) const {
    const Json* a = argumentAtIndex(index);
    return a != nullptr && a->is_string() ? std::optional(a->get<std::string>()) : std::nullopt;
}

// Booleans count as 1.0 and 0.0, but text is not parsed: "5" is absent. Integers beyond 2^53 may
// lose precision as a double.
std::optional<double> ORVInvokedUrlCommand::numberArgument(std::size_t index) const {
    const Json* a = argumentAtIndex(index);
    if (a == nullptr)
        return std::nullopt;
    if (a->is_number())
        return a->get<double>();
    if (a->is_boolean())
        return a->get<bool>() ? 1.0 : 0.0;
    return std::nullopt;
}

std::optional<bool> ORVInvokedUrlCommand::boolArgument(std::size_t index) const {
    const Json* a = argumentAtIndex(index);
    if (a == nullptr)
        return std::nullopt;
    if (a->is_boolean())
        return a->get<bool>();
    // Only zero is false, so -1 and 0.5 are both true.
    if (a->is_number())
        return a->get<double>() != 0;
    return std::nullopt;
}

const Json* ORVInvokedUrlCommand::dictionaryArgument(std::size_t index) const {
    const Json* a = argumentAtIndex(index);
    return a != nullptr && a->is_object() ? a : nullptr;
}

const Json* ORVInvokedUrlCommand::arrayArgument(std::size_t index) const {
    const Json* a = argumentAtIndex(index);
    return a != nullptr && a->is_array() ? a : nullptr;
}

const orv::Bytes* ORVInvokedUrlCommand::dataArgument(std::size_t index) const {
    const Json* a = argumentAtIndex(index);
    return a != nullptr && a->is_binary() ? &a->get_binary() : nullptr;
}

// Has the shape commandFromJson() accepts, with null for an absent id. Converted buffers stay
// binary values and do not return to their Base64 objects.
Json ORVInvokedUrlCommand::toJson() const {
    return Json::array(
        {callbackId_ ? Json(*callbackId_) : Json(nullptr), className_, methodName_, arguments_});
}
