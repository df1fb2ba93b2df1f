#pragma once

#include <vector>

#include "journal/equity_curve.h"
#include "journal/equity_point.h"
#include "ui/equity_chart_cache.h"
#include "ui/equity_chart_view.h"

namespace kestrune::ui {

// The equity chart's range choice and what it keeps between frames.
// Interface thread only.
struct EquityChartState {
    int range = kEquityLastDay;  // kEquityLastDay, kEquityLastWeek or kEquityAll
    EquityChartCache cache;
    // Reused every frame so a warm frame allocates nothing: the thinned
    // curve with the current equity at its end, and its polyline.
    std::vector<EquityPoint> frame_points;
    std::vector<ChartVertex> path;
};

}  // namespace kestrune::ui
