/*
 * Draws the equity chart panel in a headless ImGui window on top of the paper desk fixture's
 * engine. The chart state lives across frames and carries the chosen range, the cache and the
 * drawn path, which the tests inspect after each run. Time comes from the fixture's wall clock,
 * which one test sets and advances by hand.
 */
#include <gtest/gtest.h>

#include "ui/equity_chart_panel.h"
#include "ui/headless_frame.h"
#include "ui/paper_desk_fixture.h"

namespace kestrune::ui {
namespace {

constexpr const char* kProbeWindow = "Chart probe";

class EquityChartPanelTest : public ::testing::Test, protected testing::PaperDeskFixture {
protected:
    void body() {
        // The window is placed and sized on each frame, which gives the click test fixed edges to
        // measure from.
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(900, 400));
        ImGui::Begin(kProbeWindow);
        equity_chart_panel(*engine, chart);
        ImGui::End();
    }
    void run_frame() { imgui.frame([&] { body(); }); }

    testing::HeadlessImGui imgui;
    EquityChartState chart;
};

TEST_F(EquityChartPanelTest, FramesReuseTheThinnedCurveUntilTheHistoryMoves) {
    // The clock is set before the point is recorded, so that point and the frames share one time.
    folder.wall.set(1'765'000'000'000);
    engine->account().record_equity_point();
    for (int i = 0; i < 5; ++i) run_frame();
    EXPECT_EQ(chart.cache.rebuilds(), 1);
    ASSERT_FALSE(chart.frame_points.empty());
    EXPECT_GT(chart.frame_points.back().equity, 0);
    EXPECT_FALSE(chart.path.empty()) << "the curve is drawn";
    EXPECT_EQ(engine->account().curves().series_copy(false).points.size(), 1u) << "the frame's point is never stored";

    // The clock and the history both change before the next frame, yet together they cost a single
    // rebuild.
    folder.wall.advance(120'000);
    engine->account().record_equity_point();  // a minute on: stored
    run_frame();
    EXPECT_EQ(chart.cache.rebuilds(), 2);
}

TEST_F(EquityChartPanelTest, TheRangeButtonsPickTheWindow) {
    // The window exists only after a first frame; before that FindWindowByName returns null.
    run_frame();
    ASSERT_EQ(chart.range, kEquityLastDay);
    ImGuiWindow* window = ImGui::FindWindowByName(kProbeWindow);
    const ImGuiStyle& style = ImGui::GetStyle();
    // "All" ends the title row at the window's right edge.
    const float right = window->WorkRect.Max.x;
    // Half a frame height below the content's start is the middle of the title row.
    const float y = window->DC.CursorStartPos.y + (ImGui::GetFontSize() + style.FramePadding.y * 2) / 2;
    // The buttons are taken as 42 wide, so 21 in from the right edge is the centre of the last
    // one.
    imgui.click(ImVec2(right - 21, y), [&] { body(); });
    EXPECT_EQ(chart.range, kEquityAll);
    // One button width and one spacing further left lies the centre of the button before it.
    imgui.click(ImVec2(right - 42 - style.ItemSpacing.x - 21, y), [&] { body(); });
    EXPECT_EQ(chart.range, kEquityLastWeek);
}

}  // namespace
}  // namespace kestrune::ui
