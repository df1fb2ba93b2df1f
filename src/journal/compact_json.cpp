/*
 * Walks a JSON tree read-only to look for a NaN or an infinity, and only on a hit zeroes the bad
 * numbers in a private copy, so the caller's value stays as it was.
 */
#include "journal/compact_json.h"

#include <cmath>

#include <nlohmann/json.hpp>

#include "foundation/text/json_fields.h"

namespace kestrune {
namespace {

bool has_non_finite(const nlohmann::json& value) {
    if (value.is_number_float()) return !std::isfinite(value.get<double>());
    if (value.is_structured()) {
        for (const auto& item : value) {
            if (has_non_finite(item)) return true;
        }
    }
    return false;
}

void zero_non_finite(nlohmann::json& value) {
    if (value.is_number_float()) {
        // The assigned 0 is an integer, so the element changes type and is written as 0, not 0.0.
        if (!std::isfinite(value.get<double>())) value = 0;
        return;
    }
    if (!value.is_structured()) return;
    for (auto& item : value) zero_non_finite(item);
}

}  // namespace

std::string compact_json(const nlohmann::json& value) {
    // Records are almost always clean; copy only the rare one that is not.
    if (!has_non_finite(value)) return json_dump(value);
    nlohmann::json cleaned = value;
    zero_non_finite(cleaned);
    return json_dump(cleaned);
}

}  // namespace kestrune
