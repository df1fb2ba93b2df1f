// The per-symbol pass's step of the blocked ghosts: every pass, each book
// the pass evaluated replays its open ghosts of the symbol through the exit
// rules with a verdict taken as if the ghost were held.

#include <optional>
#include <string>

#include "desk/engine.h"
#include "desk/ghost_step_inputs.h"
#include "desk_core/order_classes.h"
#include "foundation/time/eastern_time.h"
#include "market/market_clock.h"
#include "signals/committee/committee.h"

namespace kestrune {

void Engine::pass_step_blocked_ghosts(const SymbolPassWork& work) {
    if (!blocked_ghosts.has_open_for_symbol(work.symbol)) return;
    const auto [bands, flow] = feed.reading(work.symbol, work.price, work.now_ms);
    const std::string today = work.clock.date.size() >= 10 ? work.clock.date : eastern_date_string(work.now_ms);
    const bool earnings = earnings_flatten_due(work);
    const bool opening_half_hour = in_opening_half_hour(work.now_ms);
    for (const BookEvaluation& evaluation : work.evaluations) {
        if (!evaluation.evaluated) continue;
        const std::string book = book_kind_name(evaluation.book);
        if (!blocked_ghosts.has_open_for_book(work.symbol, book)) continue;
        // The book's own tape of this pass, read as by a holder: no snapshot
        // is built again.
        BookTape tape = evaluation.tape;
        tape.holding = true;
        const CommitteeVerdict verdict = evaluate_committee(tape, evaluation.settings);

        GhostStepSources sources;
        sources.evaluation = &evaluation;
        sources.verdict = &verdict;
        const BookKind swing = evaluation.short_side ? BookKind::swing_short : BookKind::swing_long;
        sources.swing_settings = &work.views->book(swing).settings;
        sources.series = &work.series_of(evaluation.book);
        sources.daily_snapshot = &work.daily_snapshot;
        sources.price = work.price;
        sources.market_open = work.market_text == "open";
        sources.flatten_window = in_flatten_window(work.clock, evaluation.settings, wall);
        sources.earnings_flatten = earnings;
        sources.opening_half_hour = opening_half_hour;
        sources.today = today;
        sources.now_ms = work.now_ms;
        if (is_day_book(evaluation.book)) sources.bands = bands;
        sources.flow = flow;
        blocked_ghosts.step(work.symbol, book, ghost_step_input(sources));
    }
}

}  // namespace kestrune
