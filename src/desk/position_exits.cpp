// The position rules every scored row gets before its branch, and the held
// lot's stop seeded from its cost.

#include "desk/position_exits.h"

#include <algorithm>
#include <utility>

#include "desk/position_exits_internal.h"
#include "desk_core/strategy_rules.h"
#include "market/market_clock.h"

namespace kestrune {

using exit_moves::short_position;

namespace {

// Day multiples for a day position, or for a day tape while nothing is held.
bool day_mode(const SymbolPassWork& work) {
    // A held lot without day_entry keeps swing multiples even on a day tape, since the tape counts
    // only below one share.
    return work.row.day_entry || (work.lead_eval().tape.day_book && work.row.qty < 1);
}

}  // namespace

BookKind position_book(const SymbolState& row) {
    if (row.day_entry) return short_position(row) ? BookKind::day_short : BookKind::day_long;
    return short_position(row) ? BookKind::swing_short : BookKind::swing_long;
}

PositionExits::PositionExits(ExitsHost& host, MarketFeed& feed, MarketContext& context, AccountBook& account,
                             DeskSettings& settings, Clock& wall, std::string folder)
    : host_(host),
      feed_(feed),
      context_(context),
      account_(account),
      settings_(settings),
      wall_(wall),
      folder_(std::move(folder)) {}

// The rules run first so that the exit branch meets a row with its book, paper fills and stop
// already settled.
void PositionExits::held_branch(SymbolPassWork& work) {
    position_rules(work);
    exit_branch(work);
}

void PositionExits::position_rules(SymbolPassWork& work) {
    SymbolState& row = work.row;
    const CommitteeVerdict& verdict = work.lead_verdict;
    if (row.day_entry && row.qty > 0) {
        const SettingsRecord& day_settings = work.position_settings;
        const CloseWindowPosition position{row.day_entry, row.strategy, short_position(row), verdict.permission,
                                           in_flatten_window(work.clock, day_settings, wall_)};
        if (day_to_swing_promotion(position, day_settings.allow_day_to_swing_promotion)) {
            row.day_entry = false;
            // The flag must be cleared before this lookup: position_book reads it, and the swing
            // settings picked here also size a stop seeded below.
            work.position_settings = work.views->book(position_book(row)).settings;
            row.reasons.emplace_back("Day tape promoted to overnight swing \u2014 daily permission still armed");
        }
    }
    // Fills are booked before the seeding, so a lot that has just filled can get its stop in the
    // same pass.
    host_.book_paper_fills(work);
    row.release_entry_lock(verdict.window);
    if (verdict.window != "CLOSED") row.permission_be = false;
    seed_stops_from_cost(work, day_mode(work));
}

void PositionExits::seed_stops_from_cost(SymbolPassWork& work, bool day_multiples) {
    SymbolState& row = work.row;
    // The negated test also takes a NaN stop as missing. Without a positive ATR nothing is seeded,
    // and a later pass can try again.
    if (row.holding && row.qty > 0 && row.avg_price > 0 && !(row.stop_price > 0) && work.atr > 0 &&
        !row.manual_entry) {
        row.init_stop_and_target(work.atr, work.position_settings, day_multiples);
        static_cast<void>(row.anchor_basis_stop());
        if (short_position(row)) {
            // A short's best price is its lowest: with a cost of 50 and a price of 48, x is 48,
            // and an earlier peak of 47 stays. A peak of 0 means unset and is tested first, or the
            // minimum would stick at 0.
            const double x = std::min(row.avg_price, work.price > 0 ? work.price : row.avg_price);
            row.peak_price = row.peak_price > 0 ? std::min(row.peak_price, x) : x;
        } else {
            // For a long the highest wins, so an unset peak or a missing price of 0 drops out by
            // itself.
            row.peak_price = std::max({row.peak_price, row.avg_price, work.price});
        }
        row.reasons.emplace_back("Stops set from actual average cost");
    }
}

}  // namespace kestrune
