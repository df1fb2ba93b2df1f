/*
 * Pins down what sanitize_settings does to a record: numbers are forced into their ranges, text is
 * reduced to known words, and a few fields are adjusted because of others. A hand-kept range table
 * drives one parameterized test per field and is also compared with the clamps declared in the
 * field table, so the two must change together. Separate tests cover the rules that link fields,
 * the fields that must stay untouched, and a randomized check that a second pass changes nothing.
 */
#include "foundation/settings/settings_sanitizer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <set>
#include <string>

#include "foundation/settings_test_fields.h"

namespace kestrune {
namespace {

using testing::field_spec;
using testing::number_field;
using testing::set_number_field;

// Both bounds are inclusive, and integer fields use doubles here too, so one table serves both
// sorts.
struct ClampRow {
    const char* field;
    double low;
    double high;
};

// The allowed ranges, kept here independently of the field table.
const ClampRow kClampRows[] = {
    {"max_dollar_risk_pct", 0.25, 5},
    {"max_trade_risk_pct", 0.5, 10},
    {"max_position_pct", 5, 50},
    {"buying_power_pct", 50, 100},
    {"min_score", 1, 100},
    {"min_coherence", 0, 100},
    {"min_rr", 1, 5},
    {"atr_stop_mult", 0.5, 6},
    {"atr_profit_mult", 1, 12},
    {"day_atr_stop_mult", 0.5, 4},
    {"day_atr_profit_mult", 1, 8},
    {"scale_out_frac", 0.1, 0.8},
    {"trail_atr_mult", 0.5, 6},
    {"scaled_trail_atr_mult", 0.5, 4},
    {"wave_giveback_atr", 0.1, 3},
    {"staged_wave_min_unr_r", 0, 8},
    {"staged_wave_day_wide_rsi", 55, 85},
    {"staged_wave_swing_wide_rsi", 55, 85},
    {"staged_wave_day_tight_giveback_atr", 0.05, 2},
    {"staged_wave_swing_tight_giveback_atr", 0.05, 3},
    {"staged_wave_tight_profit_frac", 0.05, 0.75},
    {"staged_tp1_peak_noise_atr", 0, 0.5},
    {"staged_tp1_tag_buffer_atr", 0, 0.5},
    {"staged_wave_veto_wide_atr_mult", 0.25, 3},
    {"staged_swing_watch_trail_mult", 0.4, 1},
    {"cash_max_open", 1, 3},
    {"max_sector_positions", 1, 6},
    {"daily_loss_limit_pct", 0, 10},
    {"sector_laggard_long_risk_mult", 0.1, 1},
    {"macro_bear_min_score_add", 0, 25},
    {"macro_bear_volatile_min_score_add", 0, 30},
    {"macro_bear_size_mult", 0.05, 1},
    {"macro_bear_volatile_size_mult", 0.05, 1},
    {"min_rr_score_premium", 0, 25},
    {"flatten_et_hh", 14, 16},
    {"flatten_et_mm", 0, 59},
    {"strategy_stop_scale", 0.25, 3},
    {"strategy_target_scale", 0.25, 10},
    {"slippage_bps", 0, 50},
    {"commission_per_share", 0, 1},
    {"lead_conviction_min", 0, 0.95},
    {"hybrid_fast_score_add", 0, 25},
    {"hybrid_slow_score_slack", 0, 20},
    {"hybrid_lead_conviction_add", 0, 0.35},
    {"symbol_reentry_cooldown_min", 0, 480},
    {"regime_dwell_bars", 1, 20},
    {"entry_s_long", 0.15, 0.8},
    {"entry_s_short", -0.8, -0.15},
    {"exit_s_long", 0, 0.35},
    {"exit_s_short", -0.35, 0},
    {"max_spread_pct", 0.02, 1},
    {"htf_rsi_long_veto", 70, 90},
    {"htf_rsi_short_veto", 10, 30},
    {"day_rvol_min", 1, 2.5},
    {"max_portfolio_risk_pct", 0.5, 20},
    {"max_gross_exposure_pct", 10, 300},
    {"max_net_exposure_pct", 10, 300},
    {"min_entry_dollar_vol", 0, 500'000'000},
    {"max_adv_pct", 0.1, 25},
    {"SCORE_RSI_BULL", 40, 70},
    {"SCORE_RSI_STRONG", 55, 90},
    {"SCORE_RSI_OB", 70, 95},
    {"SCORE_RSI_OS", 10, 45},
    {"SCORE_ADX_TREND", 10, 40},
    {"SCORE_HURST_FILTER", 0.3, 0.7},
    {"SCORE_ENTROPY_CHAOS", 0.5, 1},
    {"SCORE_RVOL_HIGH", 1, 4},
    {"SCORE_RVOL_LOW", 0.2, 1.5},
    {"VPIN_CDF_THRESHOLD", 0.8, 0.999},
    {"scout_min_score", 1, 100},
    {"scout_min_price", 1, 200},
    {"scout_max_price", 20, 2000},
    {"scout_min_dollar_vol", 1'000'000, 500'000'000},
    {"scout_min_atr_pct", 0.2, 10},
    {"scout_max_atr_pct", 2, 25},
    {"MOMENTUM", 0, 3},
    {"TREND", 0, 3},
    {"VOLATILITY", 0, 3},
    {"VOLUME_FLOW", 0, 3},
    {"PATTERN", 0, 3},
    {"MACRO", 0, 3},
    {"PROBABILITY", 0, 3},
    {"probability_min_samples", 5, 500},
    {"probability_size_tilt", 0, 1},
    {"scout_watch_limit", 2, 24},
    {"min_committee_agree", 2, 6},
    {"max_signal_conflicts", 0, 4},
    {"auto_scout_interval_min", 15, 120},
    {"probability_shrink_k", 0, 200},
    {"max_entries_per_day", 0, 50},
    {"orb_last_entry_hh", 10, 16},
    {"orb_last_entry_mm", 0, 59},
    {"macro_breadth_min_long", 0, 0.85},
};

class SanitizerClamp : public ::testing::TestWithParam<ClampRow> {};

// Writes one probe at a time into a default record, sanitizes it and reads the field back by name.
// Finite values outside the range must land on the nearer bound, while values inside it or on a
// bound must come back unchanged.
TEST_P(SanitizerClamp, HoldsTheFieldInsideItsRange) {
    const ClampRow row = GetParam();
    const SettingsRecord defaults;
    const bool integer = field_spec(row.field).kind != SettingsFieldKind::Real;
    // Integers need a whole step to leave the range. Reals step by a tenth of its width: for
    // day_rvol_min, 1 to 2.5, the step is 0.15 and the near probes are 0.85 and 2.65.
    const double step = integer ? 1.0 : (row.high - row.low) / 10.0;
    struct Probe {
        const char* name;
        double input;
        double expected;
    };
    // Rounding keeps the integer probe storable: a range of 0 to 59 has its middle at 29.5, which
    // becomes 30. For reals, 1 to 2.5 gives 1.555.
    const double inside = integer ? std::round((row.low + row.high) / 2) : row.low + (row.high - row.low) * 0.37;
    std::vector<Probe> probes = {
        {"below", row.low - step, row.low},
        {"far below", row.low - 1e6, row.low},
        {"above", row.high + step, row.high},
        {"far above", row.high + 1e6, row.high},
        {"inside", inside, inside},
        {"low bound", row.low, row.low},
        {"high bound", row.high, row.high},
    };
    // Only floating-point fields can hold these values. Even infinity must return to the field's
    // default, not to the upper bound, so the expected value comes from an untouched record.
    if (!integer) {
        const double fallback = number_field(defaults, row.field);
        probes.push_back({"nan", std::nan(""), fallback});
        probes.push_back({"infinity", std::numeric_limits<double>::infinity(), fallback});
        probes.push_back({"minus infinity", -std::numeric_limits<double>::infinity(), fallback});
    }
    for (const Probe& probe : probes) {
        // A fresh record per probe keeps linked fields at their defaults. That matters for
        // macro_breadth_min_long, whose low bound of 0 would be raised under the professional
        // posture, and for the scout maxima, which can be pushed up by their minima.
        SettingsRecord record;
        set_number_field(record, row.field, probe.input);
        sanitize_settings(record);
        EXPECT_DOUBLE_EQ(number_field(record, row.field), probe.expected) << row.field << " " << probe.name;
    }
}

// The field name becomes the test name, so a row listed twice is rejected by GoogleTest as a
// duplicate.
INSTANTIATE_TEST_SUITE_P(EveryClampedField, SanitizerClamp, ::testing::ValuesIn(kClampRows),
                         [](const ::testing::TestParamInfo<ClampRow>& info) { return std::string(info.param.field); });

// Compares names in both directions: the range test alone would not notice a field that is clamped
// in the field table but has no row here. The set drops repeats, so the size check counts distinct
// fields.
TEST(Sanitizer, ClampsExactlyTheListedFields) {
    std::set<std::string> listed;
    for (const ClampRow& row : kClampRows) listed.insert(row.field);
    std::set<std::string> clamped;
    SettingsRecord record;
    for_each_settings_field(
        [&](const SettingsFieldSpec& spec, const auto&) {
            if (spec.clamp.active) clamped.insert(spec.name);
        },
        record);
    EXPECT_EQ(listed.size(), 93u);
    EXPECT_EQ(clamped, listed);
}

// Ranges apply before the pair rule. For 250 and 100, the minimum first drops to 200 and the
// maximum then becomes 201, one above it, not 251. For 8 and 8.5, the maximum's own lower bound of
// 20 already separates the two.
TEST(Sanitizer, KeepsScoutMaximaAboveTheirMinima) {
    struct Case {
        double min_price, max_price, want_min_price, want_max_price;
    };
    for (const Case c : {Case{250, 100, 200, 201}, Case{8, 8.5, 8, 20}, Case{10, 300, 10, 300}}) {
        SettingsRecord record;
        record.scout_min_price = c.min_price;
        record.scout_max_price = c.max_price;
        sanitize_settings(record);
        EXPECT_EQ(record.scout_min_price, c.want_min_price);
        EXPECT_EQ(record.scout_max_price, c.want_max_price);
    }
    SettingsRecord record;
    record.scout_min_atr_pct = 9.9;
    record.scout_max_atr_pct = 2;
    sanitize_settings(record);
    EXPECT_DOUBLE_EQ(record.scout_min_atr_pct, 9.9);
    // The ATR pair uses a smaller gap: 9.9 plus 0.2 gives 10.1, even though 2 was within the
    // maximum's own range. The sum may be off in the last bit, hence the tolerant comparison.
    EXPECT_DOUBLE_EQ(record.scout_max_atr_pct, 10.1);
}

struct VocabularyCase {
    const char* name;
    std::string entry_model, bear_mode;
    bool block_longs;
    std::string posture, scout_side;
    std::string want_entry_model, want_bear_mode, want_posture, want_scout_side;
};

// Matching is case-sensitive for the bear mode, posture and scout side. An unrecognized bear mode
// is settled by the block-longs flag, true giving penalize and false giving off, while a
// recognized one stands whatever the flag says. An unknown entry model becomes committee, an
// unknown posture becomes empty and an unknown side becomes long.
TEST(Sanitizer, SettlesEveryVocabulary) {
    const VocabularyCase cases[] = {
        {"kept", "score_only", "block", false, "standard", "both", "score_only", "block", "standard", "both"},
        {"case differs", "Quorum", "Block", false, "Professional", "Short", "committee", "off", "", "long"},
        {"empty", "", "", true, "", "", "committee", "penalize", "", "long"},
        {"unknown", "fancy", "maybe", true, "loose", "sideways", "committee", "penalize", "", "long"},
        {"committee stays", "committee", "off", true, "", "short", "committee", "off", "", "short"},
        {"trigger stays", "permission_trigger", "penalize", false, "", "long", "permission_trigger", "penalize",
         "", "long"},
    };
    for (const VocabularyCase& c : cases) {
        SettingsRecord record;
        record.entry_model = c.entry_model;
        record.macro_long_bear_mode = c.bear_mode;
        record.block_new_longs_in_bear_regime = c.block_longs;
        record.desk_posture = c.posture;
        record.scout_side = c.scout_side;
        sanitize_settings(record);
        EXPECT_EQ(record.entry_model, c.want_entry_model) << c.name;
        EXPECT_EQ(record.macro_long_bear_mode, c.want_bear_mode) << c.name;
        EXPECT_EQ(record.desk_posture, c.want_posture) << c.name;
        EXPECT_EQ(record.scout_side, c.want_scout_side) << c.name;
    }
}

// The gates start at the opposite of what the posture demands, so a pass shows that sanitizing
// wrote them; even the valid mode off is replaced by block. Breadth gets a floor of 0.38 but keeps
// its usual ceiling: 0.5 stays, and 0.9 becomes 0.85.
TEST(Sanitizer, ProfessionalPostureForcesItsGates) {
    const std::pair<double, double> breadth_cases[] = {{0.0, 0.38}, {-1.0, 0.38}, {0.5, 0.5}, {0.9, 0.85}};
    for (const auto& [breadth, want_breadth] : breadth_cases) {
        SettingsRecord record;
        record.desk_posture = "professional";
        record.macro_long_bear_mode = "off";
        record.block_new_longs_in_bear_regime = false;
        record.regime_book_gate = false;
        record.perm_block_chaos = false;
        record.enable_probability_bloc = false;
        record.macro_breadth_min_long = breadth;
        sanitize_settings(record);
        EXPECT_EQ(record.macro_long_bear_mode, "block");
        EXPECT_TRUE(record.block_new_longs_in_bear_regime);
        EXPECT_TRUE(record.regime_book_gate);
        EXPECT_TRUE(record.perm_block_chaos);
        EXPECT_TRUE(record.enable_probability_bloc);
        EXPECT_DOUBLE_EQ(record.macro_breadth_min_long, want_breadth) << breadth;
    }
}

// These values look wrong on purpose. Broker spelling, watchlist spaces and repeats, and an
// enormous unclamped score must all pass through, so callers cannot rely on sanitizing to tidy
// them.
TEST(Sanitizer, LeavesUnclampedFieldsAlone) {
    SettingsRecord record;
    record.pdt_max_day_trades = 9;
    record.ta_profile = -4;
    record.champion_version = 77;
    record.staged_wave_day_watch_ttl_ms = -1;
    record.broker = "Alpaca";
    record.tradier_token = "token-for-tests";
    record.playbook = "whatever";
    record.watchlist = {" spy", "SPY", "SPY"};
    record.lean_long_score = 1e9;
    const SettingsRecord before = record;
    sanitize_settings(record);
    EXPECT_EQ(record.pdt_max_day_trades, before.pdt_max_day_trades);
    EXPECT_EQ(record.ta_profile, before.ta_profile);
    EXPECT_EQ(record.champion_version, before.champion_version);
    EXPECT_EQ(record.staged_wave_day_watch_ttl_ms, before.staged_wave_day_watch_ttl_ms);
    EXPECT_EQ(record.broker, before.broker);
    EXPECT_TRUE(record.tradier_token == before.tradier_token);
    EXPECT_EQ(record.playbook, before.playbook);
    EXPECT_EQ(record.watchlist, before.watchlist);
    EXPECT_EQ(record.lean_long_score, before.lean_long_score);
}

// Fills every stored numeric field with values from a mix of ordinary, extreme and
// non-finite numbers and every text with vocabulary words or noise.
SettingsRecord scrambled_record(std::mt19937& random) {
    const double numbers[] = {-1e300, -5, -0.5, 0, 0.3, 1, 2.5, 17, 250, 1e9, 1e300,
                              std::nan(""), std::numeric_limits<double>::infinity()};
    const char* words[] = {"", "block", "penalize", "off", "professional", "standard", "quorum",
                           "score_only", "both", "short", "Long", "x"};
    SettingsRecord record;
    for_each_settings_field(
        [&](const SettingsFieldSpec& spec, auto& value) {
            using T = std::decay_t<decltype(value)>;
            if (spec.place == SettingsFieldPlace::Unkeyed) return;
            if constexpr (std::is_same_v<T, double>) {
                value = numbers[random() % std::size(numbers)];
            } else if constexpr (std::is_same_v<T, bool>) {
                // The bool branch has to come before the integral one, because bool is itself an
                // integral type and would otherwise be filled from the integer range.
                value = random() % 2 == 0;
            } else if constexpr (std::is_integral_v<T>) {
                // The cast to a signed type comes before the subtraction; in unsigned arithmetic,
                // a remainder of 5 minus 1000 would wrap to a huge number. The result runs from
                // -1000 to 999.
                value = static_cast<T>(static_cast<std::int64_t>(random() % 2000) - 1000);
            } else if constexpr (std::is_same_v<T, std::string>) {
                value = words[random() % std::size(words)];
            }
        },
        record);
    return record;
}

// A second pass must find nothing to change, which would fail if a linked rule pushed a field to a
// value that another rule then moved again.
TEST(Sanitizer, IsIdempotentAndLeavesOnlyFiniteClampedValues) {
    // The fixed seed gives the same sequence on each run, so a reported round can be reproduced.
    std::mt19937 random(20261214);
    for (int round = 0; round < 300; ++round) {
        SettingsRecord record = scrambled_record(random);
        sanitize_settings(record);
        SettingsRecord again = record;
        sanitize_settings(again);
        ASSERT_TRUE(again == record) << "round " << round;
        for (const ClampRow& row : kClampRows) {
            const double value = number_field(record, row.field);
            ASSERT_TRUE(std::isfinite(value)) << row.field;
            ASSERT_GE(value, row.low) << row.field;
            ASSERT_LE(value, row.high) << row.field;
        }
    }
}

// Shows that the defaults already lie within their ranges. The empty bear mode is the one thing
// filled in, and it becomes penalize because the block-longs flag is on by default.
TEST(Sanitizer, DefaultRecordOnlyGainsItsBearMode) {
    SettingsRecord record;
    sanitize_settings(record);
    SettingsRecord expected;
    expected.macro_long_bear_mode = "penalize";
    EXPECT_TRUE(record == expected);
}

}  // namespace
}  // namespace kestrune
