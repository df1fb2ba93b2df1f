#include <atomic>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "journal/equity_history.h"
#include "support/temp_dir.h"

namespace {

using kestrune::EquityHistory;
using kestrune::EquityPoint;

constexpr std::int64_t kT = 1'765'000'000'000;

// One thread offers paper points of whatever generation it last saw while the
// other restarts paper trading; no point of an old generation may follow a
// reset, in memory or in the file.
TEST(EquityHistoryConcurrency, AppendsAndResetsKeepGenerationsApart) {
    kestrune::testing::TempDir dir;
    const std::string paper = dir.str() + "/equity_paper.jsonl";
    EquityHistory history;
    history.open(paper, dir.str() + "/equity_live.jsonl");

    constexpr int kResets = 200;
    std::atomic<std::int64_t> generation{0};
    std::atomic<bool> done{false};
    {
        std::jthread offers([&] {
            std::int64_t ts = kT;
            while (!done.load()) {
                ts += 61'000;
                // Equity tells the generation apart, so stale points show.
                const std::int64_t seen = generation.load();
                (void)history.append_point(false, ts, 10'000.0 + static_cast<double>(seen), seen);
                (void)history.append_point(true, ts, 50'000.0, seen);
            }
        });
        std::jthread resets([&] {
            for (int i = 1; i <= kResets; ++i) {
                generation.store(i);
                (void)history.reset_paper(i, kT + i);
            }
            done.store(true);
        });
    }

    for (const EquityPoint& point : history.paper_series()) EXPECT_EQ(point.equity, 10'000.0 + kResets);
    const kestrune::EquityFile file = kestrune::read_equity_file(paper);
    EXPECT_TRUE(file.has_reset);
    for (const EquityPoint& point : file.curve) EXPECT_EQ(point.equity, 10'000.0 + kResets);
    EXPECT_FALSE(history.live_series().empty());
}

}  // namespace
