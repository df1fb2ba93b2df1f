#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "desk/entry_gates.h"
#include "desk/settings_views.h"
#include "desk_core/symbol_state.h"
#include "market/market_records.h"
#include "signals/bars/trigger_series.h"
#include "signals/books/shared_snapshots.h"
#include "signals/market_regime.h"
#include "signals/signal_records.h"

namespace kestrune {

// Bars a pass reads and never changes: shared with the desk's caches instead
// of copied into every pass.
using SharedBars = std::shared_ptr<const std::vector<Bar>>;
using SharedBarSeries = std::shared_ptr<const BarSeries>;

inline const SharedBars& no_shared_bars() {
    static const SharedBars bars = std::make_shared<const std::vector<Bar>>();
    return bars;
}

inline const SharedBarSeries& no_shared_series() {
    static const SharedBarSeries series = std::make_shared<const BarSeries>();
    return series;
}

// A ticker's daily bars and their snapshot, kept 15 minutes for quiet flat
// rows.
struct DailyCacheEntry {
    IndicatorSnapshot snapshot;
    SharedBars bars = no_shared_bars();
    std::int64_t fetched_at = 0;  // interval clock
};

// One book's call of the pass.
struct BookCall {
    BookKind book = BookKind::swing_long;
    const SettingsRecord* settings = nullptr;
    std::string symbol;
    Quote quote;
    double price = 0;
    const BarSeries* trigger = nullptr;
    const std::vector<Bar>* source_bars = nullptr;  // the desk's, when the desk series is used
    const std::vector<Bar>* daily_bars = nullptr;   // null under 20 daily bars
    const IndicatorSnapshot* daily_snapshot = nullptr;  // null: the defaults
    bool holding = false;
    bool short_side = false;
    std::string market_text;
    MarketClock clock;
    const BookTape* tape = nullptr;  // the pass's shared tape; null: an empty one
    bool entry_eligible = false;
    SharedSnapshots* shared_snapshots = nullptr;
};

// What every book call of one pass reads of the desk, copied once.
struct PassDeskReadings {
    MarketRegime regime;
    double equity = 0;
    double equity_peak = 0;
    bool etb_usable = false;
    std::unordered_set<std::string> easy_to_borrow;
    std::string sector;
};

// The working values of the exit branch: the frame the exit reads (the
// position's trigger frame, or the fast frame when the hybrid rule takes it)
// and the price an exit trades into. Not copied: `series` may point at
// `fast_series`.
struct ExitWork {
    ExitWork() = default;
    ExitWork(const ExitWork&) = delete;
    ExitWork& operator=(const ExitWork&) = delete;

    IndicatorSnapshot trigger;
    const BarSeries* series = nullptr;
    BarSeries fast_series;
    double price = 0;      // the bid for a long, the ask for a short, else the pass price
    double tolerance = 0;  // the widest spread an exit accepts, percent
    bool entry_grace = false;
};

// The book a held position belongs to: its day flag and side.
BookKind position_book(const SymbolState& row);

// The working values of one symbol pass.
struct SymbolPassWork {
    std::string symbol;
    std::shared_ptr<const SettingsViews> views;
    Quote quote;
    double price = 0;
    bool quote_fresh = false;
    std::int64_t now_ms = 0;

    // Context.
    std::string market_text;
    bool market_open = false;
    MarketClock clock;
    int phase = 0;
    std::int64_t clock_ms = 0;
    SymbolState row;
    bool started_with_exposure = false;  // shares, an order or a plan before the pass
    bool holding = false;
    std::array<bool, kBookCount> book_on{};
    bool want_swing_long = false;
    bool want_swing_short = false;
    bool want_day = false;
    bool hot = false;
    int refresh_class = 2;

    // Bars; never null.
    SharedBarSeries swing = no_shared_series();
    SharedBarSeries day = no_shared_series();
    bool swing_from_desk = false;
    bool day_from_desk = false;
    bool desk_ready = false;
    std::size_t desk_bar_count = 0;
    std::int64_t desk_last_ms = 0;
    bool desk_stale = false;
    bool desk_series_used = false;
    SharedBars daily_bars = no_shared_bars();
    IndicatorSnapshot daily_snapshot;
    bool read_stopped = false;  // the desk's stop ended a bar read of this pass

    // Books and lead.
    std::array<BookEvaluation, kBookCount> evaluations;
    std::optional<BookKind> lead;
    std::optional<BookKind> peer;
    CommitteeVerdict lead_verdict;  // after the combined desk
    bool tradable_now = false;
    SettingsRecord position_settings;
    double atr = 0;

    // Entry.
    bool candidate = false;
    GateTrace trace;
    bool entry_sent = false;  // set by the entry ticket
    std::int32_t sized_shares = 0;
    std::string pass_code;    // set by the entry and exit branches

    const BookEvaluation& lead_eval() const { return evaluations[book_index(*lead)]; }
    const BarSeries& series_of(BookKind book) const { return is_day_book(book) ? *day : *swing; }
    bool wants(BookKind book) const;
};

}  // namespace kestrune
