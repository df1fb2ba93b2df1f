#include "market/tradier/tradier_replies_common.h"

#include <cmath>

#include <nlohmann/json.hpp>

#include "foundation/text/json_fields.h"
#include "foundation/text/number_text.h"

namespace kestrune::tradier_detail {

nlohmann::json parse_body(std::string_view body) {
    return json_parse(body.empty() ? std::string_view("{}") : body);
}

const nlohmann::json* member(const nlohmann::json& value, std::string_view key) {
    if (!value.is_object()) return nullptr;
    auto it = value.find(key);
    return it == value.end() ? nullptr : &*it;
}

const nlohmann::json* present(const nlohmann::json& value, std::string_view key) {
    const nlohmann::json* field = member(value, key);
    return field != nullptr && !field->is_null() ? field : nullptr;
}

std::string string_member(const nlohmann::json& value, std::string_view key) {
    const nlohmann::json* field = member(value, key);
    return field != nullptr && field->is_string() ? field->get<std::string>() : std::string{};
}

std::vector<const nlohmann::json*> as_list(const nlohmann::json* node) {
    std::vector<const nlohmann::json*> list;
    if (node == nullptr) return list;
    if (node->is_object()) {
        list.push_back(node);
    } else if (node->is_array()) {
        list.reserve(node->size());
        for (const auto& element : *node) list.push_back(&element);
    }
    return list;
}

double number_value(const nlohmann::json& value) {
    double number = 0;
    if (value.is_number()) {
        number = value.get<double>();
    } else if (value.is_string()) {
        number = read_leading_double(value.get_ref<const std::string&>()).value_or(0.0);
    }
    return std::isfinite(number) ? number : 0.0;
}

std::int64_t round_saturated(double value) {
    if (!std::isfinite(value)) return 0;
    return saturating_int64(std::round(value));
}

}  // namespace kestrune::tradier_detail
