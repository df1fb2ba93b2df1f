#pragma once

#include <optional>
#include <string>
#include <vector>

#include "foundation/settings/book_profiles.h"
#include "foundation/settings/settings_record.h"
#include "signals/entry_action.h"
#include "signals/market_regime.h"

namespace kestrune {

// A price zone of a bar series: a demand or supply base, or a fair-value gap.
// `name` is "DEMAND", "SUPPLY", "FVG_BULL" or "FVG_BEAR"; `high` and `low` are
// the zone's upper and lower edges.
struct Zone {
    std::string name;
    double high = 0;
    double low = 0;

    bool operator==(const Zone&) const = default;
};

// The indicator values of one bar series at its last bar. Every consumer
// reads a default record as "nothing known yet"; a value that could not be
// computed keeps its default. The higher-timeframe snapshot (daily, weekly)
// alone sets `adx`, the DI lines and the long averages, and leaves the
// intraday-only fields at their defaults.
struct IndicatorSnapshot {
    bool valid = false;  // the series had at least 20 bars
    double rsi = 50;
    double rsi_copy = 50;
    double macd = 0;
    double macd_signal = 0;
    double macd_hist = 0;
    double macd_hist_prev = 0;
    double stoch_k = 50;
    double stoch_d = 50;
    double williams_r = -50;
    double atr = 0;
    double adx = 0;
    double plus_di = 0;
    double minus_di = 0;
    double rvol = 1.0;
    double rvol_copy = 0;
    double vwap = 0;
    double vwap_z = 0;
    double kalman = 0;
    double hurst = 0.5;
    double entropy = 0.5;
    double efficiency = 0.5;
    double parkinson_vol = 0;
    double expected_shortfall = 0;
    double connors_rsi = 50;
    double vpin = 0;      // 20-bar signed-volume imbalance, 0..1
    double vpin_cdf = 0;  // its rank among the recent imbalances, 0..1
    double obv = 0;
    // Not-a-number once a builder found the series too short for them, so
    // every comparison with them is false.
    double sma50 = 0;
    double sma200 = 0;
    double bb_mid = 0;
    double bb_upper = 0;
    double bb_lower = 0;
    double bb_percent_b = 0.5;
    double bb_bandwidth = 0;
    double bandwidth_percentile = 50;
    double atr_percentile = 50;
    double rsi2 = 50;
    double ema20 = 0;
    double choppiness = 50;
    double range_high20 = 0;
    double range_low20 = 0;
    double range_position20 = 0.5;
    double keltner_upper = 0;
    double keltner_lower = 0;
    double close_location = 0.5;
    double mfi = 50;
    double volume_ratio50 = 1.0;
    double close_z20 = 0;
    double ichimoku_tenkan = 0;
    double ichimoku_kijun = 0;
    double ichimoku_span_a = 0;
    double ichimoku_span_b = 0;
    double cycle_period = 14;
    double fisher = 0;
    double fisher_prev = 0;
    double cycle_rsi = 50;
    double absorption_volume_ratio = 1.0;
    double absorption_body_ratio = 0.5;
    std::string absorption = "NONE";  // "ABSORPTION", "VACUUM" or "NONE"
    std::string ichimoku = "NONE";    // "ABOVE_CLOUD", "BELOW_CLOUD", "IN_CLOUD", "TK_BULL", "TK_BEAR"
    double signal_quality = 100;
    std::string squeeze = "OFF";  // "ON", "FIRED_LONG", "FIRED_SHORT" or "OFF"
    std::string three_bar_play = "NONE";
    std::string dragon = "NONE";
    std::string pattern_label_a = "NONE";
    std::string pattern_label_b = "NONE";
    std::string pattern_label_c = "NONE";
    std::string reason_codes = "[]";  // JSON array text
    bool sweep_seen = false;
    int sweep_signal = 0;  // +1 bullish sweep, -1 bearish, 0 none
    bool volume_thrust = false;
    bool low_sweep = false;
    std::vector<Zone> zones;

