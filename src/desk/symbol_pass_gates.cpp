// The entry gates of a flat row: its candidacy, the gates' input read from
// the row, the account and the market, and the plan past them.

#include "desk/lead_choice.h"
#include "desk/symbol_pass.h"
#include "desk_core/order_classes.h"
#include "desk_core/session_rules.h"
#include "desk_core/strategy_rules.h"
#include "foundation/time/eastern_time.h"
#include "scout/sector_tables.h"

namespace kestrune {

// Decides whether a flat row may plan an entry. The lead book's evaluation and the row's state
// become a candidacy; if that gives a long or short signal, gate_input gathers the settings,
// account, market and row values that run_entry_gates judges. A signal that survives with its
// ticket not blocked goes on to entry_plan. The reasons land on the row and the trace on the work
// record, where the later ghost step reads why nothing was sent. work.lead must hold a book before
// this runs, since it is dereferenced at once.
void SymbolPass::entry_gates(SymbolPassWork& work) {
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
    // The candidacy input is filled in two steps: the other-book test reads the fields set so far,
    // and its answer then feeds both readiness checks below.
    const bool other_book = entry_other_book_order(ci);
    ci.long_ready = row.long_entry_ready(work.lead_verdict, other_book);
    ci.short_ready = row.short_entry_ready(work.lead_verdict, other_book);
    const EntryCandidacy candidacy = entry_candidacy(ci);
    work.candidate = candidacy.candidate;

    bool signal_left = false;
    if (candidacy.long_signal || candidacy.short_signal) {
        EntryGateOutcome outcome = run_entry_gates(gate_input(work, candidacy));
        for (std::string& line : outcome.reasons) row.reasons.push_back(std::move(line));
        // The gates' trace replaces the pass's trace, so it has to be stored before entry_plan,
        // which appends its own sizing and ticket codes to it.
        work.trace = std::move(outcome.trace);
        signal_left = outcome.long_signal || outcome.short_signal;
        if (outcome.cancel_opening_order) row.clear_planned_buy();
        // A surviving signal is not enough: with ticket_blocked set, no plan is made, yet
        // signal_left stays true and the used-trigger line below is not added.
        if (signal_left && !outcome.ticket_blocked) entry_plan(work, outcome.short_signal);
    } else if (work.candidate) {
        // A candidate without a signal never reaches the gates, so the trace is filled here from
        // the entry lock and the two side readings.
        trace_missing_signal(work.trace, {row.entry_lock, lead_eval.short_side, row.tape_side});
    }
    // The lock is given as the reason just for a row with no surviving signal, no position and no
    // order; elsewhere another state already explains the wait.
    if (!signal_left && row.entry_lock && !work.holding && !row.has_pending_order()) {
        row.reasons.emplace_back("Same trigger already used \u2014 wait for a new CLOSED then FIRE window");
    }
}

// Gathers one flat input so that the gates need no access to the desk's objects. It is not a pure
// read: it may clear the per-book entry counts when the Eastern day has changed.
EntryGateInput SymbolPass::gate_input(const SymbolPassWork& work, const EntryCandidacy& candidacy) {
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
    // The day is rolled before the count is looked up, or the first pass of a new day would be
    // held to yesterday's entries.
    roll_entry_day(work.now_ms);
    const auto made = entries_per_book_.find(book_kind_name(lead));
    // A book with no entry yet today has no key in the map and counts as zero.
    in.entries_today = made == entries_per_book_.end() ? 0 : made->second;
    for (std::size_t i = 0; i < kBookCount; ++i) {
        in.book_on[i] = work.book_on[i];
        in.book_fires[i] = is_full_or_split_signal(work.evaluations[i]);
    }

    in.cash_account = desk_record.cash_account;
    in.margin_account = desk_record.margin_account;
    in.cash_max_open = desk_record.cash_max_open;
    in.open_count = host_.open_stock_count(work.symbol);
    in.settled_cash = host_.settled_cash();
    // Unknown settlements matter here in live trading alone; otherwise the flag stays false
    // whatever the books know.
    in.settled_cash_unknown = desk_record.live_trading && !books_.settlements_known();
    const AccountBalances snapshot = account_.snapshot();
    in.equity = snapshot.equity;
    in.cash = snapshot.cash;
    in.margin_call = snapshot.margin_call;
    in.unused_equity = host_.unused_equity();

    in.regime_name = context_.regime().regime_name;
    in.daily_loss_limit_pct = desk_record.daily_loss_limit_pct;
    in.session_equity = account_.session_anchor();
    in.daily_loss_limit_hit = account_.daily_loss_limit_hit(settings_.views()->desk.daily_loss_limit_pct);
    in.sector = sector_of(work.symbol);
    in.sector_lagging = context_.sector_lagging(in.sector, settings_.views()->desk);
    in.market_open = work.market_open;
    in.quote_fresh = work.quote_fresh;
    in.max_sector_positions = desk_record.max_sector_positions;
    in.sector_position_count = host_.sector_position_count(work.symbol);

    in.reentry_cooldown_min = desk_record.symbol_reentry_cooldown_min;
    in.now_ms = work.now_ms;
    in.reentry_blocked_until_ms = row.reentry_blocked_until_ms;
    in.one_shot_after_stop = desk_record.symbol_one_shot_after_stop;
    in.reentry_closed_for_day = row.reentry_closed_for_day;
    in.holding = work.holding;
    in.last_exit_reason = row.last_exit_reason;
    in.session_round_trips = row.session_round_trips;

    in.pdt_protection = desk_record.enable_pdt_protection;
    in.day_trades_used = books_.day_trades_used(settings_.views()->desk.live_trading);
    in.day_trades_unknown = !books_.day_trade_history_known(desk_record.live_trading);
    in.pdt_max_day_trades = desk_record.pdt_max_day_trades;

    in.other_book_order = candidacy.other_book_order;
    in.row_day_entry = row.day_entry;
    // An order without a side is passed as empty text, the same as no order at all.
    in.pending_side = row.pending_side ? std::string(order_side_text(*row.pending_side)) : std::string();
    in.pending_limit_price = row.pending_limit_price;
    int hour = 0;
    int minute = 0;
    // The cutoff is tested once an hour and minute were obtained; without them the flag is false
    // and the zeros above are not used.
    in.after_day_cutoff = eastern_hour_minute(work.clock, hour, minute, wall_) && after_day_entry_cutoff(hour, minute);
    in.tradable_now = work.tradable_now;
    return in;
}

// Clears the counts of all books when the Eastern date of now_ms differs from the stored one. Both
// the reader in gate_input and the counter in send_entry_ticket call it first, so whichever comes
// first on a new day does the reset and the other finds nothing to do.
void SymbolPass::roll_entry_day(std::int64_t now_ms) {
    const int today = eastern_yyyymmdd(now_ms);
    if (entries_day_ == today) return;
    entries_per_book_.clear();
    entries_day_ = today;
}

}  // namespace kestrune
