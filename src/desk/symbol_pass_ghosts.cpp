// The blocked entries of a pass: the committee-layer ghosts of the books
// that would have planned, the execution-layer ghost and blocked-entry
// record of a candidate that sent nothing, and each pass's step of the
// symbol's open ghosts with its book's committee re-run as if holding.

#include <algorithm>
#include <optional>
#include <string>

#include "desk/ghost_step_inputs.h"
#include "desk/lead_choice.h"
#include "desk/symbol_pass.h"
#include "desk_core/order_classes.h"
#include "desk_core/quote_prices.h"
#include "desk_core/strategy_rules.h"
#include "foundation/time/eastern_time.h"
#include "market/market_clock.h"
#include "signals/committee/committee.h"

namespace kestrune {
namespace {

// Keeps track of entries that were blocked and moves their open ghosts on. committee_ghosts
// handles evaluated books whose own signal did not fire, execution_ghosts the lead candidate that
// got past its book but sent nothing; both fill a GhostOpening and hand it to open_blocked_ghost.
// The shared ghosts_ store is keyed by symbol, book and side, so a block that lasts over many
// passes adds codes to one episode. execution_ghosts reads the candidate flag, trace, share count
// and sent flag, so the entry gates and ticket must have run before it. step_blocked_ghosts then
// judges open ghosts as if the position were held.
std::string side_text(bool short_side) { return short_side ? "short" : "long"; }

}  // namespace

// Adds the values common to both layers, the regime, the live flag and the time, so callers leave
// them unset. An opening that yields no seed is dropped without a ghost.
void SymbolPass::open_blocked_ghost(GhostOpening opening) {
    opening.regime = context_.regime().regime_name;
    opening.live = settings_.views()->desk.live_trading;
    opening.now_ms = wall_.now_ms();
    const std::optional<BlockedGhostSeed> seed = blocked_ghost_seed(opening);
    if (!seed) return;
    static_cast<void>(ghosts_.open_ghost(*seed));
}

// For a flat symbol in an open market, sorts the books that were evaluated but did not fire. A
// skipped shadow leaves the episode as it is, a shadow without a plan ends it, and a shadow with a
// plan opens a ghost or adds its code to the tracked one.
void SymbolPass::committee_ghosts(SymbolPassWork& work) {
    if (work.holding || !work.market_open) return;
    for (const BookEvaluation& evaluation : work.evaluations) {
        if (!evaluation.evaluated || is_full_or_split_signal(evaluation)) continue;
        const std::string book = book_kind_name(evaluation.book);
        const std::string side = side_text(evaluation.short_side);
        // This test must come before the one below: a skipped shadow gave no answer, and would
        // otherwise count as "no plan" and end a running episode.
        if (evaluation.shadow_status == ShadowStatus::skipped) continue;
        if (evaluation.shadow_status != ShadowStatus::plan) {
            ghosts_.end_episode(work.symbol, book, side);
            continue;
        }
        // An episode already tracked gets the new block code but no second ghost, so one long
        // block is not counted again on each pass.
        if (ghosts_.is_tracked(work.symbol, book, side)) {
            ghosts_.add_also_blocked(work.symbol, book, side, evaluation.block_code);
            continue;
        }
        const double trigger_atr = evaluation.tape.trigger.atr;
        const double daily_atr = work.daily_snapshot.atr;
        GhostOpening o;
        o.symbol = work.symbol;
        o.book = evaluation.book;
        o.short_side = evaluation.short_side;
        o.layer = "committee";
        o.block_code = evaluation.block_code;
        o.block_detail = evaluation.block_detail;
        o.further_codes = evaluation.also_blocked;
        o.verdict = evaluation.shadow_verdict;
        o.strategy = evaluation.tape.strategy;
        o.lead_name = evaluation.shadow_lead_name;
        o.exit_kind = evaluation.shadow_exit_kind;
        o.entry_price = work.price > 0 ? work.price : quote_reference_price(work.quote, 0);
        o.stop = evaluation.shadow_stop;
        o.target = evaluation.shadow_target;
        o.reference_price = evaluation.shadow_ref_price;
        // A borrowed pointer into the pass's series; work outlives the call that reads it.
        o.trigger_bars = &work.series_of(evaluation.book).bars;
        // The trigger frame's ATR comes first, then the daily one, then 2 percent of the price
        // with a floor of one cent. With neither ATR, a price of 50 gives 1.00, and a price of
        // 0.30 gives 0.006, raised to 0.01.
        o.atr = trigger_atr > 0 ? trigger_atr : daily_atr > 0 ? daily_atr : std::max(o.entry_price * 0.02, 0.01);
        // This pointer aims at one book's settings but shares ownership of the whole views object,
        // so the settings stay alive with the ghost's copy even after the pass has let go of its
        // views.
        o.settings = std::shared_ptr<const SettingsRecord>(work.views, &work.views->book(evaluation.book).settings);
        open_blocked_ghost(std::move(o));
    }
}

// Follows up the lead book's candidate when the pass sent no order for it. The candidate test
// comes first because lead_eval needs a lead.
void SymbolPass::execution_ghosts(SymbolPassWork& work) {
    if (!work.candidate) return;
    const SymbolState& row = work.row;
    const BookEvaluation& lead = work.lead_eval();
    const std::string book = book_kind_name(lead.book);
    const std::string side = side_text(lead.short_side);
    const bool other_book = other_book_order_working(work.holding, row.qty, row.has_pending_order(), row.pending_side,
                                                     row.day_entry, is_day_book(lead.book));
    // An order sent, shares held or this book's own working order mean the entry is no longer
    // blocked, so the episode ends. An order that belongs to the other book does not count, as
    // this candidate is still kept out.
    if (work.entry_sent || (row.holding && row.qty > 0) || (row.has_pending_order() && !other_book)) {
        ghosts_.end_episode(work.symbol, book, side);
        return;
    }
    std::string code = work.trace.first_code;
    std::string message = work.trace.first_message;
    // With no gate code in the trace, the block is still recorded, explained by the row's first
    // reason if there is one.
    if (code.empty()) {
        code = "unclassified";
        message = row.reasons.empty() ? std::string() : row.reasons.front();
    }
    if (ghosts_.is_tracked(work.symbol, book, side)) {
        ghosts_.add_also_blocked(work.symbol, book, side, code);
        return;
    }
    double entry_price = work.price > 0 ? work.price : row.last_price;
    // Written as a negated comparison so that a NaN price also falls through to the quote.
    if (!(entry_price > 0)) entry_price = quote_reference_price(work.quote, 0);

    GhostOpening o;
    o.symbol = work.symbol;
    o.book = lead.book;
    o.short_side = lead.short_side;
    o.layer = "execution";
    o.block_code = code;
    o.block_detail = message;
    o.further_codes = work.trace.further_codes;
    o.verdict = work.lead_verdict;
    o.strategy = lead.tape.strategy;
    o.lead_name = lead.lead_name;
    o.exit_kind = lead.exit_kind;
    o.entry_price = entry_price;
    o.stop = lead.lead_stop;
    o.target = lead.lead_target;
    o.reference_price = lead.lead_ref_price;
    o.trigger_bars = &work.series_of(lead.book).bars;
    o.atr = work.atr;
    // Zero when the plan was never sized, or when sizing or the portfolio ceiling left no shares.
    o.shares = work.sized_shares;
    o.settings = std::shared_ptr<const SettingsRecord>(work.views, &work.views->book(lead.book).settings);
    open_blocked_ghost(std::move(o));

    // The journal record is reached just by a block that was not yet tracked, because a tracked
    // one returned above; repeated passes therefore do not log it again.
    BlockedEntryEvent event;
    event.symbol = work.symbol;
    event.book = book;
    event.action = std::string(entry_action_text(work.lead_verdict.action));
    event.gate = work.lead_verdict.gate;
    event.strategy = lead.tape.strategy;
    event.side = side;
    event.order_side = lead.short_side ? "sell_short" : "buy";
    event.quantity = work.sized_shares;
    event.price = entry_price;
    event.score = work.lead_verdict.score;
    event.signed_s = work.lead_verdict.signed_s;
    event.rvol = lead.tape.trigger.rvol;
    event.rsi = lead.tape.trigger.rsi;
    event.flow_v = work.lead_verdict.flow_label;
    event.block_reason = code;
    event.reasons = row.reasons;
    event.settings = work.views->book(lead.book).settings;
    event.ts_ms = work.now_ms;
    event.force = work.market_open;
    // The journal logs its own write failures; the pass goes on.
    static_cast<void>(journal_.log_blocked_entry(event));
}

// Steps the open ghosts of one symbol, book by book. Symbols and books without an open ghost are
// left early, before the feed is read or a committee is run for them.
void SymbolPass::step_blocked_ghosts(const SymbolPassWork& work) {
    if (!ghosts_.has_open_for_symbol(work.symbol)) return;
    const auto [bands, flow] = feed_.reading(work.symbol, work.price, work.now_ms);
    // A clock date shorter than ten characters, the length of 2025-03-04, is not used; the day
    // then comes from the pass time.
    const std::string today = work.clock.date.size() >= 10 ? work.clock.date : eastern_date_string(work.now_ms);
    const bool earnings = context_.earnings_flatten_due(work);
    const bool opening_half_hour = in_opening_half_hour(work.now_ms);
    for (const BookEvaluation& evaluation : work.evaluations) {
        if (!evaluation.evaluated) continue;
        const std::string book = book_kind_name(evaluation.book);
        if (!ghosts_.has_open_for_book(work.symbol, book)) continue;
        // The book's own tape of this pass, read as by a holder: no snapshot
        // is built again.
        BookTape tape = evaluation.tape;
        // The holding flag is set on a copy, so the evaluation keeps the tape the pass decided on
        // while the committee answers as for an open position.
        tape.holding = true;
        const CommitteeVerdict verdict = evaluate_committee(tape, evaluation.settings);

        GhostStepSources sources;
        sources.evaluation = &evaluation;
        sources.verdict = &verdict;
        // The swing settings are taken from the ghost's own side, even when the ghost belongs to a
        // day book.
        const BookKind swing = evaluation.short_side ? BookKind::swing_short : BookKind::swing_long;
        sources.swing_settings = &work.views->book(swing).settings;
        sources.series = &work.series_of(evaluation.book);
        sources.daily_snapshot = &work.daily_snapshot;
        sources.price = work.price;
        sources.market_open = work.market_text == "open";
        sources.flatten_window = in_flatten_window(work.clock, evaluation.settings, wall_);
        sources.earnings_flatten = earnings;
        sources.opening_half_hour = opening_half_hour;
        sources.today = today;
        sources.now_ms = work.now_ms;
        // Bands are handed over for day books alone; a swing ghost keeps the default of the field,
        // while flow goes to both.
        if (is_day_book(evaluation.book)) sources.bands = bands;
        sources.flow = flow;
        ghosts_.step(work.symbol, book, ghost_step_input(sources));
    }
}

// True when a swing position should be flattened for earnings inside the open window. Day entries
// are excluded, and the row gets its reason only if all three conditions hold.
bool SymbolPass::earnings_flatten(SymbolPassWork& work, bool window_open) {
    if (!window_open || work.row.day_entry || !context_.earnings_flatten_due(work)) return false;
    work.row.reasons.emplace_back("Earnings before the next session - swing lot flattens");
    return true;
}

}  // namespace kestrune
