#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kestrune {

// How long a saved Scout universe stays fresh.
inline constexpr std::int64_t kScoutUniverseMaxAgeMs = 43'200'000;  // 12 h

// The universe saved in "scout_universe.json" in the data folder, passed
// through normalize_symbol_list so a hand-edited file sends nothing odd to a
// broker. Empty when the file is missing, unreadable or not JSON, or when its
// "ts_ms" is missing, not an integer, below 1, or more than 12 h from now in
// either direction (a clock set back, or a future stamp, must not keep a list
// for ever). Non-string elements of "symbols" are skipped.
std::vector<std::string> load_scout_universe(std::string_view data_folder, std::int64_t now_ms);

// Replaces "scout_universe.json" in the data folder whole (staged and renamed,
// never torn) with {"ts_ms": now_ms, "symbols": [...]}, compact. A failure is
// not reported: the next pass downloads the list again.
void save_scout_universe(std::string_view data_folder, const std::vector<std::string>& symbols, std::int64_t now_ms);

}  // namespace kestrune
