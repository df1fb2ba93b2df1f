/*
 * Takes each streamed quote through the desk: flow tape and bars first, then the row's mark, then
 * a possible wake of the worker. The bar, minute and Engine locks are taken one after another and
 * not nested, so a slow holder of one does not keep the others held. The second half paces the
 * work that follows: wakes are spaced per ticker, and REST fetches fall due by refresh class, with
 * a closed minute marking its ticker hot until the next fetch is recorded.
 */
#include <string>

#include "desk/engine.h"
#include "desk_core/cents.h"
#include "desk_core/order_classes.h"
#include "desk_core/quote_prices.h"

namespace kestrune {
namespace {

constexpr std::int64_t kWakeGapMs = 350;
constexpr std::int64_t kClassOneRestGapMs = 5'000;
constexpr std::int64_t kClassTwoRestGapMs = 45'000;
constexpr int kQuietRefreshClass = 2;

}  // namespace

void Engine::on_quote(const Quote& quote) {
    const double price = quote_feed_price(quote);
    // The negated comparison also turns away a NaN price, which a plain price <= 0 test would let
    // through.
    if (quote.symbol.empty() || !(price > 0)) return;
    const std::optional<std::int64_t> quote_ms = quote_feed_time(quote.updated_ms, wall.now_ms());
    if (!quote_ms) return;
    const std::string ticker = normalize_ticker(quote.symbol);
    if (ticker.empty()) return;
    const bool print = is_trade_print(quote);
    const double size = quote.last_size > 0 ? quote.last_size : 0;
    // The bars get either a size or a volume: last_size 200 with volume 90,000 passes 200 and 0,
    // while last_size 0 passes 0 and 90,000.
    const double volume = size > 0 ? 0 : quote.volume;

    {
        const std::scoped_lock lock(bar_mutex);
        // A stamped quote seen before is the same event fed again (the pass
        // re-feeds the cached quote); counting it twice would inflate the
        // volume and the flow. Unstamped quotes (REST) always flow.
        if (quote.updated_ms > 0) {
            FedQuoteKey key = fed_quote_key(quote);
            FedQuoteKey& last = last_fed_quotes[ticker];
            if (last == key) return;
            last = std::move(key);
        }
        flow_tapes.try_emplace(ticker, wall).first->second.on_quote(quote);
        if (print) {
            range_bars.try_emplace(ticker, wall).first->second.on_print(*quote_ms, price, quote.bid, quote.ask, volume,
                                                                          size);
        }
    }

    bool minute_closed = false;
    if (print) {
        const std::scoped_lock lock(minute_mutex);
        minute_closed = minute_slot_locked(ticker).builder.on_print(*quote_ms, price, volume, size);
        if (minute_closed) {
            // Taken inside minute_mutex; code that needs both locks must keep this order or risk a
            // deadlock.
            const std::scoped_lock cache_lock(bar_changed_mutex);
            bar_changed.erase(ticker);
        }
    }

    // One look at the row under the desk lock serves both its mark and
    // whether this quote may wake the worker for it.
    bool record = false;
    // A closed minute may wake the worker even for a ticker without a row; otherwise the row must
    // exist and be outside the quiet class.
    bool may_wake = minute_closed;
    {
        const EngineLock lock(mutex);
        record = desk.record_ticks;
        const auto it = symbols.find(ticker);
        if (it != symbols.end()) {
            SymbolState& row = it->second;
            if (!minute_closed) may_wake = row.refresh_class(desk) != kQuietRefreshClass;
            if (row.qty > 0) {
                row.last_price = price;
                if (row.avg_price > 0) row.unrealized_pnl = position_pnl(row.side, row.avg_price, price, row.qty);
            }
        }
    }
    if (may_wake) note_wake(ticker, *quote_ms, minute_closed);
    if (record) tick_recorder.record(ticker, quote);
}

// The caller holds minute_mutex, and keeps it for as long as it uses the returned slot.
MinuteBarSlot& Engine::minute_slot_locked(const std::string& ticker) {
    auto it = minute_bars.find(ticker);
    if (it == minute_bars.end()) {
        it = minute_bars.emplace(ticker, MinuteBarSlot{MinuteBarBuilder(wall), 0}).first;
    }
    return it->second;
}

// Wakes of one ticker are at least 350 ms apart on the steady clock: after a wake at 1,000, a call
// at 1,200 returns early and one at 1,350 passes.
void Engine::note_wake(const std::string& ticker, std::int64_t quote_ms, bool minute_closed) {
    {
        const std::scoped_lock lock(refresh_mutex);
        const std::int64_t now = steady.now_ms();
        const auto it = wake_times.find(ticker);
        if (it != wake_times.end() && now - it->second < kWakeGapMs) return;
        wake_times[ticker] = now;
        if (minute_closed) {
            hot_symbols[ticker] = true;
            hot_since_ms[ticker] = quote_ms;
        }
    }
    wake.exchange(true);
}

// Only answers; the caller records a fetch through mark_rest_fetch. With the last fetch at 10,000
// ms, class 1 is due again from 15,000 and class 2 from 55,000, while class 0, a forced call or a
// ticker not yet fetched is due at once.
bool Engine::rest_fetch_due(const std::string& ticker, int refresh_class, bool force) {
    if (refresh_class == 0 || force) return true;
    const std::scoped_lock lock(refresh_mutex);
    const auto it = rest_fetch_times.find(ticker);
    if (it == rest_fetch_times.end()) return true;
    const std::int64_t gap = refresh_class == 1 ? kClassOneRestGapMs : kClassTwoRestGapMs;
    return steady.now_ms() - it->second >= gap;
}

void Engine::mark_rest_fetch(const std::string& ticker) {
    const std::scoped_lock lock(refresh_mutex);
    rest_fetch_times[ticker] = steady.now_ms();
    hot_symbols.erase(ticker);
}

bool Engine::symbol_hot(const std::string& ticker) {
    const std::scoped_lock lock(refresh_mutex);
    const auto it = hot_symbols.find(ticker);
    return it != hot_symbols.end() && it->second;
}

}  // namespace kestrune
