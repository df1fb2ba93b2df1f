#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kestrune {

// Far above any real ticker list (twelve thousand names take about 100 KiB);
// a larger file in a candidate's place is passed over unread, so it cannot
// stall the first frame that opens the ticker box.
inline constexpr std::size_t kMaxTickerUniverseBytes = std::size_t{8} << 20;

// A universe file needs this many symbols to win the first pass.
inline constexpr std::size_t kFullTickerUniverse = 500;

// The symbols of a ticker_universe.json: the texts of its "symbols" array,
// normalised, empty ones dropped, sorted byte-wise without duplicates.
// Empty when the file is missing, not a regular file, over
// kMaxTickerUniverseBytes, not JSON, or of another shape.
std::vector<std::string> read_ticker_universe(const std::string& path);

// Where ticker_universe.json may lie, in the order they are tried: the data
// folder, the program folder's bin/ and itself, its parent's bin/ and
// config/, then the two paths relative to the working folder, always last.
// A candidate whose folder is "" is left out.
std::vector<std::string> ticker_universe_candidates(std::string_view data_folder, std::string_view exe_folder);

// The built-in universe followed by the sector funds it lacks, sorted
// byte-wise: 105 tickers.
const std::vector<std::string>& fallback_ticker_universe();

struct TickerUniverseChoice {
    std::vector<std::string> symbols;
    std::string source;  // the file read, "" for the built-in list
};

// The first candidate with at least kFullTickerUniverse symbols, else the
// first with any, else the built-in list.
TickerUniverseChoice choose_ticker_universe(std::span<const std::string> candidates);

// choose_ticker_universe over the candidates of the calling thread's data
// folder and the program folder; logs on "ENGINE" which file decided it.
std::vector<std::string> locate_ticker_universe();

}  // namespace kestrune
