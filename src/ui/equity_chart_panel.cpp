/*
 * Draws the equity chart from top to bottom each frame: title and range buttons, two readout
 * lines, the plot and its time labels. The thinned curve is copied from the cache into the chart
 * state and the current equity added, and the readout, scale and polyline are all computed from
 * that one list. The panel returns early on an empty list, so the drawing helpers can take the
 * first and last points without checking. Hover is found through an invisible button placed before
 * the readout is drawn.
 */
#include "ui/equity_chart_panel.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string>

#include <imgui.h>

#include "ui/drawing_helpers.h"
#include "ui/text_rules.h"

namespace kestrune::ui {
namespace {

constexpr float kPlotHeight = 150;
constexpr float kRangeButtonWidth = 42;
constexpr ImU32 kAmber = IM_COL32(237, 194, 71, 255);
constexpr ImU32 kGridColour = IM_COL32(255, 255, 255, 18);
constexpr ImU32 kHoverLineColour = IM_COL32(255, 255, 255, 90);
constexpr Rgba kRangeSelected{0.45F, 0.36F, 0.12F, 1};
constexpr Rgba kGain{0.25F, 0.85F, 0.4F, 1};
constexpr Rgba kLoss{1.0F, 0.35F, 0.32F, 1};

// The thinned curve of the routed portfolio with the current equity as its
// newest point (never stored back).
void gather_points(Engine& engine, EquityChartState& chart, bool live) {
    const std::int64_t now = engine.wall_now_ms();
    const double equity = engine.portfolio_summary().equity;
    const std::vector<EquityPoint>& thinned = chart.cache.thinned(engine.account().curves(), live, chart.range, now);
    // A copy, because the live point added below must not end up in the cached curve; assign
    // reuses the capacity of earlier frames.
    chart.frame_points.assign(thinned.begin(), thinned.end());
    // Only a point later than the newest stored one is added, which keeps the list in time order
    // as the binary search in chart_readout needs. An equity of 0 or less is not drawn as a drop
    // to zero.
    if (equity > 0 && (chart.frame_points.empty() || chart.frame_points.back().ts_ms < now)) {
        chart.frame_points.push_back({now, equity});
    }
}

void draw_title_and_ranges(EquityChartState& chart, bool live) {
    ImGui::TextUnformatted(live ? "Live Portfolio" : "Paper Portfolio");
    ImGui::SameLine();
    const float spacing = ImGui::GetStyle().ItemSpacing.x;
    const float buttons = kRangeButtonWidth * 3 + spacing * 2;
    const float free = ImGui::GetContentRegionAvail().x;
    // Pushes the buttons to the right edge: with a spacing of 8 they take 142 pixels, so 400 free
    // pixels move the cursor by 258. In a narrower window they simply follow the title.
    if (free > buttons) ImGui::SetCursorPosX(ImGui::GetCursorPosX() + free - buttons);
    const std::array<const char*, 3> labels = {"1D", "1W", "All"};
    for (int range = kEquityLastDay; range <= kEquityAll; ++range) {
        if (range != kEquityLastDay) ImGui::SameLine();
        // Read once before the button, because a click changes chart.range in between and the push
        // and pop must still match. The curve follows the new range on the next frame, as
        // gather_points has already run.
        const bool selected = chart.range == range;
        if (selected) ImGui::PushStyleColor(ImGuiCol_Button, to_imgui(kRangeSelected));
        if (ImGui::Button(labels[static_cast<std::size_t>(range)], ImVec2(kRangeButtonWidth, 0))) chart.range = range;
        if (selected) ImGui::PopStyleColor();
    }
}

void draw_readout(const ChartReadout& readout) {
    ImGui::Text("$%.2f", readout.value);
    const ImVec4 colour = to_imgui(readout.change >= 0 ? kGain : kLoss);
    ImGui::SameLine();
    ImGui::TextColored(colour, "%+.2f", readout.change);
    ImGui::SameLine();
    ImGui::TextColored(colour, "%+.2f%%", readout.change_percent);
    const std::string when = local_time_text(readout.ts_ms, "%b %d, %I:%M %p");
    ImGui::TextDisabled("%s", when.c_str());
}

void draw_time_labels(ImDrawList& draw, std::span<const EquityPoint> points, const PlotRect& rect, int range) {
    const char* format = range == kEquityLastDay ? "%I:%M %p" : "%b %d, %I:%M %p";
    const ImU32 colour = ImGui::GetColorU32(ImGuiCol_TextDisabled);
    const float y = rect.top + rect.height + 4;
    const std::int64_t first = points.front().ts_ms;
    const std::int64_t last = points.back().ts_ms;
    const std::string first_text = local_time_text(first, format);
    // With a single point there is no time to spread labels over, so one label at the left edge is
    // enough.
    if (first >= last) {
        draw.AddText(ImVec2(rect.left, y), colour, first_text.c_str());
        return;
    }
    const std::vector<std::int64_t> times =
        plot_label_times(first, last, rect.width, ImGui::CalcTextSize(first_text.c_str()).x);
    // Labels are centred under their times, except the first and last, which are aligned to the
    // plot's edges so that they do not stick out by half their width.
    for (std::size_t i = 0; i < times.size(); ++i) {
        const std::string text = i == 0 ? first_text : local_time_text(times[i], format);
        const float width = ImGui::CalcTextSize(text.c_str()).x;
        float x = time_x(times[i], first, last, rect) - width / 2;
        if (i == 0) {
            x = rect.left;
        } else if (i + 1 == times.size()) {
            x = rect.left + rect.width - width;
        }
        draw.AddText(ImVec2(x, y), colour, text.c_str());
    }
}

void draw_plot(EquityChartState& chart, const PlotRect& rect, const EquityScale& scale, const ChartReadout& readout,
               bool hovered) {
    std::span<const EquityPoint> points(chart.frame_points);
    ImDrawList& draw = *ImGui::GetWindowDrawList();
    const ImVec2 top_left(rect.left, rect.top);
    const ImVec2 bottom_right(rect.left + rect.width, rect.top + rect.height);
    draw.AddRectFilled(top_left, bottom_right, ImGui::GetColorU32(ImGuiCol_FrameBg), 4);
    for (const float fraction : {0.25F, 0.5F, 0.75F}) {
        const float y = rect.top + rect.height * fraction;
        draw.AddLine(ImVec2(rect.left, y), ImVec2(bottom_right.x, y), kGridColour, 1);
    }
    equity_curve_path(points, scale, rect, chart.path);
    for (const ChartVertex& vertex : chart.path) draw.PathLineTo(ImVec2(vertex.x, vertex.y));
    // Stroking also empties the draw list's path, so the next frame or shape starts from nothing.
    draw.PathStroke(kAmber, 0, 2);
    if (hovered) {
        // The readout's time is cut down to its minute and can fall before the first point; time_x
        // clamps it, so the line stays in the plot.
        const float x = time_x(readout.ts_ms, points.front().ts_ms, points.back().ts_ms, rect);
        draw.AddLine(ImVec2(x, rect.top + 4), ImVec2(x, bottom_right.y - 4), kHoverLineColour, 1);
        draw.AddCircleFilled(ImVec2(x, value_y(readout.value, scale, rect)), 3.5F, kAmber);
    }
    draw_time_labels(draw, points, rect, chart.range);
}

}  // namespace

void equity_chart_panel(Engine& engine, EquityChartState& chart) {
    const bool live = engine.live_trading();
    gather_points(engine, chart, live);
    draw_title_and_ranges(chart, live);
    // Checked after the range buttons are drawn, so another range can still be chosen when this
    // one is empty.
    if (chart.frame_points.empty()) {
        ImGui::TextDisabled("%s", live ? "Live equity shows here after Tradier reports a balance."
                                       : "Paper equity shows here once the book has a balance.");
        return;
    }

    // The readout's two lines sit above the plot; the plot's button comes
    // first so that the readout knows whether it is hovered.
    const ImVec2 start = ImGui::GetCursorScreenPos();
    const float line = ImGui::GetTextLineHeightWithSpacing();
    // With a line of 20 pixels the plot starts 40 below the cursor. The width is at least 80 even
    // in a tiny window, which also keeps the hover fraction from dividing by zero.
    const PlotRect rect{start.x, start.y + line * 2, std::max(ImGui::GetContentRegionAvail().x, 80.0F), kPlotHeight};
    ImGui::SetCursorScreenPos(ImVec2(rect.left, rect.top));
    ImGui::InvisibleButton("##equity_plot", ImVec2(rect.width, rect.height));
    const bool hovered = ImGui::IsItemHovered();

    const std::span<const EquityPoint> points(chart.frame_points);
    std::optional<float> hover_fraction;
    if (hovered) hover_fraction = (ImGui::GetIO().MousePos.x - rect.left) / rect.width;
    const ChartReadout readout = chart_readout(points, hover_fraction);
    // Back up to the two lines left free above the plot.
    ImGui::SetCursorScreenPos(start);
    draw_readout(readout);
    draw_plot(chart, rect, equity_scale(points), readout, hovered);

    // Below the plot, past the label line.
    ImGui::SetCursorScreenPos(ImVec2(rect.left, rect.top + rect.height));
    // Draw list text does not move the layout cursor, so this item reserves the label line for
    // whatever follows the chart.
    ImGui::Dummy(ImVec2(rect.width, ImGui::GetTextLineHeight()));
}

}  // namespace kestrune::ui
