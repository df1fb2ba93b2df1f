// The desk worker: its thread body, the loop with its sleeps and the desk
// pass, with the heartbeat it leaves behind.

#include <algorithm>
#include <exception>

#include "desk/engine.h"
#include "desk/engine_channel.h"
#include "desk/heartbeat_file.h"
#include "desk_core/order_classes.h"
#include "foundation/log.h"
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
Result<std::vector<Quote>> client_quotes(BrokerSession& session, const std::vector<std::string>& tickers) {
    return session.use_alpaca() ? session.alpaca().quotes(tickers) : session.tradier().quotes(tickers);
}

}  // namespace

void Engine::worker_thread_main() {
    const ScopedDataFolder folder_guard(desk_folder);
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
    while (running.load() || pause_protection_request.load()) {
        run_pass_guarded();
        if (!running.load()) break;
        bool busy = false;
        {
            const EngineLock lock(mutex);
            busy = std::any_of(symbols.begin(), symbols.end(),
                               [](const auto& entry) { return entry.second.has_exposure(); });
        }
        const int steps = busy ? kBusySleepSteps : kIdleSleepSteps;
        for (int step = 0; step < steps && running.load() && !wake.load(); ++step) steady.sleep_ms(kSleepStepMs);
        // A wake set during the pass shortened this sleep; it is spent now.
        wake.exchange(false);
    }
}

void Engine::tick_once() {
    const ScopedDataFolder folder_guard(desk_folder);
    write_heartbeat();
    order_router.invalidate_positions();
    if (pause_protection_request.exchange(false)) {
        // Its rows are copies written back after broker calls: no sync may
        // book them meanwhile.
        const std::scoped_lock operations(desk_operations_mutex);
        run_pause_protection();
    }
    if (connected.load()) {
        feed.drain_history(eastern_yyyymmdd(wall.now_ms()));
        const std::int64_t now = steady.now_ms();
        poll_market_clock(now);
        refresh_held_prices(now);
        refresh_session_calibration();
        prefetch_before_open();
        auto_scout_check();
        // Throttles itself: the regime, the sector table and the lagging
        // sectors the gates read are at most 15 minutes old.
        refresh_macro_context();
        refresh_earnings_calendar();
        feed.flush_ticks();
        run_due_broker_sync();
    }
    manual_desk.drain();
    fill_missing_prices();
    run_symbol_passes();
    // Any write a path queued under the desk's lock without flushing it
    // after reaches disk within the pass that made it.
    flush_desk_writes();
    copy_paper_account();
    record_equity_point();
    run_follow_ups();
    write_heartbeat();
}

void Engine::write_heartbeat() {
    const std::int64_t stamp = wall.now_ms();
    last_tick_ms.store(stamp);
    const std::int64_t now = steady.now_ms();
    if (heartbeat_written != 0 && now - heartbeat_written < kHeartbeatWriteIntervalMs) return;
    heartbeat_written = now;
    write_heartbeat_file({connected.load(), stamp, running.load(), orders_armed.load()});
}

void Engine::refresh_held_prices(std::int64_t now) {
    if (last_held_refresh != 0 && now - last_held_refresh < kHeldRefreshMs) return;
    std::vector<std::string> held;
    {
        const EngineLock lock(mutex);
        if (market_context.market_text() != "open") return;
        for (const auto& [ticker, row] : symbols) {
            if (row.qty > 0) held.push_back(ticker);
        }
    }
    if (held.empty()) return;
    const Result<std::vector<Quote>> quotes = session.quotes(held);
    last_held_refresh = now;
    if (!quotes.ok()) return;
    const EngineLock lock(mutex);
    for (const Quote& quote : quotes.value()) {
        auto row = symbols.find(normalize_ticker(quote.symbol));
        if (row == symbols.end()) row = symbols.find(quote.symbol);
        const double price = reference_price(quote);
        if (row != symbols.end() && price > 0) row->second.last_price = price;
    }
}

void Engine::prefetch_before_open() {
    const int phase = market_context.phase();
    if (phase != kPhaseWatch && phase != kPhaseStage && phase != kPhaseFreeze) return;
    const std::vector<std::string> tickers = watched_tickers();
    if (tickers.empty()) return;
    // Only the client's quote cache is wanted here.
    static_cast<void>(client_quotes(session, tickers));
    feed.enqueue_history(tickers, eastern_yyyymmdd(wall.now_ms()));
}

std::vector<std::string> Engine::watched_tickers() const {
    std::vector<std::string> tickers;
    const EngineLock lock(mutex);
    tickers.reserve(symbols.size());
    for (const auto& entry : symbols) tickers.push_back(entry.first);
    return tickers;
}

void Engine::fill_missing_prices() {
    // The Scout pass has the request budget to itself while it runs.
    if (!connected.load() || scout_running()) return;
    std::vector<std::string> unpriced;
    {
        const EngineLock lock(mutex);
        for (const auto& [ticker, row] : symbols) {
            if (row.last_price <= 0) unpriced.push_back(ticker);
        }
    }
    if (unpriced.empty()) return;
    const Result<std::vector<Quote>> quotes = client_quotes(session, unpriced);
    if (!quotes.ok()) return;
    const EngineLock lock(mutex);
    for (const Quote& quote : quotes.value()) {
        const auto row = symbols.find(quote.symbol);
        const double price = reference_price(quote);
        // A price the stream already gave is newer than this request.
        if (row != symbols.end() && price > 0 && row->second.last_price <= 0) row->second.last_price = price;
    }
}

void Engine::run_pause_protection() {
    // The paper book keeps its own stops; only a broker needs protection.
    if (!live_trading() || !connected.load()) return;
    {
        const std::scoped_lock lock(arm_mutex);
        pause_protection_running = true;
    }
    std::vector<std::string> held;
    {
        const EngineLock lock(mutex);
        for (const auto& [ticker, row] : symbols) {
            if (row.qty > 0) held.push_back(ticker);
        }
    }
    // Armed for the pass so that protective orders may be sent.
    const bool armed_before = orders_armed.exchange(true);
    const auto settle_armed_state = [this, armed_before] {
        bool keep_armed = armed_before;
        const std::scoped_lock lock(arm_mutex);
        if (start_during_protection) keep_armed = true;
        if (!keep_armed) orders_armed.store(false);
        pause_protection_running = false;
        if (start_during_protection) log_info(kEngineChannel, "Start during pause protection left orders armed");
        start_during_protection = false;
    };
    try {
        for (const std::string& ticker : held) protect_paused_row(ticker);
    } catch (...) {
        // A paused desk never stays armed because a step failed.
        settle_armed_state();
        throw;
    }
    settle_armed_state();
}

bool Engine::loop_alive() const { return worker_alive(last_tick_ms.load(), wall.now_ms()); }

void Engine::watchdog_check() {
    if (!connected.load() || !running.load() || !desk_settings().desk_watchdog_restart) return;
    if (loop_alive()) {
        watchdog_stale.store(false);
        return;
    }
    if (watchdog_stale.exchange(true)) return;
    const ScopedDataFolder folder_guard(desk_folder);
    log_error("WATCHDOG", "Desk worker stale (>3m since last tick); use Stop then Start, or reconnect");
    settings_component.set_note("Worker tick stale >3m \u2014 Stop/Start or reconnect to restart the loop");
}

}  // namespace kestrune
