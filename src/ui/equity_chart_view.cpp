/*
 * Turns equity points into screen positions, a readout and label times, without touching ImGui or
 * keeping state. The scale is found first, then time_x and value_y map each point into the plot
 * rectangle, and equity_curve_path joins the results into steps. The readout looks up the same
 * points by time, so the value shown under the pointer matches the step drawn there. Points must
 * be in time order, since the first and last are taken as the time range.
 */
#include "ui/equity_chart_view.h"

#include <algorithm>
#include <cmath>

namespace kestrune::ui {

double equity_scale_margin(double lowest, double highest) {
    const double margin = (highest - lowest) * 0.12;
    // A spread of 10 gives a margin of 1.2. A spread of 4 gives only 0.48 and is treated as flat:
    // around 10'000 the margin is then about 20, so tiny changes do not fill the plot.
    if (margin >= 0.5) return margin;
    return std::max(highest * 0.002, 0.5);
}

EquityScale equity_scale(std::span<const EquityPoint> points) {
    if (points.empty()) return {};
    const auto [lowest, highest] = std::minmax_element(
        points.begin(), points.end(), [](const EquityPoint& a, const EquityPoint& b) { return a.equity < b.equity; });
    const double margin = equity_scale_margin(lowest->equity, highest->equity);
    return {lowest->equity - margin, highest->equity + margin};
}

float time_x(std::int64_t ts_ms, std::int64_t first_ms, std::int64_t last_ms, const PlotRect& rect) {
    if (last_ms <= first_ms) return rect.left + rect.width / 2;
    // The subtraction is done in whole milliseconds before converting, so large timestamps lose no
    // precision.
    const double fraction = std::clamp(
        static_cast<double>(ts_ms - first_ms) / static_cast<double>(last_ms - first_ms), 0.0, 1.0);
    return rect.left + static_cast<float>(fraction) * rect.width;
}

float value_y(double value, const EquityScale& scale, const PlotRect& rect) {
    const double span = scale.high - scale.low;
    // Written as a negation so that a span that is not a number also lands in the middle.
    if (!(span > 0)) return rect.top + rect.height / 2;
    const double fraction = std::clamp((value - scale.low) / span, 0.0, 1.0);
    // Screen y grows downwards, so the fraction is taken off the bottom edge: at 0.25 of a plot
    // 150 high, y is 112.5 below the top.
    return rect.top + rect.height - static_cast<float>(fraction) * rect.height;
}

void equity_curve_path(std::span<const EquityPoint> points, const EquityScale& scale, const PlotRect& rect,
                       std::vector<ChartVertex>& out) {
    out.clear();
    if (points.empty()) return;
    const std::int64_t first = points.front().ts_ms;
    const std::int64_t last = points.back().ts_ms;
    if (points.size() < 2 || first >= last) {
        const float y = value_y(points.back().equity, scale, rect);
        out.push_back({rect.left + 6, y});
        out.push_back({rect.left + rect.width - 6, y});
        return;
    }
    float previous_y = value_y(points.front().equity, scale, rect);
    out.push_back({time_x(first, first, last, rect), previous_y});
    for (std::size_t i = 1; i < points.size(); ++i) {
        const float x = time_x(points[i].ts_ms, first, last, rect);
        const float y = value_y(points[i].equity, scale, rect);
        out.push_back({x, previous_y});
        // previous_y stays put when a step is skipped, so a slow drift adds up against the last
        // drawn height and shows once it passes half a pixel.
        if (std::fabs(y - previous_y) > 0.5F) {
            out.push_back({x, y});
            previous_y = y;
        }
    }
}

ChartReadout chart_readout(std::span<const EquityPoint> points, std::optional<float> hover_fraction) {
    if (points.empty()) return {};
    const EquityPoint& first = points.front();
    const EquityPoint& last = points.back();
    EquityPoint shown = last;
    if (hover_fraction && first.ts_ms < last.ts_ms) {
        const double fraction = std::clamp(static_cast<double>(*hover_fraction), 0.0, 1.0);
        const auto at = first.ts_ms + static_cast<std::int64_t>(fraction * static_cast<double>(last.ts_ms - first.ts_ms));
        // 125'000 ms becomes 120'000, which may lie before the first point.
        const std::int64_t minute = at - at % 60'000;
        const auto after = std::upper_bound(points.begin(), points.end(), minute,
                                            [](std::int64_t ts, const EquityPoint& point) { return ts < point.ts_ms; });
        // upper_bound finds the first point later than the minute, so the one before it holds the
        // value at that time.
        shown = {minute, after == points.begin() ? first.equity : (after - 1)->equity};
    }
    const double change = shown.equity - first.equity;
    return {.ts_ms = shown.ts_ms,
            .value = shown.equity,
            .change = change,
            .change_percent = first.equity > 0 ? change / first.equity * 100.0 : 0.0};
}

int time_label_count(float plot_width, float label_width) {
    const float slot = std::max(label_width + 18.0F, 40.0F);
    // A label 50 wide takes a slot of 68, so a plot 300 wide fits 4 and one 600 wide is capped at
    // 6.
    const float fit = plot_width / slot;
    if (!(fit >= 2)) return 2;  // also a width that is not a number
    return fit >= 6 ? 6 : static_cast<int>(fit);
}

std::vector<std::int64_t> time_label_times(std::int64_t first_ms, std::int64_t last_ms, int count) {
    std::vector<std::int64_t> times;
    if (count < 1) return times;
    if (count == 1 || last_ms <= first_ms) return {first_ms};
    const double span = static_cast<double>(last_ms - first_ms);
    for (int i = 0; i < count; ++i) {
        // The last label is set directly, so rounding cannot leave it short of the end.
        times.push_back(i == count - 1 ? last_ms : first_ms + static_cast<std::int64_t>(span * i / (count - 1)));
    }
    return times;
}

std::vector<std::int64_t> plot_label_times(std::int64_t first_ms, std::int64_t last_ms, float plot_width,
                                           float label_width) {
    constexpr std::int64_t kMinuteMs = 60'000;
    const std::int64_t span = last_ms > first_ms ? last_ms - first_ms : 0;
    const std::int64_t minutes_apart = span / kMinuteMs;
    const int count = time_label_count(plot_width, label_width);
    // n labels are span / (n - 1) apart: at least a minute while n - 1 is at
    // most the whole minutes the span holds.
    const int distinct = minutes_apart + 1 < count ? static_cast<int>(minutes_apart) + 1 : count;
    // A span of 150 seconds holds 2 whole minutes, so at most 3 labels remain, at 0, 75 and 150
    // seconds.
    return time_label_times(first_ms, last_ms, distinct);
}

}  // namespace kestrune::ui
