#pragma once
// Typed access to the preference dictionary (`settings`): keys are lower-cased preference names,
// values the strings of config.xml (code may store other values).

#include <string>
#include <string_view>

#include "Platform/Core/Json.hpp"

using ORVSettings = orv::Json;  // an object

std::string orvLowercase(std::string_view text);

// The value stored under the lower-cased name, or null when absent.
const orv::Json* orvantaSettingForKey(const ORVSettings& settings, std::string_view key);
// The value read as a boolean: for text, after white space and an optional sign with the zeros that
// follow it, true when the next character is Y, y, T, t or 1-9; a number is true when non-zero.
bool orvantaBoolSettingForKey(const ORVSettings& settings, std::string_view key, bool defaultValue);
// The value read as a number: the longest decimal floating-point prefix of the text, read in single
// precision; text without one reads as 0.
double orvantaFloatSettingForKey(const ORVSettings& settings, std::string_view key, double defaultValue);
void setOrvantaSetting(ORVSettings& settings, orv::Json value, std::string_view key);

// The reading rules on their own, for values that come from elsewhere.
bool orvBoolValue(const orv::Json& value);
double orvFloatValue(std::string_view text);
