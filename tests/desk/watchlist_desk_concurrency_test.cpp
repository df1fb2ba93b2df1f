#include <algorithm>
#include <barrier>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "desk/fake_monitor_host.h"
#include "scout/watchlist_desk.h"
#include "support/fake_clock.h"

namespace {

using kestrune::ScoutPick;
using kestrune::SymbolState;
using kestrune::WatchlistDesk;
using kestrune::testing::FakeClock;
using kestrune::testing::FakeMonitorHost;

bool listed(const std::vector<std::string>& list, const std::string& symbol) {
    return std::find(list.begin(), list.end(), symbol) != list.end();
}

// An Add on the UI thread and an automatic Apply on the Scout thread, released
// together each round: whichever goes first, both land. The Add goes to the
// Short Monitor, which an automatic long Apply keeps.
TEST(WatchlistDeskConcurrency, AnAddAndAnAutomaticApplyBothLand) {
    FakeClock clock;
    FakeMonitorHost host;
    WatchlistDesk monitors(host, clock);
    ScoutPick lead;
    lead.symbol = "LEAD";
    lead.score = 70;
    lead.passed = true;
    host.desk_state([&] {
        host.desk.scout_side = "long";
        host.picks = {lead};
        return 0;
    });
    // The same symbol every round: its row is stored once (the store skips
    // an unchanged row), so the rounds race in memory, not on disk syncs.
    const std::string added = "SHRT";
    constexpr int kRounds = 1000;

    // Each round: the test resets the desk, all three pass the barrier, the
    // two threads run their operation, all three pass it again, the test
    // checks. The threads live for every round and no path leaves one
    // waiting: the test never returns early.
    std::barrier round_gate(3);
    const auto each_round = [&](auto operation) {
        return [&, operation] {
            for (int round = 0; round < kRounds; ++round) {
                round_gate.arrive_and_wait();
                operation();
                round_gate.arrive_and_wait();
            }
        };
    };
    int failures = 0;
    {
        std::jthread ui(each_round([&] { EXPECT_TRUE(monitors.add_to_monitor(added, "short")); }));
        std::jthread scout(each_round([&] { monitors.apply_scout_picks(true); }));
        for (int round = 0; round < kRounds; ++round) {
            host.desk_state([&] {
                host.desk.watchlist = {"SPY"};
                host.symbols.clear();
                SymbolState spy;
                spy.symbol = "SPY";
                host.symbols["SPY"] = spy;
                return 0;
            });
            round_gate.arrive_and_wait();
            round_gate.arrive_and_wait();
            const std::vector<std::string> list = host.watchlist();
            const bool both_landed = listed(list, added) && listed(list, "LEAD") && host.has_row(added) &&
                                     host.has_row("LEAD") && host.row(added).tape_side == "short";
            if (!both_landed && failures++ < 3) ADD_FAILURE() << "round " << round << ": " << list.size() << " names";
        }
    }
    EXPECT_EQ(failures, 0);
}

}  // namespace
