#pragma once

#include <string>
#include <vector>

namespace kestrune::testing {

// Reading the query of a request the fake servers got.

// "%2C" and the like turned back into their characters.
std::string percent_decode(const std::string& text);
// The decoded value of `name` in an "a=1&b=2" query; empty when absent.
std::string query_value(const std::string& query, const std::string& name);
// The non-empty parts of a comma-separated list.
std::vector<std::string> split_commas(const std::string& text);

}  // namespace kestrune::testing
