#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

#include "journal/equity_curve.h"
#include "journal/equity_history.h"

// The equity chart may ask for its curve every frame: copy the series out of
// the history under its mutex, cut it to the chosen range and thin it to the
// drawn points. Measured at one million stored points (10 s apart, about
// 116 days), for each range.
namespace {

constexpr int kPoints = 1'000'000;
constexpr std::int64_t kStart = 1'750'000'000'000;
constexpr std::int64_t kStep = 10'000;

kestrune::EquityHistory& loaded_history() {
    static kestrune::EquityHistory history;
    static const bool loaded = [] {
        std::vector<kestrune::EquityPoint> curve;
        curve.reserve(kPoints);
        for (int i = 0; i < kPoints; ++i) curve.push_back({kStart + i * kStep, 25'000.0 + (i % 977) * 0.75});
        const std::string folder = std::filesystem::temp_directory_path() / ("equity_bench_" + std::to_string(::getpid()));
        std::filesystem::create_directories(folder);
        (void)kestrune::write_equity_file(folder + "/equity_paper.jsonl", curve);
        history.open(folder + "/equity_paper.jsonl", folder + "/equity_live.jsonl");
        std::filesystem::remove_all(folder);
        return true;
    }();
    (void)loaded;
    return history;
}

void BM_EquityChartFrame(benchmark::State& state) {
    kestrune::EquityHistory& history = loaded_history();
    const int range = static_cast<int>(state.range(0));
    const std::int64_t now = kStart + kPoints * kStep;
    for (auto _ : state) {
        std::vector<kestrune::EquityPoint> window = kestrune::equity_window(history.paper_series(), now, range);
        std::vector<kestrune::EquityPoint> drawn = kestrune::downsample_equity(window);
        benchmark::DoNotOptimize(drawn.data());
    }
    state.SetLabel(range == kestrune::kEquityLastDay ? "last day" : range == kestrune::kEquityLastWeek ? "last 7 days" : "all");
}
BENCHMARK(BM_EquityChartFrame)->Arg(kestrune::kEquityLastDay)->Arg(kestrune::kEquityLastWeek)->Arg(kestrune::kEquityAll)->Unit(benchmark::kMillisecond);

void BM_EquitySeriesCopy(benchmark::State& state) {
    kestrune::EquityHistory& history = loaded_history();
    for (auto _ : state) {
        std::vector<kestrune::EquityPoint> copy = history.paper_series();
        benchmark::DoNotOptimize(copy.data());
    }
}
BENCHMARK(BM_EquitySeriesCopy)->Unit(benchmark::kMillisecond);

}  // namespace
