#pragma once

#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "desk/engine.h"
#include "desk/seeded_session_anchor.h"

namespace kestrune {

// Reaches the per-symbol pass's state and steps under the locks the pass
// itself takes, for the tests of the pass and its entry gates.
struct EnginePassProbe {
    static void put_row(Engine& engine, SymbolState row) {
        const std::scoped_lock lock(engine.mutex_);
        std::string key = row.symbol;
        engine.symbols_.insert_or_assign(std::move(key), std::move(row));
    }
    static void set_regime(Engine& engine, const std::string& name) {
        MarketRegime regime = engine.market_.regime();
        regime.regime_name = name;
        engine.market_.store_regime(std::move(regime));
    }
    static void set_market_text(Engine& engine, const std::string& text) {
        MarketClock clock = engine.market_.clock();
        clock.state = text;
        engine.market_.set_clock(std::move(clock));
    }
    // The session's equity anchor as the first pass of a market day leaves it.
    static void set_session_anchor(Engine& engine, const std::string& market_date, double equity) {
        testing::seed_session_anchor(engine, market_date, equity);
    }
    static std::int64_t gate_count(Engine& engine, const std::string& gate) {
        const GateCounts counts = engine.settings().gate_counts();
        const auto found = counts.find(gate);
        return found == counts.end() ? 0 : found->second;
    }
    // Work for the flat branch of a pass on the table's row, made by the
    // pass's own first step, then priced at `price` with the lead evaluation
    // given in place of the books'.
    static SymbolPassWork flat_work(Engine& engine, const std::string& symbol, const BookEvaluation& lead,
                                    double price) {
        SymbolPassWork work;
        work.symbol = symbol;
        work.views = engine.settings().views();
        if (!engine.passes_.prepare(work)) throw std::logic_error("no pass for " + symbol);
        work.price = price;
        work.quote = Quote{};
        work.quote.symbol = symbol;
        work.quote.last = price;
        work.quote.updated_ms = work.now_ms;
        work.quote_fresh = true;
        work.evaluations[book_index(lead.book)] = lead;
        work.lead = lead.book;
        work.lead_verdict = lead.verdict;
        work.atr = 1.0;
        return work;
    }
    // The pass from the book decisions to the write-back, on the work's bars.
    static void score_and_finish(Engine& engine, SymbolPassWork& work) { engine.passes_.score_and_finish(work); }
    static void end_of_pass(Engine& engine) { engine.passes_.flush_rows(); }
    // The flat branch's gates and the tail's blocked-entry bookkeeping.
    static void gates_and_blocked_entries(Engine& engine, SymbolPassWork& work) {
        engine.passes_.entry_gates(work);
        engine.passes_.execution_ghosts(work);
    }
    static void set_sector_trends(Engine& engine, std::vector<SectorSeries> trends) {
        engine.market_.store_sector_trends(std::move(trends));
    }
    static bool sector_learned(Engine& engine, const std::string& symbol) {
        return engine.market_.learned_sector(symbol).has_value();
    }
    static std::string open_blocked_ghost(Engine& engine, const BlockedGhostSeed& seed) {
        return engine.passes_.blocked_ghosts().open_ghost(seed);
    }
    // The position rules and the held branch of a pass.
    static void held_branch(Engine& engine, SymbolPassWork& work) {
        engine.exits().position_rules(work);
        engine.exits().exit_branch(work);
    }
    // The whole flat branch and the tail's blocked-entry bookkeeping.
    static void flat_branch(Engine& engine, SymbolPassWork& work) {
        engine.passes_.flat_branch(work);
        engine.passes_.execution_ghosts(work);
    }
    static BlockedGhostTrackerState blocked_ghost_state(const Engine& engine) { return engine.passes_.ghost_state(); }
    // The pass's pull of a working entry (a timeout, a closed book, a dead
    // overnight setup) on the pass's copy of the row.
    static bool pull_working_entry(Engine& engine, SymbolState& row) {
        return engine.passes_.pull_working_entry(row);
    }
};

}  // namespace kestrune
