// The symbol pass after the book decisions: the row refreshed from the
// lead, the flat or held branch, a status row for a pass that could not
// score, and the tail (ghosts, journal, save and write-back).

#include <algorithm>

#include "desk/lead_choice.h"
#include "desk/symbol_pass.h"
#include "desk_core/cents.h"
#include "desk_core/quote_prices.h"
#include "foundation/text/number_text.h"
#include "journal/desk_decision_event.h"

namespace kestrune {
namespace {

constexpr std::int64_t kEvalLagLimitMs = 600'000;

std::string combined_desk_line(BookKind lead, BookKind peer, double size_mult) {
    std::string line = "Combined desk: ";
    line += book_kind_name(lead);
    line += " + ";
    line += book_kind_name(peer);
    line += " both FIRE \u2014 one ticket, size_mult ";
    line += format_fixed(size_mult, 1);
    return line;
}

// The pass's price marks the row; a pass without one (nothing quoted yet, or
// a crossed book with no trade) leaves the last mark the desk could believe.
void keep_mark(SymbolState& row, double price) {
    if (price > 0) row.last_price = price;
}

}  // namespace

void SymbolPass::score_and_finish(SymbolPassWork& work) {
    evaluate_books(work);
    if (!pick_lead(work)) return;
    committee_ghosts(work);
    step_blocked_ghosts(work);
    {
        const std::string& gate = work.lead_eval().verdict.gate;
        settings_.count_gate(gate.empty() ? std::string("unknown") : gate);
    }
    if (!refresh_row(work)) return;
    host_.position_rules(work);
    if (!work.holding || work.row.qty < 1) {
        flat_branch(work);
    } else {
        host_.exit_branch(work);
    }
    tail(work);
}

void SymbolPass::status_row(SymbolPassWork& work, const std::string& reason) {
    std::optional<SymbolState> found = host_.copy_row(work.symbol);
    if (!found) return;
    SymbolState row = std::move(*found);
    keep_mark(row, work.price);
    row.reasons = {reason};
    work.row = std::move(row);
    if (work.row.holding && work.row.qty > 0) {
        held_without_score(work);
        return;
    }
    // An exit or a stop still working for a flat row goes, scored or not:
    // it would sell shares the account no longer holds.
    if (work.row.has_pending_order() || work.row.rests_protection()) host_.live_gtc_upkeep(work);
    host_.save_row(work.row);
    host_.write_back_row(std::move(work.row));
}

void SymbolPass::held_without_score(SymbolPassWork& work) {
    SymbolState& row = work.row;
    row.reasons.emplace_back("Holding without a score \u2014 stops and exits run on the quote");
    // No verdict speaks for the row: the lead is its own book with an
    // evaluation that was never made.
    work.lead = position_book(row);
    work.position_settings = work.views->book(*work.lead).settings;
    const double daily_atr = work.daily_snapshot.atr;
    work.atr = daily_atr > 0 ? daily_atr : std::max(work.price * 0.02, 0.01);
    if (work.price > 0 && row.avg_price > 0) {
        row.unrealized_pnl = position_pnl(row.side, row.avg_price, work.price, row.qty);
    }
    paper_fills(work);
    host_.quote_exits(work);
    host_.live_gtc_upkeep(work);
    host_.save_row(row);
    host_.write_back_row(std::move(row));
}

void SymbolPass::paper_fills(SymbolPassWork& work) {
    if (work.views->desk.live_trading) return;
    books_.sync_paper_fill(work.row, work.atr);
    if (work.price > 0) books_.mark_paper_book(work.row, work.price);
    work.holding = work.row.holding && work.row.qty > 0;
}

bool SymbolPass::refresh_row(SymbolPassWork& work) {
    {
        std::optional<SymbolState> found = host_.copy_row(work.symbol);
        if (!found) return false;
        work.row = std::move(*found);
    }
    SymbolState& row = work.row;
    const BookEvaluation& lead = work.lead_eval();
    keep_mark(row, work.price);

    const std::string day = work.clock.date.size() >= 10 ? work.clock.date : std::string();
    if (!day.empty() && day != row.session_trade_day) {
        row.session_trade_day = day;
        row.session_round_trips = 0;
        row.session_buy_count = 0;
        row.reentry_blocked_until_ms = 0;
        row.reentry_closed_for_day = false;
        row.last_exit_reason.clear();
    }
    if (row.qty < 1 || (row.exit_protect_since_ms > 0 && row.entry_ts_ms > 0 &&
                        row.exit_protect_since_ms < row.entry_ts_ms)) {
        row.close_exit_window();
    }
    if (!day.empty()) account_.roll_session(day);
    if (!work.market_open) {
        const double premarket_first = quote_reference_price(work.quote, work.price);
        if (premarket_first > 0) row.last_price = premarket_first;
    }

    const bool firing_peer = work.peer && is_full_or_split_signal(work.evaluations[book_index(*work.peer)]);
    if (firing_peer) {
        work.lead_verdict = combined_verdict(lead.verdict, work.evaluations[book_index(*work.peer)].verdict);
    } else {
        work.lead_verdict = lead.verdict;
    }
    row.last_score = work.lead_verdict.score;
    row.reasons = row_reasons({*work.lead, &work.evaluations, &work.lead_verdict, work.market_open, lead.trigger_label});
    row.verdict = work.lead_verdict;
    if (row.qty < 1 || row.entry_strategy.empty()) row.strategy = lead.tape.strategy;
    if (!work.holding && firing_peer) {
        row.reasons.push_back(combined_desk_line(*work.lead, *work.peer, work.lead_verdict.size_mult));
    }
    row.snapshots[1] = lead.tape.trigger;
    row.snapshots[3] = work.daily_snapshot;
    row.snapshots[4] = work.daily_snapshot;

    work.position_settings = lead.settings;
    if (row.qty > 0) {
        if (work.price > 0 && row.avg_price > 0) {
            row.unrealized_pnl = position_pnl(row.side, row.avg_price, work.price, row.qty);
        }
        work.position_settings = work.views->book(position_book(row)).settings;
    }
    const double trigger_atr = lead.tape.trigger.atr;
    const double daily_atr = work.daily_snapshot.atr;
    work.atr = trigger_atr > 0 ? trigger_atr : daily_atr > 0 ? daily_atr : std::max(work.price * 0.02, 0.01);
    return true;
}

void SymbolPass::record_decision(const SymbolPassWork& work) {
    const BookEvaluation& lead = work.lead_eval();
    const LeadInput books = lead_input(work.evaluations);
    const std::optional<BookKind> peer = journal_peer(lead.book, work.peer, books.evaluated);
    const DecisionEventInputs inputs{work.row,
                                     work.row.entry_class,
                                     lead,
                                     lead.tape.trigger,
                                     lead.settings,
                                     work.quote,
                                     work.market_text,
                                     peer ? &work.evaluations[book_index(*peer)] : nullptr,
                                     work.now_ms};
    // Written with the pass's other decisions when it ends; the journal
    // logs its own write failures and the pass goes on.
    static_cast<void>(journal_decision(journal_, inputs, DecisionWrite::queued));
}

void SymbolPass::tail(SymbolPassWork& work) {
    SymbolState& row = work.row;
    execution_ghosts(work);
    host_.live_gtc_upkeep(work);
    if (work.desk_series_used && work.hot) {
        const std::int64_t since = feed_.hot_since_ms(work.symbol);
        const std::int64_t lag = work.clock_ms - since;
        if (since > 0 && work.clock_ms > 0 && lag >= 0 && lag < kEvalLagLimitMs) {
            std::string line = "Desk eval lag after 1m close: ";
            line += std::to_string(lag);
            line += " ms";
            row.reasons.push_back(line);
        }
    }
    row.entry_class = !work.trace.first_code.empty() ? work.trace.first_code : work.pass_code;
    record_decision(work);
    // A row with shares, an order or a plan (before or after the pass) is
    // stored at once, so a restart finds every order it sent; a flat row
    // joins the pass's one transaction: a commit per row costs a disk sync
    // each.
    if (work.started_with_exposure || row.has_exposure()) {
        host_.save_row(row);
    } else {
        batched_rows_.push_back(row);
    }
    feed_.mark_rest_fetch(work.symbol);
    host_.write_back_row(std::move(row));
}

}  // namespace kestrune
