// The desk's commands: connect, arm, pause, stop and the live/paper switch.
// Each command that starts or ends a thread or swaps the broker route runs
// under lifecycle_mutex, so two commanding threads (the interface and the
// desk-lease hand-off) can never assign to a running std::thread or join one
// twice. The worker never takes that lock, so a command may join it.

#include <cstdlib>
#include <stdexcept>
#include <utility>

#include "desk/desk_files.h"
#include "desk/engine.h"
#include "desk/engine_channel.h"
#include "foundation/log.h"
#include "foundation/storage/data_folder.h"
#include "foundation/time/eastern_time.h"
#include "market/broker_adapters.h"

namespace kestrune {

std::string Engine::broker_display_name() const { return session.use_alpaca() ? "Alpaca" : "Tradier"; }

Result<std::string> Engine::connect() {
    if (!folder_lock) return Result<std::string>::failure(folder_lock_problem);
    const ScopedDataFolder folder_guard(desk_folder);
    const std::scoped_lock lifecycle(lifecycle_mutex);
    return connect_locked();
}

Result<std::string> Engine::connect_locked() {
    const SettingsRecord settings = desk_settings();
    const bool alpaca = is_alpaca_broker(settings.broker);
    if (alpaca && (settings.alpaca_key.empty() || settings.alpaca_secret.empty())) {
        return Result<std::string>::failure("Paste an Alpaca API Key ID and API Secret");
    }
    if (!alpaca && settings.tradier_token.empty()) {
        return Result<std::string>::failure("Paste a Tradier production token first");
    }

    session.configure(settings);
    Result<std::string> probe = alpaca ? session.alpaca().probe() : session.tradier().probe();
    if (!probe.ok()) return probe;

    const Result<AccountBalances> balances = session.balances();
    // A live desk whose balance read failed keeps its last live figures
    // (zero before the first, which blocks sizing): paper money never
    // stands in for the broker's.
    const Result<AccountBalances> paper_read =
        settings.live_trading ? Result<AccountBalances>::failure("live route") : paper.account();
    account_book.store_connect_reads(balances, paper_read, settings.live_trading);
    if (!balances.ok()) {
        log_info(alpaca ? "ALPACA" : "TRADIER", "Quotes work; broker account pending: " + balances.error());
    }

    replace_live_adapter(alpaca ? std::shared_ptr<IBroker>(make_alpaca_broker(&session.alpaca()))
                                : std::shared_ptr<IBroker>(make_tradier_broker(&session.tradier())));

    const Result<MarketClock> market_clock = session.clock();
    if (market_clock.ok()) {
        market_context.set_clock(market_clock.value());
    } else {
        market_context.set_market_text("unknown");
    }
    std::vector<std::string> tickers;
    {
        const EngineLock lock(mutex);
        tickers.reserve(symbols.size());
        for (const auto& entry : symbols) tickers.push_back(entry.first);
    }
    session.start_stream(tickers);
    connected.store(true);
    // Today's 1-minute bars from the broker, a few tickers each pass, so the
    // desk scores on the whole session rather than on what it streamed.
    if (!tickers.empty()) enqueue_history(tickers, eastern_yyyymmdd(wall.now_ms()));

    refresh_etb_from_broker();
    save_settings();

    broker_sync.restart_interval();
    static_cast<void>(sync_broker());
    start_worker_locked();

    log_info(kEngineChannel, std::string(settings.live_trading ? "LIVE quotes. " : "PAPER quotes. ") + probe.value() +
                           " Monitor scores start now. Start trading to arm orders.");
    settings_component.log_effective_risk();
    return probe;
}

void Engine::start_worker() {
    const std::scoped_lock lifecycle(lifecycle_mutex);
    start_worker_locked();
}

void Engine::start_worker_locked() {
    bool was_running = false;
    if (!running.compare_exchange_strong(was_running, true)) return;
    if (options.worker == WorkerMode::caller) return;
    // The previous worker was joined by stop(); a thread that ended on its
    // own (never, today) is joined here rather than overwritten.
    if (worker.joinable()) worker.join();
    worker = std::thread([this] { worker_thread_main(); });
}

void Engine::stop() {
    const ScopedDataFolder folder_guard(desk_folder);
    const std::scoped_lock lifecycle(lifecycle_mutex);
    stop_locked();
}

void Engine::stop_locked() {
    if (!pause_protection_request.load()) orders_armed.store(false);
    running.store(false);
    wake.store(true);
    if (worker.joinable()) {
        if (worker.get_id() == std::this_thread::get_id()) {
            throw std::logic_error("the desk worker cannot stop itself");
        }
        // A pass waiting for room under the REST cap gives up, so the stop
        // does not wait out the cap's window.
        session.tradier().end_budget_waits();
        worker.join();
        session.tradier().allow_budget_waits();
    }
    orders_armed.store(false);
    connected.store(false);
    scout_runner.cancel_and_join();
    session.tradier().stop_stream();
    session.alpaca().stop_stream();
}

void Engine::arm_orders() {
    const ScopedDataFolder folder_guard(desk_folder);
    const std::scoped_lock lifecycle(lifecycle_mutex);
    arm_orders_locked();
}

void Engine::arm_orders_locked() {
    if (!connected.load()) return;
    start_worker_locked();
    bool newly_armed = false;
    {
        const std::scoped_lock lock(arm_mutex);
        if (pause_protection_running) {
            // The protection pass re-arms when it ends.
            start_during_protection = true;
            return;
        }
        newly_armed = !orders_armed.exchange(true);
    }
    if (newly_armed) log_info(kEngineChannel, "Orders armed \u2014 overnight caps, entries, and exits");
}

void Engine::pause_orders() {
    const ScopedDataFolder folder_guard(desk_folder);
    // One exchange decides, so two pauses give one protection pass.
    if (!orders_armed.exchange(false)) return;
    pause_protection_request.store(true);
    log_info(kEngineChannel, "Orders paused \u2014 Monitor still scores");
}

bool Engine::import_paper_positions_locked() {
    const std::int64_t now = wall.now_ms();
    for (const PaperPosition& position : paper.positions()) {
        if (position.qty == 0) continue;
        auto row = symbols.find(position.symbol);
        if (row == symbols.end()) {
            SymbolState fresh;
            fresh.symbol = position.symbol;
            row = symbols.emplace(position.symbol, std::move(fresh)).first;
            settings_component.watch(position.symbol);
        }
        SymbolState& state = row->second;
        state.qty = std::abs(position.qty);
        state.avg_price = position.avg;
        state.holding = true;
        state.side = position.qty > 0 ? 1 : 2;
        state.tape_side = position.qty > 0 ? "long" : "short";
        if (state.entry_ts_ms < 1) state.entry_ts_ms = now;
    }
    const Result<AccountBalances> balances = paper.account();
    if (!balances.ok()) return false;
    account_book.store_snapshot(balances.value());
    return true;
}

void Engine::cancel_working_orders() {
    std::vector<std::string> watched;
    {
        const EngineLock lock(mutex);
        watched.reserve(symbols.size());
        for (const auto& entry : symbols) watched.push_back(entry.first);
    }
    order_router.cancel_working_orders(watched);
}

bool Engine::set_live(bool live, bool cancel_monitor_orders) {
    const ScopedDataFolder folder_guard(desk_folder);
    const std::scoped_lock lifecycle(lifecycle_mutex);
    return set_live_locked(live, cancel_monitor_orders);
}

void Engine::set_route_locked(bool live) {
    settings_component.set_live_trading(live);
    order_router.set_route(live);
    store.set_trading_live(live);
}

bool Engine::set_live_locked(bool live, bool cancel_monitor_orders) {
    const SettingsRecord settings = desk_settings();
    if (live == settings.live_trading) return true;
    const bool is_connected = connected.load();
    if (live) {
        // Without a connected broker there is nothing to route to and no
        // positions to take over: the paper book's figures would sit under
        // live labels.
        if (!is_connected || !live_adapter()) {
            log_error(kEngineChannel, "Stay PAPER \u2014 connect to " + broker_display_name() +
                                          " before enabling live orders");
            return false;
        }
        const Result<std::vector<Position>> positions = session.positions();
        if (!positions.ok()) {
            log_error(kEngineChannel,
                      "Stay PAPER \u2014 " + broker_display_name() + " positions failed: " + positions.error());
            return false;
        }
        {
            const EngineLock lock(mutex);
            for (auto& entry : symbols) entry.second.clear_position();
            set_route_locked(true);
            reload_live_orders_locked();
        }
        account_book.go_live();
        const std::string label = session.use_alpaca() ? (settings.alpaca_paper ? "Alpaca paper" : "Alpaca live")
                                                       : "Tradier production";
        log_info(kEngineChannel, "LIVE broker orders ENABLED (" + label + ")");
    } else {
        if (cancel_monitor_orders && is_connected) cancel_working_orders();
        {
            const EngineLock lock(mutex);
            for (auto& entry : symbols) entry.second.clear_position();
            static_cast<void>(import_paper_positions_locked());
            set_route_locked(false);
        }
        account_book.go_paper();
        const std::string name = broker_display_name();
        if (cancel_monitor_orders) {
            log_info(kEngineChannel, "PAPER book ENABLED. Working " + name + " orders on Monitor names were cancelled.");
        } else {
            log_info(kEngineChannel, "PAPER book ENABLED (local sim, not " +
                                   std::string(session.use_alpaca() ? "Alpaca paper" : "Tradier sandbox") + "). " +
                                   name + " GTC orders were left working.");
        }
    }
    // The next pass reads the broker afresh under the new route.
    broker_sync.request_fresh();
    wake.store(true);
    if (is_connected) static_cast<void>(sync_broker());
    save_settings();
    return true;
}


}  // namespace kestrune
