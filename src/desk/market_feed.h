#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "desk/lock_order.h"
#include "desk/quote_feed_rules.h"
#include "desk/symbol_pass_records.h"
#include "foundation/result.h"
#include "foundation/time/clock.h"
#include "market/market_records.h"
#include "orders/tick_recorder.h"
#include "signals/bars/minute_bar_builder.h"
#include "signals/bars/order_flow_tape.h"
#include "signals/bars/range_bars.h"
#include "signals/books/book_decision.h"

namespace kestrune {

// The 1-minute bars of one ticker with the day their history was seeded for.
struct MinuteBarSlot {
    MinuteBarBuilder builder;
    std::int32_t hydrated_day = 0;  // yyyymmdd; 0 not seeded
};

// A built trigger series with what it was built from; rebuilt when any of
// the three differs.
struct TriggerCacheEntry {
    std::shared_ptr<const DeskTriggerSeries> series;
    std::string market_date;
    std::int32_t eastern_minute = -1;
    std::size_t minute_bar_count = 0;
};

// What the desk answers for a quote's ticker when it marked its row.
struct RowQuoteMark {
    bool record_ticks = false;  // the desk records the ticks of every quote
    bool may_wake = false;      // a row exists and is not quiet: the quote may wake the worker
};

// What the feed needs from the desk. Never called with a lock of the feed
// held, so the host may take the desk's locks.
class FeedHost {
public:
    virtual ~FeedHost() = default;
    // Marks a held row at the price (last price, unrealised P&L).
    virtual RowQuoteMark mark_row(const std::string& ticker, double price) = 0;
    virtual void wake_worker() = 0;
    // Today's 1-minute history of the ticker from the broker, as far back as
    // the selected broker reaches.
    virtual Result<std::vector<Bar>> minute_history(const std::string& ticker) = 0;
};

// The ticker's range-bar bands at a price and its order flow at a time, as
// one lookup reads them.
struct FeedReading {
    std::optional<MicroBandState> bands;  // none without range bars
    std::optional<MicroSnapshot> flow;    // none without a tape
};

// The per-ticker market feed of the desk: the order-flow tapes and range
// bars of the stream, the 1-minute bars and their history queue, the trigger
// series cache, the REST throttles, the wake and hot times, the daily bar
// cache and the tick recorder.
//
// Threads: `on_quote` from the stream reader threads and the desk worker;
// `enqueue_history` and `history_queue_size` from any thread (the interface,
// the Scout and the worker); the reads for views and tests from any thread;
// every other member from the desk worker only (or the thread that drives
// the desk's passes).
//
// Locks (desk/lock_order.h): history → minute → bar changed in that order;
// `bar_mutex_` and `refresh_mutex_` are leaves. The feed never calls its
// host while it holds one of them.
class MarketFeed {
public:
    // Ticks are recorded under `ticks_folder`.
    MarketFeed(FeedHost& host, Clock& wall, Clock& steady, std::string ticks_folder);
    MarketFeed(const MarketFeed&) = delete;
    MarketFeed& operator=(const MarketFeed&) = delete;

    // One streamed or REST quote: bars, tape, the row's mark, the tick
    // record and the wake.
    void on_quote(const Quote& quote);

    // The ticker's bands and flow; `price` and `now_ms` as the caller sees them.
    FeedReading reading(const std::string& ticker, double price, std::int64_t now_ms);
    // A book's read of the ticker's live range.
    LiveRangeReading live_range(const std::string& ticker, const LiveRangeQuery& query);

    // Whether the pass may fetch REST data for the ticker by its refresh
    // class (0 always, 1 every 5 s, 2 every 45 s).
    bool rest_fetch_due(const std::string& ticker, int refresh_class, bool force);
    // Stamps the ticker's REST fetch and clears its hot mark.
    void mark_rest_fetch(const std::string& ticker);
    // Whether a minute closed for the ticker since its last REST fetch, and
    // the time of the quote that closed it (0 none).
    bool hot(const std::string& ticker);
    std::int64_t hot_since_ms(const std::string& ticker);
    // Every hot ticker, in no order.
    std::vector<std::string> hot_tickers();

