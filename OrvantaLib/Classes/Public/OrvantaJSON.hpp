#pragma once
// JSON text conversion with logged failures.

#include <optional>
#include <string>
#include <string_view>

#include "Platform/Core/Json.hpp"

// Arrays as compact text, dictionaries (objects) pretty-printed, other values compact. Values with no
// JSON form (byte buffers, non-finite numbers, text that is not UTF-8) log
// "NSArray JSONString error: ..." (or "NSDictionary JSONString error: ...") and answer absent.
std::optional<std::string> orv_JSONString(const orv::Json& value);
// Parses text whose top level is an array or an object; logs
// "NSString JSONObject error: <description>, Malformed Data: <text>" and answers absent otherwise.
std::optional<orv::Json> orv_JSONObject(std::string_view text);
// The log line of orv_JSONObject's refusals, and the description of a top level that is neither.
void orvLogJSONObjectError(std::string_view description, std::string_view text);
inline constexpr const char* kORVJSONTopLevelNotContainer = "the top level is neither an array nor an object";
// Parses any JSON value, a bare string, number, boolean or null included; logs
// "NSString JSONObject error: <description>" and answers absent on failure.
std::optional<orv::Json> orv_JSONFragment(std::string_view text);

// The reason `value` has no JSON form, or absent when it has one.
std::optional<std::string> orvJSONFormError(const orv::Json& value);
