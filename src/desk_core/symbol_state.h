#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "desk_core/row_orders.h"
#include "foundation/settings/settings_record.h"
#include "market/order_side.h"
#include "signals/signal_records.h"

namespace kestrune {

// What the time-scratch rule reads of the tape beside the row; see
// make_time_scratch_pace.
struct TimeScratchPace {
    double entry_atr = 0;
    double current_atr = 0;
    double rvol = 0;
    double macd_hist = 0;
    double macd_hist_prev = 0;
};

// The desk's row for one ticker: the position, its orders (RowOrders: the
// working order and the resting GTC protection), the entry plan, the exit
// watches, the session and re-entry counters, the manual-order flags and the
// latest verdict with its snapshots. A plain value: no member locks; the caller holds what guards
// the row. Prices are dollars per share, times epoch milliseconds. Side codes:
// 0 flat, 1 long, 2 short.
struct SymbolState : RowOrders {
    std::string symbol;
    bool holding = false;
    std::int32_t qty = 0;  // always positive; the side is separate
    double avg_price = 0;
    std::int32_t side = 0;
    double last_price = 0;
    double last_score = 0;
    double stop_price = 0;
    double target_price = 0;
    double peak_price = 0;  // highest since entry for a long, lowest for a short
    std::int32_t fade_bar_count = 0;
    std::int64_t fade_bar_ts_ms = 0;
    double unrealized_pnl = 0;
    double realized_pnl = 0;
    double initial_risk = 0;  // entry-to-stop distance per share at entry: one R
    double entry_stop_dist = 0;
    double entry_target_dist = 0;
    std::string exit_rule;
    std::string entry_book;
    std::string entry_lead;
    std::string entry_strategy;
    double entry_signed_s = 0;
    double entry_score = 0;
    std::string entry_regime_class;
    std::int32_t entry_minutes_from_open = -1;
    double entry_p_win = 0.5;
    std::string entry_flow_label;
    double anchor_px = 0;
    double anchor_exit_basis_stop = 0;
    std::int64_t anchor_below_since_ms = 0;
    double last_fill_price = 0;
    bool scaled_out = false;
    double planned_buy_limit = 0;
    std::int32_t planned_buy_qty = 0;
    std::int64_t entry_ts_ms = 0;
    std::string strategy = "Standard";
    std::string tape_side = "long";
    std::string entry_action;
    bool day_entry = false;
    bool permission_be = false;
    std::vector<std::string> reasons;
    CommitteeVerdict verdict;
    // Slot 1 holds the position's trigger-frame snapshot, slots 3 and 4 the
    // daily snapshot; slots 0 and 2 keep their defaults.
    std::array<IndicatorSnapshot, 5> snapshots;
    std::string session_trade_day;
    std::int32_t session_round_trips = 0;
    std::int32_t session_buy_count = 0;
    std::int64_t reentry_blocked_until_ms = 0;
    bool reentry_closed_for_day = false;
    std::string last_exit_reason;
    double entry_atr = 0;
    double entry_decision_px = 0;
    double exit_decision_px = 0;
    std::string entry_class;
    bool ext_tp1_watch = false;
    double ext_tp1_peak = 0;
    double ext_tp1_arm_px = 0;
    std::int64_t ext_tp1_since_ms = 0;
    bool ext_runner_watch = false;
    double ext_runner_peak = 0;
    double ext_runner_arm_px = 0;
    std::int64_t ext_runner_since_ms = 0;
    std::string ext_runner_reason;
    bool manual_entry = false;
    double manual_stop = 0;
    // What the broker showed of the shares the row's stop may cover when it
    // takes fewer than the lot, and the evidence it showed it under, as the
    // GTC protection writes it (orders/gtc_protection.h, StopRoom); empty
    // when nothing limits the stop. Kept with the live orders.
    std::string stop_room;
    // Counts the Monitor edits made on this row (a move by Add, the Scout
    // side, a Scout lead), so that a pass that copied the row before an edit
    // does not undo it when it writes the row back (merge_pass_row). Only
    // equality matters; it may wrap. Not stored.
    std::uint32_t monitor_edits = 0;

