/*
 * Checks the kind of the record and of its time before converting, so that only an absent member
 * yields the fallback and an unusable one yields nothing.
 */
#include "journal/json_ts.h"

#include <nlohmann/json.hpp>

#include "foundation/text/json_members.h"

namespace kestrune {

std::optional<std::int64_t> json_ts_ms(const nlohmann::json& record, std::int64_t fallback) {
    if (!record.is_object()) return std::nullopt;
    const auto found = record.find("ts_ms");
    if (found == record.end()) return fallback;
    if (!found->is_number()) return std::nullopt;
    std::int64_t ts = fallback;
    if (!read_integer_member(record, "ts_ms", ts)) return std::nullopt;
    return ts;
}

}  // namespace kestrune
