#pragma once
// The value type of the whole system: JSON with byte buffers (binary values).

#include <cstdint>
#include <nlohmann/json.hpp>
#include <vector>

namespace orv {

using Json = nlohmann::ordered_json;
using Bytes = std::vector<std::uint8_t>;

// A byte buffer as a JSON value.
inline Json bytesValue(Bytes bytes) { return Json::binary(std::move(bytes)); }

}  // namespace orv
