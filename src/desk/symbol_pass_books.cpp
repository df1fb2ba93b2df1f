// The book decisions of one symbol pass and the choice of the book that
// leads the row.

#include <array>
#include <optional>

#include "desk/lead_choice.h"
#include "desk/symbol_pass.h"
#include "desk_core/quote_prices.h"
#include "foundation/text/ticker.h"
#include "scout/event_lookups.h"

namespace kestrune {

PassDeskReadings SymbolPass::desk_readings(const std::string& symbol) const {
    PassDeskReadings readings;
    readings.sector = context_.symbol_sector(symbol);
    readings.equity = account_.current_equity();
    const std::string listed = validate_ticker(symbol).value_or(std::string());
    readings.regime = context_.regime();
    readings.equity_peak = account_.equity_peak();
    // The decision asks about this one ticker only; a copy of the whole list
    // per symbol would cost more than the question.
    const std::optional<bool> borrowable = context_.borrowable(listed);
    readings.etb_usable = borrowable.has_value();
    if (borrowable.value_or(false)) readings.easy_to_borrow.insert(listed);
    return readings;
}

BookDecisionContext SymbolPass::symbol_context(const BookCall& call, const PassDeskReadings& readings) {
    BookDecisionContext c;
    c.symbol = call.symbol;
    c.quote = call.quote;
    c.price = call.price;
    c.quote_reference_price = quote_reference_price(call.quote, 0);
    c.daily_bars = call.daily_bars;
    c.daily_snapshot = call.daily_snapshot;
    c.holding = call.holding;
    c.market_state = call.market_text;
    c.clock = call.clock;
    c.base_tape = call.tape;
    c.regime = readings.regime;
    c.equity = readings.equity;
    c.equity_peak = readings.equity_peak;
    c.easy_to_borrow = readings.etb_usable ? &readings.easy_to_borrow : nullptr;
    c.sector = readings.sector;
    c.events = event_lookups(context_.events());
    c.live_range = [this, symbol = call.symbol](const LiveRangeQuery& query) {
        return feed_.live_range(symbol, query);
    };
    c.shared_snapshots = call.shared_snapshots;
    c.time_source = &wall_;
    return c;
}

BookEvaluation SymbolPass::decide_book(BookDecisionContext& c, const BookCall& call, BookMemory& memory) {
    c.book = call.book;
    c.settings = call.settings;
    c.trigger = call.trigger;
    c.fast_bars = call.source_bars;
    c.short_side = call.short_side;
    c.shadow_wanted = call.entry_eligible;
    // Only the worker decides, so the memory is its own while it runs.
    c.memory = &memory;
    GateCounts counts;
    c.gate_counts = &counts;
    BookEvaluation evaluation = evaluate_book_decision(c);
    c.gate_counts = nullptr;
    settings_.count_gates(counts);
    return evaluation;
}

void SymbolPass::evaluate_books(SymbolPassWork& work) {
    BookTape tape;
    context_.update_iv_rank(work.symbol, work.price, tape);
    const bool entry_window = !work.holding && work.market_open;
    const bool tape_short = work.row.tape_side == "short";
    const std::vector<Bar> no_bars;
    SharedSnapshots snapshots;
    {
        const std::scoped_lock lock(snapshot_mutex_);
        const auto kept = series_snapshots_.find(work.symbol);
        if (kept != series_snapshots_.end()) snapshots = std::move(kept->second);
    }
    // The work's series are shared and never changed once made, so a series
    // the last pass read has the digest it had then.
    for (const SharedBarSeries* series : {&work.swing, &work.day}) {
        snapshots.pin((*series)->bars, *series);
        snapshots.pin((*series)->source_bars, *series);
    }
    snapshots.pin(*work.daily_bars, work.daily_bars);
    // What the books of the symbol share is set once; each book then sets
    // its own fields of the call and of the context.
    BookCall call;
    call.symbol = work.symbol;
    call.quote = work.quote;
    call.price = work.price;
    call.daily_bars = work.daily_bars->size() > 19 ? work.daily_bars.get() : nullptr;
    call.daily_snapshot = &work.daily_snapshot;
    call.holding = work.holding;
    call.market_text = work.market_text;
    call.clock = work.clock;
    call.tape = &tape;
    call.shared_snapshots = &snapshots;
    const PassDeskReadings readings = desk_readings(work.symbol);
    BookDecisionContext context = symbol_context(call, readings);
    std::array<BookMemory, kBookCount>& memories = book_memories_[work.symbol];
    for (const BookKind book : kAllBooks) {
        if (!work.wants(book)) continue;
        const std::size_t index = book_index(book);
        const BarSeries& series = work.series_of(book);
        call.book = book;
        call.settings = &work.views->book(book).settings;
        call.trigger = &series;
        call.source_bars = work.desk_series_used ? &series.source_bars : &no_bars;
        call.short_side = is_short_book(book);
        call.entry_eligible = entry_window && work.book_on[index] && (is_short_book(book) == tape_short);
        work.evaluations[index] = decide_book(context, call, memories[index]);
    }
    snapshots.drop_unread();
    const std::scoped_lock lock(snapshot_mutex_);
    series_snapshots_.insert_or_assign(work.symbol, std::move(snapshots));
}

bool SymbolPass::pick_lead(SymbolPassWork& work) {
    LeadInput in = lead_input(work.evaluations);
    in.holding = work.holding;
    in.day_position = work.row.day_entry;
    in.short_position = work.row.side == 2;
    in.tape_short = work.row.tape_side == "short";
    in.tradable_now = work.tradable_now;
    const LeadChoice choice = choose_lead(in);
    if (!choice.lead) {
        status_row(work, "No committee had a tape yet \u2014 same quotes, waiting on history");
        return false;
    }
    work.lead = choice.lead;
    work.peer = choice.peer;
    return true;
}

}  // namespace kestrune