    bool operator==(const IndicatorSnapshot&) const = default;
};

// Bits of `BookTape::gate_bypass`, read by the committee. The blocked-entry
// re-evaluation sets all four.
inline constexpr int kGateBypassVeto = 1;        // run the entry model even after a veto
inline constexpr int kGateBypassPermission = 2;  // treat the trend permission as granted
inline constexpr int kGateBypassKnifeShield = 4;
inline constexpr int kGateBypassToxicFlow = 8;
inline constexpr int kGateBypassAll =
    kGateBypassVeto | kGateBypassPermission | kGateBypassKnifeShield | kGateBypassToxicFlow;

// Everything the committee needs to judge one symbol for one book. The desk
// prepares a base tape per symbol (the IV fields); the book decision copies
// it and fills the rest.
struct BookTape {
    IndicatorSnapshot trigger;
    IndicatorSnapshot fast;   // set only when the fast series has more than 19 bars
    IndicatorSnapshot daily;  // higher-timeframe snapshot of the daily bars
    MarketRegime regime;
    std::string symbol;
    std::string strategy;
    double price = 0;
    std::string sector;
    std::string trigger_label;
    bool short_side = false;
    bool day_book = false;
    IndicatorSnapshot weekly;
    double spread_pct = 0;
    double drawdown_pct = 0;
    double session_size_factor = 1.0;
    bool holding = false;
    bool easy_to_borrow = true;
    double iv_rank = 50;
    double iv_volume_ratio = 1.0;
    double call_put_ratio = 1.0;
    bool event_blackout = false;
    bool event_near = false;
    std::string regime_class;
    double fib_tilt = 0;
    bool band_valid = false;
    bool band_squeezed = false;
    bool band_opening_above = false;
    bool band_opening_below = false;
    double band_width_change = 0;
    double micro_score = 0;
    bool micro_veto = false;
    std::string micro_text;
    double flow_size_factor = 0;  // 0 until the swing flow rule runs
    bool flow_opposes = false;
    std::string flow_text;
    bool htf_boost = false;
    bool htf_reduce = false;
    bool htf_opening_with = false;
    bool htf_extended = false;
    double htf_value = 0;
    double htf_width_change = 0;
    std::string htf_note;
    bool band_ctx_valid = false;
    bool band_ctx_coiled = false;
    double band_ctx_width_change = 0;
    bool band_ctx_opening_above = false;
    int gate_bypass = 0;  // kGateBypass* bits
    std::optional<BookKind> book;  // unset: a tape judged outside any book
    int minutes_from_open = -1;  // Eastern minutes since 09:30; -1 when unknown

    bool operator==(const BookTape&) const = default;
};

// What the committee decided for one tape. A cluster panel returns one too,
// where only its own score, label and reasons matter.
struct CommitteeVerdict {
    double momentum = 50;
    double trend = 50;
    double volatility = 50;
    double flow = 50;
    double pattern = 50;  // the mean-reversion cluster
    double structure = 50;
    double macro = 50;
    double probability = 50;  // p_win x 100, set only when the probability bloc voted
    double p_win = 0.5;
    int p_win_n = 0;
    double win_r = 0;
    double loss_r = 0;
    bool has_r_stats = false;
    std::string momentum_label = "NEUTRAL";
    std::string trend_label = "NEUTRAL";
    std::string volatility_label = "NEUTRAL";
    std::string flow_label = "NEUTRAL";
    std::string pattern_label = "NONE";
    std::string structure_label = "NONE";
    std::string macro_label = "NEUTRAL";
    std::string edge_label = "OFF";
    double signed_s = 0;
    double dispersion = 0;
    int bloc_agree = 0;
    std::vector<std::string> reasons;
    double score = 0;
    double pre_probability_score = 0;
    EntryAction action = EntryAction::pass;
    std::string window = "CLOSED";  // "FIRE", "ARMED" or "CLOSED"
    std::string status_line;
    std::string entry_line;
    std::string context_line;
    std::string invalidation_line;
    int lean_up = 0;
    int lean_down = 0;
    int lean_flat = 0;
    double size_mult = 0;  // 0 means no size
    bool trigger = false;
    bool permission = false;
    std::string gate = "unevaluated";
};

// The blocked-entry shadow of one evaluation. The numbers are the ones the
// desk's tape and logs show.
enum class ShadowStatus {
    not_run = 0,
    plan = 1,       // a tradable plan stands behind the block
    no_plan = 2,    // no tradable plan behind it
    skipped = 3,    // re-evaluated within the last minute
};

// One book's evaluation of one symbol, handed back to the desk. When
// `evaluated` is false the verdict is a default one and must not be traded on.
struct BookEvaluation {
    BookKind book = BookKind::swing_long;
    SettingsRecord settings;
    BookTape tape;
    CommitteeVerdict verdict;
    double lead_stop = 0;
    double lead_target = 0;
    double lead_ref_price = 0;
    std::string exit_kind;
    std::string lead_name;
    std::string trigger_label;
    bool day = false;
    bool short_side = false;
    bool evaluated = false;
    ShadowStatus shadow_status = ShadowStatus::not_run;
    std::string block_code;
    std::string block_detail;
    std::vector<std::string> also_blocked;
    CommitteeVerdict shadow_verdict;
    double shadow_stop = 0;
    double shadow_target = 0;
    double shadow_ref_price = 0;
    std::string shadow_exit_kind;
    std::string shadow_lead_name;
};

}  // namespace kestrune
