/*
 * Exercises the tracker that opens ghosts for blocked entries, follows them and keeps the tallies.
 * A block opens a ghost for a symbol, book and side; steps and price sweeps then move it until it
 * closes into the recent list, while an episode key keeps repeated blocks from opening another.
 * Most tests go through a fixture with its own directory and read the result from a state
 * snapshot. The order of sweeps matters throughout, because missing prices are counted from one
 * sweep to the next and a sweep also separates one pass of steps from the next.
 */
#include "journal/blocked_ghost_tracker.h"

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "journal/ghost_seeds.h"
#include "support/temp_dir.h"

namespace kestrune {
namespace {

using testing::ghost_seed;
using testing::ghost_settings;
using testing::kGhostMinute;
using testing::kGhostT0;

// GoogleTest builds a new fixture for each test, so no ghost, count or saved file carries over
// between tests.
class GhostTracker : public ::testing::Test {
protected:
    // Must stay declared before tracker_: members are built in this order and destroyed in
    // reverse, so the directory exists for as long as the tracker does.
    testing::TempDir dir_;
    BlockedGhostTracker tracker_{dir_.str()};

    // Returns the new ghost's id, or an empty string when the tracker refuses the block.
    std::string open(const std::string& symbol, BookKind book, std::int64_t ts_ms = kGhostT0) {
        return tracker_.open_ghost(ghost_seed(symbol, book, ts_ms));
    }
    // Returns null if no open ghost has this id. The pointer leads into a static snapshot, so it
    // does not follow later changes in the tracker, and the next call to find overwrites what it
    // points to.
    const BlockedGhost* find(const std::string& id) const {
        static BlockedGhostTrackerState state;
        state = tracker_.state();
        for (const BlockedGhost& ghost : state.open) {
            if (ghost.id == id) return &ghost;
        }
        return nullptr;
    }
};

// Two things hold a block back, a running episode and an open ghost. The test removes the episode
// first and the ghost later to show that each is enough.
TEST_F(GhostTracker, OneBlockEpisodeOpensOneGhost) {
    const std::string first = open("AAPL", BookKind::day_long);
    EXPECT_EQ(first, "AAPL|day_long|" + std::to_string(kGhostT0));
    EXPECT_EQ(open("AAPL", BookKind::day_long, kGhostT0 + kGhostMinute), "");
    EXPECT_TRUE(tracker_.is_tracked("AAPL", "day_long", "long"));

    // The episode ends, but while its ghost is open no second one opens, and
    // the refused block records no episode.
    tracker_.end_episode("AAPL", "day_long", "long");
    EXPECT_TRUE(tracker_.is_tracked("AAPL", "day_long", "long"));
    EXPECT_EQ(open("AAPL", BookKind::day_long, kGhostT0 + 2 * kGhostMinute), "");
    // If the refused block had recorded an episode, the block after the ghost's close would be
    // refused as well.
    EXPECT_EQ(tracker_.episode_count(), 0u);

    // Other books and sides are episodes of their own.
    EXPECT_NE(open("AAPL", BookKind::swing_long), "");
    EXPECT_NE(open("AAPL", BookKind::swing_short), "");
    EXPECT_EQ(tracker_.open_count(), 3u);

    // Once the first has closed, the next block opens again.
    tracker_.sweep({{"AAPL", 97}}, "open", false, kGhostT0 + 3 * kGhostMinute);  // the long stops
    EXPECT_EQ(tracker_.open_count(), 1u);
    EXPECT_NE(open("AAPL", BookKind::day_long, kGhostT0 + 4 * kGhostMinute), "");
    // Three ghosts opened at first and one after the sweep; refused blocks do not count.
    EXPECT_EQ(tracker_.state().opened_total, 4);
}

TEST(GhostTrackerCap, AtThreeHundredOpenAnEpisodeIsDroppedOnce) {
    // 300 open ghosts saved by an earlier run (opening them one by one would
    // rewrite the open file 300 times).
    testing::TempDir dir;
    nlohmann::json open = nlohmann::json::array();
    for (int i = 0; i < 300; ++i) {
        // Real ghosts are serialised here, so the saved file has the form the tracker itself reads
        // and needs no JSON written by hand.
        open.push_back(BlockedGhost::from_blocked_entry(ghost_seed("S" + std::to_string(i), BookKind::swing_long)).to_json());
    }
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before the tracker's constructor reads it.
    std::ofstream(dir.path() / "blocked_ghosts_open.json") << nlohmann::json{{"open", open}, {"opened_total", 300}};
    BlockedGhostTracker tracker(dir.str());
    ASSERT_EQ(tracker.open_count(), 300u);

    EXPECT_EQ(tracker.open_ghost(ghost_seed("LATE", BookKind::swing_long)), "");
    // The first refusal remembers the episode, so a later block of the same episode does not raise
    // dropped_cap again. A different book is a new episode and does.
    EXPECT_EQ(tracker.open_ghost(ghost_seed("LATE", BookKind::swing_long, kGhostT0 + kGhostMinute)), "");
    EXPECT_EQ(tracker.state().dropped_cap, 1);
    EXPECT_EQ(tracker.open_ghost(ghost_seed("LATE", BookKind::day_long)), "");
    const BlockedGhostTrackerState state = tracker.state();
    EXPECT_EQ(state.dropped_cap, 2);
    EXPECT_EQ(state.opened_total, 300);
    EXPECT_EQ(state.open.size(), 300u);

    // A ghost closing makes room again.
    tracker.sweep({{"S0", 90}}, "open", false, kGhostT0 + kGhostMinute);
    EXPECT_NE(tracker.open_ghost(ghost_seed("NEXT", BookKind::swing_long)), "");
    EXPECT_EQ(tracker.state().opened_total, 301);
}

// A ghost without risk could not be graded in R, so the tracker refuses it. Nor may it leave an
// episode behind, since that would hold back a later, usable block.
TEST_F(GhostTracker, NoRiskNoGhostAndNoEpisode) {
    BlockedGhostSeed seed = ghost_seed("AAPL", BookKind::swing_long);
    seed.stop_dist = 0;
    // The atr must be zero as well, because a missing stop distance is otherwise derived from it.
    seed.atr = 0;
    EXPECT_EQ(tracker_.open_ghost(seed), "");
    seed = ghost_seed("AAPL", BookKind::swing_long);
    seed.settings = nullptr;
    EXPECT_EQ(tracker_.open_ghost(seed), "");
    seed = ghost_seed("", BookKind::swing_long);
    EXPECT_EQ(tracker_.open_ghost(seed), "");
    EXPECT_FALSE(tracker_.is_tracked("AAPL", "swing_long", "long"));
    EXPECT_EQ(tracker_.episode_count(), 0u);
}

// The ghost's own code, an empty code and repeats are not added, and after eight entries further
// codes are dropped. So gate_1 is first, gate_8 is last and gate_9 is missing.
TEST_F(GhostTracker, FurtherCodesStopAtEight) {
    const std::string id = open("AAPL", BookKind::swing_long);
    tracker_.add_also_blocked("AAPL", "swing_long", "long", "veto_spread");  // its own code
    tracker_.add_also_blocked("AAPL", "swing_long", "long", "");
    for (int i = 1; i <= 9; ++i) tracker_.add_also_blocked("AAPL", "swing_long", "long", "gate_" + std::to_string(i));
    tracker_.add_also_blocked("AAPL", "swing_long", "long", "gate_1");
    tracker_.add_also_blocked("AAPL", "swing_short", "short", "gate_x");  // no such ghost
    const BlockedGhost* ghost = find(id);
    // ASSERT rather than EXPECT, because the lines below use the pointer.
    ASSERT_NE(ghost, nullptr);
    ASSERT_EQ(ghost->also_blocked.size(), 8u);
    EXPECT_EQ(ghost->also_blocked.front(), "gate_1");
    EXPECT_EQ(ghost->also_blocked.back(), "gate_8");
}

TEST_F(GhostTracker, AGhostMissingFromSixtyPriceMapsClosesUnresolved) {
    const std::string id = open("GONE", BookKind::swing_long);
    const std::map<std::string, double> others{{"SPY", 500}};
    // The count of 59 stops one short of the limit. The empty maps in between would double it if
    // they counted, and the ghost would close halfway through the loop.
    for (int i = 1; i <= 59; ++i) {
        tracker_.sweep(others, "open", false, kGhostT0 + i * kGhostMinute);
        tracker_.sweep({}, "open", false, kGhostT0 + i * kGhostMinute);  // an empty map counts nothing
    }
    EXPECT_EQ(tracker_.open_count(), 1u);
    tracker_.sweep(others, "open", false, kGhostT0 + 60 * kGhostMinute);
    EXPECT_EQ(tracker_.open_count(), 0u);
    const BlockedGhostTrackerState state = tracker_.state();
    ASSERT_EQ(state.recent.size(), 1u);
    EXPECT_EQ(state.recent[0]["verdict"], "unresolved");
    EXPECT_EQ(state.recent[0]["exit_reason"], "unresolved: symbol left the watchlist");
    // No sweep ever priced GONE, so its last mark is still the entry of 100 and the ghost closes
    // there.
    EXPECT_EQ(state.recent[0]["exit_px"], 100.0);
    EXPECT_EQ(state.by_reason_book.at("veto_spread|swing_long").unresolved, 1);
}

// The sweeps without BACK come to 118, but 59 is the longest run, so the ghost stays open only if
// the price in between sets the count back to zero.
TEST_F(GhostTracker, APriceBackResetsTheMissingCount) {
    open("BACK", BookKind::swing_long);
    for (int i = 1; i <= 59; ++i) tracker_.sweep({{"SPY", 500}}, "open", false, kGhostT0 + i * kGhostMinute);
    tracker_.sweep({{"BACK", 100.5}}, "open", false, kGhostT0 + 60 * kGhostMinute);
    for (int i = 1; i <= 59; ++i) tracker_.sweep({{"SPY", 500}}, "open", false, kGhostT0 + (60 + i) * kGhostMinute);
    EXPECT_EQ(tracker_.open_count(), 1u);
}

// Four ghosts take different ways through the same sweep: FLAT lacks permission and closes, CARRY
// may be promoted and goes on as a swing, FADE has the same settings but closes because of its
// strategy, and SWING is no day ghost and is left alone.
TEST_F(GhostTracker, TheFlattenWindowFlattensOrPromotesDayGhosts) {
    BlockedGhostSeed flat = ghost_seed("FLAT", BookKind::day_long);
    flat.verdict.permission = false;  // no permission at the last look: flattened
    BlockedGhostSeed carry = ghost_seed("CARRY", BookKind::day_long);
    carry.settings = ghost_settings([](SettingsRecord& s) { s.allow_day_to_swing_promotion = true; });
    BlockedGhostSeed fade = ghost_seed("FADE", BookKind::day_long);
    fade.strategy = "Fade Rally";
    fade.settings = carry.settings;
    ASSERT_NE(tracker_.open_ghost(flat), "");
    const std::string carried = tracker_.open_ghost(carry);
    ASSERT_NE(carried, "");
    ASSERT_NE(tracker_.open_ghost(fade), "");
    ASSERT_NE(open("SWING", BookKind::swing_long), "");

    // The third argument is what opens the flatten window; the session itself is still "open".
    tracker_.sweep({{"FLAT", 101}, {"CARRY", 101}, {"FADE", 101}, {"SWING", 101}}, "open", true,
                   kGhostT0 + 300 * kGhostMinute);
    const BlockedGhostTrackerState state = tracker_.state();
    ASSERT_EQ(state.open.size(), 2u);
    // The id stays the one given at opening and so still names the day book. Only exit_book tells
    // which book now manages the ghost, and has_open_for_book goes by that.
    EXPECT_EQ(state.open[0].id, carried);
    EXPECT_EQ(state.open[0].exit_book, "swing_long");
    EXPECT_FALSE(state.open[0].row.day_entry);
    EXPECT_EQ(state.open[0].trims.back(), "promoted to overnight swing");
    EXPECT_TRUE(tracker_.has_open_for_book("CARRY", "swing_long"));
    EXPECT_FALSE(tracker_.has_open_for_book("CARRY", "day_long"));
    EXPECT_EQ(state.open[1].symbol, "SWING");
    ASSERT_EQ(state.recent.size(), 2u);
    for (const auto& closed : state.recent) EXPECT_EQ(closed["exit_reason"], "flatten into close");
}

struct SessionCase {
    const char* state;
    bool day_ghost_closes;
};

// WithParamInterface adds the parameter to the existing fixture; TestWithParam would bring in a
// second copy of the Test base class.
class SessionEnd : public GhostTracker, public ::testing::WithParamInterface<SessionCase> {};

TEST_P(SessionEnd, OnlyAKnownStateOtherThanOpenEndsTheDay) {
    const std::string day = open("DAY", BookKind::day_long);
    open("SWING", BookKind::swing_long);
    // Sets the last mark of DAY to 101.5, so that the exit price below can be told apart from the
    // 99 of the second sweep.
    tracker_.sweep({{"DAY", 101.5}, {"SWING", 101}}, "open", false, kGhostT0 + kGhostMinute);
    // A restart, or a clock not heard from yet, must not end the day at a
    // stale mark.
    tracker_.sweep({{"DAY", 99}, {"SWING", 101}}, GetParam().state, false, kGhostT0 + 2 * kGhostMinute);
    const BlockedGhostTrackerState state = tracker_.state();
    EXPECT_EQ(state.open.size(), GetParam().day_ghost_closes ? 1u : 2u);
    // SWING was opened last, so it is at the back whether or not the day ghost before it has
    // closed.
    EXPECT_EQ(state.open.back().symbol, "SWING");
    if (GetParam().day_ghost_closes) {
        ASSERT_EQ(state.recent.size(), 1u);
        EXPECT_EQ(state.recent[0]["exit_reason"], "flatten into close (session ended)");
        EXPECT_EQ(state.recent[0]["exit_px"], 101.5);  // the last mark, not the swept price
    }
}

// An unknown or empty state counts as no news, so neither ends the day.
INSTANTIATE_TEST_SUITE_P(States, SessionEnd,
                         ::testing::Values(SessionCase{"closed", true}, SessionCase{"postmarket", true},
                                           SessionCase{"unknown", false}, SessionCase{"", false},
                                           SessionCase{"open", false}));

// Without this cleanup the key of a symbol that has left the price maps would stay for good, as
// its ghost is closed and no one ends the episode.
TEST_F(GhostTracker, EpisodeKeysOfALostSymbolAreForgottenAfterSixtyPriceMaps) {
    open("GONE", BookKind::swing_long);
    open("KEPT", BookKind::swing_long);
    open("HELD", BookKind::swing_long);
    // GONE's ghost closes while its episode stays; HELD keeps an open ghost.
    tracker_.sweep({{"GONE", 90}, {"KEPT", 100}, {"HELD", 100}}, "open", false, kGhostT0 + kGhostMinute);
    ASSERT_EQ(tracker_.open_count(), 2u);
    const std::map<std::string, double> without{{"KEPT", 100}, {"HELD_NOT", 1}};
    // The runs from 2 to 60 make 59 sweeps without GONE, and the empty maps do not count. The
    // sweep after the loop is the sixtieth and drops the key.
    for (int i = 2; i <= 60; ++i) {
        tracker_.sweep(without, "open", false, kGhostT0 + i * kGhostMinute);
        tracker_.sweep({}, "open", false, kGhostT0 + i * kGhostMinute);
    }
    EXPECT_TRUE(tracker_.is_tracked("GONE", "swing_long", "long"));
    tracker_.sweep(without, "open", false, kGhostT0 + 61 * kGhostMinute);
    EXPECT_FALSE(tracker_.is_tracked("GONE", "swing_long", "long"));
    EXPECT_TRUE(tracker_.state().episodes.count("KEPT|swing_long|long") > 0);
    // HELD is missing too, but its ghost is still followed (until the
    // ghost's own 60-sweep rule closes it).
    EXPECT_TRUE(tracker_.is_tracked("HELD", "swing_long", "long"));
}

// Makes one-minute bars that end one minute before kGhostT0, oldest first, and rise by 0.01 each.
// With a count of 500 the last bar opens at 100 + 4.99 = 104.99 and closes at 105.01. The high and
// low lie 0.05 outside open and close, so each bar is consistent.
std::vector<Bar> source_bars(int count) {
    std::vector<Bar> bars;
    for (int i = 0; i < count; ++i) {
        Bar bar;
        bar.t_ms = kGhostT0 - (count - i) * kGhostMinute;
        bar.open = 100 + 0.01 * i;
        bar.close = bar.open + 0.02;
        bar.high = bar.close + 0.05;
        bar.low = bar.open - 0.05;
        bar.volume = 1000 + i;
        bars.push_back(bar);
    }
    return bars;
}

// Building the snapshot from the bars is shared work: ghosts of the same symbol that are stepped
// in one pass use one build.
TEST_F(GhostTracker, TheSlotSnapshotIsBuiltOncePerSeriesInAPass) {
    // Turns on the staged exit for both ghosts and for the input, so that the steps need the
    // snapshot.
    auto staged = ghost_settings([](SettingsRecord& s) { s.enable_staged_wave_exit = true; });
    for (const BookKind book : {BookKind::swing_long, BookKind::swing_short}) {
        BlockedGhostSeed seed = ghost_seed("AAPL", book);
        seed.settings = staged;
        ASSERT_NE(tracker_.open_ghost(seed), "");
    }
    GhostStepInput input;
    input.price = 100.5;
    input.atr = 2;
    input.settings = staged.get();
    input.exits_allowed = true;
    input.permission = true;
    input.now_ms = kGhostT0 + 30 * kGhostMinute;
    input.source_bars = source_bars(500);
    tracker_.step("AAPL", "swing_long", input);
    tracker_.step("AAPL", "swing_short", input);
    EXPECT_EQ(tracker_.slot_snapshot_builds(), 1u);

    // The next pass builds afresh.
    tracker_.sweep({{"AAPL", 100.5}}, "open", false, input.now_ms);
    tracker_.step("AAPL", "swing_long", input);
    EXPECT_EQ(tracker_.slot_snapshot_builds(), 2u);
    const BlockedGhostTrackerState state = tracker_.state();
    ASSERT_EQ(state.open.size(), 2u);
    EXPECT_DOUBLE_EQ(state.open[0].row.last_price, 100.5);
}

// The step names swing_long, so the day ghost of the same symbol stays open although the price is
// through its stop too.
TEST_F(GhostTracker, AStepThatSellsSavesAndOnlyTheExitBooksGhostsMove) {
    open("AAPL", BookKind::swing_long);
    open("AAPL", BookKind::day_long);
    GhostStepInput input;
    input.price = 97;  // through both stops
    input.atr = 2;
    const auto settings = ghost_settings();
    input.settings = settings.get();
    input.exits_allowed = true;
    input.permission = true;
    input.now_ms = kGhostT0 + 30 * kGhostMinute;
    tracker_.step("AAPL", "swing_long", input);
    const BlockedGhostTrackerState state = tracker_.state();
    ASSERT_EQ(state.open.size(), 1u);
    EXPECT_EQ(state.open[0].book, "day_long");
    // A stop found by a step has its own reason text, unlike the "stop (ticket)" of a resting
    // fill.
    EXPECT_EQ(state.recent.at(0)["exit_reason"], "trail stop");
    // Nothing here asks for a save, so the file can exist only because the sale wrote it.
    EXPECT_TRUE(std::filesystem::exists(dir_.path() / "blocked_ghost_stats.json"));
}

}  // namespace
}  // namespace kestrune
