#pragma once

#include <cstdint>
#include <vector>

#include "desk_core/paper_blotter.h"
#include "journal/equity_point.h"

namespace kestrune {

// Chart ranges of equity_window.
inline constexpr int kEquityLastDay = 0;
inline constexpr int kEquityLastWeek = 1;
inline constexpr int kEquityAll = 2;

// downsample_equity keeps the newest point at or before each of this many
// time edges, plus the last point.
inline constexpr int kEquityChartBuckets = 480;

// The paper curve that the fills give from a starting cash: a point one
// minute before the first usable fill at the start equity, then one point
// per accepted fill at cash plus open positions at their last fill price.
// Each fill moves cash and the position by the paper broker's own rule
// (apply_paper_fill); a fill that rule refuses adds no point.
std::vector<EquityPoint> rebuild_paper_equity(const std::vector<PaperFill>& fills, double start_equity);

// The part of the curve the chart shows for the range, taking the curve by
// value so the caller's copy can be moved in. The window starts exactly at
// its edge with the equity that held there; when every point is older, the
// newest point alone.
std::vector<EquityPoint> equity_window(std::vector<EquityPoint> curve, std::int64_t now_ms, int range);

// At most kEquityChartBuckets + 1 points of the curve, each one of its points.
std::vector<EquityPoint> downsample_equity(const std::vector<EquityPoint>& curve);

}  // namespace kestrune
