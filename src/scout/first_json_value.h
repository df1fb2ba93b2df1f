#pragma once

#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

namespace kestrune {

// The first JSON value of the text, as a stream reader takes it: text after
// it is ignored. Nothing when no value reads or arrays and objects nest
// deeper than the desk's JSON reader allows. Never throws.
std::optional<nlohmann::json> first_json_value(std::string_view text);

}  // namespace kestrune
