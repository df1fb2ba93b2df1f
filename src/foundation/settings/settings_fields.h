#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The one table of every settings field. Each row names, in declaration
// order: the field's kind, its name (which is also its JSON key), its compiled
// default, where it lives in the JSON form, and the range the sanitiser holds
// it to. The record, its defaults, the JSON writer and reader and the clamps
// are all generated from this list, so a field cannot drift apart between
// them.
//
// Kinds:
//   Text    a string
//   Secret  a broker credential: plain in memory, protected in JSON
//   Flag    a bool, read from a JSON boolean only
//   IntA    an int32 read from any JSON number (a fraction truncates)
//   IntB    an int32 read from a JSON integer only (a fraction is ignored)
//   Int64   an int64 read from any JSON number (a fraction truncates)
//   Real    a double read from any finite JSON number
//   List    the watchlist, a list of strings
// Places:
//   Top     a top-level JSON member under the field's name
//   Weight  a member of the "SCORING_WEIGHTS" object
//   Unkeyed not in the JSON form at all; always the compiled value
#define KESTRUNE_SETTINGS_FIELDS(X) \
    X(Secret, tradier_token, "", Top, no_clamp) \
    X(Text, broker, "tradier", Top, no_clamp) \
    X(Secret, alpaca_key, "", Top, no_clamp) \
    X(Secret, alpaca_secret, "", Top, no_clamp) \
    X(Flag, alpaca_paper, true, Top, no_clamp) \
    X(Flag, production, true, Top, no_clamp) \
    X(Flag, live_trading, false, Top, no_clamp) \
    X(Flag, enable_pdt_protection, true, Top, no_clamp) \
    X(IntA, pdt_max_day_trades, 3, Top, no_clamp) \
    X(Flag, enforce_market_hours, true, Top, no_clamp) \
    X(Flag, cash_account, false, Top, no_clamp) \
    X(IntA, cash_max_open, 1, Top, clamp_to(1, 3)) \
    X(IntA, max_sector_positions, 2, Top, clamp_to(1, 6)) \
    X(Real, daily_loss_limit_pct, 2.0, Top, clamp_to(0.0, 10.0)) \
    X(Flag, sector_block_long_laggards, true, Top, no_clamp) \
    X(Flag, block_new_longs_in_bear_regime, true, Top, no_clamp) \
    X(Text, macro_long_bear_mode, "", Top, no_clamp) \
    X(Real, macro_bear_min_score_add, 18.0, Top, clamp_to(0.0, 25.0)) \
    X(Real, macro_bear_volatile_min_score_add, 24.0, Top, clamp_to(0.0, 30.0)) \
    X(Real, macro_bear_size_mult, 0.35, Top, clamp_to(0.05, 1.0)) \
    X(Real, macro_bear_volatile_size_mult, 0.15, Top, clamp_to(0.05, 1.0)) \
    X(Real, min_rr_score_premium, 10.0, Top, clamp_to(0.0, 25.0)) \
    X(Text, desk_posture, "", Top, no_clamp) \
    X(Real, macro_breadth_min_long, 0.0, Top, clamp_to(0.0, 0.85)) \
    X(Flag, enable_probability_bloc, true, Top, no_clamp) \
    X(IntB, probability_min_samples, 20, Top, clamp_to(5, 500)) \
    X(IntB, probability_shrink_k, 20, Top, clamp_to(0, 200)) \
    X(Real, probability_size_tilt, 0.35, Top, clamp_to(0.0, 1.0)) \
    X(IntB, max_entries_per_day, 0, Top, clamp_to(0, 50)) \
    X(Flag, allow_day_to_swing_promotion, false, Top, no_clamp) \
    X(IntB, orb_last_entry_hh, 11, Top, clamp_to(10, 16)) \
    X(IntB, orb_last_entry_mm, 30, Top, clamp_to(0, 59)) \
    X(Real, sector_laggard_long_risk_mult, 0.5, Top, clamp_to(0.1, 1.0)) \
    X(Flag, margin_account, false, Top, no_clamp) \
    X(Flag, day_trading_account, false, Top, no_clamp) \
    X(Real, min_score, 60.0, Top, clamp_to(1.0, 100.0)) \
    X(Real, max_dollar_risk_pct, 1.5, Top, clamp_to(0.25, 5.0)) \
    X(Real, max_trade_risk_pct, 3.0, Top, clamp_to(0.5, 10.0)) \
    X(Real, max_position_pct, 25.0, Top, clamp_to(5.0, 50.0)) \
    X(Real, buying_power_pct, 99.0, Top, clamp_to(50.0, 100.0)) \
    X(Real, atr_stop_mult, 2.0, Top, clamp_to(0.5, 6.0)) \
    X(Real, atr_profit_mult, 4.0, Top, clamp_to(1.0, 12.0)) \
    X(Real, day_atr_stop_mult, 1.25, Top, clamp_to(0.5, 4.0)) \
    X(Real, day_atr_profit_mult, 2.5, Top, clamp_to(1.0, 8.0)) \
    X(Real, min_rr, 2.0, Top, clamp_to(1.0, 5.0)) \
    X(Real, scale_out_frac, 0.34, Top, clamp_to(0.1, 0.8)) \
    X(Real, trail_atr_mult, 2.0, Top, clamp_to(0.5, 6.0)) \
    X(Real, scaled_trail_atr_mult, 1.25, Top, clamp_to(0.5, 4.0)) \
    X(Real, wave_giveback_atr, 0.75, Top, clamp_to(0.1, 3.0)) \
    X(Flag, enable_staged_wave_exit, false, Top, no_clamp) \
    X(Flag, enable_tp1_ratchet_trim, false, Top, no_clamp) \
    X(Real, staged_wave_min_unr_r, 0.0, Top, clamp_to(0.0, 8.0)) \
    X(Real, staged_wave_day_wide_rsi, 68.0, Top, clamp_to(55.0, 85.0)) \
    X(Real, staged_wave_swing_wide_rsi, 65.0, Top, clamp_to(55.0, 85.0)) \
    X(Flag, staged_wave_day_wide_and, true, Top, no_clamp) \
    X(Real, staged_wave_day_tight_giveback_atr, 0.35, Top, clamp_to(0.05, 2.0)) \
    X(Real, staged_wave_swing_tight_giveback_atr, 0.5, Top, clamp_to(0.05, 3.0)) \
    X(Real, staged_wave_tight_profit_frac, 0.25, Top, clamp_to(0.05, 0.75)) \
    X(Real, staged_tp1_peak_noise_atr, 0.08, Top, clamp_to(0.0, 0.5)) \
    X(Real, staged_tp1_tag_buffer_atr, 0.05, Top, clamp_to(0.0, 0.5)) \
    X(Real, staged_wave_veto_wide_atr_mult, 1.0, Top, clamp_to(0.25, 3.0)) \
    X(Real, staged_swing_watch_trail_mult, 0.8, Top, clamp_to(0.4, 1.0)) \
    X(Int64, staged_wave_day_watch_ttl_ms, 2'700'000, Top, no_clamp) \
    X(Int64, staged_wave_swing_watch_ttl_ms, 432'000'000, Top, no_clamp) \
    X(IntA, flatten_et_hh, 15, Top, clamp_to(14, 16)) \
    X(IntA, flatten_et_mm, 50, Top, clamp_to(0, 59)) \
    X(IntA, ta_profile, 1, Top, no_clamp) \
    X(Real, min_coherence, 50.0, Top, clamp_to(0.0, 100.0)) \
    X(Flag, trend_mode_ignore_rsi_ob, true, Top, no_clamp) \
    X(Flag, enable_hurst_filter, true, Top, no_clamp) \
    X(Flag, enable_strategy_isolation, true, Top, no_clamp) \
    X(Text, entry_model, "permission_trigger", Top, no_clamp) \
    X(Text, playbook, "", Top, no_clamp) \
    X(Flag, regime_book_gate, false, Top, no_clamp) \
    X(Flag, exit_hold_bracket, false, Top, no_clamp) \
    X(Real, entry_s_long, 0.35, Top, clamp_to(0.15, 0.8)) \
    X(Real, entry_s_short, -0.45, Top, clamp_to(-0.8, -0.15)) \
    X(Real, exit_s_long, 0.1, Top, clamp_to(0.0, 0.35)) \
    X(Real, exit_s_short, -0.1, Top, clamp_to(-0.35, 0.0)) \
    X(Real, max_spread_pct, 0.15, Top, clamp_to(0.02, 1.0)) \
    X(Real, htf_rsi_long_veto, 80.0, Top, clamp_to(70.0, 90.0)) \
    X(Real, htf_rsi_short_veto, 20.0, Top, clamp_to(10.0, 30.0)) \
    X(Real, day_rvol_min, 1.5, Top, clamp_to(1.0, 2.5)) \
    X(Real, max_portfolio_risk_pct, 4.0, Top, clamp_to(0.5, 20.0)) \
    X(Real, max_gross_exposure_pct, 100.0, Top, clamp_to(10.0, 300.0)) \
    X(Real, max_net_exposure_pct, 100.0, Top, clamp_to(10.0, 300.0)) \
    X(Real, min_entry_dollar_vol, 5'000'000.0, Top, clamp_to(0.0, 500'000'000.0)) \
    X(Real, max_adv_pct, 2.0, Top, clamp_to(0.1, 25.0)) \
    X(Flag, require_committee_quorum, false, Top, no_clamp) \
    X(IntA, min_committee_agree, 4, Top, clamp_to(2, 6)) \
    X(Real, lead_conviction_min, 0.45, Top, clamp_to(0.0, 0.95)) \
    X(Flag, enable_hybrid_entry, true, Top, no_clamp) \
    X(Real, hybrid_fast_score_add, 8.0, Top, clamp_to(0.0, 25.0)) \
    X(Real, hybrid_slow_score_slack, 5.0, Top, clamp_to(0.0, 20.0)) \
    X(Real, hybrid_lead_conviction_add, 0.05, Top, clamp_to(0.0, 0.35)) \
    X(IntA, regime_dwell_bars, 5, Top, clamp_to(1, 20)) \
    X(Flag, perm_require_above_200, false, Top, no_clamp) \
    X(Flag, perm_require_50_over_200, false, Top, no_clamp) \
    X(Flag, perm_block_counter_trend, false, Top, no_clamp) \
    X(Flag, perm_block_chaos, true, Top, no_clamp) \
    X(IntA, champion_version, 0, Top, no_clamp) \
    X(IntA, symbol_reentry_cooldown_min, 120, Top, clamp_to(0, 480)) \
    X(Flag, symbol_one_shot_after_stop, true, Top, no_clamp) \
    X(Flag, perm_block_location, true, Top, no_clamp) \
    X(Real, strategy_stop_scale, 0.6, Top, clamp_to(0.25, 3.0)) \
    X(Real, strategy_target_scale, 6.0, Top, clamp_to(0.25, 10.0)) \
    X(Real, slippage_bps, 3.0, Top, clamp_to(0.0, 50.0)) \
    X(Real, commission_per_share, 0.0, Top, clamp_to(0.0, 1.0)) \
    X(Flag, enable_holy_grail, true, Top, no_clamp) \
    X(Flag, enable_turtle, true, Top, no_clamp) \
    X(Flag, enable_squeeze, true, Top, no_clamp) \
    X(Flag, enable_turtle_soup, false, Top, no_clamp) \
    X(Flag, enable_connors_rsi2, true, Top, no_clamp) \
    X(Flag, enable_nr7, false, Top, no_clamp) \
    X(Flag, enable_anchored_vwap, true, Top, no_clamp) \
    X(Flag, enable_fib_scalp, false, Top, no_clamp) \
    X(Flag, enable_swing_flow, true, Top, no_clamp) \
    X(Flag, earnings_flatten_swing, true, Top, no_clamp) \
    X(Flag, record_ticks, true, Top, no_clamp) \
    X(IntA, max_signal_conflicts, 1, Top, clamp_to(0, 4)) \
    X(Real, lean_long_score, 60.0, Unkeyed, no_clamp) \
    X(Real, lean_short_score, 40.0, Unkeyed, no_clamp) \
    X(Flag, enable_deductive_override, false, Top, no_clamp) \
    X(Real, RSI_PERIOD, 14.0, Unkeyed, no_clamp) \
    X(Real, SCORE_RSI_BULL, 52.0, Top, clamp_to(40.0, 70.0)) \
    X(Real, SCORE_RSI_STRONG, 70.0, Top, clamp_to(55.0, 90.0)) \
    X(Real, SCORE_RSI_OB, 85.0, Top, clamp_to(70.0, 95.0)) \
    X(Real, SCORE_RSI_OS, 35.0, Top, clamp_to(10.0, 45.0)) \
    X(Real, SCORE_ADX_TREND, 20.0, Top, clamp_to(10.0, 40.0)) \
    X(Real, SCORE_HURST_FILTER, 0.45, Top, clamp_to(0.3, 0.7)) \
    X(Real, SCORE_ENTROPY_CHAOS, 0.9, Top, clamp_to(0.5, 1.0)) \
    X(Real, SCORE_RVOL_HIGH, 1.8, Top, clamp_to(1.0, 4.0)) \
    X(Real, SCORE_RVOL_LOW, 0.8, Top, clamp_to(0.2, 1.5)) \
    X(Real, VPIN_CDF_THRESHOLD, 0.98, Top, clamp_to(0.8, 0.999)) \
    X(Real, MACRO_SYSTEMIC_RISK, 1.0, Unkeyed, no_clamp) \
    X(Real, MACRO_RISK_ON, 0.0, Unkeyed, no_clamp) \
    X(Real, MOMENTUM, 0.5, Weight, clamp_to(0.0, 3.0)) \
    X(Real, TREND, 1.0, Weight, clamp_to(0.0, 3.0)) \
    X(Real, VOLATILITY, 1.2, Weight, clamp_to(0.0, 3.0)) \
    X(Real, VOLUME_FLOW, 1.0, Weight, clamp_to(0.0, 3.0)) \
    X(Real, PATTERN, 0.3, Weight, clamp_to(0.0, 3.0)) \
    X(Real, MACRO, 0.5, Weight, clamp_to(0.0, 3.0)) \
    X(Real, PROBABILITY, 0.3, Weight, clamp_to(0.0, 3.0)) \
    X(List, watchlist, {"SPY"}, Top, no_clamp) \
    X(IntA, scout_watch_limit, 8, Top, clamp_to(2, 24)) \
    X(Real, scout_min_price, 8.0, Top, clamp_to(1.0, 200.0)) \
    X(Real, scout_max_price, 400.0, Top, clamp_to(20.0, 2000.0)) \
    X(Real, scout_min_dollar_vol, 20'000'000.0, Top, clamp_to(1'000'000.0, 500'000'000.0)) \
    X(Real, scout_min_atr_pct, 1.2, Top, clamp_to(0.2, 10.0)) \
    X(Real, scout_max_atr_pct, 8.0, Top, clamp_to(2.0, 25.0)) \
    X(Flag, enable_auto_scout, false, Top, no_clamp) \
    X(IntA, auto_scout_interval_min, 30, Top, clamp_to(15, 120)) \
    X(Real, scout_min_score, 55.0, Top, clamp_to(1.0, 100.0)) \
    X(Flag, enable_day_trading, false, Top, no_clamp) \
    X(Flag, enable_swing_long, true, Top, no_clamp) \
    X(Flag, enable_swing_short, false, Top, no_clamp) \
    X(Flag, enable_day_long, false, Top, no_clamp) \
    X(Flag, enable_day_short, false, Top, no_clamp) \
    X(Flag, debug_decisions, false, Top, no_clamp) \
    X(Flag, desk_watchdog_restart, true, Top, no_clamp) \
    X(Text, scout_side, "long", Top, no_clamp)

