// The per-symbol pass: the desk pass's loop over its symbols, the pass's
// context and due test, the row refresh after the books, and its tail.

#include <algorithm>
#include <exception>

#include "desk/engine.h"
#include "desk/engine_channel.h"
#include "desk/lead_choice.h"
#include "desk_core/cents.h"
#include "desk_core/pass_row_merge.h"
#include "desk_core/quote_prices.h"
#include "foundation/log.h"
#include "foundation/text/number_text.h"
#include "journal/desk_decision_event.h"

namespace kestrune {
namespace {

// Ten minutes: pass_tail() leaves out a lag of this size or more, as it leaves out a negative one.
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

}  // namespace

// A held position keeps its book wanted after the book is switched off, so it is still evaluated.
// Day short is worked out here because want_day covers both day books: with day short off, a held
// day entry on side 2 still gives true. Swing long is the default case.
bool SymbolPassWork::wants(BookKind book) const {
    switch (book) {
        case BookKind::swing_short:
            return want_swing_short;
        case BookKind::day_long:
            return want_day;
        case BookKind::day_short:
            return book_on[book_index(BookKind::day_short)] || (holding && row.day_entry && row.side == 2);
        default:
            return want_swing_long;
    }
}

// Walks the tickers in pass_order(), taking desk_operations_mutex anew for each one, so another
// desk operation can get in between two symbols. Flat rows and journal decisions pile up on the
// way and are written once at the end.
void Engine::run_symbol_passes() {
    if (!connected.load()) return;
    // One settings view for the whole pass: a change reaches the next one.
    const std::shared_ptr<const SettingsViews> pass_views = settings_views();
    for (const std::string& ticker : pass_order()) {
        // Called per ticker and ahead of the Scout test, so tickers skipped below count too.
        write_heartbeat();
        // While the Scout runs, only rows with exposure get their pass; flat and removed tickers
        // wait. The Engine lock ends with this block, before desk_operations_mutex is taken, so
        // the two are not nested in that order here.
        if (scout_running()) {
            const EngineLock lock(mutex);
            const auto row = symbols.find(ticker);
            if (row == symbols.end() || !row->second.has_exposure()) continue;
        }
        // One symbol's failure must not cost the others their pass.
        try {
            const std::scoped_lock operations(desk_operations_mutex);
            symbol_pass_with(ticker, pass_views);
        } catch (const std::exception& error) {
            std::string line = "symbol pass ";
            line += ticker;
            line += ": ";
            line += error.what();
            log_error(kEngineChannel, line);
        }
    }
    flush_batched_rows();
}

// One symbol outside the loop: it takes the settings as they are now and flushes for itself. It
// neither takes desk_operations_mutex nor catches exceptions; both stay with the caller.
void Engine::symbol_pass(const std::string& symbol) {
    symbol_pass_with(symbol, settings_views());
    flush_batched_rows();
}

void Engine::flush_batched_rows() {
    // Comes before the empty test because decisions can be queued when no row is: a pass over held
    // symbols alone saves its rows at once and batches none.
    static_cast<void>(decision_journal.flush_decisions());
    if (batched_rows.empty()) return;
    // A failed batch is logged by the store; the rows are saved again on
    // their next pass.
    static_cast<void>(store.save_symbols(batched_rows));
    // Cleared after a failed save too; old copies kept here could later overwrite newer rows in
    // the store.
    batched_rows.clear();
}

// Runs the stages in order on one SymbolPassWork, which carries the quote, row and bars from stage
// to stage. The pass ends early when the context cannot be built, when the symbol is not due, or
// when there are too few bars to score.
void Engine::symbol_pass_with(const std::string& symbol, const std::shared_ptr<const SettingsViews>& pass_views) {
    SymbolPassWork work;
    work.symbol = symbol;
    work.views = pass_views;
    if (!pass_context(work)) return;
    if (pass_not_due(work)) return;
    pass_intraday_bars(work);
    pass_daily_bars(work);
    // Either series is enough: 12 swing bars with 20 day bars go on to scoring, while 19 and 19
    // stop here with a status line.
    if (work.swing->bars.size() <= 19 && work.day->bars.size() <= 19) {
        const bool books_off = !work.book_on[book_index(BookKind::swing_long)] &&
                               !work.book_on[book_index(BookKind::swing_short)] &&
                               !work.book_on[book_index(BookKind::day_long)];
        // A held row is not told that the books are off, since its position is still worked:
        // pass_status_row() passes it on to the exits.
        if (books_off && !work.holding) {
            pass_status_row(work, "All books off \u2014 tick Swing long, Swing short, or Day long on Connection");
        } else if (work.market_open && !work.desk_ready) {
            pass_status_row(work,
                            "Desk 1m clock bootstrapping \u2014 committee waits on broker history, not the live "
                            "stream alone");
        } else {
            pass_status_row(work, "Thinking \u2014 waiting for enough bars to score");
        }
        return;
    }
    pass_score_and_finish(work);
}

// Scores first, then acts. The row is copied afresh only after the evaluation, so the position
// rules and the entry or exit branch work on the table's latest state rather than on the copy made
// in pass_context().
void Engine::pass_score_and_finish(SymbolPassWork& work) {
    pass_evaluate_books(work);
    if (!pass_choose_lead(work)) return;
    pass_committee_ghosts(work);
    pass_step_blocked_ghosts(work);
    {
        const std::string& gate = work.lead_eval().verdict.gate;
        settings_component.count_gate(gate.empty() ? std::string("unknown") : gate);
    }
    if (!pass_refresh_row(work)) return;
    pass_position_rules(work);
    // work.holding dates from the start of the pass, so qty is tested again: a position that has
    // gone since then takes the flat branch instead of an exit for shares no longer there.
    if (!work.holding || work.row.qty < 1) {
        pass_flat_branch(work);
    } else {
        pass_exit_branch(work);
    }
    pass_tail(work);
}

// Fills the work item, or returns false when the desk is disconnected or the symbol is gone. The
// symbol is looked up twice because the lock is let go in between for the quote and the paper
// fills, and it may be removed meanwhile.
bool Engine::pass_context(SymbolPassWork& work) {
    if (!connected.load()) return false;
    {
        const EngineLock lock(mutex);
        if (!symbols.contains(work.symbol)) return false;
    }
    work.now_ms = wall.now_ms();
    work.quote = session.cached_quote(work.symbol);
    work.price = reference_price(work.quote);
    // Written as a negated test so that a NaN price falls back to the last trade as well as a zero
    // or negative one.
    if (!(work.price > 0)) work.price = work.quote.last;
    if (work.quote.symbol.empty()) work.quote.symbol = work.symbol;
    // A quote with no timestamp, or one whose time quote_feed_time() rejects, feeds neither the
    // bars nor the paper book; its price still serves the rest of the pass.
    work.quote_fresh = work.quote.updated_ms >= 1 && quote_feed_time(work.quote.updated_ms, work.now_ms).has_value();
    if (work.quote_fresh) {
        feed.on_quote(work.quote);
        // Has to come before the row is copied below, so that what a paper fill changes in the
        // table is already in work.row.
        if (!work.views->desk.live_trading) apply_paper_quote(work.symbol, work.quote, work.price);
    }
    {
        const EngineLock lock(mutex);
        const auto row = symbols.find(work.symbol);
        if (row == symbols.end()) return false;
        work.row = row->second;
        MarketState market = market_context.market();
        work.market_text = std::move(market.text);
        work.clock = std::move(market.clock);
    }
    if (work.clock.state.empty() || work.clock.state == "unknown") work.clock.state = work.market_text;
    work.market_open = work.market_text == "open";
    work.phase = work.clock.phase(wall);
    work.clock_ms = work.clock.timestamp_seconds(wall) * 1000;
    // A market clock without a usable time gives way to the wall clock, so the lag sum in
    // pass_tail() has a real time to start from.
    if (work.clock_ms < 1) work.clock_ms = work.now_ms;

    const SymbolState& row = work.row;
    // Noted before the pass can change anything: pass_tail() uses it to store at once a row that
    // had a position or an order and became flat during the pass.
    work.started_with_exposure = row.has_exposure();
    work.holding = row.holding && row.qty > 0;
    for (const BookKind book : kAllBooks) work.book_on[book_index(book)] = work.views->book(book).enabled;
    const bool swing_held = work.holding && !row.day_entry;
    // A swing position held on side 1 keeps swing long wanted with the book off; one on side 2
    // does the same for swing short. A day entry does neither and counts towards want_day.
    work.want_swing_long = work.book_on[book_index(BookKind::swing_long)] || (swing_held && row.side != 2);
    work.want_swing_short = work.book_on[book_index(BookKind::swing_short)] || (swing_held && row.side == 2);
    work.want_day = work.book_on[book_index(BookKind::day_long)] || work.book_on[book_index(BookKind::day_short)] ||
                    (work.holding && row.day_entry);
    work.hot = feed.hot(work.symbol);
    work.refresh_class = row.refresh_class(work.views->desk);
    work.tradable_now = work.phase == kPhaseOpen || !work.views->desk.enforce_market_hours;
    return true;
}

// Returns true when the pass should stop here. The symbol then still gets its new price in the
// table and in the batch, and nothing else of the row changes; without a positive price the old
// one stays.
bool Engine::pass_not_due(SymbolPassWork& work) {
    if (feed.rest_fetch_due(work.symbol, work.refresh_class, work.hot)) return false;
    if (work.price > 0) {
        const EngineLock lock(mutex);
        const auto row = symbols.find(work.symbol);
        if (row != symbols.end()) {
            row->second.last_price = work.price;
            batched_rows.push_back(row->second);
        }
    }
    return true;
}

// Ends a pass that could not score, with one line that says why. It works on a fresh copy of the
// row, so the lock is not held during the save.
void Engine::pass_status_row(SymbolPassWork& work, const std::string& reason) {
    SymbolState row;
    {
        const EngineLock lock(mutex);
        const auto found = symbols.find(work.symbol);
        if (found == symbols.end()) return;
        row = found->second;
    }
    row.last_price = work.price;
    // Replaces the reasons of the last pass; a held row then gets a second line added in
    // pass_held_without_score().
    row.reasons = {reason};
    if (row.holding && row.qty > 0) {
        work.row = std::move(row);
        pass_held_without_score(work);
        return;
    }
    // The save comes first because the next line moves the row away.
    static_cast<void>(store.save_symbol(row));
    write_back_row(std::move(row));
}

void Engine::pass_held_without_score(SymbolPassWork& work) {
    SymbolState& row = work.row;
    row.reasons.emplace_back("Holding without a score \u2014 stops and exits run on the quote");
    // No verdict speaks for the row: the lead is its own book with an
    // evaluation that was never made.
    work.lead = position_book(row);
    work.position_settings = work.views->book(*work.lead).settings;
    const double daily_atr = work.daily_snapshot.atr;
    // Without a daily range the guess is 2% of the price, and at least one cent: a price of 50
    // gives 1.00, while 0.30 gives 0.006 and so 0.01.
    work.atr = daily_atr > 0 ? daily_atr : std::max(work.price * 0.02, 0.01);
    if (work.price > 0 && row.avg_price > 0) {
        row.unrealized_pnl = position_pnl(row.side, row.avg_price, work.price, row.qty);
    }
    // Fills go first, then the stops are seeded from the cost, and only then is an exit decided. A
    // fill may have closed the position, which is why holding and qty are tested again below.
    pass_paper_fills(work);
    seed_stops_from_cost(work, row.day_entry);
    if (row.holding && row.qty >= 1) {
        // Positions entered by hand go their own way and do not meet the quote exit rules.
        if (row.manual_entry) {
            pass_manual_position(work);
        } else {
            ExitWork exit;
            const ExitDecision decision = quote_exit_decision(work, exit);
            execute_exit(work, exit, decision);
        }
    }
    pass_live_gtc_upkeep(work);
    static_cast<void>(store.save_symbol(row));
    write_back_row(std::move(row));
}

// Takes the row by value so that callers can move it in; the merge runs under the lock against
// whatever the table holds at that moment.
void Engine::write_back_row(SymbolState row) {
    const EngineLock lock(mutex);
    // A ticker removed while the pass ran stays removed; a Monitor edit made
    // while it ran stands.
    const auto found = symbols.find(row.symbol);
    if (found != symbols.end()) found->second = merge_pass_row(found->second, std::move(row));
}

// Returns false when the ticker was removed during scoring, which ends the pass without a save.
// Otherwise it puts the new verdict, snapshots, settings and range on a fresh copy of the row.
bool Engine::pass_refresh_row(SymbolPassWork& work) {
    {
        const EngineLock lock(mutex);
        const auto found = symbols.find(work.symbol);
        if (found == symbols.end()) return false;
        work.row = found->second;
    }
    SymbolState& row = work.row;
    const BookEvaluation& lead = work.lead_eval();
    row.last_price = work.price;

    // A date under ten characters counts as unknown, and an unknown day neither resets the session
    // counters nor rolls the equity.
    const std::string day = work.clock.date.size() >= 10 ? work.clock.date : std::string();
    if (!day.empty() && day != row.session_trade_day) {
        row.session_trade_day = day;
        row.session_round_trips = 0;
        row.session_buy_count = 0;
        row.reentry_blocked_until_ms = 0;
        row.reentry_closed_for_day = false;
        row.last_exit_reason.clear();
    }
    // An exit window belongs to one position. It closes when the shares are gone, or when it
    // opened before the present entry: a window from 1,000 with an entry at 2,000 is left over
    // from an earlier trade.
    if (row.qty < 1 || (row.exit_protect_since_ms > 0 && row.entry_ts_ms > 0 &&
                        row.exit_protect_since_ms < row.entry_ts_ms)) {
        row.close_exit_window();
    }
    if (!day.empty()) roll_session_equity(day);
    if (!work.market_open) {
        const double premarket_first = quote_reference_price(work.quote, work.price);
        if (premarket_first > 0) row.last_price = premarket_first;
    }

    work.lead_verdict = lead.verdict;
    // A peer changes the verdict only when it fires as well; otherwise the lead's own verdict
    // stands unmerged.
    const bool firing_peer = work.peer && is_full_or_split_signal(work.evaluations[book_index(*work.peer)]);
    if (firing_peer) {
        work.lead_verdict = combined_verdict(lead.verdict, work.evaluations[book_index(*work.peer)].verdict);
    }
    row.last_score = work.lead_verdict.score;
    row.reasons = row_reasons({*work.lead, &work.evaluations, &work.lead_verdict, work.market_open, lead.trigger_label});
    row.verdict = work.lead_verdict;
    // A position keeps the strategy it was entered with; only a flat row, or one with no entry
    // strategy on record, takes the lead's.
    if (row.qty < 1 || row.entry_strategy.empty()) row.strategy = lead.tape.strategy;
    if (!work.holding && firing_peer) {
        row.reasons.push_back(combined_desk_line(*work.lead, *work.peer, work.lead_verdict.size_mult));
    }
    row.snapshots[1] = lead.trigger_snapshot;
    row.snapshots[3] = work.daily_snapshot;
    row.snapshots[4] = work.daily_snapshot;

    work.position_settings = lead.settings;
    if (row.qty > 0) {
        if (work.price > 0 && row.avg_price > 0) {
            row.unrealized_pnl = position_pnl(row.side, row.avg_price, work.price, row.qty);
        }
        // A held position is judged by the settings of its own book, even when another book leads
        // this pass.
        work.position_settings = work.views->book(position_book(row)).settings;
    }
    const double trigger_atr = lead.trigger_snapshot.atr;
    const double daily_atr = work.daily_snapshot.atr;
    // The trigger chart's range is preferred, then the daily one, then the same 2% guess with its
    // one-cent floor.
    work.atr = trigger_atr > 0 ? trigger_atr : daily_atr > 0 ? daily_atr : std::max(work.price * 0.02, 0.01);
    return true;
}

void Engine::pass_journal_decision(const SymbolPassWork& work) {
    const BookEvaluation& lead = work.lead_eval();
    const LeadInput books = lead_input(work.evaluations);
    const std::optional<BookKind> peer = journal_peer(lead.book, work.peer, books.evaluated);
    const DecisionEventInputs inputs{work.row,
                                     work.row.entry_class,
                                     lead,
                                     lead.trigger_snapshot,
                                     lead.settings,
                                     work.quote,
                                     work.market_text,
                                     peer ? &work.evaluations[book_index(*peer)] : nullptr,
                                     work.now_ms};
    // Written with the pass's other decisions when it ends; the journal
    // logs its own write failures and the pass goes on.
    static_cast<void>(journal_decision(decision_journal, inputs, DecisionWrite::queued));
}

// Order matters: the reasons and the entry class must be complete before the decision is
// journaled, and the row is saved before the last line moves it into the table.
void Engine::pass_tail(SymbolPassWork& work) {
    SymbolState& row = work.row;
    pass_execution_ghosts(work);
    pass_live_gtc_upkeep(work);
    if (work.desk_series_used && work.hot) {
        const std::int64_t since = feed.hot_since_ms(work.symbol);
        const std::int64_t lag = work.clock_ms - since;
        // With the hot mark at 5,000 and the clock at 5,850 the line reads 850 ms. A missing mark,
        // a mark ahead of the clock or a lag past the limit adds no line.
        if (since > 0 && work.clock_ms > 0 && lag >= 0 && lag < kEvalLagLimitMs) {
            std::string line = "Desk eval lag after 1m close: ";
            line += std::to_string(lag);
            line += " ms";
            row.reasons.push_back(line);
        }
    }
    // The first code traced wins over the general pass code. It is set here because the journal
    // call below reads it from the row.
    row.entry_class = !work.trace.first_code.empty() ? work.trace.first_code : work.pass_code;
    pass_journal_decision(work);
    // A row with shares, an order or a plan (before or after the pass) is
    // stored at once, so a restart finds every order it sent; a flat row
    // joins the pass's one transaction: a commit per row costs a disk sync
    // each.
    if (work.started_with_exposure || row.has_exposure()) {
        static_cast<void>(store.save_symbol(row));
    } else {
        batched_rows.push_back(row);
    }
    feed.mark_rest_fetch(work.symbol);
    write_back_row(std::move(row));
}

}  // namespace kestrune
