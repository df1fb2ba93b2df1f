#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kestrune {

// Query values as Tradier receives them: ASCII letters, digits, "-", "." and
// "_" pass; every other byte becomes "%XX" (upper-case hex), so a space is
// "%20" and "~" is "%7E".
std::string percent_encode_query(std::string_view value);

// The symbols, each encoded, joined with ",".
std::string encoded_symbol_list(const std::vector<std::string>& symbols);

// Whether an account or order id may stand as one path segment:
// 1 to 64 of A-Z a-z 0-9 "_" "-", so no "/", "." or ".." reaches a path.
bool is_path_id(std::string_view id);

}  // namespace kestrune
