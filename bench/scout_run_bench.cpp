// One whole Scout pass over a 5,000-name saved universe on a desk that
// answers at once: 50 quote batches, the snapshot filter, and 60 daily
// histories of 500 bars scored for the long books. The broker's own time is
// not in it; what is left is the pass's own work, measured as the process's
// CPU time (the pass runs on the Scout thread).
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "bench_folder.h"
#include "foundation/storage/file_io.h"
#include "scout/fake_scout_host.h"
#include "scout/scout_runner.h"

namespace {

using kestrune::testing::FakeScoutHost;

constexpr std::size_t kUniverse = 5000;
constexpr std::size_t kLiquid = 100;  // trade enough to pass the snapshot filter
constexpr std::size_t kBars = 500;

void BM_ScoutPass5000Names(benchmark::State& state) {
    const kestrune::bench::BenchFolder folder("scout_run_bench_");
    const std::vector<std::string> universe = kestrune::testing::letter_tickers(kUniverse);
    const nlohmann::json saved = {{"ts_ms", kestrune::system_clock().now_ms()}, {"symbols", universe}};
    if (folder.path().empty() || !kestrune::write_file_atomic(folder.path() + "/scout_universe.json", saved.dump()).ok()) {
        state.SkipWithError("no temporary folder");
        return;
    }
    FakeScoutHost host;
    host.edit_desk([](kestrune::SettingsRecord& desk) { desk.enable_day_long = true; });
    for (std::size_t i = 0; i < kUniverse; ++i) {
        const bool liquid = i < kLiquid;
        host.add_quote(kestrune::testing::scout_quote(universe[i], 20.0 + static_cast<double>(i % 300),
                                                      liquid ? 1e9 - 1e6 * static_cast<double>(i) : 1e6));
        if (liquid) {
            host.set_daily_bars(universe[i], kestrune::testing::climbing_daily_bars(kBars, 40, static_cast<double>(i)));
        }
    }
    host.set_daily_bars("SPY", kestrune::testing::climbing_daily_bars(kBars, 400, 1.5));
    kestrune::ScoutRunner runner(host, folder.path());

    int passes = 0;
    for (auto _ : state) {
        if (!runner.start() || !host.wait_for_passes(runner, ++passes)) {
            state.SkipWithError("the pass did not run");
            return;
        }
    }
    if (runner.results().empty()) state.SkipWithError("the pass ranked nothing");
}
BENCHMARK(BM_ScoutPass5000Names)->MeasureProcessCPUTime()->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
