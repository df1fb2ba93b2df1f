/*
 * Answers the desk's requests for the market clock, quotes and price bars over REST, and takes in
 * the live stream's messages. Quotes from both sources go through merge_quote(), which folds them
 * into one cache by symbol and then calls the registered callback. Bars have a cache of their own,
 * aged by interval_clock_, while wall_clock_ supplies timestamps and request dates. state_mutex_
 * guards both caches and the callback, and is held here only around those fields, not during a
 * request or the callback.
 */
#include <algorithm>
#include <optional>
#include <utility>

#include <nlohmann/json.hpp>

#include "foundation/log.h"
#include "foundation/net/request_failure.h"
#include "foundation/text/credential_mask.h"
#include "foundation/text/json_fields.h"
#include "foundation/text/text_format.h"
#include "foundation/text/ticker.h"
#include "foundation/time/time_text.h"
#include "market/alpaca/alpaca_desk.h"
#include "market/alpaca/alpaca_json.h"
#include "market/alpaca/alpaca_market_replies.h"
#include "market/alpaca/alpaca_stream_events.h"

namespace kestrune {
namespace {

using nlohmann::json;

// Symbols per snapshot request: 120 valid symbols go out as batches of 50, 50 and 20.
constexpr std::size_t kSnapshotBatch = 50;
// Bounds the paging loop in bars(). At 10,000 bars a page, one call collects at most 60,000 bars,
// even if the last reply still carries a token.
constexpr int kMaxBarPages = 6;
// Daily bars are reused for 15 minutes, intraday bars for 45 seconds.
constexpr std::int64_t kDailyBarsMaxAgeMs = 900'000;
constexpr std::int64_t kIntradayBarsMaxAgeMs = 45'000;

// Zero, negative and NaN values all fail the comparison and leave the stored number as it was.
void merge_positive(double& into, double value) {
    if (value > 0) into = value;
}

}  // namespace

Result<MarketClock> AlpacaDesk::clock() {
    const Result<std::string> body = trading("GET", "/v2/clock");
    if (!body.ok()) return Result<MarketClock>::failure(body.error(), body.code());
    return parse_alpaca_clock(body.value());
}

// Symbols that fail validation or are absent from the reply are left out, so the result can be
// shorter than the request and must be matched by symbol, not by position. A failed batch fails
// the whole call, although quotes of earlier batches have by then been merged into the cache and
// announced.
Result<std::vector<Quote>> AlpacaDesk::quotes(const std::vector<std::string>& symbols, Cancellation* cancel) {
    std::vector<Quote> result;
    std::vector<std::string> valid;
    for (const std::string& symbol : symbols) {
        if (auto ticker = validate_ticker(symbol)) valid.push_back(std::move(*ticker));
    }
    // No valid symbol is a success with an empty list, and no request is sent.
    if (valid.empty()) return Result<std::vector<Quote>>::success(std::move(result));
    const std::string data_feed = feed();

    for (std::size_t start = 0; start < valid.size(); start += kSnapshotBatch) {
        const std::vector<std::string> batch(valid.begin() + start,
                                             valid.begin() + std::min(valid.size(), start + kSnapshotBatch));
        const Result<std::string> body =
            get("/v2/stocks/snapshots", "symbols=" + url_encode(join_comma(batch)) + "&feed=" + data_feed, cancel);
        if (!body.ok()) return Result<std::vector<Quote>>::failure(body.error(), body.code());
        const Result<json> reply = alpaca_parse(body.value(), "{}");
        if (!reply.ok()) return Result<std::vector<Quote>>::failure(reply.error());
        const json& snapshots = alpaca_snapshot_map(reply.value());
        // Valid JSON of another shape costs just this batch; the following ones are still
        // requested.
        if (!snapshots.is_object()) continue;
        const std::int64_t read_ms = wall_clock_.now_ms();
        for (const std::string& symbol : batch) {
            const auto entry = snapshots.find(symbol);
            if (entry == snapshots.end() || !entry->is_object()) continue;
            Quote quote = parse_alpaca_snapshot(symbol, *entry, read_ms);
            // The cache takes a copy. The caller gets the quote as this reply gave it, not the
            // merged record, so a field missing here stays 0 in the result even when the cache
            // knows a value.
            merge_quote(quote);
            result.push_back(std::move(quote));
        }
    }
    return Result<std::vector<Quote>>::success(std::move(result));
}

// Called for its side effect: quotes() fills the cache and runs the callback, and the returned
// list is dropped.
Status AlpacaDesk::seed_quotes(const std::vector<std::string>& symbols, Cancellation& cancel) {
    const Result<std::vector<Quote>> seeded = quotes(symbols, &cancel);
    return seeded.ok() ? Status{} : Status::failure(seeded.error(), seeded.code());
}

// Decodes one stream message into errors, which are logged, and quote updates, which are merged in
// the order they were read. kUnstampedMs is passed in as the mark for updates without a time, so
// that the loop below can recognize them.
void AlpacaDesk::on_stream_message(const std::string& text) {
    // One record per thread, so that its room serves every message.
    thread_local AlpacaStreamMessage read;
    read_alpaca_stream_message(text, kUnstampedMs, read);
    // Alpaca's own wording, whatever the feed; the keys never reach the log.
    if (!read.errors.empty()) {
        const Credentials keys = credentials();
        for (const std::string& error : read.errors) {
            log_info("ALPACA", "IEX stream: " + mask_credentials(error, {keys.key_id, keys.secret}));
        }
    }
    // Alpaca stamps every event, so the clock is nearly never read.
    std::optional<std::int64_t> now_ms;
    // The clock is read at most once per message, so updates without a stamp in the same message
    // share one time.
    for (Quote& update : read.updates) {
        if (update.updated_ms == kUnstampedMs) {
            if (!now_ms) now_ms = wall_clock_.now_ms();
            update.updated_ms = *now_ms;
        }
        merge_quote(std::move(update));
    }
}

void AlpacaDesk::set_quote_callback(QuoteCallback callback) {
    std::scoped_lock lock(state_mutex_);
    quote_callback_ = std::move(callback);
}

// Builds up a full quote from partial updates: a bid and ask followed by a trade that carries just
// a price leaves all three in the entry. An update without a symbol is ignored, since the symbol
// is the cache key.
void AlpacaDesk::merge_quote(Quote quote) {
    if (quote.symbol.empty()) return;
    Quote merged;
    QuoteCallback callback;
    {
        std::scoped_lock lock(state_mutex_);
        // The lookup creates a blank entry for a symbol not seen before; the next line gives it
        // its name.
        Quote& entry = quote_cache_[quote.symbol];
        if (entry.symbol.empty()) entry.symbol = quote.symbol;
        // A zero means "not in this update", never "the price is now 0".
        merge_positive(entry.bid, quote.bid);
        merge_positive(entry.ask, quote.ask);
        merge_positive(entry.last, quote.last);
        merge_positive(entry.volume, quote.volume);
        merge_positive(entry.average_volume, quote.average_volume);
        merge_positive(entry.bid_size, quote.bid_size);
        merge_positive(entry.ask_size, quote.ask_size);
        merge_positive(entry.last_size, quote.last_size);
        if (!quote.source.empty() && entry.source != quote.source) entry.source = quote.source;
        if (quote.updated_ms > 0) entry.updated_ms = quote.updated_ms;
        // The record and the callback are both copied under the lock, so the call below can run
        // without it. A callback may then call cached_quote(), which takes the same mutex, and
        // replacing the callback meanwhile cannot destroy the copy in use.
        merged = entry;
        callback = quote_callback_;
    }
    // Listeners hear of a quote once it can be priced: by a last trade, or by a proper spread such
    // as 10.00 bid and 10.02 ask. Without a trade, a one-sided, locked (10.00/10.00) or crossed
    // (10.02/10.00) book is cached but not announced.
    const bool priced = merged.last > 0 || (merged.bid > 0 && merged.bid < merged.ask);
    if (callback && !merged.symbol.empty() && priced) callback(merged);
}

// Returns a copy, so it stays valid while the stream updates the entry. An unknown symbol gives a
// default Quote, whose empty symbol tells it apart.
Quote AlpacaDesk::cached_quote(const std::string& symbol) const {
    std::scoped_lock lock(state_mutex_);
    const auto it = quote_cache_.find(symbol);
    return it == quote_cache_.end() ? Quote{} : it->second;
}

// Serves a series from the cache while it is fresh enough, else follows the reply's page tokens,
// joins the pages and stores the result. The lock is not held between lookup and store, so two
// callers with the same key may both fetch; the later store wins.
Result<std::vector<Bar>> AlpacaDesk::bars(const std::string& symbol, const std::string& timeframe, int days) {
    const std::optional<std::string> ticker = validate_ticker(symbol);
    if (!ticker) return Result<std::vector<Bar>>::failure("Invalid symbol");
    const std::string data_feed = feed();
    // The feed and the day count are part of the key because they change the reply; without the
    // feed, a switch would keep serving the other feed's bars.
    const std::string key = symbol + "|" + timeframe + "|" + data_feed + "|" + std::to_string(days);
    const std::int64_t max_age = timeframe == "1Day" ? kDailyBarsMaxAgeMs : kIntradayBarsMaxAgeMs;
    {
        std::scoped_lock lock(state_mutex_);
        const auto cached = bar_cache_.find(key);
        // Stored time and current time must come from the same clock for the difference to mean
        // anything. The limit is inclusive: a daily series aged exactly 900,000 ms is still
        // served.
        if (cached != bar_cache_.end() && interval_clock_.now_ms() - cached->second.stored_at_ms <= max_age) {
            return Result<std::vector<Bar>>::success(cached->second.bars);
        }
    }

    // Built once, so that every page is asked for with the same start and end; just the page token
    // varies. A `days` below 1 counts as 1.
    const std::string window = "timeframe=" + url_encode(timeframe) +
                               "&start=" + url_encode(utc_date_days_back(std::max(days, 1), wall_clock_)) +
                               "&end=" + url_encode(utc_now_iso8601(wall_clock_)) +
                               "&limit=10000&adjustment=split&feed=" + data_feed;
    const std::string path = "/v2/stocks/" + url_encode(*ticker) + "/bars";
    std::vector<Bar> collected;
    std::string page_token;
    for (int page = 0; page < kMaxBarPages; ++page) {
        const std::string query = page_token.empty() ? window : window + "&page_token=" + url_encode(page_token);
        const Result<std::string> body = get(path, query);
        // A failed page discards the pages already collected and stores nothing, so a partial
        // series never enters the cache.
        if (!body.ok()) return Result<std::vector<Bar>>::failure(body.error());
        std::vector<Bar> page_bars = parse_alpaca_bars(body.value(), *ticker);
        collected.insert(collected.end(), page_bars.begin(), page_bars.end());
        page_token = alpaca_next_page_token(body.value());
        if (page_token.empty()) break;
    }
    // Each page arrives sorted by itself; this orders the bars across pages. Being stable, it
    // keeps bars of equal time in the order they came.
    std::stable_sort(collected.begin(), collected.end(), [](const Bar& a, const Bar& b) { return a.t_ms < b.t_ms; });
    {
        std::scoped_lock lock(state_mutex_);
        // Stored as a copy, before the return below moves `collected` away. An empty series is
        // cached too.
        bar_cache_[key] = BarCacheEntry{interval_clock_.now_ms(), collected};
    }
    return Result<std::vector<Bar>>::success(std::move(collected));
}

Result<std::vector<Bar>> AlpacaDesk::daily_bars(const std::string& symbol) { return bars(symbol, "1Day", 500); }

// The cache holds the unfiltered series, and the session filter runs on the returned copy at each
// call. An empty list is therefore a success and can mean that all bars lay outside regular hours.
Result<std::vector<Bar>> AlpacaDesk::intraday_bars(const std::string& symbol, const std::string& interval,
                                                   int days) {
    Result<std::vector<Bar>> all = bars(symbol, alpaca_timeframe(interval), days);
    if (!all.ok()) return all;
    std::vector<Bar> session;
    for (const Bar& bar : all.value()) {
        if (alpaca_regular_session_bar(bar)) session.push_back(bar);
    }
    return Result<std::vector<Bar>>::success(std::move(session));
}

Result<OptionSnapshot> AlpacaDesk::option_snapshot() const {
    return Result<OptionSnapshot>::failure("Alpaca market data has no options tape");
}

// Runs the clock, quote and bar requests in turn and sums them up in one line. The first two must
// succeed; failed bars merely show as a count of 0.
Result<std::string> AlpacaDesk::probe() {
    // The clock comes from the account's trading host, the quotes from the
    // market-data host: a failure names the one that failed.
    const Result<MarketClock> market = clock();
    if (!market.ok()) {
        return Result<std::string>::failure(host_failure_text(trading_base_url(), market.code(), market.error()),
                                            market.code());
    }
    const Result<std::vector<Quote>> spy_and_apple = quotes({"SPY", "AAPL"});
    if (!spy_and_apple.ok()) {
        return Result<std::string>::failure(
            host_failure_text(endpoints_.market_data, spy_and_apple.code(), spy_and_apple.error()),
            spy_and_apple.code());
    }
    const Result<std::vector<Bar>> spy_bars = intraday_bars("SPY", "5min", 5);
    const std::size_t bar_count = spy_bars.ok() ? spy_bars.value().size() : 0;

    std::string line = paper() ? "Alpaca paper" : "Alpaca LIVE account";
    line += " | " + feed_label() + " | market=" + market.value().state +
            " | quotes=" + std::to_string(spy_and_apple.value().size()) +
            " | SPY 5m bars=" + std::to_string(bar_count);
    // Any state but "open" gets this suffix, "premarket" included.
    if (market.value().state != "open") line += " | scoring last session (market closed)";
    return Result<std::string>::success(line);
}

}  // namespace kestrune
