/*
 * Replays paper fills into an equity curve, cuts a curve to a time range and thins it for a chart.
 * The functions share no state and leave the caller's data unchanged. The cutting and thinning
 * search by bisection, so they need a curve in ascending time; the rebuild delivers one by ending
 * with keep_last_per_time.
 */
#include "journal/equity_curve.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <string>

#include "desk_core/paper_fill_rules.h"

namespace kestrune {
namespace {

bool earlier(const EquityPoint& a, const EquityPoint& b) { return a.ts_ms < b.ts_ms; }

// A ticker as the rebuild sees it: the position and the last fill price.
struct RebuiltPosition {
    PaperHolding holding;
    double last_price = 0;
};

// Shares are signed, so a short position lowers the total: cash 11,000 with -10 shares at 100
// gives 10,000.
double marked_equity(double cash, const std::map<std::string, RebuiltPosition>& positions) {
    double equity = cash;
    for (const auto& [symbol, position] : positions) {
        if (position.holding.shares != 0 && position.last_price > 0) {
            equity += static_cast<double>(position.holding.shares) * position.last_price;
        }
    }
    return equity;
}

}  // namespace

std::vector<EquityPoint> rebuild_paper_equity(const std::vector<PaperFill>& fills, double start_equity) {
    std::vector<EquityPoint> curve;
    if (!std::isfinite(start_equity) || start_equity <= 0) return curve;
    std::vector<PaperFill> ordered = fills;
    // The sort is stable because fills of one millisecond must replay in the order they were
    // given; a sell put before its buy would meet a different position.
    std::stable_sort(ordered.begin(), ordered.end(),
                     [](const PaperFill& a, const PaperFill& b) { return a.ts_ms < b.ts_ms; });

    double cash = start_equity;
    std::map<std::string, RebuiltPosition> positions;
    for (const PaperFill& fill : ordered) {
        const bool usable = fill.ts_ms > 0 && !fill.symbol.empty() && fill.qty > 0 && std::isfinite(fill.price) &&
                            fill.price > 0;
        if (!usable) continue;
        // The floor of 1 keeps the time positive: a first fill at 30,000 puts the opening point at
        // 1, not at -30,000.
        if (curve.empty()) curve.push_back({std::max<std::int64_t>(fill.ts_ms - 60'000, 1), start_equity});
        RebuiltPosition& position = positions[fill.symbol];
        // Set before the rule is asked, so even a refused fill's price marks an open position from
        // the next accepted fill on.
        position.last_price = fill.price;
        const Result<PaperFillEffect> effect = apply_paper_fill(position.holding, fill.side, fill.qty, fill.price);
        if (!effect.ok()) continue;
        cash += effect->cash_change;
        position.holding = effect->after;
        // This ends the life of the reference position, which must not be used below.
        if (position.holding.shares == 0) positions.erase(fill.symbol);
        const double equity = marked_equity(cash, positions);
        // An equity that is not above 0 adds no point, but cash and positions carry on from it.
        if (std::isfinite(equity) && equity > 0) curve.push_back({fill.ts_ms, equity});
    }
    keep_last_per_time(curve);
    return curve;
}

std::vector<EquityPoint> equity_window(std::vector<EquityPoint> curve, std::int64_t now_ms, int range) {
    if (curve.empty() || range == kEquityAll || now_ms < 1) return curve;
    // A range that is neither the last day nor all gets the week.
    const std::int64_t span = range == kEquityLastDay ? 86'400'000 : 604'800'000;
    const std::int64_t start = now_ms - span;
    // The curve is in time order, so the first point inside is found by bisection.
    const auto inside = std::lower_bound(curve.begin(), curve.end(), EquityPoint{start, 0}, earlier);
    if (inside == curve.end()) return {curve.back()};
    // Steps back one point, if there is one, to keep the equity that held when the window opened.
    const auto first = inside == curve.begin() ? inside : inside - 1;
    curve.erase(curve.begin(), first);
    // With points at 100 and 300 and a start of 200, the first point moves to 200 and keeps its
    // equity.
    if (curve.size() >= 2 && curve.front().ts_ms < start) curve.front().ts_ms = start;
    return curve;
}

std::vector<EquityPoint> downsample_equity(const std::vector<EquityPoint>& curve) {
    if (curve.size() <= static_cast<std::size_t>(kEquityChartBuckets)) return curve;
    const std::int64_t first_ts = curve.front().ts_ms;
    const std::int64_t last_ts = curve.back().ts_ms;
    if (first_ts >= last_ts) return {curve.front(), curve.back()};

    std::vector<EquityPoint> thinned;
    thinned.reserve(kEquityChartBuckets + 1);
    const auto append_new_time = [&thinned](const EquityPoint& point) {
        if (thinned.empty() || thinned.back().ts_ms != point.ts_ms) thinned.push_back(point);
    };
    // Starting one past the front keeps next - 1 a valid point throughout.
    auto next = curve.begin() + 1;  // the first point after the one taken
    const double span = static_cast<double>(last_ts - first_ts);
    for (int edge = 1; edge <= kEquityChartBuckets; ++edge) {
        // A span of 4,800,000 ms puts the 480 edges 10,000 ms apart.
        const auto edge_ts = static_cast<std::int64_t>(static_cast<double>(first_ts) + span * edge / kEquityChartBuckets);
        // Edges only grow, so each search resumes where the last one ended. The point before the
        // result is the newest at or before the edge; when no new point lies between two edges it
        // is the same one again, and append_new_time drops it.
        next = std::upper_bound(next, curve.end(), EquityPoint{edge_ts, 0}, earlier);
        append_new_time(*(next - 1));
    }
    // Keeps the newest point even if rounding puts the last edge just before it.
    append_new_time(curve.back());
    return thinned;
}

}  // namespace kestrune
