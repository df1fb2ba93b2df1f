// The desk worker drives the tracker while other threads ask it questions:
// every answer comes from one consistent state.
#include <atomic>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "journal/blocked_ghost_tracker.h"
#include "journal/ghost_seeds.h"
#include "support/temp_dir.h"

namespace kestrune {
namespace {

using testing::ghost_seed;
using testing::ghost_settings;
using testing::kGhostMinute;
using testing::kGhostT0;

// Runs one writer and one reader against the same tracker. The reader checks rules that hold
// between whole operations, so a half-finished change would show up as a closed ghost in the open
// list or as a list above the cap.
TEST(GhostTrackerConcurrency, ReadersSeeWholeStatesWhileTheWorkerMovesGhosts) {
    testing::TempDir dir;
    BlockedGhostTracker tracker(dir.str());
    // Declared outside the inner block because the inputs hold a bare pointer to it; it outlives
    // both threads.
    const auto settings = ghost_settings();
    std::atomic<bool> done{false};
    std::atomic<int> reads{0};
    {
        // A jthread joins when it is destroyed, so leaving the block waits for both threads, and
        // the checks after it run alone.
        std::jthread reader([&] {
            while (!done.load()) {
                const BlockedGhostTrackerState state = tracker.state();
                for (const BlockedGhost& ghost : state.open) EXPECT_FALSE(ghost.closed);
                EXPECT_LE(state.open.size(), BlockedGhostTracker::kMaxOpen);
                // The worker cycles through S0 to S3, so these questions hit symbols that are
                // being changed.
                static_cast<void>(tracker.is_tracked("S1", "swing_long", "long"));
                static_cast<void>(tracker.has_open_for_book("S2", "day_long"));
                ++reads;
            }
        });
        std::jthread worker([&] {
            for (int pass = 0; pass < 20; ++pass) {
                const std::int64_t now = kGhostT0 + pass * kGhostMinute;
                const std::string symbol = "S" + std::to_string(pass % 4);
                static_cast<void>(tracker.open_ghost(ghost_seed(symbol, BookKind::swing_long, now)));
                static_cast<void>(tracker.open_ghost(ghost_seed(symbol, BookKind::day_long, now)));
                tracker.add_also_blocked(symbol, "swing_long", "long", "gate_" + std::to_string(pass));
                GhostStepInput input;
                // Passes 4, 9, 14 and 19 fall to 97 to bring on stops; the others stay just above
                // the entry.
                input.price = pass % 5 == 4 ? 97 : 100.5;
                input.atr = 2;
                input.settings = settings.get();
                input.exits_allowed = true;
                input.permission = true;
                input.now_ms = now;
                tracker.step(symbol, "swing_long", input);
                tracker.sweep({{symbol, input.price}}, "open", false, now);
                // Ending the episode lets a later pass over the same symbol open a new swing ghost
                // once the old one has closed.
                tracker.end_episode(symbol, "swing_long", "long");
            }
            done = true;
        });
    }
    EXPECT_GT(reads.load(), 0);
    EXPECT_GT(tracker.state().opened_total, 0);
}

}  // namespace
}  // namespace kestrune