namespace kestrune {

enum class SettingsFieldKind { Text, Secret, Flag, IntA, IntB, Int64, Real, List };
enum class SettingsFieldPlace { Top, Weight, Unkeyed };

// Inclusive bounds the sanitiser applies; integer fields use whole bounds.
struct ClampRange {
    bool active = false;
    double low = 0.0;
    double high = 0.0;
};

constexpr ClampRange clamp_to(double low, double high) { return ClampRange{true, low, high}; }
inline constexpr ClampRange no_clamp{};

// What the generated code knows about one field besides its value.
struct SettingsFieldSpec {
    const char* name;
    SettingsFieldKind kind;
    SettingsFieldPlace place;
    ClampRange clamp;
};

namespace settings_field_types {
using Text = std::string;
using Secret = std::string;
using Flag = bool;
using IntA = std::int32_t;
using IntB = std::int32_t;
using Int64 = std::int64_t;
using Real = double;
using List = std::vector<std::string>;
}  // namespace settings_field_types

// Calls visit(spec, records.field...) for every field in declaration order,
// handing over the same field of each record, so code that compares, copies
// or converts records walks the table instead of naming 161 fields.
template <typename Visitor, typename... Records>
void for_each_settings_field(Visitor&& visit, Records&... records) {
#define KESTRUNE_VISIT_FIELD(kind, name, default_value, place, clamp)                                   \
    visit(SettingsFieldSpec{#name, SettingsFieldKind::kind, SettingsFieldPlace::place, clamp}, \
          records.name...);
    KESTRUNE_SETTINGS_FIELDS(KESTRUNE_VISIT_FIELD)
#undef KESTRUNE_VISIT_FIELD
}

}  // namespace kestrune
