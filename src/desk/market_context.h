#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "desk/lock_order.h"
#include "desk/symbol_pass_records.h"
#include "foundation/result.h"
#include "foundation/settings/settings_record.h"
#include "foundation/time/clock.h"
#include "market/market_records.h"
#include "scout/earnings_refresher.h"
#include "scout/event_calendar.h"
#include "scout/sector_correlation.h"
#include "signals/calibration/iv_rank_store.h"
#include "signals/calibration/pwin_calibration.h"
#include "signals/market_regime.h"
#include "signals/signal_records.h"

namespace kestrune {

// The market's state text and its clock, read together.
struct MarketState {
    std::string text = "unknown";
    MarketClock clock;
};

// What the market context reads from the broker session. Never called with
// the context's lock held, so the host may take the desk's locks.
class ContextHost {
public:
    virtual ~ContextHost() = default;
    virtual Result<MarketClock> market_clock() = 0;
    virtual Result<std::vector<Bar>> daily_bars(const std::string& ticker) = 0;
    virtual Result<std::vector<Quote>> quotes(const std::vector<std::string>& tickers) = 0;
    // The broker's easy-to-borrow names.
    virtual Result<std::vector<std::string>> easy_to_borrow() = 0;
    // Alpaca serves no option chains and keeps its own calendar files.
    virtual bool uses_alpaca() = 0;
    // Market-data requests spent in the broker's current rate window.
    virtual std::int32_t market_requests_used() = 0;
    virtual Result<OptionSnapshot> option_snapshot(const std::string& ticker, double price) = 0;
    // The corporate-calendar reads of the earnings refresh.
    virtual EarningsFetch earnings_fetch() = 0;
};

// The desk's view of the market around the symbols: the broker's market
// clock, the regime and the sector funds' trends, the sectors learned for
// tickers, the easy-to-borrow list, the IV ranks, the P(win) calibration and
// the events calendar.
//
// Threads: the desk worker (or the thread that drives the desk's passes)
// polls, refreshes and learns; any thread reads the clock, the market text,
// the regime, the sectors and the borrow list (the interface, the Scout
// through its host, the pass, the sync). `load` runs before any thread;
// `update_iv_rank`, the earnings calendar (`refresh_earnings`,
// `earnings_flatten_due`, `events`, `earnings_before_next_session`,
// `calendar_size`) and the poll throttles are the worker's alone.
// Calibration refreshes from any thread take turns.
//
// Locks (desk/lock_order.h): `context_mutex_` (context), taken after
// Engine::mutex and never held across a host call or another lock of the
// desk, so the desk may read the context under its own lock.
class MarketContext {
public:
    // `desk_folder` holds the desk's files; `program_folder` the program's
    // events file; `calibration_origin` is where the calibration comes from.
    MarketContext(ContextHost& host, Clock& wall, Clock& steady, std::string desk_folder,
                  const std::string& program_folder, const std::string& calibration_origin);
    MarketContext(const MarketContext&) = delete;
    MarketContext& operator=(const MarketContext&) = delete;

    // Start-up reads of the desk folder: IV ranks, the calibration (a table
    // staged by an earlier run promoted first), the borrow list and the
    // events calendar. Nothing is downloaded: the desk is built on the
    // interface thread, and the start-up refresh runs off it.
    void load();

    // The market text ("open", "closed", ..., "unknown") and the clock.
    MarketState market() const;
    std::string market_text() const;
    MarketClock clock() const;
    // The session phase of the clock on the wall clock.
    int phase() const;
    // A clock the broker answered: its state becomes the market text.
    void set_clock(MarketClock clock);
    // The market text alone, the clock kept: "unknown" when the clock
    // could not be read.
    void set_market_text(std::string text);
    // Reads the broker's clock every 30 s (15 s near the open); after a
    // failure it backs off, and from the third failure in a row the market
    // text says "unknown"; a read the desk's stop ended is no failure.
    // `now_ms` on the interval clock.
    void poll_clock(std::int64_t now_ms);
    // "Open", "Watch", "Stage (rest overnight buys)", "Freeze (no modify)",
    // or the market text.
    std::string session_phase_text() const;

