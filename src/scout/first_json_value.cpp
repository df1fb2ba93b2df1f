/*
 * Measures nesting on the raw text before the parser builds a value, then reads through a stream
 * and turns a parse exception into an empty result.
 */
#include "scout/first_json_value.h"

#include <exception>
#include <sstream>
#include <string>

#include "foundation/text/json_fields.h"

namespace kestrune {

std::optional<nlohmann::json> first_json_value(std::string_view text) {
    if (json_nests_deeper_than(text, kJsonParseMaxDepth)) return std::nullopt;
    try {
        std::istringstream stream{std::string(text)};
        nlohmann::json value;
        stream >> value;
        return value;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace kestrune
