// One frame of the desk's window as the interface thread runs it, headless
// (Dear ImGui without a backend): the close-guard mirror, the desk's
// per-frame work (an equity point, the stale-worker check), the account
// strip from the desk's summary and settings, the tab bar with the selected
// tab and the modals, then Render. The desk watches 48 symbols and its paper
// equity history holds 100,000 points. One case per tab named in the target
// (Monitor, Connection, Log); the target is under 2 ms on one core.
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "desk/engine.h"
#include "journal/equity_files.h"
#include "ui/desk_frame.h"
#include "ui/headless_frame.h"
#include "ui/main_tabs.h"

namespace {

constexpr int kSymbols = 48;
constexpr int kEquityPoints = 100'000;

// A paper desk in a scratch folder with its watchlist and equity history.
class BenchDesk {
public:
    BenchDesk() {
        char pattern[] = "/tmp/kestrune_ui_bench_XXXXXX";
        root_ = mkdtemp(pattern);
        const std::string data = root_ + "/data/";
        std::filesystem::create_directories(data);
        std::filesystem::create_directories(root_ + "/prog");
        nlohmann::json watchlist = nlohmann::json::array();
        for (int i = 0; i < kSymbols; ++i) {
            // Built piece by piece: GCC 12 warns falsely on "S" + text at -O2.
            std::string symbol = "S";
            symbol += std::to_string(100 + i);
            watchlist.push_back(symbol);
        }
        std::ofstream(data + "settings.json") << nlohmann::json{{"watchlist", watchlist}}.dump();
        std::vector<kestrune::EquityPoint> curve;
        curve.reserve(kEquityPoints);
        for (int i = 0; i < kEquityPoints; ++i) {
            curve.push_back({1'750'000'000'000 + i * 60'000LL, 25'000.0 + (i % 977) * 0.75});
        }
        (void)kestrune::write_equity_file(data + "equity_paper.jsonl", curve);
        kestrune::EngineOptions options;
        options.program_folder = root_ + "/prog/";
        options.worker = kestrune::WorkerMode::caller;
        options.calibration_origin = "http://127.0.0.1:9";  // nothing reaches a real host
        engine = std::make_unique<kestrune::Engine>(data, options);
    }
    ~BenchDesk() {
        engine.reset();
        std::filesystem::remove_all(root_);
    }
    BenchDesk(const BenchDesk&) = delete;
    BenchDesk& operator=(const BenchDesk&) = delete;

    std::unique_ptr<kestrune::Engine> engine;

private:
    std::string root_;
};

void BM_DeskFrame(benchmark::State& state) {
    const auto tab = static_cast<kestrune::ui::MainTab>(state.range(0));
    BenchDesk desk;
    kestrune::testing::HeadlessImGui imgui;
    kestrune::ui::CloseGuard guard;
    kestrune::ui::DeskFrame frame(*desk.engine, guard);
    frame.state().select_tab = tab;
    auto one_frame = [&] {
        frame.before_frame();
        imgui.frame([&] {
            frame.desk_work();
            benchmark::DoNotOptimize(frame.draw());
        });
    };
    // Settle: the tab selected, windows placed.
    for (int i = 0; i < 3; ++i) one_frame();
    if (frame.state().current_tab != tab) state.SkipWithError("the tab was not selected");
    for (auto _ : state) one_frame();
    state.SetLabel(kestrune::ui::main_tab_title(tab));
}
BENCHMARK(BM_DeskFrame)
    ->Arg(static_cast<int>(kestrune::ui::MainTab::monitor))
    ->Arg(static_cast<int>(kestrune::ui::MainTab::connection))
    ->Arg(static_cast<int>(kestrune::ui::MainTab::log))
    ->Unit(benchmark::kMicrosecond);

}  // namespace
