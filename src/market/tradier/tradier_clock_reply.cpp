/*
 * Reads a market clock from JSON text and returns a record whatever the input holds. The fields
 * come from a nested object if there is one, else from the root; text is copied by kind and the
 * timestamp is reduced to whole seconds within the int64 range.
 */
#include "market/tradier/tradier_clock_reply.h"

#include <cmath>
#include <limits>

#include <nlohmann/json.hpp>

#include "foundation/text/json_fields.h"

namespace kestrune {
namespace {

void copy_text(const nlohmann::json& from, const char* key, std::string& into) {
    const auto it = from.find(key);
    // Leaves the target as it was when the key is missing or holds no string.
    if (it != from.end() && it->is_string()) into = it->get<std::string>();
}

std::int64_t truncated_seconds(const nlohmann::json& value) {
    if (value.is_number_integer()) {
        if (value.is_number_unsigned()) {
            const auto u = value.get<std::uint64_t>();
            // Unsigned values above the int64 maximum are clamped, since a plain cast would turn
            // them negative.
            constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
            return static_cast<std::int64_t>(u > kMax ? kMax : u);
        }
        return value.get<std::int64_t>();
    }
    if (!value.is_number_float()) return 0;
    // Drops the fraction towards zero: 12.9 gives 12 and -1.5 gives -1.
    const double seconds = std::trunc(value.get<double>());
    if (!std::isfinite(seconds)) return 0;
    constexpr double kLimit = 9.2e18;  // inside the int64 range
    // Converting a double outside the int64 range is undefined, so values from 9.2e18 upwards
    // become the maximum before the cast is reached.
    if (seconds >= kLimit) return std::numeric_limits<std::int64_t>::max();
    if (seconds <= -kLimit) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(seconds);
}

}  // namespace

MarketClock parse_tradier_clock(std::string_view body) {
    MarketClock clock;
    const nlohmann::json root = json_parse(body.empty() ? std::string_view("{}") : body);
    if (!root.is_object()) return clock;
    const auto inner = root.find("clock");
    // Refers into root without copying, so root has to outlive every use of fields.
    const nlohmann::json& fields = inner != root.end() && inner->is_object() ? *inner : root;
    copy_text(fields, "state", clock.state);
    copy_text(fields, "next_state", clock.next_state);
    copy_text(fields, "date", clock.date);
    copy_text(fields, "next_change", clock.next_change);
    if (const auto it = fields.find("timestamp"); it != fields.end()) clock.timestamp = truncated_seconds(*it);
    if (clock.state.empty()) clock.state = "unknown";
    return clock;
}

}  // namespace kestrune
