/*
 * Names the sector fund that moves most like a symbol, by correlating daily returns on shared
 * dates. Both overloads walk the symbol's closes from newest to oldest, feed usable pairs into
 * running sums and keep the fund with the highest correlation above the floor. One builds a date
 * map per fund on each call; the other reads a prebuilt grid of dates by funds, so it can fill the
 * sums of all funds in a single walk.
 */
#include "scout/sector_correlation.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <unordered_map>

namespace kestrune {
namespace {

constexpr std::size_t kSectorCount = sector_etfs.size();

// The running sums of one sector's return pairs.
struct ReturnSums {
    int n = 0;
    double sx = 0;
    double sy = 0;
    double sxy = 0;
    double sxx = 0;
    double syy = 0;

    void add(double x, double y) {
        ++n;
        sx += x;
        sy += y;
        sxy += x * y;
        sxx += x * x;
        syy += y * y;
    }

    // Pearson's r; nothing with too few pairs or a flat series on either side.
    std::optional<double> correlation() const {
        if (n < kMinCorrelationPairs) return std::nullopt;
        const double count = n;
        // The sum of squared deviations from the mean, without keeping the values: for 1, 2 and 3
        // it is 14 - 36 / 3 = 2.
        const double spread_x = sxx - sx * sx / count;
        const double spread_y = syy - sy * sy / count;
        // Written as a negated test so that a NaN spread is refused too; it also keeps zero and
        // rounding below zero out of the square root and the division.
        if (!(spread_x > 1e-12) || !(spread_y > 1e-12)) return std::nullopt;
        return (sxy - sx * sy / count) / std::sqrt(spread_x * spread_y);
    }
};

// A pair counts when both earlier closes can divide and both later ones are
// real numbers. A missing sector close is NaN and fails both tests.
bool pair_counts(double symbol_before, double symbol_after, double sector_before, double sector_after) {
    return symbol_before > 0 && std::isfinite(symbol_after) && sector_before > 0 && std::isfinite(sector_after);
}

// A fraction, not a percentage: 100 to 102 gives about 0.02.
double daily_return(double before, double after) { return after / before - 1; }

std::ptrdiff_t sector_column(std::string_view ticker) {
    const auto* found = std::find(sector_etfs.begin(), sector_etfs.end(), ticker);
    return found == sector_etfs.end() ? -1 : found - sector_etfs.begin();
}

}  // namespace

// Works in two passes: the grid can be sized and its rows numbered only once every date is known.
SectorCloseIndex::SectorCloseIndex(std::span<const SectorSeries> sectors) {
    for (const SectorSeries& sector : sectors) {
        if (sector_column(sector.ticker) < 0) continue;
        for (const DatedClose& point : sector.closes) dates_.push_back(point.date_key);
    }
    // Removing duplicates needs equal dates side by side, and row_of's binary search needs the
    // ascending order.
    std::sort(dates_.begin(), dates_.end());
    dates_.erase(std::unique(dates_.begin(), dates_.end()), dates_.end());
    closes_.assign(dates_.size() * kSectorCount, std::numeric_limits<double>::quiet_NaN());
    for (const SectorSeries& sector : sectors) {
        const std::ptrdiff_t column = sector_column(sector.ticker);
        if (column < 0) continue;
        for (const DatedClose& point : sector.closes) {
            // The lookup cannot give -1 here, because the first pass collected the dates of these
            // same series.
            const auto row = static_cast<std::size_t>(row_of(point.date_key));
            closes_[row * kSectorCount + static_cast<std::size_t>(column)] = point.close;
        }
    }
}

std::ptrdiff_t SectorCloseIndex::row_of(std::int32_t date_key) const {
    const auto found = std::lower_bound(dates_.begin(), dates_.end(), date_key);
    if (found == dates_.end() || *found != date_key) return -1;
    return found - dates_.begin();
}

std::string correlated_sector_etf(std::span<const DatedClose> symbol, std::span<const SectorSeries> sectors) {
    // This also keeps size() - 1 below from wrapping round on an empty span.
    if (symbol.size() <= kMinCorrelationPoints) return {};
    double best = kMinSectorCorrelation;
    std::string answer;
    for (const SectorSeries& sector : sectors) {
        std::unordered_map<std::int32_t, double> close_on;
        for (const DatedClose& point : sector.closes) close_on[point.date_key] = point.close;
        ReturnSums sums;
        // Skipped pairs do not count towards the limit, so the walk reaches further back until 59
        // usable pairs are found or the closes run out.
        for (std::size_t i = symbol.size() - 1; i >= 1 && sums.n < kCorrelationPairs; --i) {
            const auto before = close_on.find(symbol[i - 1].date_key);
            const auto after = close_on.find(symbol[i].date_key);
            // Both dates must be present, so a gap in the fund's closes drops the pair instead of
            // stretching its return over more days than the symbol's.
            if (before == close_on.end() || after == close_on.end()) continue;
            if (!pair_counts(symbol[i - 1].close, symbol[i].close, before->second, after->second)) continue;
            sums.add(daily_return(symbol[i - 1].close, symbol[i].close), daily_return(before->second, after->second));
        }
        const std::optional<double> r = sums.correlation();
        // Starting from the floor with a strict comparison means that exactly 0.35 names no fund
        // and a tie does not replace the earlier one.
        if (r && *r > best) {
            best = *r;
            answer = sector.ticker;
        }
    }
    return answer;
}

std::string correlated_sector_etf(std::span<const DatedClose> symbol, const SectorCloseIndex& index) {
    // Past this test the span is not empty, which back() below relies on.
    if (symbol.size() <= kMinCorrelationPoints) return {};
    std::array<ReturnSums, kSectorCount> sums{};
    // Lets the walk stop early once every fund has its full count; a fund with gaps or no closes
    // keeps it going to the oldest pair.
    std::size_t open = kSectorCount;  // funds still short of their pairs
    std::ptrdiff_t after_row = index.row_of(symbol.back().date_key);
    for (std::size_t i = symbol.size() - 1; i >= 1 && open > 0; --i) {
        const std::ptrdiff_t before_row = index.row_of(symbol[i - 1].date_key);
        if (before_row >= 0 && after_row >= 0) {
            for (std::size_t s = 0; s < kSectorCount; ++s) {
                // A full fund takes no older pairs, and so lowers the open count only once.
                if (sums[s].n == kCorrelationPairs) continue;
                const double sector_before = index.close(before_row, s);
                const double sector_after = index.close(after_row, s);
                if (!pair_counts(symbol[i - 1].close, symbol[i].close, sector_before, sector_after)) continue;
                sums[s].add(daily_return(symbol[i - 1].close, symbol[i].close),
                            daily_return(sector_before, sector_after));
                if (sums[s].n == kCorrelationPairs) --open;
            }
        }
        // The older date of this pair is the newer date of the next one. This must happen even
        // when the pair was skipped, or the next pair would use the wrong row.
        after_row = before_row;
    }
    double best = kMinSectorCorrelation;
    std::string_view answer;
    for (std::size_t s = 0; s < kSectorCount; ++s) {
        // A fund without closes has no pairs, so it yields no correlation and is passed over.
        const std::optional<double> r = sums[s].correlation();
        if (r && *r > best) {
            best = *r;
            answer = sector_etfs[s];
        }
    }
    return std::string(answer);
}

}  // namespace kestrune