    // Side 2, or a row watched for shorts.
    bool is_short() const;
    bool holds_clean_position() const;
    // Shares held, an order working or pending, or a planned entry: the one
    // test the worker's sleep, the pass order and the quote throttles share.
    bool has_exposure() const;

    // Signed shares: positive long, negative short, 0 flat (which clears the
    // average too and leaves tape_side as it was).
    void set_position(std::int64_t signed_shares, double avg);
    // buy_to_cover for a short, else sell.
    OrderSide closing_side() const;
    // Whether an order side closes this row's position (sell for a long or
    // flat row; buy_to_cover or buy for a short).
    bool is_exit_side(OrderSide order_side) const;

    // Ready for a new entry on the verdict. With ignore_order_state only the
    // shares count; otherwise no order, no shares and no entry lock.
    bool long_entry_ready(const CommitteeVerdict& verdict, bool ignore_order_state) const;
    bool short_entry_ready(const CommitteeVerdict& verdict, bool ignore_order_state) const;
    void release_entry_lock(std::string_view window);
    void clear_planned_buy();
    void set_planned_buy_qty(std::int32_t n);

    // Whether the resting stops (plain and OCO leg) already cover an exit of n
    // shares (n below 1: the whole position) for a "stop" reason.
    bool stop_covered_by_resting(std::string_view reason, std::int32_t n) const;
    // Whether the resting target covers n shares for a "target" reason.
    bool target_covered_by_resting(std::string_view reason, std::int32_t n) const;

    // REST refresh class for the quote throttles: 0 exposure, 1 near an
    // entry, 2 the rest. Reads min_score and hybrid_slow_score_slack of the
    // desk record, through `near_entry_score`.
    int refresh_class(const SettingsRecord& desk) const { return refresh_class(near_entry_score(desk)); }
    // The same, given the desk's near-entry score.
    int refresh_class(double near_entry) const;
    // The last score from which a row counts as near an entry.
    static double near_entry_score(const SettingsRecord& desk);

    // Drops the position and the in-flight order (a live/paper switch); stops,
    // targets, resting orders and the entry plan stay.
    void clear_position();
    // After a position closed: the position and every entry, exit and resting
    // field go; the order in flight, the plan, the session counters, the
    // verdict and the display state stay.
    void reset_to_flat();
    // A lot under a resting stop whose own stop level went (the row was
    // cleared, or a buy from flat cleared it, while an order still worked)
    // takes the level its resting stop holds, so the stop follows the lot
    // as it grows or shrinks.
    void take_resting_stop_level();

    // Seeds stop and target from the entry plan's distances or the ATR
    // multiples of the given book kind.
    void init_stop_and_target(double atr, const SettingsRecord& settings, bool day);
    // Seeds one R (initial_risk) once, and moves the target out to the plan.
    void seed_risk_and_target(double atr, const SettingsRecord& settings);

    // "lose_anchor", or a session-VWAP or opening-range rule of a day position.
    bool anchor_rule_applies() const;
    bool anchor_exit_armed() const;
    // The stop the location floor starts from; cached in
    // anchor_exit_basis_stop the first time it is known.
    double anchor_basis_stop();

    // The reason booked when a resting GTC order fills.
    std::string gtc_fill_reason(bool is_target) const;

    // A day position that went nowhere for its time allowance (45 minutes
    // scaled by volatility and volume, 20 to 120; reported in
    // allowance_minutes) while its flow or momentum and its committee signal
    // faded.
    bool time_scratch_due(const CommitteeVerdict& verdict, const SettingsRecord& settings, double price,
                          std::int64_t now_ms, const TimeScratchPace& pace, double& allowance_minutes) const;
};

// The pace record of the time scratch: the entry ATR (else one R over
// day_atr_stop_mult), the trigger snapshot's ATR (else the current ATR) and
// its rvol and MACD histogram.
TimeScratchPace make_time_scratch_pace(const SymbolState& row, const IndicatorSnapshot& trigger, double current_atr,
                                       const SettingsRecord& settings);

}  // namespace kestrune
