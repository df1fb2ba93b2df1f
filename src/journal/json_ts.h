#pragma once

#include <cstdint>
#include <optional>

#include <nlohmann/json_fwd.hpp>

namespace kestrune {

// The "ts_ms" member of a record as epoch milliseconds: the fallback when the
// member is absent; an integer as it is (saturated), a real cut toward zero
// (saturated). Nothing when the value is not an object or "ts_ms" is of
// another kind (text, null, boolean, array, object): the record is unusable.
std::optional<std::int64_t> json_ts_ms(const nlohmann::json& record, std::int64_t fallback);

}  // namespace kestrune