    // The regime, the sector trends and the borrow list from the broker's
    // daily bars and index quotes, at most every 15 minutes; a failed read
    // of the benchmark waits its full gap too, while a refresh the desk's
    // stop cut short keeps nothing and is asked again at once.
    void refresh_macro();
    MarketRegime regime() const;
    void store_regime(MarketRegime regime);
    // The sector funds' daily closes; the index for guessing sectors is
    // rebuilt with them.
    void store_sector_trends(std::vector<SectorSeries> trends);
    std::vector<SectorSeries> sector_trends() const;
    // A laggard sector whose fund closes under its 20-day mean blocks new
    // longs; a laggard above it shrinks them by the desk's multiplier.
    bool sector_lagging(const std::string& etf, const SettingsRecord& desk) const;
    double sector_size_multiplier(const std::string& etf, const SettingsRecord& desk) const;
    // The built-in table first, then the learned sectors; "UNCLASSIFIED"
    // when neither knows the ticker.
    std::string symbol_sector(const std::string& symbol) const;
    // The sector learned for a ticker the built-in table does not know.
    std::optional<std::string> learned_sector(const std::string& symbol) const;
    // Learns the sector of a ticker the built-in table does not know from
    // its daily closes against the sector funds'.
    void learn_sector(const std::string& symbol, const std::vector<Bar>& daily_bars);
    // The first alias's mid (else last, bid or ask) among the quotes; 0 none.
    static double mid_price(const std::vector<Quote>& quotes, const std::vector<std::string>& aliases);

    // The IV rank, volume and call/put ratios of the ticker into the tape;
    // a Tradier desk fetches the option chain at most once per 55 minutes
    // per ticker, within its market-request budget.
    void update_iv_rank(const std::string& ticker, double price, BookTape& tape);

    // The borrow list of the desk folder; usable from 200 names on.
    void reload_etb();
    // The folder's list, else the broker's saved to the folder when usable.
    void refresh_etb();
    bool etb_usable() const;
    std::unordered_set<std::string> easy_to_borrow() const;
    // Whether the ticker is easy to borrow; none while the list is not usable.
    std::optional<bool> borrowable(const std::string& ticker) const;

    // Runs in place of the origin download at every calibration refresh.
    void set_calibration_fetch_hook(std::function<void()> hook);
    // Where the calibration is downloaded from without a hook.
    const std::string& calibration_origin() const { return calibration_.origin_base(); }
    // Fetch, promotion and reload in the desk's folder; the committee's
    // table follows. Blocks on the network; one refresh runs at a time.
    void refresh_calibration();
    // Once per market date (yyyy-mm-dd): at the open bell when the desk
    // keeps market hours, else at the first call of the day.
    void refresh_pwin_calibration(const std::string& market_date, int session_phase, bool enforce_hours);
    // refresh_pwin_calibration on the clock's date and phase.
    void refresh_session_calibration(bool enforce_hours);

    // Loads the events files and the earnings cache; logs the file used.
    void load_event_calendar();
    // The report dates of the tickers for the clock's date (see
    // EarningsRefresher), fetched with no lock held.
    void refresh_earnings(std::vector<std::string> tickers);
    // The pass's symbol reports before the next session and the desk
    // flattens swings for it.
    bool earnings_flatten_due(const SymbolPassWork& work) const;
    bool earnings_before_next_session(const std::string& symbol, const std::string& date) const;
    std::size_t calendar_size() const;
    const EventCalendar& events() const { return event_calendar_; }

private:
    // Members in declaration order; the guard of each is in its comment.
    ContextHost& host_;               // constructor only
    Clock& wall_;                     // constructor only
    Clock& steady_;                   // constructor only
    const std::string desk_folder_;   // constructor only
    const CalendarFiles calendar_files_;  // constructor only

    mutable RankedMutex<LockLevel::context> context_mutex_;
    std::string market_text_ = "unknown";                          // context_mutex_
    MarketClock clock_;                                            // context_mutex_
    MarketRegime regime_;                                          // context_mutex_
    // The sector funds' daily closes and the same closes indexed by date,
    // replaced together.
    std::vector<SectorSeries> sector_trends_;                      // context_mutex_
    std::shared_ptr<const SectorCloseIndex> sector_index_;         // context_mutex_
    std::unordered_map<std::string, std::string> symbol_sectors_;  // context_mutex_
    std::unordered_set<std::string> etb_symbols_;                  // context_mutex_
    bool etb_loaded_ = false;                                      // context_mutex_
    std::string pwin_refresh_day_;                                 // context_mutex_

    std::int64_t last_clock_poll_ = 0;     // worker only
    std::int32_t clock_failures_ = 0;      // worker only
    std::int64_t clock_retry_at_ = 0;      // worker only
    std::int64_t macro_refreshed_at_ = 0;  // worker only
    IvRankStore iv_ranks_;                 // loaded by load(), then worker only
    std::unordered_map<std::string, std::int64_t> iv_fetch_times_;  // worker only
    PwinCalibration calibration_;          // its own locks
    EventCalendar event_calendar_;         // loaded by load(), then worker only
    EarningsRefresher earnings_refresher_;  // worker only
};

}  // namespace kestrune
