/*
 * Follows an entry that was blocked as if it had been filled, and grades what it would have earned
 * or lost in units of planned risk. from_blocked_entry builds the ghost and lets its own row work
 * out stop, target and initial_risk. check_resting_fills then takes swept prices, widens the
 * extremes through mark and sells through trim, which books through book_shares and ends in close
 * once no share is left. row.qty holds the shares still open while qty0 stays the fixed
 * denominator, so partial exits add up to one result. Once closed is set, trim, close and
 * check_resting_fills change nothing.
 */
#include "journal/blocked_ghost.h"

#include <algorithm>
#include <cmath>

#include "desk_core/desk_values.h"
#include "desk_core/exit_classes.h"
#include "desk_core/stop_rules.h"
#include "foundation/text/number_text.h"

namespace kestrune {
namespace {

// Within this of one full R from the entry, a stop fill counts as the
// original ticket stop rather than a trailed one.
constexpr double kStopSlack = 1e-9;

// A grade needs a quarter of the planned risk either way.
constexpr double kGradeThresholdR = 0.25;

// A cost or rate that is negative or not a number counts as none.
double cost_rate(double value) { return value_is_set(value) ? value : 0; }

// The verdict's permission is not copied here. It reaches last_permission at the end of
// from_blocked_entry, so a ghost returned early keeps the default of true.
void copy_committee(BlockedGhost& ghost, const CommitteeVerdict& verdict) {
    ghost.action = entry_action_text(verdict.action);
    ghost.window = verdict.window;
    ghost.gate = verdict.gate;
    ghost.score = verdict.score;
    ghost.signed_s = verdict.signed_s;
    ghost.size_mult = verdict.size_mult;
    ghost.bloc_agree = verdict.bloc_agree;
    ghost.momentum = verdict.momentum;
    ghost.trend = verdict.trend;
    ghost.volatility = verdict.volatility;
    ghost.flow = verdict.flow;
    ghost.pattern = verdict.pattern;
    ghost.structure = verdict.structure;
    ghost.macro = verdict.macro;
    ghost.mom_v = verdict.momentum_label;
    ghost.trend_v = verdict.trend_label;
    ghost.vol_v = verdict.volatility_label;
    ghost.flow_v = verdict.flow_label;
    ghost.pat_v = verdict.pattern_label;
    ghost.struct_v = verdict.structure_label;
    ghost.mac_v = verdict.macro_label;
}

// The position the entry would have opened, before its stop and target.
void open_row(SymbolState& row, const BlockedGhost& ghost, const BlockedGhostSeed& seed) {
    row.symbol = ghost.symbol;
    row.qty = ghost.qty0;
    row.holding = true;
    // 2 is short and 1 is long. The code here tests for 2 and treats any other value as long, and
    // rebuild_row_identity in the JSON reader must use the same codes.
    row.side = seed.is_short ? 2 : 1;
    row.tape_side = ghost.side;
    row.avg_price = ghost.entry_px;
    row.last_price = ghost.entry_px;
    row.day_entry = seed.day_entry;
    row.exit_rule = seed.exit_rule;
    // The row's strategy falls back to "Standard" when the seed names none, while entry_strategy
    // and the ghost's own strategy keep the empty text.
    row.strategy = seed.strategy.empty() ? "Standard" : seed.strategy;
    row.entry_strategy = seed.strategy;
    row.entry_lead = seed.lead;
    row.entry_book = book_kind_name(seed.book);
    row.entry_action = entry_action_text(seed.verdict.action);
    row.entry_score = seed.verdict.score;
    row.entry_signed_s = seed.verdict.signed_s;
    row.entry_stop_dist = seed.stop_dist;
    row.entry_target_dist = seed.target_dist;
    row.anchor_px = seed.anchor_px;
    row.entry_ts_ms = seed.ts_ms;
}

}  // namespace

BlockedGhost BlockedGhost::from_blocked_entry(const BlockedGhostSeed& seed) {
    BlockedGhost ghost;
    ghost.symbol = seed.symbol;
    ghost.book = book_kind_name(seed.book);
    ghost.exit_book = ghost.book;
    ghost.side = seed.is_short ? "short" : "long";
    ghost.mode = seed.live ? "live" : "paper";
    ghost.layer = seed.layer;
    ghost.block_code = seed.block_code;
    ghost.block_detail = seed.block_detail;
    ghost.also_blocked = seed.also_blocked;
    copy_committee(ghost, seed.verdict);
    ghost.strategy = seed.strategy;
    ghost.lead = seed.lead;
    ghost.exit_rule = seed.exit_rule;
    ghost.regime = seed.regime;
    ghost.entry_px = seed.entry_price;
    ghost.atr = seed.atr;
    ghost.open_ms = seed.ts_ms;
    // The committee layer blocks before sizing and sends 0, so a nominal 100 stands in. Results
    // are fractions of this size, so it affects them only through the rounding of partial sales.
    ghost.qty0 = seed.qty >= 1 ? seed.qty : 100;
    ghost.id = seed.symbol + "|" + ghost.book + "|" + std::to_string(seed.ts_ms);

    // Without a price or the book's rules there is no risk to measure in.
    if (!seed.settings || !value_is_set(seed.entry_price)) return ghost;
    const SettingsRecord& settings = *seed.settings;
    ghost.slippage_bps = settings.slippage_bps;
    // A negative commission becomes 0 at once. Slippage is stored as given and filtered by
    // cost_rate when shares are booked.
    ghost.commission_ps = std::max(settings.commission_per_share, 0.0);
    ghost.scale_out_frac = settings.scale_out_frac;
    ghost.tp1_ratchet = settings.enable_tp1_ratchet_trim;
    ghost.allow_day_to_swing = settings.allow_day_to_swing_promotion;

    SymbolState& row = ghost.row;
    // The seeding calls below receive neither side nor entry price as arguments, so the row has to
    // hold both before they run.
    open_row(row, ghost, seed);
    row.init_stop_and_target(seed.atr, settings, seed.day_entry);
    if (row.anchor_rule_applies()) {
        row.anchor_below_since_ms = 0;
        row.anchor_basis_stop();
    }
    row.peak_price = row.avg_price;
    row.seed_risk_and_target(seed.atr, settings);

    // These copies record the opening bracket. check_resting_fills compares against row.stop_price
    // and row.target_price, so a stop moved later in the row leaves stop_px as it was.
    ghost.stop_px = row.stop_price;
    ghost.target_px = row.target_price;
    ghost.initial_risk = row.initial_risk;
    ghost.best_px = ghost.entry_px;
    ghost.worst_px = ghost.entry_px;
    ghost.last_mark = ghost.entry_px;
    ghost.last_mark_ms = seed.ts_ms;
    ghost.last_permission = seed.verdict.permission;
    return ghost;
}

void BlockedGhost::mark(double price) {
    if (!value_is_set(price)) return;
    // A 0 left in place would win every std::min, and so stick as the best price of a short or the
    // worst of a long.
    if (!value_is_set(best_px)) best_px = entry_px;
    if (!value_is_set(worst_px)) worst_px = entry_px;
    if (row.side == 2) {
        best_px = std::min(best_px, price);
        worst_px = std::max(worst_px, price);
    } else {
        best_px = std::max(best_px, price);
        worst_px = std::min(worst_px, price);
    }
}

// Adds one sale to the running results. Example: long from 50 with initial_risk 2 and qty0 100,
// selling 40 at 53, gives a fraction of 0.4 and a move of 3, so r_gross grows by 0.6. With 10 bps
// slippage and 0.005 commission the cost is 0.05 + 0.053 + 0.01 = 0.113 a share, and r_net grows
// by 0.5774.
void BlockedGhost::book_shares(std::int32_t n, double price) {
    const double sign = row.side == 2 ? -1 : 1;
    // A qty0 of 0 or below divides by 1 instead, which keeps the fraction finite.
    const double fraction = static_cast<double>(n) / (qty0 < 2 ? 1 : qty0);
    const double move = (price - entry_px) * sign;
    if (value_is_set(initial_risk)) {
        // Slippage on the way in and on the way out, commission on both legs.
        const double bps = cost_rate(slippage_bps);
        const double cost = bps * entry_px / 10000 + bps * price / 10000 + 2 * cost_rate(commission_ps);
        r_gross += move * fraction / initial_risk;
        r_net += (move - cost) * fraction / initial_risk;
    }
    // The percentage is before costs, unlike r_net; here it would grow by 2.4 in the example
    // above.
    if (value_is_set(entry_px)) pct += move * fraction / entry_px * 100;
}

void BlockedGhost::trim(std::int32_t n, double price, const std::string& reason, std::int64_t now_ms) {
    if (closed || n < 1 || !value_is_set(price) || row.qty < 1) return;
    n = std::min(n, row.qty);
    book_shares(n, price);
    // The shares leave the row before close is called below. close then finds none left and goes
    // straight to grading, so nothing is booked twice and the two methods do not call each other
    // without end.
    row.qty -= n;
    mark(price);
    if (row.qty > 0) {
        trims.push_back(std::to_string(n) + "@" + format_fixed(price, 2) + " " + reason);
        return;
    }
    row.holding = false;
    close(price, reason, now_ms, false);
}

void BlockedGhost::close(double price, const std::string& reason, std::int64_t now_ms, bool censored_close) {
    if (closed) return;
    // When the price is unusable this block is skipped: the ghost still closes, graded on what was
    // booked before, and the unsold shares stay in row.qty.
    if (row.qty > 0 && value_is_set(price)) {
        if (!censored_close) {
            trim(row.qty, price, reason, now_ms);  // its last share closes the ghost
            return;
        }
        book_shares(row.qty, price);
        row.qty = 0;
        row.holding = false;
    }
    closed = true;
    censored = censored_close;
    exit_reason = reason;
    exit_px = price;
    close_ms = now_ms;

    // An unmarked extreme (an older record) stands at the entry, not at 0.
    const bool short_side = row.side == 2;
    const double best = value_is_set(best_px) ? best_px : entry_px;
    const double worst = value_is_set(worst_px) ? worst_px : entry_px;
    // cost_rate serves here as a floor at 0. Example: long from 50 with initial_risk 2, best 53
    // and worst 49, gives mfe_r 1.5, mae_r 0.5, mfe_pct 6 and mae_pct 2.
    const double favourable = cost_rate(short_side ? entry_px - best : best - entry_px);
    const double adverse = cost_rate(short_side ? worst - entry_px : entry_px - worst);
    const bool has_risk = value_is_set(initial_risk);
    const bool has_entry = value_is_set(entry_px);
    mfe_r = has_risk ? favourable / initial_risk : 0;
    mae_r = has_risk ? adverse / initial_risk : 0;
    mfe_pct = has_entry ? favourable / entry_px * 100 : 0;
    mae_pct = has_entry ? adverse / entry_px * 100 : 0;

    // Censoring is tested first, so a ghost cut short gets no win or loss grade whatever its
    // result. Both thresholds are inclusive and apply after costs: 0.27 gross with 0.03 of costs
    // is 0.24 and a scratch.
    if (censored) {
        verdict = kGhostUnresolved;
    } else if (r_net <= -kGradeThresholdR) {
        verdict = kGhostGoodBlock;
    } else if (r_net >= kGradeThresholdR) {
        verdict = kGhostBadBlock;
    } else {
        verdict = kGhostScratch;
    }
}

bool BlockedGhost::check_resting_fills(double price, std::int64_t now_ms) {
    if (closed || !value_is_set(price) || row.qty < 1) return closed;
    last_mark = price;
    last_mark_ms = now_ms;
    mark(price);

    const bool short_side = row.side == 2;
    // The stop is tested before the target and sells everything. With a long from 50 and
    // initial_risk 2, a fill at 48 or lower is named the ticket stop; a stop raised to 51 and hit
    // at 50.9 is named a trail.
    if (stop_hit(row.side, price, row.stop_price)) {
        // A gap fills at the observed price, so a loss can exceed one R.
        const bool full_risk =
            value_is_set(initial_risk) &&
            (short_side ? price >= row.avg_price + initial_risk - kStopSlack
                        : price <= row.avg_price - initial_risk + kStopSlack);
        trim(row.qty, price, full_risk ? "stop (ticket)" : "stop (trail)", now_ms);
        return closed;
    }

    // The first scale-out rests at the target; a ratchet trim or a rule
    // without an ATR target leaves the target to the replay.
    if (row.scaled_out || tp1_ratchet || !exit_rule_uses_atr_target(row.exit_rule) ||
        !value_is_set(row.target_price) || row.qty <= 2) {
        return closed;
    }
    const bool reached = short_side ? price <= row.target_price : price >= row.target_price;
    if (!reached) return closed;
    // Compared as a double so that no fraction can overflow the count.
    const double wanted = std::floor(row.qty * scale_out_frac);
    std::int32_t n = 0;
    if (!(wanted < row.qty)) {
        n = row.qty - 1;
    } else if (!(wanted > 0)) {
        n = 1;
    } else {
        n = static_cast<std::int32_t>(wanted);
    }
    // The fill is booked at the target even when the swept price went beyond it, as for a resting
    // limit order. Setting scaled_out afterwards keeps later sweeps from selling at the target
    // again.
    trim(n, row.target_price, "target trim (resting)", now_ms);
    row.scaled_out = true;
    return closed;
}

}  // namespace kestrune
