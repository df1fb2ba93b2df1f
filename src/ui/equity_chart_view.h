#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "journal/equity_point.h"

// The equity chart's geometry and readout as pure rules over the thinned
// points (time order, at most a few hundred), so that the panel only draws.
namespace kestrune::ui {

// The vertical scale: the lowest and highest equity widened by a margin of
// 12% of their spread, or, for a flat curve, by the larger of 0.2% of the
// highest value and 0.5.
struct EquityScale {
    double low = 0;
    double high = 0;
    friend bool operator==(const EquityScale&, const EquityScale&) = default;
};
double equity_scale_margin(double lowest, double highest);
// An empty curve gives {0, 0}.
EquityScale equity_scale(std::span<const EquityPoint> points);

// The plot rectangle in screen pixels.
struct PlotRect {
    float left = 0;
    float top = 0;
    float width = 0;
    float height = 0;
};

// A time placed linearly between the first and last times (the middle when
// they are equal), kept inside the rectangle.
float time_x(std::int64_t ts_ms, std::int64_t first_ms, std::int64_t last_ms, const PlotRect& rect);
// Higher values nearer the top; a scale without height puts the value in the middle.
float value_y(double value, const EquityScale& scale, const PlotRect& rect);

struct ChartVertex {
    float x = 0;
    float y = 0;
    friend bool operator==(const ChartVertex&, const ChartVertex&) = default;
};
// The curve as one polyline into `out` (cleared first): with fewer than two
// points or no time between the first and last, a flat line at the last
// value from 6 pixels inside either edge; otherwise steps, each holding the
// previous value up to the next point's time and then rising or falling to
// it when the heights differ by more than half a pixel.
void equity_curve_path(std::span<const EquityPoint> points, const EquityScale& scale, const PlotRect& rect,
                       std::vector<ChartVertex>& out);

// What the two lines above the plot show.
struct ChartReadout {
    std::int64_t ts_ms = 0;
    double value = 0;
    double change = 0;          // from the first point
    double change_percent = 0;  // of the first value; 0 when it is not above 0
    friend bool operator==(const ChartReadout&, const ChartReadout&) = default;
};
// Not hovered (or no time between the first and last point): the last
// point. Hovered at a fraction (clamped to 0..1) of the width: the time at
// that fraction cut down to its whole minute, and the value of the last
// point not later than it (the first point's value when none is). The
// curve must not be empty.
ChartReadout chart_readout(std::span<const EquityPoint> points, std::optional<float> hover_fraction);

// How many time labels fit under a plot: its width over the larger of the
// label's width plus 18 and 40, clamped to 2..6.
int time_label_count(float plot_width, float label_width);
// The label times, evenly spaced from the first to the last time.
std::vector<std::int64_t> time_label_times(std::int64_t first_ms, std::int64_t last_ms, int count);
// The label times under a plot of that width: as many as
// time_label_count fits, evenly spaced, but never two within a minute of
// each other, since a label reads to the minute: a short history gets
// fewer labels rather than one time printed over and over.
std::vector<std::int64_t> plot_label_times(std::int64_t first_ms, std::int64_t last_ms, float plot_width,
                                           float label_width);

}  // namespace kestrune::ui
