#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "foundation/result.h"

namespace kestrune {

// Lenient accessors for broker and service replies, whose members change type
// from reply to reply (a price as a number or a string, an id as a string or
// an integer, members null or missing). None of them throws; a member they
// cannot use gives the fall-back value.

// A string member unchanged, an integer member in decimal; anything else "".
std::string json_string_field(const nlohmann::json& value, std::string_view key);

// Like json_string_field, and a floating-point member with six decimals
// ("1.500000"); NaN and infinities give "".
std::string json_field_text(const nlohmann::json& value, std::string_view key);

// An integer member (saturated to int64), a floating-point member truncated
// toward zero (saturated; NaN gives 0); anything else 0.
std::int64_t json_int_field(const nlohmann::json& value, std::string_view key);

// The first usable key in order: a finite numeric member, or a string member
// that starts with a decimal number. No usable key, or not an object: 0.
double json_first_number(const nlohmann::json& value, std::initializer_list<std::string_view> keys);
double json_first_number(const nlohmann::json& value, const std::vector<std::string>& keys);

// The member read as json_first_number reads it, or nothing when it is
// missing, null or not a usable number; lets a reader tell 0 from "unreadable".
std::optional<double> json_number_field(const nlohmann::json& value, std::string_view key);

// True when the value is an object and every key is one of the names.
bool json_keys_all_listed(const nlohmann::json& value, const std::vector<std::string>& names);

// Compact JSON text that never throws: invalid UTF-8 in strings is replaced
// by U+FFFD instead of failing the whole document.
std::string json_dump(const nlohmann::json& value, int indent = -1);

// How deep json_parse lets arrays and objects nest. No reply or file of the
// desk comes near it, and a document much deeper could not be copied,
// compared or written out without recursing once per level.
inline constexpr int kJsonParseMaxDepth = 256;

// Whether arrays and objects in `text` nest deeper than `max_depth` levels.
// Reads only up to the first level past the bound, so a hostile nesting of
// any size is told at once.
bool json_nests_deeper_than(std::string_view text, int max_depth);

// Whether some object in `text` gives the same key twice. JSON leaves such a
// document's meaning open (the reader here keeps the last), so a text that
// must mean one thing to everyone who reads it, such as a signed one, is
// refused with it. Only the part of the text that reads as JSON is looked
// at, and nothing of one that nests deeper than kJsonParseMaxDepth: such
// texts json_parse refuses anyway.
bool json_repeats_a_key(std::string_view text);

// The parsed document, or a discarded value (is_discarded()) when the text
// is not JSON or nests deeper than kJsonParseMaxDepth. Never throws.
nlohmann::json json_parse(std::string_view text);

// The parsed document, or the parser's message when the text is not JSON or
// nests arrays and objects deeper than `max_depth` (so that later recursive
// walks of a downloaded document stay bounded). Never throws.
Result<nlohmann::json> json_parse_checked(std::string_view text, int max_depth = 64);

}  // namespace kestrune
