/*
 * Gathers what the desk knows about the market around its symbols and hands it out to other
 * threads as copies. Broker reads go through the host with no lock held; results are worked out
 * locally and then stored under `context_mutex_`, so readers wait only for short copies or
 * lookups. The polled clock drives much of the rest: its phase sets the polling pace, its
 * timestamp decides which daily bar is still forming, and its date keys the calibration and
 * earnings refreshes. The macro refresh supplies the regime and sector closes that the laggard
 * checks and sector learning rely on.
 */
#include "desk/market_context.h"

#include <algorithm>
#include <utility>

#include "desk/clock_backoff.h"
#include "desk/dated_closes.h"
#include "desk/desk_files.h"
#include "desk/engine_channel.h"
#include "desk_core/order_classes.h"
#include "foundation/log.h"
#include "foundation/net/request_cancellation.h"
#include "foundation/storage/data_folder.h"
#include "foundation/text/ticker.h"
#include "foundation/time/eastern_time.h"
#include "foundation/time/market_session.h"
#include "foundation/time/time_text.h"
#include "scout/sector_tables.h"
#include "signals/bars/minute_bar_builder.h"
#include "signals/indicators/market_regime_classifier.h"
#include "signals/indicators/session_indicators.h"

namespace kestrune {
namespace {

constexpr std::int64_t kClockPollNearOpenMs = 15'000;
constexpr std::int64_t kClockPollMs = 30'000;
// Seconds before the open, used for the phase text: 5 minutes, 15 minutes and 6 hours. Each bound
// belongs to the phase nearer the open, so exactly 300 s reads as freeze and exactly 900 s as
// stage.
constexpr int kFreezeBeforeOpenSec = 300;
constexpr int kStageBeforeOpenSec = 900;
constexpr int kWatchBeforeOpenSec = 21'600;

constexpr std::int64_t kMacroRefreshGapMs = 900'000;
constexpr std::size_t kDailyBarsKept = 340;
constexpr std::size_t kMinBenchmarkBars = 20;
// Tells millisecond stamps from second stamps. Read as seconds, this value lies thousands of years
// ahead; read as milliseconds, it falls in 1973, so a present-day stamp lands clearly on one side.
constexpr std::int64_t kMillisecondStampFloor = 100'000'000'000;
constexpr const char* kBenchmark = "SPY";
constexpr std::size_t kTrendCloses = 20;
// Compared with `<=`, so learning needs at least 40 bars.
constexpr std::size_t kMinSectorLearningDailyBars = 39;

constexpr std::int64_t kIvFetchGapMs = 3'300'000;
constexpr std::int32_t kIvMarketRequestCeiling = 70;

// Below this many names a borrow list is taken as incomplete.
constexpr std::size_t kEtbUsableNames = 200;

// Length of a yyyy-mm-dd date.
constexpr std::size_t kCalibrationDateLength = 10;

// Any other text, including "unknown" and "premarket", counts as not closed, so
// `settled_daily_bars` then drops the current session's bar.
bool session_closed(const std::string& market_text) {
    return market_text == "closed" || market_text == "post" || market_text == "postmarket";
}

// Daily bars as the classifier wants them: without today's forming bar
// while the session runs, and only the newest kDailyBarsKept.
std::vector<Bar> settled_daily_bars(std::vector<Bar> bars, bool closed, std::int64_t reference_ms) {
    // Dropping comes before trimming, so the forming bar does not use up one of the kept places.
    if (!closed) bars = drop_current_session_bars(bars, reference_ms);
    keep_newest(bars, kDailyBarsKept);
    return bars;
}

// Takes no lock itself; callers passing `regime_` must hold `context_mutex_`.
bool is_laggard(const MarketRegime& regime, const std::string& etf) {
    return std::find(regime.sector_laggards.begin(), regime.sector_laggards.end(), etf) !=
           regime.sector_laggards.end();
}

}  // namespace

// Compares the last close with the mean of the newest 20 closes, the last one included. With 19
// closes at 100 and a last close of 99 the mean is 99.95, so the trend is weak; a last close equal
// to the mean is not. An unknown fund or a history under 20 closes also gives false, meaning "not
// shown to be weak".
bool sector_trend_weak(const std::vector<SectorSeries>& sectors, const std::string& etf) {
    const auto it = std::find_if(sectors.begin(), sectors.end(),
                                 [&etf](const SectorSeries& sector) { return sector.ticker == etf; });
    if (it == sectors.end() || it->closes.size() < kTrendCloses) return false;
    const std::vector<DatedClose>& closes = it->closes;
    double sum = 0;
    // The size check above keeps this unsigned subtraction from wrapping round.
    for (std::size_t i = closes.size() - kTrendCloses; i < closes.size(); ++i) sum += closes[i].close;
    const double mean = sum / static_cast<double>(kTrendCloses);
    const double last = closes.back().close;
    return last > 0 && mean > 0 && mean > last;
}

// Initialisation follows the declaration order in the class. `desk_folder_` must be set before
// `calendar_files_`, which reads the member because the parameter has already been moved from, and
// `calendar_files_` must precede `earnings_refresher_`.
MarketContext::MarketContext(ContextHost& host, Clock& wall, Clock& steady, std::string desk_folder,
                             const std::string& program_folder, const std::string& calibration_origin)
    : host_(host),
      wall_(wall),
      steady_(steady),
      desk_folder_(std::move(desk_folder)),
      calendar_files_(calendar_files(desk_folder_, program_folder)),
      calibration_(calibration_origin, wall),
      earnings_refresher_(calendar_files_, steady) {}

void MarketContext::load() {
    {
        const ScopedDataFolder folder_guard(desk_folder_);
        iv_ranks_.load(data_file_path("iv_rank.json"));
        // Promotion has to precede the reload, or the process's table would be filled from the
        // file about to be replaced.
        calibration_.apply_staged();
        // The committee answers from the process's table.
        pwin_reload();
    }
    reload_etb();
    load_event_calendar();
}

// ---- Market clock ----

MarketState MarketContext::market() const {
    // One lock covers both copies, so the text and the clock belong together. Separate calls to
    // `market_text` and `clock` could straddle an update.
    const std::scoped_lock lock(context_mutex_);
    return {market_text_, clock_};
}

std::string MarketContext::market_text() const {
    const std::scoped_lock lock(context_mutex_);
    return market_text_;
}

MarketClock MarketContext::clock() const {
    const std::scoped_lock lock(context_mutex_);
    return clock_;
}

int MarketContext::phase() const {
    const std::scoped_lock lock(context_mutex_);
    return clock_.phase(wall_);
}

void MarketContext::set_clock(MarketClock clock) {
    const std::scoped_lock lock(context_mutex_);
    // Copied before the move below, which would leave `clock.state` unspecified.
    market_text_ = clock.state;
    clock_ = std::move(clock);
}

// Leaves `clock_.state` as last read, so the text and the clock's own state can differ until the
// next `set_clock`.
void MarketContext::set_market_text(std::string text) {
    const std::scoped_lock lock(context_mutex_);
    market_text_ = std::move(text);
}

// Two gates hold back a read: the retry time after a failure and the normal interval since the
// last success. Zero in either field means "not set", so the first call reads at once. Near the
// open, after a success at 100,000 ms, a call at 114,000 returns early and one at 115,000 reads.
void MarketContext::poll_clock(std::int64_t now_ms) {
    const int current = phase();
    const bool near_open = current == kPhaseWatch || current == kPhaseStage || current == kPhaseFreeze;
    const std::int64_t interval = near_open ? kClockPollNearOpenMs : kClockPollMs;
    if (clock_retry_at_ != 0 && now_ms < clock_retry_at_) return;
    if (last_clock_poll_ != 0 && now_ms - last_clock_poll_ < interval) return;

    Result<MarketClock> market_clock = host_.market_clock();
    if (!market_clock.ok()) {
        // A read a stop ended is no broker failure.
        if (scoped_request_cancelled()) return;
        ++clock_failures_;
        // `last_clock_poll_` stays at the last success, so after a failure the next read must pass
        // both this retry time and the normal interval.
        clock_retry_at_ = now_ms + clock_retry_delay_ms(clock_failures_);
        if (clock_failures_ >= kClockFailuresUntilUnknown) set_market_text("unknown");
        return;
    }
    clock_failures_ = 0;
    clock_retry_at_ = 0;
    set_clock(std::move(market_clock).value());
    last_clock_poll_ = now_ms;
}

// Turns the time left to the open into a label. For a "closed" clock, 7,200 s to the open gives
// "Watch", 600 s gives "Stage" and 300 s gives "Freeze"; beyond six hours the market text is
// returned instead.
std::string MarketContext::session_phase_text() const {
    const MarketState state = market();
    MarketClock copy = state.clock;
    const std::string& text = state.text;
    // Only the local copy is patched: the market text stands in when the clock carries no usable
    // state.
    if (copy.state.empty() || copy.state == "unknown") copy.state = text;
    if (copy.state == "open") return "Open";
    const int to_open = copy.seconds_to_open(wall_);
    if (copy.state != "premarket" && (to_open < 0 || to_open > kWatchBeforeOpenSec)) {
        return text.empty() ? "Closed" : text;
    }
    // Must come before the freeze test, which a negative count would also satisfy.
    if (copy.state == "premarket" && to_open < 0) return "Watch";
    if (to_open <= kFreezeBeforeOpenSec) return "Freeze (no modify)";
    if (to_open > kStageBeforeOpenSec) return "Watch";
    return "Stage (rest overnight buys)";
}

// ---- Regime and sectors ----

void MarketContext::refresh_macro() {
    const std::int64_t now = steady_.now_ms();
    // Zero means never refreshed, or cut short by a stop, and lets the refresh through.
    if (macro_refreshed_at_ != 0 && now - macro_refreshed_at_ < kMacroRefreshGapMs) return;
    // Recorded first: a failed refresh waits its full gap like a good one.
    macro_refreshed_at_ = now;
    // One a stop cut short keeps nothing it half read and does not count:
    // the next start asks again.
    const auto cut_short = [this] {
        if (!scoped_request_cancelled()) return false;
        macro_refreshed_at_ = 0;
        return true;
    };

    const MarketState state = market();
    std::int64_t reference_ms = state.clock.timestamp;
    // Brings either unit to whole seconds and then to milliseconds: both 1,700,000,000 and
    // 1,700,000,000,123 end as 1,700,000,000,000. Without a positive stamp the wall clock is used.
    if (reference_ms > kMillisecondStampFloor) reference_ms /= 1000;
    reference_ms = reference_ms > 0 ? reference_ms * 1000 : wall_.now_ms();
    const bool closed = session_closed(state.text);

    Result<std::vector<Bar>> spy = host_.daily_bars(kBenchmark);
    // `cut_short` is tested first because it also clears the throttle. Behind the other tests, a
    // cancelled read that returned an error would skip it and wait the full gap.
    if (cut_short() || !spy.ok() || spy.value().empty()) return;
    const std::vector<Bar> spy_bars = settled_daily_bars(std::move(spy).value(), closed, reference_ms);
    if (spy_bars.size() < kMinBenchmarkBars) return;

    std::vector<SectorBars> sectors;
    for (const std::string_view etf : sector_etfs) {
        const std::string symbol(etf);
        Result<std::vector<Bar>> bars = host_.daily_bars(symbol);
        // One failed fund is left out and the others go on. It then has no series in the stored
        // trends, so `sector_trend_weak` answers false for it.
        if (!bars.ok()) continue;
        sectors.push_back(SectorBars{symbol, settled_daily_bars(std::move(bars).value(), closed, reference_ms)});
    }
    Result<std::vector<Quote>> quotes = host_.quotes({"VIX", "$VIX.X", "VIX3M", "$VIX3M.X", "TNX", "$TNX.X", "IEF"});
    // Covers the sector loop as well as the quotes: a stop during the loop may only have made
    // funds drop out, so this check has to come before anything is stored.
    if (cut_short()) return;
    std::vector<SectorSeries> trends;
    trends.reserve(sectors.size());
    for (const SectorBars& sector : sectors) trends.push_back(SectorSeries{sector.symbol, dated_closes(sector.bars)});
    store_sector_trends(std::move(trends));

    MarketRegime regime = classify_market_regime(spy_bars, sectors);
    // Without quotes the regime is still stored from the bars alone.
    if (quotes.ok()) {
        regime.vix = mid_price(quotes.value(), {"VIX", "$VIX.X"});
        regime.vix3m = mid_price(quotes.value(), {"VIX3M", "$VIX3M.X"});
        regime.tnx = mid_price(quotes.value(), {"TNX", "$TNX.X"});
        // `mid_price` gives 0 for a missing index, so both must be positive: 22 against 20 is
        // inverted, 22 against 0 is not.
        regime.vix_inverted = regime.vix > 0 && regime.vix3m > 0 && regime.vix > regime.vix3m;
    }
    reload_etb();
    store_regime(std::move(regime));
}

MarketRegime MarketContext::regime() const {
    const std::scoped_lock lock(context_mutex_);
    return regime_;
}

void MarketContext::store_regime(MarketRegime regime) {
    const std::scoped_lock lock(context_mutex_);
    regime_ = std::move(regime);
}

void MarketContext::store_sector_trends(std::vector<SectorSeries> trends) {
    // Built before the lock is taken, so readers don't wait for the indexing, and before the move
    // below empties `trends`.
    auto index = std::make_shared<const SectorCloseIndex>(trends);
    const std::scoped_lock lock(context_mutex_);
    sector_trends_ = std::move(trends);
    sector_index_ = std::move(index);
}

std::vector<SectorSeries> MarketContext::sector_trends() const {
    const std::scoped_lock lock(context_mutex_);
    return sector_trends_;
}

// Only a laggard with a weak trend is blocked here. A laggard without one is left to
// `sector_size_multiplier`, and the same setting switches both off.
bool MarketContext::sector_lagging(const std::string& etf, const SettingsRecord& desk) const {
    if (!desk.sector_block_long_laggards || etf.empty()) return false;
    const std::scoped_lock lock(context_mutex_);
    return is_laggard(regime_, etf) && sector_trend_weak(sector_trends_, etf);
}

// Returns 1.0 for a weak laggard too, so full size here does not mean the sector is allowed;
// `sector_lagging` must be asked as well.
double MarketContext::sector_size_multiplier(const std::string& etf, const SettingsRecord& desk) const {
    if (!desk.sector_block_long_laggards || etf.empty()) return 1.0;
    const std::scoped_lock lock(context_mutex_);
    if (is_laggard(regime_, etf) && !sector_trend_weak(sector_trends_, etf)) return desk.sector_laggard_long_risk_mult;
    return 1.0;
}

std::string MarketContext::symbol_sector(const std::string& symbol) const {
    std::string known = sector_of(symbol);
    if (!known.empty()) return known;
    std::optional<std::string> learned = learned_sector(symbol);
    return learned && !learned->empty() ? std::move(*learned) : std::string("UNCLASSIFIED");
}

// An empty result means no learning was recorded for the ticker, while "UNCLASSIFIED" means it was
// tried and no fund matched.
std::optional<std::string> MarketContext::learned_sector(const std::string& symbol) const {
    const std::string ticker = normalize_ticker(symbol);
    const std::scoped_lock lock(context_mutex_);
    const auto found = symbol_sectors_.find(ticker);
    if (found == symbol_sectors_.end()) return std::nullopt;
    return found->second;
}

void MarketContext::learn_sector(const std::string& symbol, const std::vector<Bar>& daily_bars) {
    if (!sector_of(symbol).empty() || daily_bars.size() <= kMinSectorLearningDailyBars) return;
    std::shared_ptr<const SectorCloseIndex> index;
    {
        const std::scoped_lock lock(context_mutex_);
        // Sharing the pointer lets the correlation run unlocked; the old index stays alive even if
        // `store_sector_trends` replaces it meanwhile.
        index = sector_index_;
    }
    std::string sector;
    if (index) sector = correlated_sector_etf(dated_closes(daily_bars), *index);
    if (sector.empty()) sector = "UNCLASSIFIED";
    const std::scoped_lock lock(context_mutex_);
    // Overwrites the earlier answer, so a ticker recorded as "UNCLASSIFIED" before the index
    // existed can gain a sector on a later call.
    symbol_sectors_.insert_or_assign(normalize_ticker(symbol), std::move(sector));
}

// Alias order wins over quote order, and a quote without a positive price is passed over: with
// "VIX" at 0 and "$VIX.X" at 18.2 the result is 18.2.
double MarketContext::mid_price(const std::vector<Quote>& quotes, const std::vector<std::string>& aliases) {
    for (const std::string& alias : aliases) {
        for (const Quote& quote : quotes) {
            if (normalize_ticker(quote.symbol) != alias) continue;
            if (const double price = reference_price(quote); price > 0) return price;
        }
    }
    return 0;
}

// ---- IV ranks ----

void MarketContext::update_iv_rank(const std::string& ticker, double price, BookTape& tape) {
    // The stored values go in first, so each early return below still leaves the tape with the
    // last known figures.
    tape.iv_rank = iv_ranks_.iv_rank(ticker);
    tape.iv_volume_ratio = iv_ranks_.volume_ratio(ticker);
    tape.call_put_ratio = iv_ranks_.call_put_ratio(ticker);
    // Written as a negated comparison so that a NaN price stops here too.
    if (!(price > 0) || host_.uses_alpaca()) return;
    const std::int64_t now = steady_.now_ms();
    const auto last = iv_fetch_times_.find(ticker);
    if (last != iv_fetch_times_.end() && now - last->second < kIvFetchGapMs) return;
    // Checked before the fetch time is recorded, so a ticker turned away for budget can try again
    // on the next call.
    if (host_.market_requests_used() >= kIvMarketRequestCeiling) return;
    // Recorded before the request, so a failed fetch also waits the full gap.
    iv_fetch_times_[ticker] = now;
    Result<OptionSnapshot> snapshot = host_.option_snapshot(ticker, price);
    if (!snapshot.ok()) return;
    const std::string today = utc_date_days_back(0, wall_);
    tape.iv_rank = iv_ranks_.record_day(ticker, today, snapshot.value());
    tape.iv_volume_ratio = iv_ranks_.volume_ratio(ticker);
    tape.call_put_ratio = iv_ranks_.call_put_ratio(ticker);
}

// ---- Easy-to-borrow list ----

void MarketContext::reload_etb() {
    // The set is built without the context lock. Names that fail validation are skipped and
    // duplicates collapse, so the threshold counts distinct valid tickers: 210 entries with 15
    // invalid leave at most 195, which is not usable.
    std::unordered_set<std::string> names;
    {
        const ScopedDataFolder folder_guard(desk_folder_);
        for (const std::string& symbol : load_etb_list(wall_)) {
            std::optional<std::string> ticker = validate_ticker(symbol);
            if (ticker) names.insert(std::move(*ticker));
        }
    }
    const bool usable = names.size() >= kEtbUsableNames;
    const std::scoped_lock lock(context_mutex_);
    etb_symbols_ = std::move(names);
    etb_loaded_ = usable;
}

void MarketContext::refresh_etb() {
    reload_etb();
    if (etb_usable()) return;
    const Result<std::vector<std::string>> names = host_.easy_to_borrow();
    // A failed or short answer is not saved, so it cannot replace the folder's list.
    if (!names.ok() || names.value().size() < kEtbUsableNames) return;
    bool saved = false;
    {
        const ScopedDataFolder folder_guard(desk_folder_);
        saved = save_etb_list(names.value(), wall_).ok();
    }
    // Reads the saved file back rather than using the answer directly, so the names pass the same
    // validation and count as any other list.
    if (saved) reload_etb();
}

bool MarketContext::etb_usable() const {
    const std::scoped_lock lock(context_mutex_);
    return etb_loaded_;
}

std::unordered_set<std::string> MarketContext::easy_to_borrow() const {
    const std::scoped_lock lock(context_mutex_);
    return etb_symbols_;
}

std::optional<bool> MarketContext::borrowable(const std::string& ticker) const {
    const std::scoped_lock lock(context_mutex_);
    // No answer is kept apart from false: false means a usable list lacks the ticker. The lookup
    // takes the ticker as given, without normalizing it.
    if (!etb_loaded_) return std::nullopt;
    return etb_symbols_.contains(ticker);
}

// ---- Calibration ----

void MarketContext::set_calibration_fetch_hook(std::function<void()> hook) {
    calibration_.set_fetch_hook(std::move(hook));
}

void MarketContext::refresh_calibration() {
    const ScopedDataFolder folder_guard(desk_folder_);
    calibration_.refresh();
    // The committee answers from the process's table: it must see the file
    // just promoted, not the one it first loaded.
    pwin_reload();
}

void MarketContext::refresh_pwin_calibration(const std::string& market_date, int session_phase, bool enforce_hours) {
    if (market_date.size() < kCalibrationDateLength) return;
    {
        const std::scoped_lock lock(context_mutex_);
        // The lock covers only this check and the marking below, since the refresh between them
        // blocks on the network.
        if (pwin_refresh_day_ == market_date || (enforce_hours && session_phase != kPhaseOpen)) return;
    }
    refresh_calibration();
    // A download ended by a stop is no refresh: the desk tries again on its
    // next start.
    if (scoped_request_cancelled()) return;
    {
        const std::scoped_lock lock(context_mutex_);
        // Marked only once the refresh has returned, so a cancelled one leaves the day open for
        // another try.
        pwin_refresh_day_ = market_date;
    }
    log_info("PROB", "Refreshed p_win_calibration.json for " + market_date +
                         (enforce_hours ? " (cash open bell)" : " (session day)"));
}

void MarketContext::refresh_session_calibration(bool enforce_hours) {
    const MarketState state = market();
    const int session_phase = state.clock.phase(wall_);
    std::string market_date;
    // Keeps only the date part, so "2024-05-06T09:30" becomes "2024-05-06". A shorter date falls
    // back to the Eastern date of the wall clock.
    if (state.clock.date.size() >= kCalibrationDateLength) market_date = state.clock.date.substr(0, kCalibrationDateLength);
    if (market_date.empty()) market_date = eastern_date_string(wall_.now_ms());
    refresh_pwin_calibration(market_date, session_phase, enforce_hours);
}

// ---- Events calendar ----

void MarketContext::load_event_calendar() {
    const std::string source = load_desk_calendar(event_calendar_, calendar_files_);
    // Named at start, so an events file picked up from the working folder
    // never steers blackouts unseen.
    log_info(kEngineChannel, events_source_note(source));
}

void MarketContext::refresh_earnings(std::vector<std::string> tickers) {
    // Stays empty when the clock has no full date yet. It is copied out so the lock is released
    // before the broker is asked.
    std::string today;
    {
        const std::scoped_lock lock(context_mutex_);
        if (clock_.date.size() >= kCalibrationDateLength) today = clock_.date;
    }
    // The broker requests run here, with no lock of the desk held.
    const CalendarBroker broker = host_.uses_alpaca() ? CalendarBroker::alpaca : CalendarBroker::tradier;
    earnings_refresher_.refresh(event_calendar_, std::move(tickers), today, broker, host_.earnings_fetch());
}

bool MarketContext::earnings_flatten_due(const SymbolPassWork& work) const {
    if (!work.views->desk.earnings_flatten_swing) return false;
    // Uses the clock carried by the pass, not `clock_`, so the answer fits the moment the pass is
    // working on.
    const std::string session_date = work.clock.date.size() >= 10 ? work.clock.date : std::string();
    return event_calendar_.earnings_before_next_session(work.symbol, session_date);
}

bool MarketContext::earnings_before_next_session(const std::string& symbol, const std::string& date) const {
    return event_calendar_.earnings_before_next_session(symbol, date);
}

std::size_t MarketContext::calendar_size() const { return event_calendar_.size(); }

}  // namespace kestrune
