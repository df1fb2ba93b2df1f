#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

// Reading rules shared by the Tradier reply readers. Tradier sends a list as
// a single object when it has one element, "null" (the text) when it has
// none, and numbers as strings now and then.
namespace kestrune::tradier_detail {

// The parsed body; an empty body reads as {}. A discarded value
// (is_discarded()) when the body is not JSON.
nlohmann::json parse_body(std::string_view body);

// The member, or nullptr when the value is not an object or lacks the key.
const nlohmann::json* member(const nlohmann::json& value, std::string_view key);

// The member when it is there and not null, else nullptr.
const nlohmann::json* present(const nlohmann::json& value, std::string_view key);

// The member's text when it is a string, else "".
std::string string_member(const nlohmann::json& value, std::string_view key);

// An array as its elements, a single object as a list of one, anything else
// (missing, null, "null", a number) as no elements.
std::vector<const nlohmann::json*> as_list(const nlohmann::json* node);

// A JSON value read as a number: a finite number unchanged, a string that
// starts with a number; anything else 0.
double number_value(const nlohmann::json& value);

// Rounded to the nearest integer, halves away from zero, saturated; NaN and
// infinities give 0.
std::int64_t round_saturated(double value);

}  // namespace kestrune::tradier_detail
