/*
 * Checks the journal's small functions against fixed results: the config id, the settings
 * snapshot, the texts and keys made from decisions and blocked entries, ghost dollars and file
 * paths. A test fills in the few event or settings fields that matter and hands the record to one
 * function, so the other fields stay at their defaults. Expected texts are written out in full
 * where other parts may store or compare them, and a change of format shows up here first. The
 * session path test brings its own time zone and clock, so its result does not hang on the
 * machine.
 */
#include <cmath>
#include <cstdint>
#include <limits>
#include <set>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "journal/compact_json.h"
#include "journal/decision_rules.h"
#include "journal/fnv1a.h"
#include "journal/ghost_dollars.h"
#include "journal/journal_config.h"
#include "journal/journal_paths.h"
#include "journal/tz_override.h"
#include "support/fake_clock.h"

namespace {

using kestrune::BlockedEntryEvent;
using kestrune::DecisionEvent;
using kestrune::testing::FakeClock;

// Collects the keys into a sorted set, so a comparison fails on a missing or an extra key but not
// on their order.
std::set<std::string> keys_of(const nlohmann::json& object) {
    std::set<std::string> keys;
    for (const auto& [key, value] : object.items()) keys.insert(key);
    return keys;
}

TEST(JournalConfigId, IsFnv1aFromTheDeskBasisInBareLowerCaseHex) {
    // The basis is not the standard one, and the empty text hashes to it.
    EXPECT_NE(kestrune::kFnv1a64DeskBasis, kestrune::kFnv1a64StandardBasis);
    // FNV-1a folds in one byte at a time; with no bytes the starting basis comes out unchanged, so
    // this text is the desk basis itself in hex.
    EXPECT_EQ(kestrune::journal_config_id(""), "6b65737472756e65");
    EXPECT_EQ(kestrune::journal_config_id(R"({"min_score":60})"), "a40315a22655fd96");
    // Hashes below 2^60 and 2^56 lose their leading zeros rather than being padded.
    EXPECT_EQ(kestrune::journal_config_id("cfg3200"), "34c20c3d1be0a2c");
    // This id has 14 digits and the one above 15, where a padded 64-bit value would have 16.
    // Padding them would change ids of this kind.
    EXPECT_EQ(kestrune::journal_config_id("cfg75000"), "d608978ce978b7");
    // The standard basis stays the default of the hash itself.
    EXPECT_EQ(kestrune::fnv1a64(""), 0xcbf29ce484222325ULL);
    EXPECT_EQ(kestrune::fnv1a64("", kestrune::kFnv1a64DeskBasis), kestrune::kFnv1a64DeskBasis);
}

TEST(SettingsSnapshot, HoldsTheFortyFiveKeysWithTheWeightsAndNoCredentials) {
    kestrune::SettingsRecord settings;
    // The three credentials share the word SENTINEL, so one search of the finished text further
    // down covers them all, under whatever key they might appear.
    settings.tradier_token = "SENTINEL-TOKEN-7731";
    settings.alpaca_key = "SENTINEL-KEY-7732";
    settings.alpaca_secret = "SENTINEL-SECRET-7733";
    settings.SCORE_RSI_BULL = 55;
    settings.MOMENTUM = 0.7;
    // 2.875 has an exact binary form and would print just so, which lets the text search below
    // find it if this weight were written.
    settings.PROBABILITY = 2.875;
    const nlohmann::json snapshot = kestrune::settings_snapshot_json(settings);
    ASSERT_TRUE(snapshot.is_object());
    EXPECT_EQ(snapshot.size(), 45u);
    EXPECT_EQ(keys_of(snapshot["weights"]),
              (std::set<std::string>{"momentum", "trend", "volatility", "volume_flow", "pattern", "macro"}));
    EXPECT_EQ(snapshot["weights"]["momentum"], 0.7);
    EXPECT_EQ(snapshot["score_rsi_bull"], 55.0);
    // The number's type matters as well as its value: a count stored as a double would print as
    // 3.0 and change the text.
    EXPECT_TRUE(snapshot["regime_dwell_bars"].is_number_integer());
    EXPECT_TRUE(snapshot["min_committee_agree"].is_number_integer());
    EXPECT_TRUE(snapshot["perm_block_location"].is_boolean());
    EXPECT_EQ(snapshot["entry_model"], "permission_trigger");
    const std::string text = kestrune::compact_json(snapshot);
    EXPECT_EQ(text.find("SENTINEL"), std::string::npos);
    EXPECT_EQ(text.find("2.875"), std::string::npos) << "the probability weight is not part of it";
    // Compact with ascending keys: the text, and so the id, is stable.
    EXPECT_EQ(text.substr(0, 20), R"({"atr_profit_mult":4)");
    EXPECT_EQ(text.find(' '), std::string::npos);
}

// Two pairs of score and signed_s, before and after, and whether the summary text should differ
// between them.
struct SummaryCase {
    double score_before;
    double score_after;
    double signed_s_before;
    double signed_s_after;
    bool changes;
};

class SummaryRounding : public ::testing::TestWithParam<SummaryCase> {};

TEST_P(SummaryRounding, ChangesOnlyWhenTheRoundedNumbersChange) {
    const SummaryCase& c = GetParam();
    DecisionEvent before;
    before.score = c.score_before;
    before.signed_s = c.signed_s_before;
    // The copy keeps the other summary fields equal, so a difference can come only from the two
    // numbers.
    DecisionEvent after = before;
    after.score = c.score_after;
    after.signed_s = c.signed_s_after;
    EXPECT_EQ(kestrune::decision_summary(before) != kestrune::decision_summary(after), c.changes);
}

INSTANTIATE_TEST_SUITE_P(Table, SummaryRounding,
                         ::testing::Values(SummaryCase{71.4, 71.6, 0, 0, true},     // 71 -> 72
                                           SummaryCase{71.6, 72.4, 0, 0, false},    // 72 both
                                           SummaryCase{50, 50, 0.31, 0.32, false},  // 6.2 and 6.4 -> 6
                                           SummaryCase{50, 50, 0.32, 0.33, true},   // 6.4 -> 6, 6.6 -> 7
                                           SummaryCase{72.5, 73.4, 0, 0, false},    // a half goes up: 73
                                           SummaryCase{-2.5, -3.4, 0, 0, false},    // and away from zero: -3
                                           SummaryCase{50, 50, -0.325, -0.33, false}));

TEST(DecisionSummary, JoinsEightFieldsAndReadsOddNumbersSafely) {
    DecisionEvent event;
    event.book = "day_long";
    event.action = "BUY";
    event.window = "FIRE";
    event.gate = "pass";
    event.score = 71.5;
    event.signed_s = 0.31;
    event.strategy = "Standard";
    event.exec_block = "entry_signal_decayed";
    EXPECT_EQ(kestrune::decision_summary(event), "day_long|BUY|FIRE|pass|72|6|Standard|entry_signal_decayed");
    // NaN and infinity have no whole number to round to; both are written as "nan", so the text
    // keeps its eight fields.
    event.score = std::numeric_limits<double>::quiet_NaN();
    event.signed_s = std::numeric_limits<double>::infinity();
    EXPECT_EQ(kestrune::decision_summary(event), "day_long|BUY|FIRE|pass|nan|nan|Standard|entry_signal_decayed");
    // Huge finite values are held at plus and minus 10^15 before they are written as whole
    // numbers, since 1e300 fits no integer type.
    event.score = 1e300;
    event.signed_s = -1e300;
    EXPECT_EQ(kestrune::decision_summary(event),
              "day_long|BUY|FIRE|pass|1000000000000000|-1000000000000000|Standard|entry_signal_decayed");
}

// Holding decides first, even with BUY and FIRE. Otherwise the window must be FIRE and the action
// BUY or SAFE in capitals; "buy" in lower case is a rejection.
TEST(DecisionKind, HoldingFirstThenAFiringEntryElseRejection) {
    struct Case {
        bool holding;
        const char* action;
        const char* window;
        const char* kind;
    };
    for (const Case& c : {Case{true, "BUY", "FIRE", "hold_update"}, Case{false, "BUY", "FIRE", "new_order"},
                          Case{false, "SAFE", "FIRE", "new_order"}, Case{false, "BUY", "ARMED", "rejection"},
                          Case{false, "buy", "FIRE", "rejection"}, Case{false, "WAIT", "FIRE", "rejection"},
                          Case{false, "PASS", "CLOSED", "rejection"}}) {
        DecisionEvent event;
        event.holding = c.holding;
        event.action = c.action;
        event.window = c.window;
        EXPECT_EQ(kestrune::decision_kind(event), c.kind) << c.action << " " << c.window;
    }
}

TEST(DecisionChecks, MeasureTheGapsFromTheBookSide) {
    DecisionEvent event;
    event.book = "day_short";
    event.short_book = true;
    event.score = 70;
    // Gaps are positive when the condition is met. For a short book the sign is turned: -0.45 -
    // (-0.6) = 0.15 past the line. The spread gap is the room left, 0.15 - 0.05 = 0.10.
    event.signed_s = -0.6;
    event.rvol = 2.0;
    event.spread_pct = 0.05;
    event.settings.min_score = 60;
    event.settings.entry_s_short = -0.45;
    event.settings.entry_s_long = 0.35;
    event.settings.day_rvol_min = 1.5;
    event.settings.max_spread_pct = 0.15;
    nlohmann::json checks = nlohmann::json::parse(kestrune::decision_checks_text(event));
    EXPECT_EQ(checks.size(), 13u);
    EXPECT_DOUBLE_EQ(checks["score_gap"].get<double>(), 10);
    EXPECT_DOUBLE_EQ(checks["entry_s"].get<double>(), -0.45);
    EXPECT_NEAR(checks["s_gap"].get<double>(), 0.15, 1e-12);  // past the short line
    EXPECT_DOUBLE_EQ(checks["rvol_gap"].get<double>(), 0.5);
    EXPECT_EQ(checks["rvol_applies"], true);
    EXPECT_NEAR(checks["spread_gap"].get<double>(), 0.10, 1e-12);

    // On the long side the gap is signed_s minus the line, 0.30 - 0.35 = -0.05. The book also
    // changes from day to swing, which switches the rvol check off.
    event.book = "swing_long";
    event.short_book = false;
    event.signed_s = 0.30;
    checks = nlohmann::json::parse(kestrune::decision_checks_text(event));
    EXPECT_DOUBLE_EQ(checks["entry_s"].get<double>(), 0.35);
    EXPECT_NEAR(checks["s_gap"].get<double>(), -0.05, 1e-12);  // short of the long line
    EXPECT_EQ(checks["rvol_applies"], false);
}

TEST(BlockedEntryKey, BucketsFallOnUtcQuarterHours) {
    constexpr std::int64_t k0944_59 = 1'765'878'299'000;  // 2025-12-16 09:44:59 UTC
    BlockedEntryEvent event;
    event.symbol = "AAPL";
    event.book = "day_long";
    event.block_reason = "spread";
    struct Case {
        std::int64_t a;
        std::int64_t b;
        bool same;
    };
    // The key holds ts_ms divided by 900,000, so buckets start on the clock's quarter hours and
    // not at the first event. One second can part two keys, while 09:45:00 and 09:59:59 share one.
    // In the last row 0 and -5 share bucket 0, where a division rounding down would give -1 for
    // the second.
    for (const Case& c : {Case{k0944_59, k0944_59 + 1'000, false},            // 09:44:59 | 09:45:00
                          Case{k0944_59 + 1'000, k0944_59 + 900'000, true},   // 09:45:00 .. 09:59:59
                          Case{k0944_59 + 1'000, k0944_59 + 901'000, false},  // 10:00:00 opens the next
                          Case{0, -5, true}}) {
        BlockedEntryEvent a = event;
        a.ts_ms = c.a;
        BlockedEntryEvent b = event;
        b.ts_ms = c.b;
        EXPECT_EQ(kestrune::blocked_entry_key(a) == kestrune::blocked_entry_key(b), c.same) << c.a << " " << c.b;
    }
    // 1,765,878,300,000 / 900,000 = 1,962,087 exactly, the first millisecond of its bucket.
    event.ts_ms = k0944_59 + 1'000;
    EXPECT_EQ(kestrune::blocked_entry_key(event), "AAPL|day_long|spread|1962087");
    event.ts_ms = 0;
    EXPECT_EQ(kestrune::blocked_entry_key(event), "AAPL|day_long|spread|0");
}

TEST(GhostDollars, NeedsAPriceAndAWholeShare) {
    struct Case {
        double pct;
        double price;
        std::int32_t qty;
        double dollars;
    };
    // The result is price times quantity times pct / 100: 50 * 10 * 0.02 = 10, and 200 * 3 *
    // -0.015 = -9. A price that is zero, negative or NaN, or a quantity below one, gives 0 and not
    // a negative or NaN sum.
    for (const Case& c : {Case{2.0, 50.0, 10, 10.0}, Case{-1.5, 200.0, 3, -9.0}, Case{2.0, 0.0, 10, 0.0},
                          Case{2.0, -5.0, 10, 0.0}, Case{2.0, 50.0, 0, 0.0}, Case{2.0, 50.0, -4, 0.0},
                          Case{2.0, std::numeric_limits<double>::quiet_NaN(), 10, 0.0}}) {
        EXPECT_DOUBLE_EQ(kestrune::ghost_dollars(c.pct, c.price, c.qty), c.dollars) << c.pct << " " << c.price;
    }
}

TEST(JoinPath, PutsOneSlashBetween) {
    // An empty folder adds no slash, as "/a.jsonl" would point at the root.
    EXPECT_EQ(kestrune::join_path("", "a.jsonl"), "a.jsonl");
    EXPECT_EQ(kestrune::join_path("/data", "a.jsonl"), "/data/a.jsonl");
    EXPECT_EQ(kestrune::join_path("/data/", "a.jsonl"), "/data/a.jsonl");
}

TEST(JournalSessionPath, IsNamedByTheMachinesLocalDate) {
    const kestrune::testing::TzOverride zone("America/New_York");
    FakeClock clock(1'765'933'200'000);  // 2025-12-17 01:00 UTC, 20:00 on the 16th in New York
    EXPECT_EQ(kestrune::journal_session_path("/d", 1'765'933'200'000, clock), "/d/session_2025-12-16.jsonl");
    // A time of 0 means the clock's present time. Taken literally it would name the file
    // 1969-12-31, the epoch's date in New York.
    EXPECT_EQ(kestrune::journal_session_path("/d", 0, clock), "/d/session_2025-12-16.jsonl");
}

}  // namespace
