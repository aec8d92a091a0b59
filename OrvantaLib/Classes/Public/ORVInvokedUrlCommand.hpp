#pragma once
// One call from the page: callback id, service, action and arguments.

#include <optional>
#include <string>

#include "Platform/Core/Json.hpp"

// The kinds of value an argument can be asked to have. Booleans count as numbers.
enum class ORVArgumentClass { String, Number, Boolean, Array, Dictionary, Data };

class ORVInvokedUrlCommand {
  public:
    // The command of a four-element array [callback id or null, service, action, arguments];
    // absent when the array does not have that shape and those types.
    static std::optional<ORVInvokedUrlCommand> commandFromJson(const orv::Json& jsonEntry);
    // The same, taking the values out of `jsonEntry`; left as it is when it is not a command.
    static std::optional<ORVInvokedUrlCommand> commandFromJson(orv::Json&& jsonEntry);

    // Stores the values, then turns {"ORVType": "ArrayBuffer", "data": Base64} arguments into
    // byte buffers. Text that is not Base64 leaves its argument as it came.
    ORVInvokedUrlCommand(orv::Json arguments, std::optional<std::string> callbackId, std::string className,
                         std::string methodName);

    const std::optional<std::string>& callbackId() const { return callbackId_; }
    const std::string& className() const { return className_; }
    const std::string& methodName() const { return methodName_; }
    const orv::Json& arguments() const { return arguments_; }

    // The argument at `index`, or absent (null pointer) when the index is out of range.
    const orv::Json* argumentAtIndex(std::size_t index) const;
    // The argument, or `defaultValue` when out of range or JSON null.
    orv::Json argumentAtIndex(std::size_t index, const orv::Json& defaultValue) const;
    // As above, and `defaultValue` too when the argument is not of the expected class.
    orv::Json argumentAtIndex(std::size_t index, const orv::Json& defaultValue,
                              ORVArgumentClass expected) const;

    // Conveniences over the typed access.
    std::optional<std::string> stringArgument(std::size_t index) const;
    std::optional<double> numberArgument(std::size_t index) const;
    std::optional<bool> boolArgument(std::size_t index) const;
    const orv::Json* dictionaryArgument(std::size_t index) const;
    const orv::Json* arrayArgument(std::size_t index) const;
    const orv::Bytes* dataArgument(std::size_t index) const;

    // The command in its JSON form.
    orv::Json toJson() const;

  private:
    std::optional<std::string> callbackId_;
    std::string className_;
    std::string methodName_;
    orv::Json arguments_;
};

bool orvIsArgumentOfClass(const orv::Json& value, ORVArgumentClass expected);
