#include <algorithm>
#include <atomic>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "desk/deadlock_watchdog.h"
#include "desk/engine_commands_fixture.h"

namespace kestrune {
namespace {

using testing::DeadlockWatchdog;

// The interface adds, moves and removes Monitor names while the desk worker
// runs its passes and a second thread applies (empty) Scout picks and reads
// the rows: every edit lands whole, so the watchlist never holds a name
// twice and every listed name keeps its row.
TEST(EngineMonitorsConcurrency, EditsFromTwoThreadsWhileTheWorkerRuns) {
    testing::ConnectedDeskFixture desk;
    EngineOptions options = desk.engine_options();
    options.worker = WorkerMode::thread;
    options.interval_clock = &steady_clock();
    auto engine = desk.make_engine(options);
    ASSERT_TRUE(engine->connect().ok());
    constexpr int kRounds = 12;
    {
        const DeadlockWatchdog watchdog;
        std::atomic<bool> reading{true};
        std::jthread interface_thread([&] {
            for (int i = 0; i < kRounds; ++i) {
                const std::string symbol = i % 2 == 0 ? "AAPL" : "MSFT";
                EXPECT_TRUE(engine->add_to_monitor(symbol, i % 3 == 0 ? "short" : "long"));
                EXPECT_TRUE(engine->add_to_monitor("NVDA", "long"));
                engine->remove_from_monitor(symbol);
            }
        });
        std::jthread scout_thread([&] {
            for (int i = 0; i < kRounds; ++i) {
                engine->apply_scout_picks(i % 2 == 0);
                engine->set_scout_side(i % 2 == 0 ? "long" : "both");
            }
        });
        std::jthread reader([&] {
            while (reading.load()) {
                static_cast<void>(engine->positions());
                static_cast<void>(engine->watchlist_save_error());
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        });
        interface_thread.join();
        scout_thread.join();
        reading.store(false);
    }
    const std::vector<std::string> watchlist = engine->settings().desk().watchlist;
    const std::set<std::string> unique(watchlist.begin(), watchlist.end());
    EXPECT_EQ(unique.size(), watchlist.size());
    for (const std::string& symbol : watchlist) EXPECT_TRUE(engine->symbol_row(symbol).has_value()) << symbol;
    engine->stop();
}

}  // namespace
}  // namespace kestrune
