#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "desk/fake_context_host.h"
#include "desk/market_context.h"
#include "foundation/storage/data_folder.h"
#include "support/fake_clock.h"
#include "support/temp_dir.h"

namespace kestrune {
namespace {

using testing::FakeClock;
using testing::FakeContextHost;
using testing::TempDir;

constexpr int kRounds = 100;

std::vector<Bar> closes_bars(int count, double from) {
    std::vector<Bar> bars;
    for (int i = 0; i < count; ++i) {
        Bar bar;
        bar.t_ms = 1'745'000'000'000 + static_cast<std::int64_t>(i) * 86'400'000;
        bar.open = bar.low = bar.close = from + (i % 7) * 1.5 - (i % 3);
        bar.high = bar.close + 1;
        bar.volume = 1'000;
        bars.push_back(bar);
    }
    return bars;
}

// The worker polls the clock, refreshes the macro context and the borrow
// list and learns sectors while the interface and the Scout read the market,
// the regime, the sectors and the list: every reader sees a clock and text
// the broker answered together, and the lock order holds on every path.
TEST(MarketContextConcurrency, TheWorkerWritesWhileOtherThreadsRead) {
    FakeClock wall(1'750'081'800'000);
    FakeClock steady;
    FakeContextHost host;
    TempDir folder;
    host.set_daily("SPY", closes_bars(60, 400));
    host.set_daily("XLE", closes_bars(60, 80));
    std::vector<std::string> names;
    for (int i = 0; i < 200; ++i) names.push_back("E" + std::to_string(i));
    host.set_etb(names);
    MarketContext context(host, wall, steady, folder.str() + "/", "", "http://127.0.0.1:9");
    context.set_calibration_fetch_hook([] {});

    std::atomic<bool> done{false};
    std::atomic<int> torn{0};
    {
        std::vector<std::jthread> readers;
        for (int r = 0; r < 2; ++r) {
            readers.emplace_back([&] {
                while (!done.load()) {
                    const MarketState state = context.market();
                    // The worker's clocks say "open" on even rounds with date
                    // "2025-06-16", "closed" on odd ones with "2025-06-17".
                    if (state.text != "unknown" && state.text != state.clock.state) ++torn;
                    static_cast<void>(context.session_phase_text());
                    static_cast<void>(context.regime());
                    static_cast<void>(context.symbol_sector("W1"));
                    static_cast<void>(context.borrowable("E1"));
                    static_cast<void>(context.easy_to_borrow());
                    static_cast<void>(context.etb_usable());
                }
            });
        }
        std::jthread worker([&] {
            for (int round = 0; round < kRounds; ++round) {
                MarketClock clock;
                clock.state = round % 2 == 0 ? "open" : "closed";
                clock.date = round % 2 == 0 ? "2025-06-16" : "2025-06-17";
                host.set_clock(clock);
                steady.advance(900'000);
                context.poll_clock(steady.now_ms());
                context.refresh_macro();
                context.learn_sector("W" + std::to_string(round % 5), closes_bars(60, 80));
                if (round % 25 == 0) context.refresh_etb();
            }
            done.store(true);
        });
    }
    EXPECT_EQ(torn.load(), 0);
    EXPECT_TRUE(context.etb_usable());
    EXPECT_EQ(host.calls("market_clock"), kRounds);
}

}  // namespace
}  // namespace kestrune
