// The entry gates of a flat row, the account figures they read, and the
// blocked entries they leave: the blocked-entry records and the ghosts of
// the committee and execution layers.

#include <algorithm>

#include "desk/engine.h"
#include "desk/lead_choice.h"
#include "desk_core/order_classes.h"
#include "desk_core/quote_prices.h"
#include "desk_core/session_rules.h"
#include "desk_core/strategy_rules.h"
#include "foundation/time/eastern_time.h"
#include "scout/sector_tables.h"

namespace kestrune {
namespace {

bool opening_order_working(const SymbolState& row) {
    return row.working && row.pending_side && is_opening_side(*row.pending_side);
}

std::string side_text(bool short_side) { return short_side ? "short" : "long"; }

}  // namespace

std::int32_t Engine::open_stock_count(const std::string& symbol) const {
    const EngineLock lock(mutex);
    std::int32_t count = 0;
    for (const auto& [ticker, row] : symbols) {
        if (ticker != symbol && (row.qty != 0 || opening_order_working(row))) ++count;
    }
    return count;
}

double Engine::unused_equity() const {
    const EngineLock lock(mutex);
    double committed = 0;
    for (const auto& [ticker, row] : symbols) {
        if (row.qty >= 1 && row.side != 2) {
            const double price = row.last_price > 0 ? row.last_price : row.avg_price;
            if (price > 0) committed += row.qty * price;
        } else if (opening_order_working(row) && row.pending_qty >= 1) {
            const double price = row.pending_limit_price > 0 ? row.pending_limit_price : row.last_price;
            if (price > 0) committed += row.pending_qty * price;
        }
    }
    return account_book.unused_equity(committed, live_trading());
}

std::int32_t Engine::sector_position_count(const std::string& symbol) const {
    std::vector<std::string> tickers;
    {
        const EngineLock lock(mutex);
        for (const auto& [ticker, row] : symbols) {
            if (ticker != symbol && (row.qty != 0 || opening_order_working(row))) tickers.push_back(ticker);
        }
    }
    // Only the worker learns sectors, and it is the one counting, so the
    // sectors cannot move between the lookups.
    const std::string sector = market_context.symbol_sector(symbol);
    std::int32_t count = 0;
    for (const std::string& ticker : tickers) {
        if (market_context.symbol_sector(ticker) == sector) ++count;
    }
    return count;
}

std::vector<BlockedGhost> Engine::open_blocked_ghosts() const { return blocked_ghosts.state().open; }

void Engine::pass_entry_gates(SymbolPassWork& work) {
    SymbolState& row = work.row;
    const BookKind lead = *work.lead;
    const BookEvaluation& lead_eval = work.lead_eval();
    EntryCandidacyInput ci;
    ci.lead = lead;
    ci.lead_on = work.book_on[book_index(lead)];
    ci.lead_fires = is_full_or_split_signal(lead_eval);
    ci.lead_day = is_day_book(lead);
    ci.entry_window = !work.holding && work.market_open;
    ci.holding = work.holding;
    ci.qty = row.qty;
    ci.has_pending_order = row.has_pending_order();
    ci.pending_side = row.pending_side;
    ci.row_day_entry = row.day_entry;
    const bool other_book = entry_other_book_order(ci);
    ci.long_ready = row.long_entry_ready(work.lead_verdict, other_book);
    ci.short_ready = row.short_entry_ready(work.lead_verdict, other_book);
    const EntryCandidacy candidacy = entry_candidacy(ci);
    work.candidate = candidacy.candidate;

    bool signal_left = false;
    if (candidacy.long_signal || candidacy.short_signal) {
        EntryGateOutcome outcome = run_entry_gates(gate_input(work, candidacy));
        for (std::string& line : outcome.reasons) row.reasons.push_back(std::move(line));
        work.trace = std::move(outcome.trace);
        signal_left = outcome.long_signal || outcome.short_signal;
        if (outcome.cancel_opening_order) row.clear_planned_buy();
        if (signal_left && !outcome.ticket_blocked) pass_entry_plan(work, outcome.short_signal);
    } else if (work.candidate) {
        trace_missing_signal(work.trace, {row.entry_lock, lead_eval.short_side, row.tape_side});
    }
    if (!signal_left && row.entry_lock && !work.holding && !row.has_pending_order()) {
        row.reasons.emplace_back("Same trigger already used \u2014 wait for a new CLOSED then FIRE window");
    }
}

EntryGateInput Engine::gate_input(const SymbolPassWork& work, const EntryCandidacy& candidacy) {
    const SymbolState& row = work.row;
    const BookKind lead = *work.lead;
    const BookEvaluation& lead_eval = work.lead_eval();
    const SettingsRecord& desk_record = work.views->desk;
    const SettingsRecord& lead_settings = work.views->book(lead).settings;
    EntryGateInput in;
    in.long_signal = candidacy.long_signal;
    in.short_signal = candidacy.short_signal;
    in.lead = lead;
    in.action = work.lead_verdict.action;
    in.signed_score = work.lead_verdict.signed_s;
    in.permission = work.lead_verdict.permission;
    in.lead_tape_day = lead_eval.tape.day_book;
    in.lead_tape_holding = lead_eval.tape.holding;
    in.tape_strategy = lead_eval.tape.strategy;
    in.entry_s_long = lead_settings.entry_s_long;
    in.entry_s_short = lead_settings.entry_s_short;
    in.max_entries_per_day = lead_settings.max_entries_per_day;
    in.macro_long_bear = macro_long_bear_text(lead_settings);
    const int today = eastern_yyyymmdd(work.now_ms);
    if (entries_day != today) {
        entries_per_book.clear();
        entries_day = today;
    }
    const auto made = entries_per_book.find(book_kind_name(lead));
    in.entries_today = made == entries_per_book.end() ? 0 : made->second;
    for (std::size_t i = 0; i < kBookCount; ++i) {
        in.book_on[i] = work.book_on[i];
        in.book_fires[i] = is_full_or_split_signal(work.evaluations[i]);
    }

    in.cash_account = desk_record.cash_account;
    in.margin_account = desk_record.margin_account;
    in.cash_max_open = desk_record.cash_max_open;
    in.open_count = open_stock_count(work.symbol);
    in.settled_cash = settled_cash();
    in.settled_cash_unknown = desk_record.live_trading && !fill_books.settlements_known();
    const AccountBalances snapshot = broker_account();
    in.equity = snapshot.equity;
    in.cash = snapshot.cash;
    in.margin_call = snapshot.margin_call;
    in.unused_equity = unused_equity();

    in.regime_name = market_regime_copy().regime_name;
    in.daily_loss_limit_pct = desk_record.daily_loss_limit_pct;
    in.session_equity = session_anchor();
    in.daily_loss_limit_hit = daily_loss_limit_hit();
    in.sector = sector_of(work.symbol);
    in.sector_lagging = sector_lagging(in.sector);
    in.market_open = work.market_open;
    in.quote_fresh = work.quote_fresh;
    in.max_sector_positions = desk_record.max_sector_positions;
    in.sector_position_count = sector_position_count(work.symbol);

    in.reentry_cooldown_min = desk_record.symbol_reentry_cooldown_min;
    in.now_ms = work.now_ms;
    in.reentry_blocked_until_ms = row.reentry_blocked_until_ms;
    in.one_shot_after_stop = desk_record.symbol_one_shot_after_stop;
    in.reentry_closed_for_day = row.reentry_closed_for_day;
    in.holding = work.holding;
    in.last_exit_reason = row.last_exit_reason;
    in.session_round_trips = row.session_round_trips;

    in.pdt_protection = desk_record.enable_pdt_protection;
    in.day_trades_used = day_trades_used();
    in.day_trades_unknown = desk_record.live_trading && !fill_books.day_trade_history_known(true);
    in.pdt_max_day_trades = desk_record.pdt_max_day_trades;

    in.other_book_order = candidacy.other_book_order;
    in.row_day_entry = row.day_entry;
    in.pending_side = row.pending_side ? std::string(order_side_text(*row.pending_side)) : std::string();
    in.pending_limit_price = row.pending_limit_price;
    int hour = 0;
    int minute = 0;
    in.after_day_cutoff = eastern_hour_minute(work.clock, hour, minute, wall) && after_day_entry_cutoff(hour, minute);
    in.tradable_now = work.tradable_now;
    return in;
}

void Engine::open_blocked_ghost(GhostOpening opening) {
    {
        const EngineLock lock(mutex);
        opening.regime = market_context.regime().regime_name;
        opening.live = settings_component.views()->desk.live_trading;
    }
    opening.now_ms = wall.now_ms();
    const std::optional<BlockedGhostSeed> seed = blocked_ghost_seed(opening);
    if (!seed) return;
    static_cast<void>(blocked_ghosts.open_ghost(*seed));
}

void Engine::pass_committee_ghosts(SymbolPassWork& work) {
    if (work.holding || !work.market_open) return;
    for (const BookEvaluation& evaluation : work.evaluations) {
        if (!evaluation.evaluated || is_full_or_split_signal(evaluation)) continue;
        const std::string book = book_kind_name(evaluation.book);
        const std::string side = side_text(evaluation.short_side);
        if (evaluation.shadow_status == ShadowStatus::skipped) continue;
        if (evaluation.shadow_status != ShadowStatus::plan) {
            blocked_ghosts.end_episode(work.symbol, book, side);
            continue;
        }
        if (blocked_ghosts.is_tracked(work.symbol, book, side)) {
            blocked_ghosts.add_also_blocked(work.symbol, book, side, evaluation.block_code);
            continue;
        }
        const double trigger_atr = evaluation.trigger_snapshot.atr;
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
        o.trigger_bars = &work.series_of(evaluation.book).bars;
        o.atr = trigger_atr > 0 ? trigger_atr : daily_atr > 0 ? daily_atr : std::max(o.entry_price * 0.02, 0.01);
        o.settings = std::shared_ptr<const SettingsRecord>(work.views, &work.views->book(evaluation.book).settings);
        open_blocked_ghost(std::move(o));
    }
}

void Engine::pass_execution_ghosts(SymbolPassWork& work) {
    if (!work.candidate) return;
    const SymbolState& row = work.row;
    const BookEvaluation& lead = work.lead_eval();
    const std::string book = book_kind_name(lead.book);
    const std::string side = side_text(lead.short_side);
    const bool other_book = other_book_order_working(work.holding, row.qty, row.has_pending_order(), row.pending_side,
                                                     row.day_entry, is_day_book(lead.book));
    if (work.entry_sent || (row.holding && row.qty > 0) || (row.has_pending_order() && !other_book)) {
        blocked_ghosts.end_episode(work.symbol, book, side);
        return;
    }
    std::string code = work.trace.first_code;
    std::string message = work.trace.first_message;
    if (code.empty()) {
        code = "unclassified";
        message = row.reasons.empty() ? std::string() : row.reasons.front();
    }
    if (blocked_ghosts.is_tracked(work.symbol, book, side)) {
        blocked_ghosts.add_also_blocked(work.symbol, book, side, code);
        return;
    }
    double entry_price = work.price > 0 ? work.price : row.last_price;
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
    o.shares = work.sized_shares;
    o.settings = std::shared_ptr<const SettingsRecord>(work.views, &work.views->book(lead.book).settings);
    open_blocked_ghost(std::move(o));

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
    event.rvol = lead.trigger_snapshot.rvol;
    event.rsi = lead.trigger_snapshot.rsi;
    event.flow_v = work.lead_verdict.flow_label;
    event.block_reason = code;
    event.reasons = row.reasons;
    event.settings = work.views->book(lead.book).settings;
    event.ts_ms = work.now_ms;
    event.force = work.market_open;
    // The journal logs its own write failures; the pass goes on.
    static_cast<void>(decision_journal.log_blocked_entry(event));
}

}  // namespace kestrune
