/*
 * Keeps the slow-moving market background that trading decisions draw on: the regime, sector
 * trends, implied-volatility readings and the daily calibration refresh. The macro refresh fetches
 * bars and quotes without holding the Engine's mutex, then stores the results under it for the
 * sector checks to read. Those checks combine two signals, the regime's laggard list and each
 * sector's own closes, to block a long or scale its size. Time gaps and a request ceiling limit
 * how often the broker is asked.
 */
#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "desk/dated_closes.h"
#include "desk/engine.h"
#include "desk_core/order_classes.h"
#include "foundation/log.h"
#include "foundation/time/eastern_time.h"
#include "foundation/time/time_text.h"
#include "signals/indicators/session_indicators.h"

namespace kestrune {
namespace {

// Fifteen minutes between macro refreshes; the next gap, for option data, is 55 minutes per
// ticker.
constexpr std::int64_t kMacroRefreshGapMs = 900'000;
constexpr std::int64_t kIvFetchGapMs = 3'300'000;
constexpr std::int32_t kIvMarketRequestCeiling = 70;
constexpr std::size_t kDailyBarsKept = 340;
constexpr std::size_t kMinBenchmarkBars = 20;
// Tells clock stamps in seconds from those in milliseconds: 1,700,000,000 is below the floor and
// taken as seconds, 1,700,000,000,000 is above it and divided by 1000.
constexpr std::int64_t kMillisecondStampFloor = 100'000'000'000;

constexpr const char* kBenchmark = "SPY";
constexpr std::size_t kCalibrationDateLength = 10;
constexpr int kOpenPhase = 4;
constexpr std::size_t kTrendCloses = 20;

// Other text, including an empty string, counts as a session still running, so today's bar is
// dropped.
bool session_closed(const std::string& market_text) {
    return market_text == "closed" || market_text == "post" || market_text == "postmarket";
}

// Daily bars as the classifier wants them: without today's forming bar
// while the session runs, and only the newest kDailyBarsKept.
std::vector<Bar> settled_daily_bars(std::vector<Bar> bars, bool closed, std::int64_t reference_ms) {
    if (!closed) bars = drop_current_session_bars(bars, reference_ms);
    keep_newest(bars, kDailyBarsKept);
    return bars;
}

bool is_laggard(const MarketRegime& regime, const std::string& etf) {
    return std::find(regime.sector_laggards.begin(), regime.sector_laggards.end(), etf) !=
           regime.sector_laggards.end();
}

}  // namespace

// True when the last close is below the mean of the newest 20, itself included: nineteen closes at
// 100 and a last one at 90 give a mean of 99.5, so the sector is weak. An unknown sector or fewer
// than 20 closes answers false.
bool sector_trend_weak(const std::vector<SectorSeries>& sectors, const std::string& etf) {
    const auto it = std::find_if(sectors.begin(), sectors.end(),
                                 [&etf](const SectorSeries& sector) { return sector.ticker == etf; });
    if (it == sectors.end() || it->closes.size() < kTrendCloses) return false;
    const std::vector<DatedClose>& closes = it->closes;
    double sum = 0;
    for (std::size_t i = closes.size() - kTrendCloses; i < closes.size(); ++i) sum += closes[i].close;
    const double mean = sum / static_cast<double>(kTrendCloses);
    const double last = closes.back().close;
    return last > 0 && mean > 0 && mean > last;
}

void Engine::refresh_pwin_calibration(const std::string& market_date, int session_phase) {
    if (market_date.size() < kCalibrationDateLength) return;
    bool enforce = false;
    {
        const EngineLock lock(mutex);
        enforce = desk.enforce_market_hours;
        // Runs once per market date. With market hours enforced it also waits for the open phase;
        // otherwise the first call with a new date is enough.
        if (pwin_refresh_day == market_date || (enforce && session_phase != kOpenPhase)) return;
    }
    refresh_calibration();
    {
        const EngineLock lock(mutex);
        // Marked only after the refresh returns, which runs with the mutex free.
        pwin_refresh_day = market_date;
    }
    log_info("PROB", "Refreshed p_win_calibration.json for " + market_date +
                         (enforce ? " (cash open bell)" : " (session day)"));
}

void Engine::refresh_macro_context() {
    const std::int64_t now = steady.now_ms();
    // Zero means no refresh has been tried yet, so the first call always goes through.
    if (macro_refreshed_at != 0 && now - macro_refreshed_at < kMacroRefreshGapMs) return;
    // Recorded first: a failed refresh waits its full gap like a good one.
    macro_refreshed_at = now;

    std::string text;
    MarketClock market_clock;
    {
        const EngineLock lock(mutex);
        text = market_text;
        market_clock = clock;
    }
    std::int64_t reference_ms = market_clock.timestamp;
    if (reference_ms > kMillisecondStampFloor) reference_ms /= 1000;
    reference_ms = reference_ms > 0 ? reference_ms * 1000 : wall.now_ms();
    const bool closed = session_closed(text);

    Result<std::vector<Bar>> spy = session.daily_bars(kBenchmark);
    // Returning here, or below when there are too few bars, leaves the previous regime and sector
    // trends in place.
    if (!spy.ok() || spy.value().empty()) return;
    const std::vector<Bar> spy_bars = settled_daily_bars(std::move(spy).value(), closed, reference_ms);
    if (spy_bars.size() < kMinBenchmarkBars) return;

    std::vector<SectorBars> sectors;
    for (const std::string_view etf : sector_etfs) {
        const std::string symbol(etf);
        Result<std::vector<Bar>> bars = session.daily_bars(symbol);
        // A sector whose bars cannot be fetched is left out of both the trends and the
        // classification; the others still count.
        if (!bars.ok()) continue;
        sectors.push_back(SectorBars{symbol, settled_daily_bars(std::move(bars).value(), closed, reference_ms)});
    }
    std::vector<SectorSeries> trends;
    trends.reserve(sectors.size());
    for (const SectorBars& sector : sectors) trends.push_back(SectorSeries{sector.symbol, dated_closes(sector.bars)});
    store_sector_trends(std::move(trends));

    MarketRegime regime = classify_market_regime(spy_bars, sectors);
    Result<std::vector<Quote>> quotes =
        session.quotes({"VIX", "$VIX.X", "VIX3M", "$VIX3M.X", "TNX", "$TNX.X", "IEF"});
    // If the quotes fail, the regime is still stored, without these readings. The inversion flag
    // needs both prices: 25 against 22 sets it, while a missing one reads as 0 and leaves it
    // false.
    if (quotes.ok()) {
        regime.vix = mid_price(quotes.value(), {"VIX", "$VIX.X"});
        regime.vix3m = mid_price(quotes.value(), {"VIX3M", "$VIX3M.X"});
        regime.tnx = mid_price(quotes.value(), {"TNX", "$TNX.X"});
        regime.vix_inverted = regime.vix > 0 && regime.vix3m > 0 && regime.vix > regime.vix3m;
    }
    reload_etb();
    const EngineLock lock(mutex);
    market_regime = std::move(regime);
}

void Engine::store_sector_trends(std::vector<SectorSeries> trends) {
    // Built before the lock to keep the hold short, and before the move below empties trends.
    // Readers sharing the old index keep it intact, since it is replaced rather than changed.
    auto index = std::make_shared<const SectorCloseIndex>(trends);
    const EngineLock lock(mutex);
    sector_trends = std::move(trends);
    sector_index = std::move(index);
}

MarketRegime Engine::market_regime_copy() const {
    const EngineLock lock(mutex);
    return market_regime;
}

// Alias order decides, not quote order: the first alias with a usable price wins. Both sides
// quoted give the midpoint, so 14 and 15 give 14.5; then last, bid and ask are tried in turn, and
// 0 means no price.
double Engine::mid_price(const std::vector<Quote>& quotes, const std::vector<std::string>& aliases) {
    for (const std::string& alias : aliases) {
        for (const Quote& quote : quotes) {
            if (normalize_ticker(quote.symbol) != alias) continue;
            double price = 0;
            if (quote.bid > 0 && quote.ask > 0) {
                price = (quote.bid + quote.ask) / 2;
            } else if (quote.last > 0) {
                price = quote.last;
            } else if (quote.bid > 0) {
                price = quote.bid;
            } else if (quote.ask > 0) {
                price = quote.ask;
            }
            if (price > 0) return price;
        }
    }
    return 0;
}

void Engine::update_iv_rank(const std::string& ticker, double price, BookTape& tape) {
    // The tape first gets the stored readings, so it is filled even when one of the returns below
    // skips the fetch.
    tape.iv_rank = iv_ranks.iv_rank(ticker);
    tape.iv_volume_ratio = iv_ranks.volume_ratio(ticker);
    tape.call_put_ratio = iv_ranks.call_put_ratio(ticker);
    if (!(price > 0) || session.use_alpaca()) return;
    const std::int64_t now = steady.now_ms();
    const auto last = iv_fetch_times.find(ticker);
    if (last != iv_fetch_times.end() && now - last->second < kIvFetchGapMs) return;
    // Tested before the time is recorded, so a fetch skipped for the ceiling can be tried on the
    // next call. A fetch that fails has its time recorded and waits the full gap.
    if (session.rest_usage().market_used >= kIvMarketRequestCeiling) return;
    iv_fetch_times[ticker] = now;
    Result<OptionSnapshot> snapshot = session.tradier().option_snapshot(ticker, price);
    if (!snapshot.ok()) return;
    const std::string today = utc_date_days_back(0, wall);
    tape.iv_rank = iv_ranks.record_day(ticker, today, snapshot.value());
    tape.iv_volume_ratio = iv_ranks.volume_ratio(ticker);
    tape.call_put_ratio = iv_ranks.call_put_ratio(ticker);
}

// Blocks a long only when the sector is both a listed laggard and weak by its own closes. A
// laggard that is not weak is allowed, and sector_size_multiplier scales its size instead.
bool Engine::sector_lagging(const std::string& etf) const {
    const EngineLock lock(mutex);
    if (!desk.sector_block_long_laggards || etf.empty()) return false;
    return is_laggard(market_regime, etf) && sector_trend_weak(sector_trends, etf);
}

double Engine::sector_size_multiplier(const std::string& etf) const {
    const EngineLock lock(mutex);
    // With the setting off or no sector known, the size is left unchanged.
    if (!desk.sector_block_long_laggards || etf.empty()) return 1.0;
    if (is_laggard(market_regime, etf) && !sector_trend_weak(sector_trends, etf)) {
        return desk.sector_laggard_long_risk_mult;
    }
    return 1.0;
}

}  // namespace kestrune
