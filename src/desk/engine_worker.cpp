// The desk worker: its thread body, the loop with its sleeps and the desk
// pass, with the heartbeat it leaves behind.

#include <algorithm>
#include <exception>

#include "desk/engine.h"
#include "desk/engine_channel.h"
#include "desk/heartbeat_file.h"
#include "desk_core/order_classes.h"
#include "foundation/log.h"
#include "foundation/net/request_cancellation.h"
#include "foundation/storage/data_folder.h"
#include "foundation/time/eastern_time.h"
#include "foundation/time/market_session.h"

namespace kestrune {
namespace {

constexpr std::int64_t kSleepStepMs = 100;
constexpr int kBusySleepSteps = 10;   // a desk with exposure is passed every second
constexpr int kIdleSleepSteps = 50;   // an idle one every five
constexpr std::int64_t kHeldRefreshMs = 20'000;

// The selected client's own quote request: it also fills that client's
// quote cache, which the pass reads.
Result<std::vector<Quote>> client_quotes(BrokerSession& broker, const std::vector<std::string>& tickers) {
    return broker.use_alpaca() ? broker.alpaca().quotes(tickers) : broker.tradier().quotes(tickers);
}

}  // namespace

void Engine::worker_thread_main() {
    const ScopedDataFolder folder_guard(desk_folder_);
    run_pass_guarded();
    worker_loop();
}

void Engine::run_pass_guarded() {
    try {
        tick_once();
    } catch (const std::exception& error) {
        log_info(kEngineChannel, error.what());
    } catch (...) {
        log_info(kEngineChannel, "tick_once exception: unknown");
    }
}

void Engine::worker_loop() {
    // A pause-protection request left by a stop gets exactly one more pass.
    while (running_.load() || pause_protection_request_.load()) {
        run_pass_guarded();
        if (!running_.load()) break;
        bool busy = false;
        {
            const EngineLock lock(mutex_);
            busy = std::any_of(symbols_.begin(), symbols_.end(),
                                [](const auto& entry) { return entry.second.has_exposure(); });
        }
        const int steps = busy ? kBusySleepSteps : kIdleSleepSteps;
        for (int step = 0; step < steps && running_.load() && !wake_.load(); ++step) steady_.sleep_ms(kSleepStepMs);
        // A wake set during the pass shortened this sleep; it is spent now.
        wake_.exchange(false);
    }
}

void Engine::tick_once() {
    const ScopedDataFolder folder_guard(desk_folder_);
    write_heartbeat();
    router_.invalidate_positions();
    if (pause_protection_request_.exchange(false)) {
        // Its rows are copies written back after broker calls: no sync may
        // book them meanwhile.
        const std::scoped_lock operations(desk_operations_mutex_);
        run_pause_protection();
    }
    if (connected_.load()) {
        {
            // Market data and the calibration, reads only: a stop ends the
            // one in flight at once rather than wait out a peer that does
            // not answer. Orders, the broker sync and the pause protection
            // stay out: they must finish.
            const RequestCancellationScope stoppable(&stopping_);
            feed_.drain_history(eastern_yyyymmdd(wall_.now_ms()));
            const std::int64_t now = steady_.now_ms();
            market_.poll_clock(now);
            refresh_held_prices(now);
            market_.refresh_session_calibration(settings_.desk().enforce_market_hours);
            prefetch_before_open();
            auto_scout_check();
            // Throttles itself: the regime, the sector table and the lagging
            // sectors the gates read are at most 15 minutes old.
            market_.refresh_macro();
            refresh_earnings_calendar();
        }
        feed_.flush_ticks();
        sync_.run_due();
    }
    manual_desk_.drain();
    fill_missing_prices();
    passes_.run_all();
    // Any write a path queued under the desk's lock without flushing it
    // after reaches disk within the pass that made it.
    books_.flush();
    account_.copy_paper();
    account_.record_equity_point();
    passes_.follow_ups();
    write_heartbeat();
}

void Engine::write_heartbeat() {
    const std::int64_t stamp = wall_.now_ms();
    last_tick_ms_.store(stamp);
    const std::int64_t now = steady_.now_ms();
    if (heartbeat_written_ != 0 && now - heartbeat_written_ < kHeartbeatWriteIntervalMs) return;
    heartbeat_written_ = now;
    write_heartbeat_file({connected_.load(), stamp, running_.load(), orders_armed_.load()});
}

void Engine::refresh_held_prices(std::int64_t now) {
    if (last_held_refresh_ != 0 && now - last_held_refresh_ < kHeldRefreshMs) return;
    std::vector<std::string> held;
    {
        const EngineLock lock(mutex_);
        if (market_.market_text() != "open") return;
        for (const auto& [ticker, row] : symbols_) {
            if (row.qty > 0) held.push_back(ticker);
        }
    }
    if (held.empty()) return;
    const Result<std::vector<Quote>> quotes = session_.quotes(held);
    last_held_refresh_ = now;
    if (!quotes.ok()) return;
    const EngineLock lock(mutex_);
    for (const Quote& quote : quotes.value()) {
        auto row = symbols_.find(normalize_ticker(quote.symbol));
        if (row == symbols_.end()) row = symbols_.find(quote.symbol);
        const double price = reference_price(quote);
        if (row != symbols_.end() && price > 0) row->second.last_price = price;
    }
}

// Before the open (watch, stage and freeze): every watched ticker's quote
// into the client's cache and today's 1-minute history queued.
void Engine::prefetch_before_open() {
    const int phase = market_.phase();
    if (phase != kPhaseWatch && phase != kPhaseStage && phase != kPhaseFreeze) return;
    std::vector<std::string> tickers;
    {
        const EngineLock lock(mutex_);
        tickers.reserve(symbols_.size());
        for (const auto& entry : symbols_) tickers.push_back(entry.first);
    }
    if (tickers.empty()) return;
    // Only the client's quote cache is wanted here.
    static_cast<void>(client_quotes(session_, tickers));
    feed_.enqueue_history(tickers, eastern_yyyymmdd(wall_.now_ms()));
}

// A REST price for rows the stream has not priced yet.
void Engine::fill_missing_prices() {
    // The Scout pass has the request budget to itself while it runs.
    if (!connected_.load() || scout_running()) return;
    std::vector<std::string> unpriced;
    {
        const EngineLock lock(mutex_);
        for (const auto& [ticker, row] : symbols_) {
            if (row.last_price <= 0) unpriced.push_back(ticker);
        }
    }
    if (unpriced.empty()) return;
    const Result<std::vector<Quote>> quotes = client_quotes(session_, unpriced);
    if (!quotes.ok()) return;
    const EngineLock lock(mutex_);
    for (const Quote& quote : quotes.value()) {
        const auto row = symbols_.find(quote.symbol);
        const double price = reference_price(quote);
        // A price the stream already gave is newer than this request.
        if (row != symbols_.end() && price > 0 && row->second.last_price <= 0) row->second.last_price = price;
    }
}

void Engine::run_pause_protection() {
    // The paper book keeps its own stops; only a broker needs protection.
    if (!live_trading() || !connected_.load()) return;
    {
        const std::scoped_lock lock(arm_mutex_);
        pause_protection_running_ = true;
    }
    std::vector<std::string> held;
    {
        const EngineLock lock(mutex_);
        for (const auto& [ticker, row] : symbols_) {
            if (row.qty > 0) held.push_back(ticker);
        }
    }
    // Armed for the pass so that protective orders may be sent.
    const bool armed_before = orders_armed_.exchange(true);
    const auto settle_armed_state = [this, armed_before] {
        bool keep_armed = armed_before;
        const std::scoped_lock lock(arm_mutex_);
        if (start_during_protection_) keep_armed = true;
        if (!keep_armed) orders_armed_.store(false);
        pause_protection_running_ = false;
        if (start_during_protection_) log_info(kEngineChannel, "Start during pause protection left orders armed");
        start_during_protection_ = false;
    };
    try {
        for (const std::string& ticker : held) sync_.protect_paused_row(ticker);
    } catch (...) {
        // A paused desk never stays armed because a step failed.
        settle_armed_state();
        throw;
    }
    settle_armed_state();
}

bool Engine::loop_alive() const { return worker_alive(last_tick_ms_.load(), wall_.now_ms()); }

void Engine::watchdog_check() {
    if (!connected_.load() || !running_.load() || !settings_.desk().desk_watchdog_restart) return;
    if (loop_alive()) {
        watchdog_stale_.store(false);
        return;
    }
    if (watchdog_stale_.exchange(true)) return;
    const ScopedDataFolder folder_guard(desk_folder_);
    log_error("WATCHDOG", "Desk worker stale (>3m since last tick); use Stop then Start, or reconnect");
    settings_.set_note("Worker tick stale >3m \u2014 Stop/Start or reconnect to restart the loop");
}

}  // namespace kestrune
