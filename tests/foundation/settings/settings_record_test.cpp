/*
 * Checks the settings record as a plain value: what its field table holds, what a fresh record
 * contains, and that a copy compares equal. It then covers the helpers around it: risk presets are
 * detected from four percentages and written back by index, and broker names are reduced to known
 * keys. Each test builds its own records, so no state passes between tests.
 */
#include "foundation/settings/settings_record.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <string>

namespace kestrune {
namespace {

// Walks the field table once and tallies it by kind and place, so adding or removing a field fails
// here until the totals are updated. Some totals overlap: the 9 text fields include 3 secret ones,
// and the 18 integers include 5 IntB, which leaves 13 IntA.
TEST(SettingsRecord, TableHoldsEveryFieldOfEachKind) {
    // Indexed by the numeric value of the kind, so a kind numbered 8 or higher would write past
    // the end.
    std::size_t counts[8] = {};
    std::size_t unkeyed = 0;
    std::size_t weights = 0;
    SettingsRecord record;
    for_each_settings_field(
        [&](const SettingsFieldSpec& spec, const auto&) {
            ++counts[static_cast<int>(spec.kind)];
            unkeyed += spec.place == SettingsFieldPlace::Unkeyed;
            weights += spec.place == SettingsFieldPlace::Weight;
        },
        record);
    const auto count = [&](SettingsFieldKind kind) { return counts[static_cast<int>(kind)]; };
    EXPECT_EQ(count(SettingsFieldKind::Text) + count(SettingsFieldKind::Secret), 9u);
    EXPECT_EQ(count(SettingsFieldKind::Secret), 3u);
    EXPECT_EQ(count(SettingsFieldKind::List), 1u);
    EXPECT_EQ(count(SettingsFieldKind::Flag), 48u);
    EXPECT_EQ(count(SettingsFieldKind::IntA) + count(SettingsFieldKind::IntB), 18u);
    EXPECT_EQ(count(SettingsFieldKind::IntB), 5u);
    EXPECT_EQ(count(SettingsFieldKind::Int64), 2u);
    EXPECT_EQ(count(SettingsFieldKind::Real), 83u);
    EXPECT_EQ(unkeyed, 5u);
    EXPECT_EQ(weights, 7u);
}

TEST(SettingsRecord, DefaultsAreTheCompiledValues) {
    const SettingsRecord record = make_default_settings();
    EXPECT_EQ(record, SettingsRecord{});
    EXPECT_EQ(record.broker, "tradier");
    EXPECT_TRUE(record.tradier_token.empty());
    EXPECT_TRUE(record.macro_long_bear_mode.empty());
    EXPECT_EQ(record.entry_model, "permission_trigger");
    EXPECT_EQ(record.scout_side, "long");
    EXPECT_EQ(record.watchlist, std::vector<std::string>{"SPY"});
    EXPECT_EQ(record.ta_profile, 1);
    EXPECT_EQ(record.staged_wave_swing_watch_ttl_ms, 432'000'000);
    EXPECT_EQ(record.min_entry_dollar_vol, 5'000'000.0);
    // Exact comparison suits a fraction such as -0.45 while the default comes from the same
    // literal; a default computed by arithmetic could differ in the last bit.
    EXPECT_EQ(record.entry_s_short, -0.45);
    EXPECT_EQ(record.lean_long_score, 60.0);
    EXPECT_EQ(record.lean_short_score, 40.0);
    EXPECT_EQ(record.RSI_PERIOD, 14.0);
    EXPECT_EQ(record.MACRO_SYSTEMIC_RISK, 1.0);
    EXPECT_EQ(record.MACRO_RISK_ON, 0.0);
    EXPECT_EQ(record.PATTERN, 0.3);
    EXPECT_TRUE(record.desk_watchdog_restart);
    EXPECT_FALSE(record.live_trading);
}

TEST(SettingsRecord, CopyKeepsCredentialsAsTheyAre) {
    SettingsRecord record;
    record.tradier_token = "token-for-tests";
    record.alpaca_secret = "secret-for-tests";
    const SettingsRecord copy = record;
    EXPECT_TRUE(copy == record);
}

struct RiskCase {
    const char* name;
    double dollar, trade, position, buying_power;
    RiskPreset detected;
    bool above_defaults;
};

// The tolerance lies between the two near misses: a dollar risk of 1.5000005 still counts as
// moderate, while 1.50001 is custom and above the defaults. Three safer values with one moderate
// are custom yet not above, since none exceeds the moderate defaults. NaN matches no preset and
// exceeds nothing.
TEST(RiskPresets, DetectionAndAboveDefaults) {
    const RiskCase cases[] = {
        {"safer", 1.0, 2.0, 15.0, 98.0, 0, false},
        {"moderate", 1.5, 3.0, 25.0, 99.0, 1, false},
        {"aggressive", 2.5, 5.0, 40.0, 100.0, 2, true},
        {"moderate within tolerance", 1.5000005, 3.0, 25.0, 99.0, 1, false},
        {"moderate beyond tolerance", 1.50001, 3.0, 25.0, 99.0, kRiskPresetCustom, true},
        {"three safer one moderate", 1.0, 2.0, 15.0, 99.0, kRiskPresetCustom, false},
        {"not a number", std::nan(""), 3.0, 25.0, 99.0, kRiskPresetCustom, false},
    };
    for (const RiskCase& c : cases) {
        SettingsRecord record;
        record.max_dollar_risk_pct = c.dollar;
        record.max_trade_risk_pct = c.trade;
        record.max_position_pct = c.position;
        record.buying_power_pct = c.buying_power;
        EXPECT_EQ(detect_risk_preset(record), c.detected) << c.name;
        EXPECT_EQ(risk_above_defaults(record), c.above_defaults) << c.name;
    }
    EXPECT_EQ(detect_risk_preset(SettingsRecord{}), 1);
}

TEST(RiskPresets, ApplySetsOnlyTheFourRiskFieldsAndClampsTheIndex) {
    SettingsRecord record;
    // A marker value outside the four risk fields; it must survive both preset calls.
    record.min_score = 77.0;
    apply_risk_preset(record, -1);
    EXPECT_EQ(record.max_dollar_risk_pct, 1.0);
    EXPECT_EQ(record.max_trade_risk_pct, 2.0);
    EXPECT_EQ(record.max_position_pct, 15.0);
    EXPECT_EQ(record.buying_power_pct, 98.0);
    apply_risk_preset(record, 7);
    EXPECT_EQ(record.max_dollar_risk_pct, 2.5);
    EXPECT_EQ(record.max_trade_risk_pct, 5.0);
    EXPECT_EQ(record.max_position_pct, 40.0);
    EXPECT_EQ(record.buying_power_pct, 100.0);
    EXPECT_EQ(record.min_score, 77.0);
    EXPECT_EQ(risk_preset_label(0), "Safer (factory)");
    EXPECT_EQ(risk_preset_label(kRiskPresetCustom), "Custom");
    // Labels do not clamp their index as applying does: 7 was applied as preset 2, but 99 reads as
    // Custom.
    EXPECT_EQ(risk_preset_label(99), "Custom");
}

// Case, spaces and punctuation all count; a name that does not match, the empty one included,
// falls back to tradier.
TEST(BrokerName, OnlyExactKeysSurvive) {
    const std::pair<const char*, const char*> cases[] = {
        {"tradier", "tradier"},   {"alpaca", "alpaca"},     {"alpaca_pro", "alpaca_pro"},
        {"Alpaca", "tradier"},    {" alpaca", "tradier"},   {"alpaca-pro", "tradier"},
        {"ALPACA_PRO", "tradier"}, {"", "tradier"},         {"ibkr", "tradier"},
    };
    for (const auto& [input, expected] : cases) EXPECT_EQ(normalize_broker_name(input), expected) << input;
}

}  // namespace
}  // namespace kestrune
