// One frame of the desk's window with the Monitor tab selected, headless
// (Dear ImGui without a backend), over a desk of 300 Monitor rows: half on
// each Monitor, every row scored with its seven blocs, ten lots held. The
// frame copies the rows once, builds both lists, the holdings, the manual-
// order box and the trade cards, and both 17-column tapes (only the rows in
// sight are formatted and drawn; the columns keep the widths measured from
// every row until the rows change or their re-measure is due, one frame in
// 120 at 60 frames a second). The target is under 2 ms on one core.
#include <fstream>
#include <memory>
#include <string>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "bench_folder.h"
#include "desk/engine.h"
#include "journal/state_store.h"
#include "ui/desk_frame.h"
#include "ui/headless_frame.h"
#include "ui/main_tabs.h"

namespace {

constexpr int kRows = 300;
constexpr int kHeld = 10;

std::string bench_symbol(int i) {
    // Built piece by piece: GCC 12 warns falsely on "M" + text at -O2.
    std::string symbol = "M";
    symbol += std::to_string(1000 + i);
    return symbol;
}

kestrune::SymbolState scored_row(int i) {
    kestrune::SymbolState row;
    row.symbol = bench_symbol(i);
    row.tape_side = i % 2 == 0 ? "long" : "short";
    row.last_price = 50.0 + i * 0.37;
    row.last_score = 40 + i % 50;
    kestrune::CommitteeVerdict& verdict = row.verdict;
    verdict.action = i % 3 == 0 ? kestrune::EntryAction::buy : kestrune::EntryAction::wait;
    verdict.window = i % 3 == 0 ? "FIRE" : "ARMED";
    verdict.status_line = "Scout lead 71 \u2014 above 200DMA, above 50DMA";
    verdict.entry_line = "above 200DMA, above 50DMA";
    verdict.context_line = "Provisional Scout daily rank. Full committee replaces this on the next Monitor tick.";
    verdict.momentum_label = "MOMENTUM UP";
    verdict.trend_label = "UPTREND";
    verdict.edge_label = "HIGH";
    verdict.p_win = 0.58;
    return row;
}

// A margin desk in a scratch folder: the watchlist in its settings, the rows
// in its state store, the lots in its paper book.
class MonitorBenchDesk {
public:
    MonitorBenchDesk() : folder_("kestrune_monitor_bench_") {
        const std::string data = folder_.path() + "/data/";
        std::filesystem::create_directories(data);
        std::filesystem::create_directories(folder_.path() + "/prog");
        nlohmann::json watchlist = nlohmann::json::array();
        nlohmann::json lots = nlohmann::json::array();
        {
            kestrune::StateStore store;
            if (!store.open(data + "kestrune_state.db").ok()) return;
            for (int i = 0; i < kRows; ++i) {
                watchlist.push_back(bench_symbol(i));
                static_cast<void>(store.save_symbol(scored_row(i)));
                if (i < kHeld) {
                    lots.push_back({{"symbol", bench_symbol(i)}, {"qty", i % 2 == 0 ? 10 : -10}, {"avg", 50.0 + i}});
                }
            }
        }
        std::ofstream(data + "settings.json") << nlohmann::json{{"watchlist", watchlist}}.dump();
        std::ofstream(data + "paper_book.json")
            << nlohmann::json{{"cash", 22'000.0}, {"equity", 25'000.0}, {"lots", lots}, {"next_id", kHeld + 1}}.dump();
        kestrune::EngineOptions options;
        options.program_folder = folder_.path() + "/prog/";
        options.worker = kestrune::WorkerMode::caller;
        options.calibration_origin = "http://127.0.0.1:9";  // nothing reaches a real host
        engine = std::make_unique<kestrune::Engine>(data, options);
        // The desk starts without an account mode; shorts need margin.
        engine->settings().set_margin_account(true);
    }
    ~MonitorBenchDesk() { engine.reset(); }
    MonitorBenchDesk(const MonitorBenchDesk&) = delete;
    MonitorBenchDesk& operator=(const MonitorBenchDesk&) = delete;

    std::unique_ptr<kestrune::Engine> engine;

private:
    kestrune::bench::BenchFolder folder_;
};

void BM_MonitorTabFrame(benchmark::State& state) {
    MonitorBenchDesk desk;
    if (!desk.engine) {
        state.SkipWithError("no scratch folder");
        return;
    }
    kestrune::testing::HeadlessImGui imgui;
    kestrune::ui::CloseGuard guard;
    kestrune::ui::DeskFrame frame(*desk.engine, guard);
    frame.state().select_tab = kestrune::ui::MainTab::monitor;
    frame.state().monitor.selected = bench_symbol(0);
    auto one_frame = [&] {
        frame.before_frame();
        imgui.frame([&] {
            frame.desk_work();
            benchmark::DoNotOptimize(frame.draw());
        });
    };
    for (int i = 0; i < 3; ++i) one_frame();
    if (frame.state().current_tab != kestrune::ui::MainTab::monitor) state.SkipWithError("the tab was not selected");
    if (desk.engine->positions().size() != static_cast<std::size_t>(kRows)) state.SkipWithError("rows missing");
    for (auto _ : state) one_frame();
}
BENCHMARK(BM_MonitorTabFrame)->Unit(benchmark::kMicrosecond);

// The frame's one copy of the rows alone, for where the frame's time goes.
void BM_MonitorRowsCopy(benchmark::State& state) {
    MonitorBenchDesk desk;
    if (!desk.engine) {
        state.SkipWithError("no scratch folder");
        return;
    }
    for (auto _ : state) benchmark::DoNotOptimize(desk.engine->positions());
}
BENCHMARK(BM_MonitorRowsCopy)->Unit(benchmark::kMicrosecond);

}  // namespace
