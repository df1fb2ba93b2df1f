#pragma once

#include <string>

#include <nlohmann/json_fwd.hpp>

namespace kestrune {

// The one text form of every record the journal and the state store write:
// compact, keys in ascending byte order, invalid UTF-8 replaced by U+FFFD and
// NaN or infinite numbers written as 0, so that a bad value can never make a
// line unreadable or a write throw. Never throws.
std::string compact_json(const nlohmann::json& value);

}  // namespace kestrune
