// The desk's commands: connect, arm, pause, stop and the live/paper switch.
// Each command that starts or ends a thread or swaps the broker route runs
// under lifecycle_mutex, so two commanding threads (the interface and the
// desk-lease hand-off) can never assign to a running std::thread or join one
// twice. The worker never takes that lock, so a command may join it.

#include <cstdlib>
#include <optional>
#include <stdexcept>
#include <utility>

#include "desk/desk_files.h"
#include "desk/engine.h"
#include "desk/engine_channel.h"
#include "desk/status_texts.h"
#include "foundation/log.h"
#include "foundation/net/request_cancellation.h"
#include "foundation/net/request_failure.h"
#include "foundation/storage/data_folder.h"
#include "foundation/time/eastern_time.h"
#include "market/broker_adapters.h"

namespace kestrune {

std::string Engine::broker_display_name() const { return session_.use_alpaca() ? "Alpaca" : "Tradier"; }

Result<std::string> Engine::connect(Cancellation* cancel) {
    if (!folder_lock_) return Result<std::string>::failure(folder_lock_problem_);
    const ScopedDataFolder folder_guard(desk_folder_);
    const std::scoped_lock lifecycle(lifecycle_mutex_);
    Result<std::string> connected = connect_locked(cancel);
    // A trader's connect on the paper book hears what a live session left
    // at the broker; a hand-off's resume goes on to its own route.
    if (connected.ok()) note_live_carryover();
    return connected;
}

Result<std::string> Engine::connect_locked(Cancellation* cancel) {
    const SettingsRecord settings = settings_.desk();
    const bool alpaca = is_alpaca_broker(settings.broker);
    if (alpaca && (settings.alpaca_key.empty() || settings.alpaca_secret.empty())) {
        return Result<std::string>::failure("Paste an Alpaca API Key ID and API Secret");
    }
    if (!alpaca && settings.tradier_token.empty()) {
        return Result<std::string>::failure("Paste a Tradier production token first");
    }

    session_.configure(settings);
    // The broker's first reads only look: ending them early leaves nothing
    // half done. The sync below may send protective orders and is never cut.
    std::optional<RequestCancellationScope> reads_cancellable(std::in_place, cancel);
    Result<std::string> probe = alpaca ? session_.alpaca().probe() : session_.tradier().probe();
    if (!probe.ok()) return probe;

    const Result<AccountBalances> balances = session_.balances();
    const Result<MarketClock> market_clock = session_.clock();
    reads_cancellable.reset();
    if (cancel != nullptr && cancel->cancelled()) {
        return Result<std::string>::failure("Connect cancelled", ErrorCode::cancelled);
    }
    // A live desk whose balance read failed keeps its last live figures
    // (zero before the first, which blocks sizing): paper money never
    // stands in for the broker's.
    const Result<AccountBalances> paper_read =
        settings.live_trading ? Result<AccountBalances>::failure("live route") : paper_.account();
    account_.store_connect_reads(balances, paper_read, settings.live_trading);
    if (!balances.ok()) {
        log_info(alpaca ? "ALPACA" : "TRADIER", "Quotes work; broker account pending: " + balances.error());
    }

    router_.replace_live_adapter(alpaca ? std::shared_ptr<IBroker>(make_alpaca_broker(&session_.alpaca()))
                                 : std::shared_ptr<IBroker>(make_tradier_broker(&session_.tradier())));

    if (market_clock.ok()) {
        market_.set_clock(market_clock.value());
    } else {
        market_.set_market_text("unknown");
    }
    std::vector<std::string> tickers;
    {
        const EngineLock lock(mutex_);
        tickers.reserve(symbols_.size());
        for (const auto& entry : symbols_) tickers.push_back(entry.first);
    }
    session_.start_stream(tickers);
    connected_.store(true);
    // Today's 1-minute bars from the broker, a few tickers each pass, so the
    // desk scores on the whole session rather than on what it streamed.
    if (!tickers.empty()) feed_.enqueue_history(tickers, eastern_yyyymmdd(wall_.now_ms()));

    market_.refresh_etb();
    settings_.save();

    sync_.restart_interval();
    static_cast<void>(sync_.sync());
    start_worker_locked();

    log_info(kEngineChannel, std::string(settings.live_trading ? "LIVE quotes. " : "PAPER quotes. ") + probe.value() +
                           " Monitor scores start now. Start trading to arm orders.");
    settings_.log_effective_risk();
    return probe;
}

void Engine::start_worker() {
    const std::scoped_lock lifecycle(lifecycle_mutex_);
    start_worker_locked();
}

void Engine::start_worker_locked() {
    bool was_running = false;
    if (!running_.compare_exchange_strong(was_running, true)) return;
    if (options_.worker == WorkerMode::caller) return;
    // The previous worker was joined by stop(); a thread that ended on its
    // own (never, today) is joined here rather than overwritten.
    if (worker_.joinable()) worker_.join();
    worker_ = std::thread([this] { worker_thread_main(); });
}

void Engine::stop() {
    const ScopedDataFolder folder_guard(desk_folder_);
    const std::scoped_lock lifecycle(lifecycle_mutex_);
    stop_locked();
}

void Engine::stop_locked() {
    if (!pause_protection_request_.load()) orders_armed_.store(false);
    running_.store(false);
    wake_.store(true);
    stopping_.cancel();
    if (worker_.joinable()) {
        if (worker_.get_id() == std::this_thread::get_id()) {
            throw std::logic_error("the desk worker cannot stop itself");
        }
        // A pass waiting for room under the REST cap gives up, so the stop
        // does not wait out the cap's window.
        session_.tradier().end_budget_waits();
        worker_.join();
        session_.tradier().allow_budget_waits();
    }
    orders_armed_.store(false);
    connected_.store(false);
    scout_runner_.cancel_and_join();
    session_.tradier().stop_stream();
    session_.alpaca().stop_stream();
    // No thread of the desk downloads now: the next start may.
    stopping_.reset();
}

Status Engine::arm_orders() {
    const ScopedDataFolder folder_guard(desk_folder_);
    const std::scoped_lock lifecycle(lifecycle_mutex_);
    return arm_orders_locked();
}

Status Engine::arm_orders_locked() {
    if (!connected_.load()) return Status::success();
    // Armed, the live route would refuse every order and every stop, an
    // emergency exit's too, for want of the row's save before it.
    if (live_trading() && !store_problem_.empty()) {
        std::string refusal = arming_needs_store_text(store_problem_);
        log_error(kEngineChannel, refusal);
        return Status::failure(std::move(refusal));
    }
    start_worker_locked();
    bool newly_armed = false;
    {
        const std::scoped_lock lock(arm_mutex_);
        if (pause_protection_running_) {
            // The protection pass re-arms when it ends.
            start_during_protection_ = true;
            return Status::success();
        }
        newly_armed = !orders_armed_.exchange(true);
    }
    if (newly_armed) log_info(kEngineChannel, "Orders armed \u2014 overnight caps, entries, and exits");
    return Status::success();
}

void Engine::pause_orders() {
    const ScopedDataFolder folder_guard(desk_folder_);
    // One exchange decides, so two pauses give one protection pass.
    if (!orders_armed_.exchange(false)) return;
    pause_protection_request_.store(true);
    log_info(kEngineChannel, "Orders paused \u2014 Monitor still scores");
}

// Puts the paper book's positions into the rows (adding a row, and the
// ticker to the watchlist, for one not watched) and its account into the
// snapshot; false when the paper account could not be read.
bool Engine::import_paper_positions_locked() {
    const std::int64_t now = wall_.now_ms();
    std::vector<std::string> unwatched;
    for (const PaperPosition& position : paper_.positions()) {
        if (position.qty == 0) continue;
        auto row = symbols_.find(position.symbol);
        if (row == symbols_.end()) {
            SymbolState fresh;
            fresh.symbol = position.symbol;
            row = symbols_.emplace(position.symbol, std::move(fresh)).first;
            unwatched.push_back(position.symbol);
        }
        SymbolState& state = row->second;
        state.qty = std::abs(position.qty);
        state.avg_price = position.avg;
        state.holding = true;
        state.side = position.qty > 0 ? 1 : 2;
        state.tape_side = position.qty > 0 ? "long" : "short";
        if (state.entry_ts_ms < 1) state.entry_ts_ms = now;
    }
    if (!unwatched.empty()) settings_.watch(unwatched);
    const Result<AccountBalances> balances = paper_.account();
    if (!balances.ok()) return false;
    account_.store_snapshot(balances.value());
    return true;
}

// Cancels the broker's working orders on watched symbols.
void Engine::cancel_working_orders() {
    std::vector<std::string> watched;
    {
        const EngineLock lock(mutex_);
        watched.reserve(symbols_.size());
        for (const auto& entry : symbols_) watched.push_back(entry.first);
    }
    router_.cancel_working_orders(watched);
}

Result<std::string> Engine::set_live(bool live, bool cancel_monitor_orders, Cancellation* cancel) {
    const ScopedDataFolder folder_guard(desk_folder_);
    const std::scoped_lock lifecycle(lifecycle_mutex_);
    return set_live_locked(live, cancel_monitor_orders, cancel);
}

// The one place the order route changes: the desk's live_trading, the route
// the sends take and the state store's mode always move together. The
// caller holds Engine::mutex_.
void Engine::set_route_locked(bool live) {
    settings_.set_live_trading(live);
    router_.set_route(live);
    store_.set_trading_live(live);
}

// The rows change route under the desk-operations lock: a sync under way
// puts rows back between its holds of the desk's lock (around a broker call),
// and they must land in the table of the route they were read on.
Result<std::string> Engine::set_live_locked(bool live, bool cancel_monitor_orders, Cancellation* cancel) {
    const SettingsRecord settings = settings_.desk();
    if (live == settings.live_trading) return Result<std::string>::success({});
    const bool is_connected = connected_.load();
    std::string outcome;
    if (live) {
        // Every live order and stop is stored before it goes out: without
        // the store none could, the protective ones included.
        if (!store_problem_.empty()) {
            std::string refusal = live_needs_store_text(store_problem_);
            log_error(kEngineChannel, refusal);
            return Result<std::string>::failure(std::move(refusal));
        }
        // Without a connected broker there is nothing to route to and no
        // positions to take over: the paper book's figures would sit under
        // live labels.
        if (!is_connected || !router_.live_adapter()) {
            std::string refusal = live_needs_connection_text(is_alpaca_broker(settings.broker) ? "Alpaca" : "Tradier",
                                                             folder_lock_problem_);
            log_error(kEngineChannel, refusal);
            return Result<std::string>::failure(std::move(refusal));
        }
        // The read only looks: ending it early leaves the paper route as it was.
        std::optional<RequestCancellationScope> read_cancellable(std::in_place, cancel);
        const Result<std::vector<Position>> positions = read_broker_positions(settings.cash_account, nullptr);
        read_cancellable.reset();
        // Refused because the window closes: nobody's fault, nothing to report.
        if (cancel != nullptr && cancel->cancelled()) {
            return Result<std::string>::failure("Going live cancelled", ErrorCode::cancelled);
        }
        if (!positions.ok()) {
            std::string refusal = "Stay PAPER \u2014 " + broker_display_name() + " positions failed: " +
                                  host_failure_text(session_.account_base_url(), positions.code(), positions.error());
            log_error(kEngineChannel, refusal);
            return Result<std::string>::failure(std::move(refusal), positions.code());
        }
        {
            const std::scoped_lock operations(desk_operations_mutex_);
            const EngineLock lock(mutex_);
            for (auto& entry : symbols_) entry.second.clear_position();
            set_route_locked(true);
            sync_.reload_live_orders_locked(symbols_);
        }
        account_.go_live();
        note_live_carryover();
        const std::string label = session_.use_alpaca() ? (settings.alpaca_paper ? "Alpaca paper" : "Alpaca live")
                                                       : "Tradier production";
        outcome = "LIVE broker orders ENABLED (" + label + ")";
    } else {
        if (cancel_monitor_orders && is_connected) cancel_working_orders();
        {
            const std::scoped_lock operations(desk_operations_mutex_);
            const EngineLock lock(mutex_);
            for (auto& entry : symbols_) entry.second.clear_position();
            static_cast<void>(import_paper_positions_locked());
            set_route_locked(false);
        }
        account_.go_paper();
        const std::string name = broker_display_name();
        if (cancel_monitor_orders) {
            outcome = "PAPER book ENABLED. Working " + name + " orders on Monitor names were cancelled.";
        } else {
            outcome = "PAPER book ENABLED (local sim, not " +
                      std::string(session_.use_alpaca() ? "Alpaca paper" : "Tradier sandbox") + "). " + name +
                      " GTC orders were left working.";
        }
    }
    log_info(kEngineChannel, outcome);
    // The next pass reads the broker afresh under the new route.
    sync_.request_fresh();
    wake_.store(true);
    if (is_connected) static_cast<void>(sync_.sync());
    settings_.save();
    return Result<std::string>::success(std::move(outcome));
}


}  // namespace kestrune
