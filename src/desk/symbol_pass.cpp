// The per-symbol pass: the desk pass's loop over its symbols, the pass's
// context and due test, the pass order and the end-of-pass saves.

#include "desk/symbol_pass.h"

#include <exception>

#include "desk/engine_channel.h"
#include "desk/pass_order.h"
#include "desk/quote_feed_rules.h"
#include "foundation/log.h"
#include "market/market_clock.h"

namespace kestrune {

bool SymbolPassWork::wants(BookKind book) const {
    switch (book) {
        case BookKind::swing_short:
            return want_swing_short;
        case BookKind::day_long:
            // The day books share this flag: it is set when either is switched on or a day lot is
            // held. The short day book below asks for its own switch or a held day short.
            return want_day;
        case BookKind::day_short:
            return book_on[book_index(BookKind::day_short)] || (holding && row.day_entry && row.side == 2);
        default:
            return want_swing_long;
    }
}

SymbolPass::SymbolPass(PassHost& host, MarketFeed& feed, MarketContext& context, AccountBook& account,
                       FillBooks& books, DeskSettings& settings, DecisionJournal& journal, Clock& wall,
                       const std::string& desk_folder)
    : host_(host),
      feed_(feed),
      context_(context),
      account_(account),
      books_(books),
      settings_(settings),
      journal_(journal),
      wall_(wall),
      ghosts_(desk_folder, wall) {}

void SymbolPass::run_all() {
    if (!host_.connected()) return;
    // One settings view for the whole pass: a change reaches the next one.
    const std::shared_ptr<const SettingsViews> pass_views = settings_.views();
    for (const std::string& ticker : order()) {
        host_.write_heartbeat();
        // Asked again for each ticker, so a scout that starts or ends during the pass changes what
        // the rest of it does: while one runs, only rows with exposure are evaluated.
        if (host_.scout_running()) {
            const std::optional<SymbolState> row = host_.copy_row(ticker);
            if (!row || !row->has_exposure()) continue;
        }
        // One symbol's failure must not cost the others their pass.
        try {
            // The desk-operations lock is held for one ticker at a time, which lets a broker sync
            // in between two tickers.
            host_.run_desk_operation([&] { run_with(ticker, pass_views); });
        } catch (const std::exception& error) {
            std::string line = "symbol pass ";
            line += ticker;
            line += ": ";
            line += error.what();
            log_error(kEngineChannel, line);
        }
    }
    // Failures were caught per ticker, so the rows batched by the others are still saved here.
    flush_rows();
}

void SymbolPass::run(const std::string& symbol) {
    run_with(symbol, settings_.views());
    flush_rows();
}

void SymbolPass::flush_rows() {
    // Comes before the empty check so that decisions are flushed even when no row is waiting to be
    // saved.
    static_cast<void>(journal_.flush_decisions());
    if (batched_rows_.empty()) return;
    // A failed batch is logged by the store; the rows are saved again on
    // their next pass.
    host_.save_rows(batched_rows_);
    batched_rows_.clear();
}

// The order of steps matters: prepare fills in the price, refresh class and hot flag that the due
// test reads, and bars are read only for a symbol that is due.
void SymbolPass::run_with(const std::string& symbol, const std::shared_ptr<const SettingsViews>& views) {
    SymbolPassWork work;
    work.symbol = symbol;
    work.views = views;
    if (!prepare(work)) return;
    if (not_due(work)) return;
    intraday_bars(work);
    daily_bars(work);
    // The desk is stopping: the row keeps what it had rather than a status,
    // stops from stand-in figures or a decision on the bars that are missing.
    if (work.read_stopped) return;
    // Either series alone is enough to go on: 19 bars in both stops here with a status line, while
    // 20 in one and none in the other is scored.
    if (work.swing->bars.size() <= 19 && work.day->bars.size() <= 19) {
        const bool books_off = !work.book_on[book_index(BookKind::swing_long)] &&
                               !work.book_on[book_index(BookKind::swing_short)] &&
                               !work.book_on[book_index(BookKind::day_long)];
        if (books_off && !work.holding) {
            status_row(work, "All books off \u2014 tick Swing long, Swing short, or Day long on Connection");
        } else if (work.market_open && !work.desk_ready) {
            status_row(work,
                       "Desk 1m clock bootstrapping \u2014 committee waits on broker history, not the live "
                       "stream alone");
        } else {
            status_row(work, "Thinking \u2014 waiting for enough bars to score");
        }
        return;
    }
    score_and_finish(work);
}

bool SymbolPass::prepare(SymbolPassWork& work) {
    if (!host_.connected()) return false;
    if (!host_.has_row(work.symbol)) return false;
    work.now_ms = wall_.now_ms();
    work.quote = host_.cached_quote(work.symbol);
    work.price = reference_price(work.quote);
    // Written as a negation so that a NaN price also falls back to the last trade; a plain test
    // for zero or below would let it through.
    if (!(work.price > 0)) work.price = work.quote.last;
    if (work.quote.symbol.empty()) work.quote.symbol = work.symbol;
    // The stamp is tested first because quote_feed_time answers an unstamped quote with the
    // current time, which would make it pass as fresh.
    work.quote_fresh = work.quote.updated_ms >= 1 && quote_feed_time(work.quote.updated_ms, work.now_ms).has_value();
    if (work.quote_fresh) {
        // A stale or unstamped quote reaches neither the feed nor the paper book, though its price
        // still serves the rest of the pass.
        feed_.on_quote(work.quote);
        if (!work.views->desk.live_trading) books_.apply_paper_quote(work.symbol, work.quote, work.price);
    }
    std::optional<SymbolState> row = host_.copy_row(work.symbol);
    // The row can be gone since the has_row check above, so the copy is tested again.
    if (!row) return false;
    work.row = std::move(*row);
    MarketState market = context_.market();
    work.market_text = std::move(market.text);
    work.clock = std::move(market.clock);
    // Needs market_text already set: it stands in when the clock carries no usable state of its
    // own.
    if (work.clock.state.empty() || work.clock.state == "unknown") work.clock.state = work.market_text;
    work.market_open = work.market_text == "open";
    work.phase = work.clock.phase(wall_);
    work.clock_ms = work.clock.timestamp_seconds(wall_) * 1000;
    // Without a usable market timestamp the pass runs on the wall clock's time.
    if (work.clock_ms < 1) work.clock_ms = work.now_ms;

    const SymbolState& held = work.row;
    work.started_with_exposure = held.has_exposure();
    work.holding = held.holding && held.qty > 0;
    for (const BookKind book : kAllBooks) work.book_on[book_index(book)] = work.views->book(book).enabled;
    const bool swing_held = work.holding && !held.day_entry;
    // A held lot keeps its book wanted after the book is switched off. With swing short off, a
    // held swing lot of side 2 still sets want_swing_short, while book_on stays false for that
    // book.
    work.want_swing_long = work.book_on[book_index(BookKind::swing_long)] || (swing_held && held.side != 2);
    work.want_swing_short = work.book_on[book_index(BookKind::swing_short)] || (swing_held && held.side == 2);
    work.want_day = work.book_on[book_index(BookKind::day_long)] || work.book_on[book_index(BookKind::day_short)] ||
                    (work.holding && held.day_entry);
    work.hot = feed_.hot(work.symbol);
    work.refresh_class = held.refresh_class(work.views->desk);
    // With market hours not enforced, every phase counts as tradable.
    work.tradable_now = work.phase == kPhaseOpen || !work.views->desk.enforce_market_hours;
    return true;
}

// Answers true when the symbol can wait, and then does the little such a pass needs: the row is
// marked at the quote's price and its copy joins the batch that flush_rows saves. Without a
// positive price the row keeps its last one.
bool SymbolPass::not_due(SymbolPassWork& work) {
    if (feed_.rest_fetch_due(work.symbol, work.refresh_class, work.hot)) return false;
    if (work.price > 0) {
        std::optional<SymbolState> row = host_.mark_row(work.symbol, work.price);
        if (row) batched_rows_.push_back(std::move(*row));
    }
    return true;
}

std::vector<std::string> SymbolPass::order() {
    std::vector<PassCandidate> rows;
    // The callback runs under the table's lock, so it only copies what the ordering needs; the
    // feed is asked for its hot tickers after the visit has ended.
    host_.visit_rows([&rows](const std::string& ticker, const SymbolState& row) {
        rows.push_back({ticker, !row.verdict.status_line.empty(), row.has_exposure()});
    });
    return desk_pass_order(rows, feed_.hot_tickers());
}

}  // namespace kestrune
