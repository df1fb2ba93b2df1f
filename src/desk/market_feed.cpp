/*
 * Turns quotes into per-ticker range bars, order-flow tapes and 1-minute bars, and paces the
 * worker wakes, REST fetches and tick flushes around them. A quote enters through on_quote, which
 * feeds the bars, then lets the host mark its row and decides whether to wake the worker. A closed
 * minute drops the ticker's cached trigger series, and the hot mark it can set lasts until
 * mark_rest_fetch. History runs from enqueue_history through drain_history to a seeded builder,
 * from which hydrated_history builds and caches the series. Most lookups take the ticker as given,
 * while on_quote stores under the normalized form, so callers need to pass that form.
 */
#include "desk/market_feed.h"

#include <algorithm>

#include "desk_core/order_classes.h"
#include "desk_core/quote_prices.h"
#include "signals/indicators/eastern_session.h"

namespace kestrune {
namespace {

constexpr std::int64_t kFeedWakeGapMs = 350;
constexpr std::int64_t kClassOneRestGapMs = 5'000;
constexpr std::int64_t kClassTwoRestGapMs = 45'000;
constexpr std::int64_t kTickFlushGapMs = 30'000;
constexpr std::size_t kMinHistoryBars = 20;
constexpr std::size_t kMinDailyCacheBars = 20;

// A builder seeded for another day counts as not hydrated, so a new market date makes the ticker
// eligible for a history request again.
bool hydrated_for(const MinuteBarBuilder& builder, std::int32_t market_date) {
    return builder.seeded() && builder.seeded_day() == market_date;
}

}  // namespace

MarketFeed::MarketFeed(FeedHost& host, Clock& wall, Clock& steady, std::string ticks_folder)
    : host_(host), wall_(wall), steady_(steady), tick_recorder_(std::move(ticks_folder)) {}

void MarketFeed::on_quote(const Quote& quote) {
    const double price = quote_feed_price(quote);
    // Written as a negated comparison so that a NaN price is dropped too, along with zero and
    // negative ones.
    if (quote.symbol.empty() || !(price > 0)) return;
    const std::optional<std::int64_t> quote_ms = quote_feed_time(quote.updated_ms, wall_.now_ms());
    if (!quote_ms) return;
    const std::string ticker = normalize_ticker(quote.symbol);
    if (ticker.empty()) return;
    const bool print = is_trade_print(quote);
    const double size = quote.last_size > 0 ? quote.last_size : 0;
    // The bars get either the trade size or the quote's volume figure, not both. With last_size
    // 200 and volume 1,000,000 they receive size 200 and volume 0; with last_size 0 they receive
    // size 0 and volume 1,000,000.
    const double volume = size > 0 ? 0 : quote.volume;

    {
        const std::scoped_lock lock(bar_mutex_);
        // A stamped quote seen before is the same event fed again (the pass
        // re-feeds the cached quote); counting it twice would inflate the
        // volume and the flow. Unstamped quotes (REST) always flow.
        if (quote.updated_ms > 0) {
            FedQuoteKey key = fed_quote_key(quote);
            FedQuoteKey& last = last_fed_quotes_[ticker];
            // Leaves on_quote entirely, so a repeat also reaches neither the minute bars, the row
            // mark nor the tick recorder. One key is held per ticker, so the comparison is with
            // the latest stamped quote.
            if (last == key) return;
            last = std::move(key);
        }
        // The tape takes quotes that are not trade prints as well; the range bars and minute bars
        // take prints only.
        flow_tapes_.try_emplace(ticker, wall_).first->second.on_quote(quote);
        if (print) {
            range_bars_.try_emplace(ticker, wall_).first->second.on_print(*quote_ms, price, quote.bid, quote.ask,
                                                                            volume, size);
        }
    }

    bool minute_closed = false;
    if (print) {
        const std::scoped_lock lock(minute_mutex_);
        minute_closed = minute_slot_locked(ticker).builder.on_print(*quote_ms, price, volume, size);
        if (minute_closed) {
            const std::scoped_lock cache_lock(bar_changed_mutex_);
            // The cached series was built before this bar closed, so it is dropped and the next
            // hydrated_history call builds a new one.
            bar_changed_.erase(ticker);
        }
    }

    const RowQuoteMark mark = host_.mark_row(ticker, price);
    if (minute_closed || mark.may_wake) note_wake(ticker, *quote_ms, minute_closed);
    if (mark.record_ticks) tick_recorder_.record(ticker, quote);
}

// The caller must hold minute_mutex_ and keep it for as long as it uses the returned reference,
// since other threads feed the same builder.
MinuteBarSlot& MarketFeed::minute_slot_locked(const std::string& ticker) {
    auto it = minute_bars_.find(ticker);
    if (it == minute_bars_.end()) {
        it = minute_bars_.emplace(ticker, MinuteBarSlot{MinuteBarBuilder(wall_), 0}).first;
    }
    return it->second;
}

void MarketFeed::note_wake(const std::string& ticker, std::int64_t quote_ms, bool minute_closed) {
    {
        const std::scoped_lock lock(refresh_mutex_);
        const std::int64_t now = steady_.now_ms();
        const auto it = wake_times_.find(ticker);
        // A ticker with no wake yet passes at once. After a wake at 1,000 ms, a quote at 1,349 is
        // held back and one at 1,350 wakes again.
        if (it != wake_times_.end() && now - it->second < kFeedWakeGapMs) return;
        wake_times_[ticker] = now;
        if (minute_closed) {
            hot_symbols_[ticker] = true;
            hot_since_ms_[ticker] = quote_ms;
        }
    }
    host_.wake_worker();
}

FeedReading MarketFeed::reading(const std::string& ticker, double price, std::int64_t now_ms) {
    const std::string key = normalize_ticker(ticker);
    FeedReading out;
    // One lock covers both lookups, so no quote can land between reading the bands and reading the
    // flow.
    const std::scoped_lock lock(bar_mutex_);
    const auto builder = range_bars_.find(key);
    if (builder != range_bars_.end()) out.bands = builder->second.band_state(price);
    const auto tape = flow_tapes_.find(key);
    if (tape != flow_tapes_.end()) out.flow = tape->second.snapshot(now_ms);
    return out;
}

LiveRangeReading MarketFeed::live_range(const std::string& ticker, const LiveRangeQuery& query) {
    const std::scoped_lock lock(bar_mutex_);
    const auto builder = range_bars_.find(ticker);
    const auto flow = flow_tapes_.find(ticker);
    // The pointers lead into the maps, so the read has to finish while bar_mutex_ is held. A
    // missing builder or tape is passed as null.
    return read_live_range(builder == range_bars_.end() ? nullptr : &builder->second,
                           flow == flow_tapes_.end() ? nullptr : &flow->second, query);
}

bool MarketFeed::rest_fetch_due(const std::string& ticker, int refresh_class, bool force) {
    // Class 0 and forced fetches skip the lock and the stored time. This method only asks; the gap
    // starts when the caller stamps the fetch with mark_rest_fetch.
    if (refresh_class == 0 || force) return true;
    const std::scoped_lock lock(refresh_mutex_);
    const auto it = rest_fetch_times_.find(ticker);
    if (it == rest_fetch_times_.end()) return true;
    const std::int64_t gap = refresh_class == 1 ? kClassOneRestGapMs : kClassTwoRestGapMs;
    // The gap is inclusive: a class 1 ticker fetched at 10,000 ms is due again at 15,000. Any
    // class other than 0 and 1 gets the longer gap.
    return steady_.now_ms() - it->second >= gap;
}

void MarketFeed::mark_rest_fetch(const std::string& ticker) {
    const std::scoped_lock lock(refresh_mutex_);
    rest_fetch_times_[ticker] = steady_.now_ms();
    hot_symbols_.erase(ticker);
}

bool MarketFeed::hot(const std::string& ticker) {
    const std::scoped_lock lock(refresh_mutex_);
    const auto it = hot_symbols_.find(ticker);
    return it != hot_symbols_.end() && it->second;
}

// This time outlives the hot mark, because mark_rest_fetch erases only the mark. Ask hot() whether
// the ticker is hot now.
std::int64_t MarketFeed::hot_since_ms(const std::string& ticker) {
    const std::scoped_lock lock(refresh_mutex_);
    const auto it = hot_since_ms_.find(ticker);
    return it == hot_since_ms_.end() ? 0 : it->second;
}

std::vector<std::string> MarketFeed::hot_tickers() {
    std::vector<std::string> hot;
    const std::scoped_lock lock(refresh_mutex_);
    for (const auto& [ticker, flag] : hot_symbols_) {
        if (flag) hot.push_back(ticker);
    }
    return hot;
}

void MarketFeed::enqueue_history(const std::vector<std::string>& tickers, std::int32_t market_date) {
    if (market_date <= 0) return;
    const std::scoped_lock lock(history_mutex_);
    // The queue serves one market date at a time. A different date discards whatever still waits,
    // and the caller's tickers are then queued for the new one.
    if (history_date_ != market_date) {
        history_queue_.clear();
        history_queued_.clear();
        history_date_ = market_date;
    }
    for (const std::string& raw : tickers) {
        const std::string ticker = normalize_ticker(raw);
        if (ticker.empty()) continue;
        {
            // Taken while history_mutex_ is held, which follows the lock order; taking
            // history_mutex_ under minute_mutex_ would invert it.
            const std::scoped_lock minute_lock(minute_mutex_);
            const auto it = minute_bars_.find(ticker);
            if (it != minute_bars_.end() && hydrated_for(it->second.builder, market_date)) continue;
        }
        if (history_queued_.insert(ticker).second) history_queue_.emplace_back(ticker, market_date);
    }
}

// With ten tickers waiting, successive passes take 4, 4 and 2. A ticker that turns out to be
// hydrated already still uses up one of the pass's turns.
void MarketFeed::drain_history(std::int32_t market_date) {
    if (market_date <= 0) return;
    for (std::size_t taken = 0; taken < kHistoryPerPass; ++taken) {
        std::string ticker;
        {
            const std::scoped_lock lock(history_mutex_);
            if (history_queue_.empty()) return;
            ticker = std::move(history_queue_.front().first);
            history_queue_.pop_front();
            history_queued_.erase(ticker);
        }
        // Runs after the lock is released, so other threads can queue tickers during the request.
        // The ticker has left the set by then and may be queued again meanwhile.
        fetch_minute_history(ticker, market_date);
    }
}

std::size_t MarketFeed::history_queue_size() {
    const std::scoped_lock lock(history_mutex_);
    return history_queue_.size();
}

bool MarketFeed::history_waiting(const std::string& ticker) {
    const std::scoped_lock lock(history_mutex_);
    return history_queued_.contains(ticker);
}

void MarketFeed::fetch_minute_history(const std::string& ticker, std::int32_t market_date) {
    if (market_date <= 0 || ticker.empty()) return;
    {
        // Checked again because the ticker may have been seeded after it was queued. The lock ends
        // before the host is asked, so quotes are not held up by the request.
        const std::scoped_lock lock(minute_mutex_);
        const auto it = minute_bars_.find(ticker);
        if (it != minute_bars_.end() && hydrated_for(it->second.builder, market_date)) return;
    }
    // A failed request leaves the ticker unhydrated until it is queued again.
    Result<std::vector<Bar>> bars = host_.minute_history(ticker);
    // An empty answer is treated like a failed one: nothing is seeded.
    if (!bars.ok() || bars.value().empty()) return;
    const std::scoped_lock lock(minute_mutex_);
    seed_locked(ticker, bars.value(), market_date);
}

void MarketFeed::seed_minutes(const std::string& ticker, const std::vector<Bar>& bars, std::int32_t day) {
    const std::scoped_lock lock(minute_mutex_);
    seed_locked(ticker, bars, day);
}

void MarketFeed::seed_locked(const std::string& ticker, const std::vector<Bar>& bars, std::int32_t day) {
    MinuteBarSlot& slot = minute_slot_locked(ticker);
    slot.builder.seed(bars, day, wall_.now_ms());
    if (hydrated_for(slot.builder, day)) slot.hydrated_day = day;
    const std::scoped_lock cache_lock(bar_changed_mutex_);
    // New bars may come to the same count as the old ones, which the cache key could not tell
    // apart, so the entry is dropped outright.
    bar_changed_.erase(ticker);
}

std::shared_ptr<const DeskTriggerSeries> MarketFeed::hydrated_history(const std::string& ticker,
                                                                      std::int32_t market_date, std::int64_t now_ms,
                                                                      bool& hydrated, std::size_t& bar_count,
                                                                      std::int64_t& last_print_ms) {
    // The outputs are reset first because a null return is still meaningful: with too few bars,
    // the caller gets the hydration state, count and last print time of the ticker.
    hydrated = false;
    bar_count = 0;
    last_print_ms = 0;
    const std::int32_t minute = eastern_minute_of_day(now_ms);
    const std::string date_key = std::to_string(market_date);

    std::vector<Bar> bars;
    {
        const std::scoped_lock lock(minute_mutex_);
        const auto it = minute_bars_.find(ticker);
        if (it == minute_bars_.end()) return nullptr;
        const MinuteBarBuilder& builder = it->second.builder;
        hydrated = hydrated_for(builder, market_date);
        // The forming bar counts as one: 12 prior, 7 closed today and one forming make 20, just
        // enough for a series, while one fewer returns null.
        bar_count = builder.prior_bars().size() + builder.today_bars().size() + (builder.has_forming() ? 1 : 0);
        last_print_ms = builder.last_print_ms();
        if (bar_count < kMinHistoryBars) return nullptr;
        {
            // The cache is checked before any bar is copied: most passes
            // find the series built a moment ago and need no copy at all.
            const std::scoped_lock cache_lock(bar_changed_mutex_);
            const auto cached = bar_changed_.find(ticker);
            // Price moves inside the forming bar do not change this key, so the same series is
            // served until the minute, date or count changes or the entry is erased.
            if (cached != bar_changed_.end() && cached->second.market_date == date_key &&
                cached->second.eastern_minute == minute && cached->second.minute_bar_count == bar_count) {
                return cached->second.series;
            }
        }
        bars = builder.all_bars();
        if (builder.has_forming()) bars.push_back(builder.forming());
    }
    // Built without a lock, so the stream thread keeps feeding meanwhile.
    auto built = std::make_shared<const DeskTriggerSeries>(build_desk_trigger_series(bars, now_ms));
    const std::scoped_lock cache_lock(bar_changed_mutex_);
    // Stored with the count taken before the copy. If bars were added during the build, the next
    // lookup sees a different count and rebuilds.
    bar_changed_.insert_or_assign(ticker, TriggerCacheEntry{built, date_key, minute, bar_count});
    return built;
}

std::optional<DailyCacheEntry> MarketFeed::daily_cached(const std::string& ticker, std::int64_t max_age_ms) {
    const std::int64_t now = steady_.now_ms();
    const std::scoped_lock lock(refresh_mutex_);
    const auto entry = daily_cache_.find(ticker);
    // The age limit is exclusive: with a limit of 500 ms, an entry is served at 499 and refused at
    // 500. The size check dereferences bars, so kept entries must hold a non-null pointer.
    if (entry == daily_cache_.end() || now - entry->second.fetched_at >= max_age_ms ||
        entry->second.bars->size() < kMinDailyCacheBars) {
        return std::nullopt;
    }
    return entry->second;
}

void MarketFeed::keep_daily(const std::string& ticker, DailyCacheEntry entry) {
    // Replaces whatever stamp the caller set, because daily_cached measures age on this same
    // steady clock.
    entry.fetched_at = steady_.now_ms();
    const std::scoped_lock lock(refresh_mutex_);
    daily_cache_.insert_or_assign(ticker, std::move(entry));
}

void MarketFeed::flush_ticks() {
    const std::int64_t now = steady_.now_ms();
    // Zero means no flush yet, so the first call writes at once. Later ones need more than the
    // gap: 30,000 ms after a flush is still too early.
    if (last_tick_flush_ != 0 && now - last_tick_flush_ <= kTickFlushGapMs) return;
    static_cast<void>(tick_recorder_.flush_all());
    // Stamped whatever the flush returned, so a failed write is tried again after the full gap,
    // not on the next pass.
    last_tick_flush_ = now;
}

double MarketFeed::cvd(const std::string& ticker) {
    const std::scoped_lock lock(bar_mutex_);
    const auto it = flow_tapes_.find(ticker);
    // Zero can mean no tape or a balanced one; has_tape tells them apart.
    return it == flow_tapes_.end() ? 0 : it->second.cvd();
}

bool MarketFeed::has_tape(const std::string& ticker) {
    const std::scoped_lock lock(bar_mutex_);
    return flow_tapes_.contains(ticker);
}

std::vector<Bar> MarketFeed::minute_bars(const std::string& ticker) {
    const std::scoped_lock lock(minute_mutex_);
    const auto it = minute_bars_.find(ticker);
    if (it == minute_bars_.end()) return {};
    const MinuteBarBuilder& builder = it->second.builder;
    // Bars of earlier days are left out here, unlike the series input in hydrated_history.
    std::vector<Bar> bars = builder.today_bars();
    if (builder.has_forming()) bars.push_back(builder.forming());
    return bars;
}

std::size_t MarketFeed::trigger_cache_size() {
    const std::scoped_lock lock(bar_changed_mutex_);
    return bar_changed_.size();
}

std::size_t MarketFeed::daily_cache_size() {
    const std::scoped_lock lock(refresh_mutex_);
    return daily_cache_.size();
}

}  // namespace kestrune
