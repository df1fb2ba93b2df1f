/*
 * Parses reply bodies as JSON; the fallback text is chosen first, so an empty body takes the same
 * depth-limited path.
 */
#include "market/alpaca/alpaca_json.h"

#include <nlohmann/json.hpp>

#include "foundation/text/json_fields.h"

namespace kestrune {

Result<nlohmann::json> alpaca_parse(const std::string& body, const char* empty_as) {
    return json_parse_checked(body.empty() ? std::string_view(empty_as) : std::string_view(body),
                              kJsonParseMaxDepth);
}

}  // namespace kestrune
