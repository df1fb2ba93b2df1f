/*
 * Reads single members of a parsed JSON object into typed targets and reports only a member of the
 * wrong kind as a failure. A reader first gets the value from present_member; when that gives null
 * it returns true with the target as it was, so defaults set beforehand survive. A false return
 * leaves the target alone too, because it is assigned only after the kind check. The integer
 * readers share one conversion, which clamps instead of wrapping.
 */
#include "foundation/text/json_members.h"

#include <algorithm>
#include <limits>

#include <nlohmann/json.hpp>

#include "foundation/text/number_text.h"

namespace kestrune {
namespace {

// The member, or null when there is none or it is null.
const nlohmann::json* present_member(const nlohmann::json& object, std::string_view key) {
    if (!object.is_object()) return nullptr;
    auto found = object.find(key);
    if (found == object.end() || found->is_null()) return nullptr;
    return &*found;
}

// The unsigned test comes first because nlohmann's is_number_integer is true for unsigned values
// as well, and reading one above the signed maximum as int64 would wrap: 9223372036854775808 gives
// 9223372036854775807 here.
std::int64_t saturated_integer(const nlohmann::json& value) {
    if (value.is_number_unsigned()) {
        auto magnitude = value.get<std::uint64_t>();
        constexpr auto largest = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
        return static_cast<std::int64_t>(std::min(magnitude, largest));
    }
    if (value.is_number_integer()) return value.get<std::int64_t>();
    return saturating_int64(value.get<double>());
}

}  // namespace

bool read_text_member(const nlohmann::json& object, std::string_view key, std::string& target) {
    const nlohmann::json* value = present_member(object, key);
    if (value == nullptr) return true;
    if (!value->is_string()) return false;
    target = value->get<std::string>();
    return true;
}

bool read_flag_member(const nlohmann::json& object, std::string_view key, bool& target) {
    const nlohmann::json* value = present_member(object, key);
    if (value == nullptr) return true;
    if (!value->is_boolean()) return false;
    target = value->get<bool>();
    return true;
}

bool read_number_member(const nlohmann::json& object, std::string_view key, double& target) {
    const nlohmann::json* value = present_member(object, key);
    if (value == nullptr) return true;
    if (!value->is_number()) return false;
    target = value->get<double>();
    return true;
}

bool read_integer_member(const nlohmann::json& object, std::string_view key, std::int64_t& target) {
    const nlohmann::json* value = present_member(object, key);
    if (value == nullptr) return true;
    if (!value->is_number()) return false;
    target = saturated_integer(*value);
    return true;
}

bool read_integer_member(const nlohmann::json& object, std::string_view key, std::int32_t& target) {
    // Starts from the current target so that an absent member passes through the clamp unchanged;
    // a member of 3000000000 ends as 2147483647.
    std::int64_t wide = target;
    if (!read_integer_member(object, key, wide)) return false;
    constexpr std::int64_t lowest = std::numeric_limits<std::int32_t>::min();
    constexpr std::int64_t highest = std::numeric_limits<std::int32_t>::max();
    target = static_cast<std::int32_t>(std::clamp(wide, lowest, highest));
    return true;
}

}  // namespace kestrune