    // 1-minute history for the market date (yyyymmdd; 0 or below: nothing).
    void enqueue_history(const std::vector<std::string>& tickers, std::int32_t market_date);
    // Fetches history for at most kHistoryPerPass queued tickers.
    void drain_history(std::int32_t market_date);
    std::size_t history_queue_size();
    // The ticker waits in the history queue: its request is still to come.
    bool history_waiting(const std::string& ticker);
    // The day and swing trigger series of the ticker's 1-minute bars, cached
    // while the date, the Eastern minute and the bar count stay the same;
    // shared as the cache holds them, null under the history's minimum bar
    // count.
    std::shared_ptr<const DeskTriggerSeries> hydrated_history(const std::string& ticker, std::int32_t market_date,
                                                              std::int64_t now_ms, bool& hydrated,
                                                              std::size_t& bar_count, std::int64_t& last_print_ms);

    // The ticker's daily bars fetched less than `max_age_ms` ago (interval
    // clock) with more than 19 bars; none otherwise.
    std::optional<DailyCacheEntry> daily_cached(const std::string& ticker, std::int64_t max_age_ms);
    // Keeps the daily bars, stamped now.
    void keep_daily(const std::string& ticker, DailyCacheEntry entry);

    // Writes the recorded ticks at most once per 30 s; a flush that fails
    // keeps its ticks for the next one.
    void flush_ticks();

    // Reads for views and tests: copies taken under the feed's locks.
    double cvd(const std::string& ticker);
    bool has_tape(const std::string& ticker);
    // Today's closed 1-minute bars and the forming one.
    std::vector<Bar> minute_bars(const std::string& ticker);
    std::size_t trigger_cache_size();
    std::size_t daily_cache_size();
    // Seeds the ticker's 1-minute bars for the day as a history fetch does.
    void seed_minutes(const std::string& ticker, const std::vector<Bar>& bars, std::int32_t day);

    static constexpr std::size_t kHistoryPerPass = 4;

private:
    // The wake rule for a quote that may wake the worker (a closed minute, or
    // a row that is not quiet): at most one wake per ticker per 350 ms; a
    // closed minute also marks the ticker hot. quote_ms is the quote's time.
    void note_wake(const std::string& ticker, std::int64_t quote_ms, bool minute_closed);
    MinuteBarSlot& minute_slot_locked(const std::string& ticker);
    // One queued ticker's history request; nothing when it is hydrated.
    void fetch_minute_history(const std::string& ticker, std::int32_t market_date);
    // Seeds under minute_mutex_ and drops the ticker's cached series.
    void seed_locked(const std::string& ticker, const std::vector<Bar>& bars, std::int32_t day);

    // Members in declaration order; the guard of each is in its comment.
    FeedHost& host_;         // constructor only
    Clock& wall_;            // constructor only
    Clock& steady_;          // constructor only
    TickRecorder tick_recorder_;      // its own mutex
    std::int64_t last_tick_flush_ = 0;  // worker only

    RankedMutex<LockLevel::leaf> bar_mutex_;
    std::unordered_map<std::string, OrderFlowTape> flow_tapes_;     // bar_mutex_
    std::unordered_map<std::string, RangeBarBuilder> range_bars_;   // bar_mutex_
    std::unordered_map<std::string, FedQuoteKey> last_fed_quotes_;  // bar_mutex_
    RankedMutex<LockLevel::minute> minute_mutex_;
    std::unordered_map<std::string, MinuteBarSlot> minute_bars_;  // minute_mutex_
    RankedMutex<LockLevel::bar_changed> bar_changed_mutex_;
    std::unordered_map<std::string, TriggerCacheEntry> bar_changed_;  // bar_changed_mutex_
    RankedMutex<LockLevel::history> history_mutex_;
    std::deque<std::pair<std::string, std::int32_t>> history_queue_;  // history_mutex_
    // The tickers in history_queue_, so queueing a ticker costs no walk.
    std::unordered_set<std::string> history_queued_;  // history_mutex_
    std::int32_t history_date_ = 0;                                   // history_mutex_
    RankedMutex<LockLevel::leaf> refresh_mutex_;
    std::unordered_map<std::string, std::int64_t> rest_fetch_times_;  // refresh_mutex_
    std::unordered_map<std::string, std::int64_t> wake_times_;        // refresh_mutex_
    std::unordered_map<std::string, bool> hot_symbols_;               // refresh_mutex_
    std::unordered_map<std::string, std::int64_t> hot_since_ms_;      // refresh_mutex_
    std::unordered_map<std::string, DailyCacheEntry> daily_cache_;    // refresh_mutex_
};

}  // namespace kestrune
