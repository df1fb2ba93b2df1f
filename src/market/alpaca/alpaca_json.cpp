#include "market/alpaca/alpaca_json.h"

#include <nlohmann/json.hpp>

namespace kestrune {

Result<nlohmann::json> alpaca_parse(const std::string& body, const char* empty_as) {
    try {
        return Result<nlohmann::json>::success(nlohmann::json::parse(body.empty() ? std::string(empty_as) : body));
    } catch (const nlohmann::json::exception& e) {
        return Result<nlohmann::json>::failure(e.what());
    }
}

}  // namespace kestrune
