// One frame of the equity chart as the Connection tab draws it, headless
// (Dear ImGui without a backend), over a paper history of one million
// points (10 s apart, about 116 days, ending at the desk's clock), with the
// thinned curve already cached: the range buttons, the readout, the step
// curve and its labels, plus the frame's NewFrame and Render. For each
// range, not hovered and hovered. The target is under 50 µs.
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <imgui.h>

#include "bench_folder.h"
#include "desk/engine.h"
#include "journal/equity_files.h"
#include "support/fake_clock.h"
#include "ui/equity_chart_panel.h"
#include "ui/headless_frame.h"

namespace {

constexpr int kPoints = 1'000'000;
constexpr std::int64_t kStep = 10'000;
constexpr std::int64_t kNow = 1'765'000'020'000;

class ChartDesk {
public:
    ChartDesk() : folder_("kestrune_chart_bench_") {
        const std::string data = folder_.path() + "/data/";
        std::filesystem::create_directories(data);
        std::filesystem::create_directories(folder_.path() + "/prog");
        std::vector<kestrune::EquityPoint> curve;
        curve.reserve(kPoints);
        for (int i = 0; i < kPoints; ++i) {
            curve.push_back({kNow - (kPoints - i) * kStep, 25'000.0 + (i % 977) * 0.75});
        }
        (void)kestrune::write_equity_file(data + "equity_paper.jsonl", curve);
        wall_.set(kNow);
        kestrune::EngineOptions options;
        options.wall_clock = &wall_;
        options.program_folder = folder_.path() + "/prog/";
        options.worker = kestrune::WorkerMode::caller;
        options.calibration_origin = "http://127.0.0.1:9";  // nothing reaches a real host
        engine = std::make_unique<kestrune::Engine>(data, options);
    }
    ~ChartDesk() { engine.reset(); }
    ChartDesk(const ChartDesk&) = delete;
    ChartDesk& operator=(const ChartDesk&) = delete;

    std::unique_ptr<kestrune::Engine> engine;

private:
    kestrune::bench::BenchFolder folder_;
    kestrune::testing::FakeClock wall_;
};

void BM_EquityChartPanelFrame(benchmark::State& state) {
    ChartDesk desk;
    kestrune::testing::HeadlessImGui imgui;
    kestrune::ui::EquityChartState chart;
    chart.range = static_cast<int>(state.range(0));
    const bool hovered = state.range(1) != 0;
    const auto one_frame = [&] {
        imgui.frame([&] {
            ImGui::SetNextWindowPos(ImVec2(0, 0));
            ImGui::SetNextWindowSize(ImVec2(900, 400));
            ImGui::Begin("Chart");
            kestrune::ui::equity_chart_panel(*desk.engine, chart);
            ImGui::End();
        });
    };
    // The plot starts two text lines below the title row; hover its middle.
    imgui.move_mouse(hovered ? ImVec2(450, 160) : ImVec2(-1, -1));
    one_frame();  // warms the cache
    one_frame();
    const std::int64_t rebuilds = chart.cache.rebuilds();
    for (auto _ : state) one_frame();
    if (chart.cache.rebuilds() != rebuilds) state.SkipWithError("the cache was rebuilt during the timed frames");
    state.SetLabel(std::to_string(chart.frame_points.size()) + " points drawn");
}
BENCHMARK(BM_EquityChartPanelFrame)
    ->ArgsProduct({{kestrune::kEquityLastDay, kestrune::kEquityLastWeek, kestrune::kEquityAll}, {0, 1}})
    ->Unit(benchmark::kMicrosecond);

// The empty frame around it, for reference: what the chart adds is the
// difference.
void BM_EmptyHeadlessFrame(benchmark::State& state) {
    kestrune::testing::HeadlessImGui imgui;
    for (auto _ : state) {
        imgui.frame([] {
            ImGui::SetNextWindowPos(ImVec2(0, 0));
            ImGui::SetNextWindowSize(ImVec2(900, 400));
            ImGui::Begin("Chart");
            ImGui::End();
        });
    }
}
BENCHMARK(BM_EmptyHeadlessFrame)->Unit(benchmark::kMicrosecond);

}  // namespace
