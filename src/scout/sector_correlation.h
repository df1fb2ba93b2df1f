#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "scout/sector_tables.h"

namespace kestrune {

// One daily close.
struct DatedClose {
    std::int32_t date_key = 0;  // US Eastern calendar date, yyyymmdd
    double close = 0;
};

// One sector fund's daily closes, in ascending date order.
struct SectorSeries {
    std::string ticker;
    std::vector<DatedClose> closes;
};

// A symbol needs more points than this before its sector is guessed.
inline constexpr std::size_t kMinCorrelationPoints = 30;
// Return pairs looked at per sector, newest first.
inline constexpr int kCorrelationPairs = 59;
// Pairs a sector needs in common with the symbol.
inline constexpr int kMinCorrelationPairs = 30;
// A sector must correlate above this to be named.
inline constexpr double kMinSectorCorrelation = 0.35;

// The closes of the sector funds by date, one column per fund in
// sector_etfs order. The desk builds it once per sector refresh and guesses
// every unclassified symbol against it.
class SectorCloseIndex {
public:
    SectorCloseIndex() = default;
    // Series of tickers outside sector_etfs are left out; a fund without a
    // series has no closes. Of two closes of one date the later one holds.
    explicit SectorCloseIndex(std::span<const SectorSeries> sectors);

    // The row of a date, or -1 when no fund has a close on it.
    std::ptrdiff_t row_of(std::int32_t date_key) const;
    // NaN where the fund has no close on the row's date.
    double close(std::ptrdiff_t row, std::size_t sector) const {
        return closes_[static_cast<std::size_t>(row) * sector_etfs.size() + sector];
    }

private:
    std::vector<std::int32_t> dates_;  // ascending, unique
    std::vector<double> closes_;       // dates_.size() rows of sector_etfs.size()
};

// The sector fund whose daily returns correlate best with the symbol's, over
// up to 59 of the symbol's newest neighbouring close pairs whose dates the
// fund shares: "" with 30 points or fewer, under 30 pairs in common, a flat
// series, or no fund above 0.35. On equal correlation the earlier fund stays.
// The sectors are tried in the order given.
std::string correlated_sector_etf(std::span<const DatedClose> symbol, std::span<const SectorSeries> sectors);

// The same answer against the index, whose funds are tried in sector_etfs
// order; each of the symbol's dates is looked up once for all funds.
std::string correlated_sector_etf(std::span<const DatedClose> symbol, const SectorCloseIndex& index);

}  // namespace kestrune
