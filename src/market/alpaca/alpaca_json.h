#pragma once

#include <string>

#include <nlohmann/json_fwd.hpp>

#include "foundation/result.h"

namespace kestrune {

// An Alpaca reply body parsed, or the JSON library's message (also when it
// nests deeper than kJsonParseMaxDepth). An empty body reads as `empty_as` ("{}" where an object is expected, "[]" for a list).
Result<nlohmann::json> alpaca_parse(const std::string& body, const char* empty_as);

}  // namespace kestrune
