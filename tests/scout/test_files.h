#pragma once

#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

// Files the scout tests lay out in their temporary folders.
namespace kestrune::testing {

// A ticker_universe.json of `count` distinct tickers; `first` names the
// first of them, so two files can be told apart.
inline void write_universe_file(const std::string& path, int count, const std::string& first = "T") {
    nlohmann::json symbols = nlohmann::json::array();
    for (int i = 0; i < count; ++i) symbols.push_back(first + std::to_string(100000 + i));
    std::ofstream(path) << nlohmann::json{{"symbols", symbols}}.dump();
}

inline void write_text_file(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

}  // namespace kestrune::testing
