#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace kestrune {

// Readers for the desk's own files, where every member has one JSON kind.
// Unlike the lenient readers of json_fields.h they tell a member of the wrong
// kind apart, so a caller can refuse the whole record. A member that is
// absent or null leaves the target unchanged and passes; so does a value
// that is not an object. None of them throws.

// A string member.
[[nodiscard]] bool read_text_member(const nlohmann::json& object, std::string_view key, std::string& target);

// A boolean member.
[[nodiscard]] bool read_flag_member(const nlohmann::json& object, std::string_view key, bool& target);

// An integer or real member.
[[nodiscard]] bool read_number_member(const nlohmann::json& object, std::string_view key, double& target);

// An integer member, or a real one truncated toward zero; saturated.
[[nodiscard]] bool read_integer_member(const nlohmann::json& object, std::string_view key, std::int64_t& target);
[[nodiscard]] bool read_integer_member(const nlohmann::json& object, std::string_view key, std::int32_t& target);

}  // namespace kestrune
