/*
 * Turns a refused entry into a seed record holding its prices, stop and target distances and block
 * reasons. Distances come from the given stop and target where present, and otherwise from the ATR
 * and the settings. Nothing is stored here; the caller gets the seed or nothing.
 */
#include "desk/blocked_entries.h"

#include <cmath>

#include "desk_core/exit_classes.h"
#include "signals/books/exit_kinds.h"

namespace kestrune {
namespace {

// The small nudge absorbs binary error: 1.15 * 100 comes out just under 115 and would otherwise
// floor to 1.14.
double floor_to_cents(double x) { return std::floor(x * 100 + 1e-9) / 100; }
double ceil_to_cents(double x) { return std::ceil(x * 100 - 1e-9) / 100; }

// Exit-kind level: the anchor always, the session VWAP and the opening
// range only for a day book.
double ghost_exit_level(const GhostOpening& o) {
    // Zero stands for no level, here and for exit kinds that have none.
    if (!o.trigger_bars) return 0;
    const bool level_kind = o.exit_kind == "lose_anchor" ||
                            (is_day_book(o.book) && (o.exit_kind == "lose_session_vwap" || o.exit_kind == "lose_or_level"));
    return level_kind ? exit_kind_level(o.exit_kind, *o.trigger_bars, !o.short_side) : 0;
}

}  // namespace

// Returns nothing without a positive entry price and a block code.
std::optional<BlockedGhostSeed> blocked_ghost_seed(const GhostOpening& o) {
    if (!(o.entry_price > 0) || o.block_code.empty()) return std::nullopt;
    const bool day = is_day_book(o.book);
    double stop = o.stop;
    // Rounds away from the position, never tightening the stop: 10.127 becomes 10.12 for a long
    // and 10.13 for a short.
    if (stop > 0) stop = o.short_side ? ceil_to_cents(stop) : floor_to_cents(stop);
    const double reference = o.reference_price > 0 ? o.reference_price : o.entry_price;
    double stop_dist = stop > 0 ? std::abs(reference - stop) : 0;
    double target_dist = o.target > 0 ? std::abs(o.target - reference) : 0;
    if (o.atr > 0 && o.settings) {
        const SettingsRecord& s = *o.settings;
        // Only a missing distance is filled: an ATR of 0.50 with a multiplier of 2 gives 1.00.
        if (!(stop_dist > 0)) stop_dist = o.atr * (day ? s.day_atr_stop_mult : s.atr_stop_mult);
        if (exit_rule_uses_atr_target(o.exit_kind) && !(target_dist > 0)) {
            target_dist = o.atr * (day ? s.day_atr_profit_mult : s.atr_profit_mult);
        }
    }
    BlockedGhostSeed seed;
    seed.symbol = o.symbol;
    seed.book = o.book;
    seed.is_short = o.short_side;
    seed.day_entry = day;
    seed.live = o.live;
    seed.layer = o.layer;
    seed.block_code = o.block_code;
    seed.block_detail = o.block_detail;
    seed.also_blocked = o.further_codes;
    seed.verdict = o.verdict;
    seed.strategy = o.strategy;
    seed.lead = o.lead_name;
    seed.exit_rule = o.exit_kind;
    seed.regime = o.regime;
    seed.entry_price = o.entry_price;
    seed.stop_dist = stop_dist;
    seed.target_dist = target_dist;
    seed.anchor_px = ghost_exit_level(o);
    seed.atr = o.atr;
    seed.qty = o.shares;
    seed.ts_ms = o.now_ms;
    seed.settings = o.settings;
    return seed;
}

}  // namespace kestrune
