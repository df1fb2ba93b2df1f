#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "desk/blocked_entries.h"
#include "desk/broker_sync.h"
#include "desk/desk_settings.h"
#include "desk/desk_views.h"
#include "desk/desk_writes.h"
#include "desk/account_book.h"
#include "desk/engine_account_host.h"
#include "desk/engine_monitor_host.h"
#include "desk/engine_router_host.h"
#include "desk/engine_pass_host.h"
#include "desk/engine_context_host.h"
#include "desk/engine_exits_host.h"
#include "desk/engine_feed_host.h"
#include "desk/engine_fill_host.h"
#include "desk/engine_manual_host.h"
#include "desk/engine_scout_host.h"
#include "desk/engine_settings_host.h"
#include "desk/engine_sync_host.h"
#include "desk/entry_gates.h"
#include "desk/fill_books.h"
#include "desk/symbol_pass_records.h"
#include "desk/lock_order.h"
#include "desk/market_context.h"
#include "desk/market_feed.h"
#include "desk/order_router.h"
#include "desk/quote_feed_rules.h"
#include "desk/settings_views.h"
#include "desk_core/entry_plan.h"
#include "desk_core/exit_manager.h"
#include "desk_core/symbol_state.h"
#include "foundation/settings/book_profiles.h"
#include "foundation/settings/desk_config.h"
#include "foundation/settings/settings_files.h"
#include "foundation/time/clock.h"
#include "journal/blocked_ghost_tracker.h"
#include "journal/decision_journal.h"
#include "journal/equity_history.h"
#include "journal/state_store.h"
#include "market/alpaca/alpaca_endpoints.h"
#include "market/broker_interfaces.h"
#include "market/broker_session.h"
#include "market/market_records.h"
#include "market/tradier/tradier_client.h"
#include "orders/broker_reconciliation.h"
#include "orders/cash_settlement_book.h"
#include "orders/day_trade_book.h"
#include "orders/gtc_protection.h"
#include "orders/live_order_send.h"
#include "orders/paper_booked_fills.h"
#include "orders/paper_fill_booking.h"
#include "orders/paper_ledger.h"
#include "foundation/storage/data_folder_lock.h"
#include "orders/sim_broker.h"
#include "orders/tick_recorder.h"
#include "scout/earnings_refresher.h"
#include "scout/scout_runner.h"
#include "scout/watchlist_desk.h"
#include "signals/bars/minute_bar_builder.h"
#include "signals/bars/order_flow_tape.h"
#include "signals/bars/range_bars.h"
#include "signals/books/book_decision.h"
#include "signals/books/lead_playbook.h"
#include "signals/calibration/iv_rank_store.h"
#include "signals/calibration/pwin_calibration.h"
#include "signals/indicators/market_regime_classifier.h"
#include "signals/market_regime.h"
#include "signals/signal_records.h"

namespace kestrune {

struct FillInput;

// Who runs the desk passes once the desk is connected.
enum class WorkerMode {
    thread,  // the desk's own worker thread
    caller,  // nobody: the caller drives each pass with tick_once()
};

// What the Engine takes from outside besides its folder.
struct EngineOptions {
    Clock* wall_clock = &system_clock();      // epoch times of files and journals
    Clock* interval_clock = &steady_clock();  // throttles and intervals
    // Where the program lies, for settings and champion candidates; unset:
    // the running program's folder.
    std::optional<std::string> program_folder;
    WorkerMode worker = WorkerMode::thread;
    TradierEndpoints tradier_endpoints;
    AlpacaEndpoints alpaca_endpoints;
    std::string calibration_origin = std::string(kUpdateSiteBase);
    // The data folder's lock when the caller took it already (the program
    // takes it before its window opens); unset, the Engine takes it.
    std::shared_ptr<DataFolderLock> folder_lock;
    // The built-in paper account, when the caller keeps a handle on it; it
    // is loaded from the data folder as the desk's own one is. Unset, the
    // Engine makes its own at the default start cash on the wall clock.
    std::shared_ptr<SimBroker> paper_book;
};

// The trading desk: settings, broker session, paper broker, symbol table
// and every piece of desk state, with the desk worker. One per program,
// neither copied nor moved.
//
// Threads and locks: see desk/lock_order.h for the order. Every public
// operation that reads or writes a file or logs installs the desk's data
// folder on the calling thread for its run (ScopedDataFolder), so it works
// in this desk's folder whichever thread calls; every one takes the locks it
// needs itself and returns copies, never a reference into guarded state.
// None may be called with Engine::mutex held. Settings-changing
// operations take the settings' own lock (desk/desk_settings.h), release it
// and only then save, log or wake the worker.
class Engine {
public:
    // Loads everything the desk remembers; starts no thread and calls no
    // broker. An empty folder means the default data folder.
    explicit Engine(std::string data_dir, EngineOptions options = {});
    // Saves the settings and stops whatever runs.
    ~Engine();
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    // The folder every file of this desk lives in, ending in '/'.
    const std::string& folder() const { return desk_folder; }

    // One desk worker pass. The worker calls it in a loop; with
    // WorkerMode::caller the caller does.
    void tick_once();
    // Ends the worker and Scout threads (joined).
    void stop();

    // Flags.
    bool is_connected() const { return connected.load(); }
    bool is_armed() const { return orders_armed.load(); }
    bool is_running() const { return running.load(); }

    // Desk settings (desk/desk_settings.h); these forward to it.
    bool live_trading() const { return settings_component.views()->desk.live_trading; }
    bool pdt_protection() const { return settings_component.views()->desk.enable_pdt_protection; }
    bool cash_account() const { return settings_component.views()->desk.cash_account; }
    bool margin_account() const { return settings_component.views()->desk.margin_account; }
    bool day_trading_account() const { return settings_component.views()->desk.day_trading_account; }
    std::int32_t cash_max_open() const { return settings_component.views()->desk.cash_max_open; }
    bool auto_scout_enabled() const { return settings_component.views()->desk.enable_auto_scout; }
    std::string desk_note_text() const { return settings_component.note(); }

    BrokerSession& broker_session() { return session; }

    // The broker connection fields of the desk, replaced together (the
    // interface sets them before connecting). Not saved.
    void set_broker_connection(const BrokerConnection& connection) { settings_component.set_connection(connection); }
    BrokerConnection broker_connection() const { return settings_component.connection(); }
    const BrokerConnection& credentials_found_at_start() const {
        return settings_component.credentials_found_at_start();
    }
    SettingsRecord desk_settings() const { return settings_component.desk(); }
    SettingsRecord book_settings(BookKind book) const { return settings_component.book(book); }
    SettingsRecord book_settings_copy(BookKind book) const { return settings_component.book(book); }
    std::shared_ptr<const SettingsViews> settings_views() const { return settings_component.views(); }
    DeskConfig settings_snapshot() const { return settings_component.snapshot(); }
    void save_settings() { settings_component.save(); }
    void apply_desk_settings(const SettingsRecord& record, bool save) { settings_component.apply_desk(record, save); }
    void apply_book_settings(BookKind book, const SettingsRecord& record, bool save) {
        settings_component.apply_book(book, record, save);
    }
    void reload_settings_file() { static_cast<void>(settings_component.reload_file()); }
    void restore_factory_settings() { settings_component.restore_factory(); }
    void restore_factory_book(BookKind book) { settings_component.restore_factory_book(book); }
    void set_book_enabled(BookKind book, bool on) { settings_component.set_book_enabled(book, on); }
    bool book_enabled(BookKind book) const { return settings_component.book_enabled(book); }
    bool apply_champion_json(BookKind book, const nlohmann::json& value) {
        return settings_component.apply_champion_json(book, value);
    }
    int apply_champion_bundle(const nlohmann::json& value) { return settings_component.apply_champion_bundle(value); }

    // Desk files.
    void reload_etb() { market_context.reload_etb(); }
    bool etb_usable() const { return market_context.etb_usable(); }
    std::unordered_set<std::string> easy_to_borrow() const { return market_context.easy_to_borrow(); }

    // Copies of desk records.
    std::vector<PaperLedgerRow> paper_ledger_rows() const { return fill_books.ledger_rows(); }
    // Starts the paper account over (engine_paper_restart.cpp): start cash,
    // an empty book, ledger and paper day trades, the rows it held flat and
    // a new paper equity series. Waits for a symbol pass to end. The restart
    // stands in memory either way; the failure to rewrite the book's files
    // is returned.
    [[nodiscard]] Status restart_paper();
    std::optional<SymbolState> symbol_row(const std::string& ticker) const;
    GateCounts gate_count_copy() const { return settings_component.gate_counts(); }

    // Vendor services: where champion files beside the program lie, and the
    // account server's calibration fetch.
    const std::string& program_root() const { return program_folder; }
    // Runs in place of the origin download at every calibration refresh,
    // on the refreshing thread with the desk's data folder installed.
    void set_calibration_fetch_hook(std::function<void()> hook) {
        market_context.set_calibration_fetch_hook(std::move(hook));
    }
    // Fetch (hook or origin), promotion and reload, in the desk's folder.
    // For start-up, before the worker runs: the file steps of a refresh
    // assume no other refresh at the same time.
    void refresh_calibration() { market_context.refresh_calibration(); }

private:
    using EngineLock = std::scoped_lock<RankedMutex<LockLevel::engine, std::recursive_mutex>>;

    friend class EngineSettingsHost;
    void restore_rows_from_store();
    // Takes the data folder's lock (or the one handed in) and removes the
    // staging files killed writes left; false, logged, when another desk
    // holds the folder.
    bool take_folder_lock();
    void start_worker();
    void worker_loop();

    // Members in declaration order; the guard of each is in its comment.
    const std::string data_dir;      // constructor only
    const EngineOptions options;     // constructor only
    Clock& wall;                     // constructor only
    Clock& steady;                   // constructor only
    const std::string desk_folder;   // constructor only: data_dir joined, ends in '/'
    const std::string program_folder;  // constructor only
    // Held for the Engine's life: one desk per data folder, also within one
    // process. Null when another desk holds it; the Engine then reads and
    // writes none of the folder's files and will not connect. Constructor only.
    std::shared_ptr<DataFolderLock> folder_lock;
    std::string folder_lock_problem;  // constructor only

    // The outer locks of the desk (lock_order.h).
    RankedMutex<LockLevel::lifecycle> lifecycle_mutex;
    RankedMutex<LockLevel::desk_operations> desk_operations_mutex;

    EngineSettingsHost settings_host{*this};
    DeskSettings settings_component;  // its own locks

    BrokerSession session;       // its clients' own locks
    std::shared_ptr<SimBroker> paper_owner;  // options.paper_book, else the desk's own
    SimBroker& paper;                        // its own mutex
    // The balances, equity peak, session anchor and equity curves, behind
    // the book's own lock (taken after Engine::mutex, never before it).
    EngineAccountHost account_host{*this};
    AccountBook account_book{account_host, paper, wall, steady, desk_folder};
    // The send gate and the live and paper sends, the live adapter, the
    // route, the positions cache, client ids and entry times; its own leaf
    // locks, never held around a call back here.
    friend class EngineRouterHost;
    EngineRouterHost router_host{*this};
    OrderRouter order_router{router_host, paper, wall, steady, desk_folder};
    StateStore store;            // its own mutex
    DecisionJournal decision_journal;    // its own mutex

    mutable RankedMutex<LockLevel::engine, std::recursive_mutex> mutex;
    std::unordered_map<std::string, SymbolState> symbols;        // mutex

    std::atomic<bool> running{false};
    std::atomic<std::int64_t> last_tick_ms{0};
    std::atomic<bool> watchdog_stale{false};
    std::int64_t heartbeat_written = 0;  // worker only
    std::atomic<bool> orders_armed{false};
    std::atomic<bool> connected{false};
    std::thread worker;        // the commanding thread (lifecycle_mutex)

    std::atomic<bool> wake{false};

    std::atomic<bool> pause_protection_request{false};
    RankedMutex<LockLevel::leaf> arm_mutex;
    bool pause_protection_running = false;  // arm_mutex
    bool start_during_protection = false;   // arm_mutex
    std::int64_t last_held_refresh = 0;  // worker only
    // The market clock, regime, sectors, borrow list, IV ranks, calibration
    // and events calendar; its own lock, taken after Engine::mutex and never
    // around a call back here.
    friend class EngineContextHost;
    EngineContextHost context_host{*this};
    MarketContext market_context{context_host, wall, steady, desk_folder, program_folder, options.calibration_origin};

    // The per-ticker feed: bars, tapes, history, throttles and ticks; its
    // own locks, taken after Engine::mutex and never around a call back here.
    EngineFeedHost feed_host{*this};
    MarketFeed feed{feed_host, wall, steady, desk_folder + "ticks"};
    // The ledger, day trades, settlements, booked paper fills and the desk
    // writes; their own locks, taken after Engine::mutex (the write order
    // before it) and never around a call back here.
    friend class EngineFillHost;
    friend class EngineDeskRecords;
    EngineFillHost fill_host{*this};
    EngineDeskRecords desk_records{*this};
    FillBooks fill_books{fill_host, desk_records, paper, wall, desk_folder};
    // The broker sync, the rows' broker-side protection and the flat reads;
    // its own locks (sync, and a leaf), never held around a call back here.
    friend class EngineSyncHost;
    EngineSyncHost sync_host{*this};
    BrokerSync broker_sync{sync_host, fill_books, account_book, paper, wall, steady, desk_folder};
    // The per-symbol pass with its book memories, snapshots, entry counts,
    // batched rows and blocked ghosts; the worker's, reaching the desk
    // through its host.
    friend class EnginePassHost;
    EnginePassHost pass_host{*this};
    SymbolPass symbol_passes{pass_host, feed, market_context, account_book, fill_books, settings_component,
                             decision_journal, wall, desk_folder};
    // ---- Quote feed, 1-minute history, market context and session risk ----
public:
    // The quote feed (desk/market_feed.h); these forward to it.
    MarketFeed& market_feed() { return feed; }
    void on_quote(const Quote& quote) { feed.on_quote(quote); }
    bool rest_fetch_due(const std::string& ticker, int refresh_class, bool force) {
        return feed.rest_fetch_due(ticker, refresh_class, force);
    }
    void mark_rest_fetch(const std::string& ticker) { feed.mark_rest_fetch(ticker); }
    bool wake_requested() const { return wake.load(); }
    void enqueue_history(const std::vector<std::string>& tickers, std::int32_t market_date) {
        feed.enqueue_history(tickers, market_date);
    }
    void drain_history_queue(std::int32_t market_date) { feed.drain_history(market_date); }
    std::size_t history_queue_size() { return feed.history_queue_size(); }

    // Balances of the current route into the desk's snapshot; false when the
    // broker read failed (the live figures then stay as last read).
    bool refresh_balances(const std::string& context) { return account_book.refresh(context); }
    // Equity and buying power sizing may use, less the commitments of the
    // waiting entries of every row but `leave_out`.
    void equity_and_buying_power(double& equity, double& buying_power, const std::string& leave_out) const;
    AccountBalances account_snapshot() const { return account_book.snapshot(); }
    void refresh_macro_context() { market_context.refresh_macro(); }
    MarketRegime market_regime_copy() const { return market_context.regime(); }
    static double mid_price(const std::vector<Quote>& quotes, const std::vector<std::string>& aliases) {
        return MarketContext::mid_price(quotes, aliases);
    }
    void update_iv_rank(const std::string& ticker, double price, BookTape& tape) {
        market_context.update_iv_rank(ticker, price, tape);
    }

    // Session risk.
    void refresh_pwin_calibration(const std::string& market_date, int session_phase) {
        market_context.refresh_pwin_calibration(market_date, session_phase,
                                                settings_views()->desk.enforce_market_hours);
    }
    void roll_session_equity(const std::string& market_date) { account_book.roll_session(market_date); }
    void load_session_equity(const std::string& market_date) { account_book.load_session(market_date); }
    double session_anchor() { return account_book.session_anchor(); }
    bool daily_loss_limit_hit();
    bool sector_lagging(const std::string& etf) const {
        return market_context.sector_lagging(etf, settings_views()->desk);
    }
    double sector_size_multiplier(const std::string& etf) const {
        return market_context.sector_size_multiplier(etf, settings_views()->desk);
    }

private:
    // Tests look inside the desk's state through this peer.
    friend struct EngineFeedProbe;
    friend class EngineFeedHost;
    friend class EngineAccountHost;

    double current_equity() const { return account_book.current_equity(); }
    // ---- end of quote feed, history, market context and session risk ----

    // ---- Per-symbol pass and entry gates ----
public:
    // One ticker's pass on the desk worker: quote, due test, bars, the
    // book decisions, the lead, the row refresh and the entry gates, on a copy
    // of the row written back once. Desk worker (or the test driving
    // tick_once) only.
    void symbol_pass(const std::string& symbol) { symbol_passes.run(symbol); }
    // One book's decision for the pass, its desk readings read now; the gate
    // counts land in the settings' gate counts.
    BookEvaluation evaluate_book(const BookCall& call) { return symbol_passes.evaluate_book(call); }
    // Figures of the account gates; each takes Engine::mutex itself.
    std::int32_t open_stock_count(const std::string& symbol) const;
    double unused_equity() const;
    std::int32_t sector_position_count(const std::string& symbol) const;
    std::string symbol_sector(const std::string& symbol) const { return market_context.symbol_sector(symbol); }
    double settled_cash() const { return fill_books.settled_cash(broker_account(), live_trading()); }
    // A copy of the open blocked ghosts.
    std::vector<BlockedGhost> open_blocked_ghosts() const { return symbol_passes.open_blocked_ghosts(); }

private:
    friend struct EnginePassProbe;
    // Every symbol of the pass order through the symbol pass, then the
    // batched rows' saves in one transaction.
    void run_symbol_passes() { symbol_passes.run_all(); }
    // The held branch (desk/position_exits.h; these forward to it).
    void pass_position_rules(SymbolPassWork& work) { position_exits.position_rules(work); }
    void seed_stops_from_cost(SymbolPassWork& work, bool day_multiples) {
        position_exits.seed_stops_from_cost(work, day_multiples);
    }
    void pass_exit_branch(SymbolPassWork& work) { position_exits.exit_branch(work); }
    ExitDecision quote_exit_decision(SymbolPassWork& work, ExitWork& exit) {
        return position_exits.quote_exit_decision(work, exit);
    }
    void execute_exit(SymbolPassWork& work, const ExitWork& exit, const ExitDecision& decision) {
        position_exits.execute_exit(work, exit, decision);
    }
    void pass_manual_position(SymbolPassWork& work) { position_exits.manual_position(work); }
    // ---- end of per-symbol pass and entry gates ----

    // ---- Commands, worker loop and heartbeat ----
public:
    // Connects the selected broker and starts the worker: the broker's
    // connection report, or what kept the desk from connecting.
    [[nodiscard]] Result<std::string> connect();
    // Lets the worker send orders (when connected); starts it if needed.
    void arm_orders();
    // Takes orders away; the next pass leaves every held position protected.
    void pause_orders();
    // Routes orders to the broker (live) or to the paper book. False only
    // when the switch to live was refused: no broker connected, or its
    // positions could not be read.
    [[nodiscard]] bool set_live(bool live, bool cancel_monitor_orders);
    std::string market_state() const { return market_context.market_text(); }
    bool live_route() const { return order_router.live_route(); }
    // "Alpaca" or "Tradier", as messages name the broker.
    std::string broker_display_name() const;
    // The order in which the next pass evaluates the symbols.
    std::vector<std::string> pass_order() { return symbol_passes.order(); }
    // The worker stamped within the last three minutes.
    bool loop_alive() const;
    std::int64_t last_tick_stamp() const { return last_tick_ms.load(); }
    // Once per interface frame: warns once per stall of the worker.
    void watchdog_check();
    bool watchdog_is_stale() const { return watchdog_stale.load(); }
    void set_enforce_market_hours(bool on) { settings_component.set_enforce_market_hours(on); }
    void disable_pdt_protection() { settings_component.disable_pdt_protection(); }
    std::int32_t day_trades_used() const { return fill_books.day_trades_used(live_trading()); }
    [[nodiscard]] bool broker_positions_cached(std::vector<Position>& out, bool force) {
        return order_router.positions(out, force);
    }
    [[nodiscard]] bool refresh_position_from_broker(SymbolState& row, bool force) {
        return order_router.refresh_position(row, force);
    }
    // "Open", "Watch", "Stage (rest overnight buys)", "Freeze (no modify)",
    // or the market text.
    std::string session_phase_text() const { return market_context.session_phase_text(); }
    // The worker, heartbeat-file and desk state with a readable summary.
    nlohmann::json desk_status_report();

    // Views for the interface: copies taken under the locks, finished after.
    std::int32_t entries_last_7d() const { return order_router.entries_last_7d(); }
    std::string gate_health_text() const;
    AccountBalances broker_account() const { return account_book.snapshot(); }
    AccountBalances paper_account();
    PortfolioSummary portfolio_summary() const;
    // Every row, symbols ascending, marked at the cached quote.
    std::vector<SymbolState> positions() const;
    std::vector<HoldingRow> holdings() const;
    // One point of the equity curve of the current route; a live desk
    // records none before it has seen a live balance.
    void record_equity_point() { account_book.record_equity_point(); }

private:
    // The callers hold lifecycle_mutex.
    [[nodiscard]] Result<std::string> connect_locked();
    void arm_orders_locked();
    [[nodiscard]] bool set_live_locked(bool live, bool cancel_monitor_orders);
    void start_worker_locked();
    void stop_locked();
    // The one place the order route changes: the desk's live_trading, the
    // route the sends take and the state store's mode always move together.
    // The caller holds Engine::mutex.
    void set_route_locked(bool live);
    void worker_thread_main();
    void run_pass_guarded();
    void write_heartbeat();
    void run_pause_protection();
    void poll_market_clock(std::int64_t now) { market_context.poll_clock(now); }
    void refresh_held_prices(std::int64_t now);
    // Once per session date: the P(win) calibration, at the open bell when
    // the desk keeps market hours.
    void refresh_session_calibration() {
        market_context.refresh_session_calibration(desk_settings().enforce_market_hours);
    }
    // Before the open (watch, stage and freeze): every watched ticker's
    // quote into the client's cache and today's 1-minute history queued.
    void prefetch_before_open();
    // A REST price for rows the stream has not priced yet.
    void fill_missing_prices();
    void copy_paper_account() { account_book.copy_paper(); }
    // The journal's trade follow-ups and the blocked-entry ghosts at the
    // rows' marks, once per pass.
    void run_follow_ups() { symbol_passes.follow_ups(); }
    std::shared_ptr<IBroker> live_adapter() { return order_router.live_adapter(); }
    void replace_live_adapter(std::shared_ptr<IBroker> adapter) {
        order_router.replace_live_adapter(std::move(adapter));
    }
    std::vector<std::string> watched_tickers() const;
    // Puts the paper book's positions into the rows (adding a row, and the
    // ticker to the watchlist, for one not watched) and its account into the
    // snapshot; false when the paper account could not be read.
    bool import_paper_positions_locked();
    // Cancels the broker's working orders on watched symbols.
    void cancel_working_orders();
    void reset_session_equity(bool live) { account_book.reset_session(live); }
    void refresh_etb_from_broker() { market_context.refresh_etb(); }
    // The cached quote's price, else `fallback`.
    double mark_or(const std::string& symbol, double fallback) const;

    // Order sending (desk/order_router.h; these forward to it): the one
    // road an order leaves by, and the desk lock every send consults.
public:
    using DeskLockGate = OrderRouter::DeskLockGate;
    void set_desk_lock(DeskLockGate gate) { order_router.set_desk_lock(std::move(gate)); }
    std::string desk_lock_reason() const { return order_router.desk_lock_reason(); }
    // Worker thread only.
    void send_order(SymbolState& row, const OrderRequest& request, double atr, std::string* message) {
        order_router.send(row, request, atr, message);
    }
    bool adopt_broker_order(SymbolState& row, const OrderRequest& request) {
        return order_router.adopt_broker_order(row, request);
    }

private:
    ClientIdFinder client_id_finder() { return order_router.client_id_finder(); }

    // ---- Desk hand-off: export, import and armed resume (engine_handoff.cpp) ----
public:
    // The desk as one compact JSON text for the hand-off: armed and live
    // flags, the settings without any credential or broker choice, and the
    // paper book as just saved.
    std::string export_desk_state();
    // Takes over a handed-over desk: its settings (credentials and broker
    // choice stay this desk's own), its paper book when the text holds one,
    // and the route. Checked whole before anything changes; false (desk
    // unchanged) for a text that does not read. Leaves the desk stopped.
    [[nodiscard]] bool import_desk_state(const std::string& settings_text, const std::string& paper_text,
                                         bool live);
    // Connects, sets the route and arms a desk that was armed on the other
    // side; never disarms. Failures end it with a HANDOFF line. Returns
    // "Live route armed on resume" (also logged) when it armed the live
    // route of a desk that was not already armed on it, for the status line;
    // else empty.
    std::string resume_armed(bool live);
    // ---- end of desk hand-off ----

    // ---- Paper fill booking and desk writes (desk/fill_books.h; these forward to it) ----
public:
    // Books one paper fill into the row and every record that follows a
    // trade. `fill_ms` 0 or below means now. Worker thread only.
    void book_paper_fill(SymbolState& row, OrderSide side, std::int32_t qty, double price, double atr,
                         const std::string& reason, std::int64_t fill_ms) {
        fill_books.book_paper_fill(row, side, qty, price, atr, reason, fill_ms);
    }
    // Paper only: books the fill of the row's order in flight, then any fill
    // of the ticker's resting stops and targets not booked yet.
    void sync_paper_fill(SymbolState& row, double atr) { fill_books.sync_paper_fill(row, atr); }
    void start_reentry_cooldown(SymbolState& row, const std::string& reason, double pnl) {
        fill_books.start_reentry_cooldown(row, reason, pnl);
    }
    // Marks the paper book for the row's ticker and books the stop fills
    // the mark makes.
    void mark_paper_book(SymbolState& row, double price) { fill_books.mark_paper_book(row, price); }
    // The fill books' own views (day trades, settlements, booked fills).
    FillBooks& fill_records() { return fill_books; }

private:
    // Tests look at the paper book through this peer.
    friend struct EnginePaperProbe;
    bool book_paper_fill_once(SymbolState& row, const PaperFill& fill, double atr, bool settles_pending) {
        return fill_books.book_paper_fill_once(row, fill, atr, settles_pending);
    }
    // A booking or a sync decides under Engine::mutex and queues the files
    // it writes; they are written after the lock is let go, in the order
    // queued, so a quote never waits on a disk and a kill anywhere leaves
    // what the next start recovers. Queue under the desk's lock, flush
    // after it.
    void queue_write(DeskWrite write) { fill_books.queue(std::move(write)); }
    void flush_desk_writes() { fill_books.flush(); }
    // ---- end of paper fill booking and desk writes ----

    // ---- Broker-side protection ----
    // GTC stops, targets and one-cancels-other pairs (desk/broker_sync.h;
    // these forward to it) and overnight repricing (desk/order_router.h).
    // The caller's thread, normally the worker; Engine::mutex is taken only
    // to read the route and the settings (the sync may hold it: it is
    // re-entrant), and no lock of the desk is held across a broker call
    // made here.
public:
    void maintain_gtc_protection(SymbolState& row, double tape) { broker_sync.maintain(row, tape); }
    void place_gtc_stop(SymbolState& row, StopSlot slot, std::int32_t shares, double stop, double tape) {
        broker_sync.place_stop(row, slot, shares, stop, tape);
    }
    // True when the id is empty or the order was cancelled (id cleared).
    bool cancel_gtc_order(SymbolState& row, std::string& order_id) { return broker_sync.cancel(row, order_id); }
    bool cancel_gtc_target_and_oco(SymbolState& row) { return broker_sync.cancel_target_and_oco(row); }
    bool cancel_all_gtc(SymbolState& row) { return broker_sync.cancel_all(row); }
    void reprice_overnight_entry(SymbolState& row, double new_limit, int phase) {
        order_router.reprice_overnight_entry(row, new_limit, phase);
    }
    void reprice_overnight_buy(SymbolState& row, double new_limit, int phase) {
        order_router.reprice_overnight_buy(row, new_limit, phase);
    }

private:
    std::shared_ptr<IBroker> order_route() { return order_router.route(); }
    // The pause-protection step for one held ticker: the desk's own exit
    // cancelled, the GTC protection brought up to date.
    void protect_paused_row(const std::string& ticker) { broker_sync.protect_paused_row(ticker); }
    // ---- end of broker-side protection ----

    // ---- Broker sync and reconciliation ----
    // (desk/broker_sync.h; these forward to it) One sync at a time: a sync
    // tries the desk-operations lock and then the sync lock, and when
    // either is held (a symbol pass or another sync) it only asks the
    // worker, whose next pass syncs. Engine::mutex is held while the rows
    // change and never across a broker read; the GTC upkeep of a partial
    // fill runs under it (it is re-entrant). Both are known and kept.
public:
    // Brings the rows into line with the broker (live route) or the paper
    // book, answering every sync asked for before it began. While the
    // worker thread runs, and when another sync or a symbol pass holds the
    // desk, the sync is left to the worker's next pass instead (false).
    // Call with no lock of the desk held.
    bool sync_broker() { return broker_sync.sync(); }
    // After a cancel the broker accepted: reads the order back and books
    // what it executed before the cancel took, then clears the row's
    // pending fields. False (fields kept, a sync requested) while the order
    // cannot be read, still works at the broker, or its fill is not in the
    // positions yet: the broker sync books it then. For a row the caller
    // owns under the desk-operations lock (a pass's copy), without
    // Engine::mutex held.
    bool settle_canceled_order(SymbolState& row, const std::string& order_id) {
        return broker_sync.settle_canceled_order(row, order_id);
    }
    // The last live positions read worked (a paper sync always knows).
    bool positions_known() const { return broker_sync.positions_known(); }
    // The one road from a booked fill to the journal's trade record. Safe
    // with Engine::mutex held or not.
    void journal_fill(const SymbolState& row, OrderSide side, std::int32_t quantity, double price, bool day,
                      const std::string& note, double entry_price, double initial_risk, double decision_price,
                      bool manual) {
        fill_books.journal_fill(row, side, quantity, price, day, note, entry_price, initial_risk, decision_price,
                                manual);
    }
    // The journal's trade record of the fill; none when the fill makes
    // none. Safe with Engine::mutex held or not.
    std::optional<TradeEvent> fill_trade_event(const FillInput& fill) { return fill_books.fill_trade_event(fill); }

private:
    friend struct EngineSyncProbe;
    // Step of the worker's pass: a sync when one is asked for or due.
    void run_due_broker_sync() { broker_sync.run_due(); }
    // The symbol pass's paper step before its branch: the row's paper fills
    // booked, then the paper book marked at the pass's price (booking the
    // stop fills the mark makes).
    void pass_paper_fills(SymbolPassWork& work) { symbol_passes.paper_fills(work); }
    // The row back into the table, keeping the marks the quote feed wrote
    // meanwhile; false when the ticker left the table.
    bool put_back_synced_row(const SymbolState& row);
    // put_back_synced_row, and the row stored when it went back.
    void put_back_and_store(const SymbolState& row);
    // Copies of the rows `pick` chooses, taken under Engine::mutex, for a
    // step that works on them with broker calls and puts them back.
    std::vector<SymbolState> rows_where(const std::function<bool(const SymbolState&)>& pick) const;
    // ---- end of broker sync and reconciliation ----

    // ---- Exit fallback, manual orders and account modes ----
public:
    // (desk/position_exits.h) A live discretionary exit that has not filled
    // is cancelled and its stop rested again, then sent at market. Desk
    // worker only, on the pass's row copy.
    void exit_with_fallback(SymbolState& row, double tape) { position_exits.exit_with_fallback(row, tape); }

    // (desk/manual_desk.h) Manual orders: checked and queued on the
    // interface thread, carried out by the worker once per pass, their
    // results (newest 50) kept for the interface.
    ManualDesk& manual_orders() { return manual_desk; }

    // (engine_account_modes.cpp) The account-mode switches of the
    // Connection tab: each changes the desk fields, then the books and the
    // Scout side, saves the settings and logs. Interface thread; never with
    // Engine::mutex held.
    void set_cash_account(bool on) { settings_component.set_cash_account(on); }
    void set_margin_account(bool on) { settings_component.set_margin_account(on); }
    void set_day_trading_account(bool on) { settings_component.set_day_trading_account(on); }
    void clear_account_modes() { settings_component.clear_account_modes(); }
    // Clamped to 1..3; saved, not logged.
    void set_cash_max_open(std::int32_t n) { settings_component.set_cash_max_open(n); }
    // Cash-account sales not settled yet; empty while the pending list may
    // be short (see CashSettlementBook::settlements_known).
    std::optional<double> unsettled_cash() const { return fill_books.unsettled_cash(); }

    // ---- Connection tab: the equity chart (engine_equity_chart.cpp) ----
public:
    // The desk's equity curves, for reading through their own lock.
    const EquityHistory& equity_curves() const { return account_book.curves(); }
    // Epoch milliseconds on the desk's wall clock.
    std::int64_t wall_now_ms() const;

private:
    friend struct EngineManualProbe;

    // The manual orders' queue and results; reaching the rows and the
    // desk-operations lock through their host. Their queue's lock is a leaf,
    // never held around a call back here.
    friend class EngineManualHost;
    EngineManualHost manual_host{*this};
    ManualDesk manual_desk{manual_host, order_router, broker_sync, fill_books, account_book,
                           settings_component, market_context, decision_journal, wall, desk_folder};
    // ---- end of exit fallback, manual orders and account modes ----

    // ---- Monitors (Monitor tab) ----
    // (engine_monitors.cpp, engine_monitor_host.*) Add, Remove, the Scout
    // side, Apply and the watchlist sync, run by `watchlist` over the Engine
    // as its MonitorHost. Each takes `watchlist_mutex` for its whole run,
    // then Engine::mutex for its short reads and writes; none may be called
    // with a lock of the desk below desk operations held (lock_order.h). The
    // interface thread and the Scout thread call them.
public:
    // Adds the ticker to the Long Monitor (any side but "short") or the
    // Short Monitor, or moves it there; false only for an empty ticker. The
    // desk note says what happened.
    bool add_to_monitor(const std::string& ticker, const std::string& side);
    // Removes the ticker unless its row holds shares, an order or a buy plan.
    void remove_from_monitor(const std::string& ticker);
    // The desk note: the outcome of the last Monitor operation, a failed
    // settings save or the watchdog's warning.
    std::string watchlist_save_error() const { return desk_note_text(); }
    // "long", "short" or "both" ("long" without a margin account).
    void set_scout_side(const std::string& side);
    // The watchlist, the rows, the stream and the 1-minute queue follow the
    // list; saves the settings.
    void sync_watchlist_symbols(const std::vector<std::string>& list);

private:
    friend class EngineMonitorHost;
    RankedMutex<LockLevel::watchlist> watchlist_mutex;
    EngineMonitorHost monitor_host{*this};
    WatchlistDesk watchlist{monitor_host, wall};
    // ---- end of Monitors ----

    // ---- Settings, Scout, Paper and Log tabs ----
public:
    // The paper broker's last `count` fills, oldest first (a copy under its
    // own lock).
    std::vector<PaperFill> newest_paper_fills(std::size_t count) const { return paper.newest_fills(count); }

    // ---- end of settings, Scout, Paper and Log tabs ----

    // ---- Live exits and GTC upkeep ----
private:
    friend struct EngineLiveExitProbe;
    friend class EngineExitsHost;
    void pass_live_gtc_upkeep(SymbolPassWork& work) { position_exits.live_gtc_upkeep(work); }
    // The held row's exits: stateless, on the worker; after everything it
    // reads.
    EngineExitsHost exits_host{*this};
    PositionExits position_exits{exits_host, feed, market_context, account_book,
                                 settings_component, wall, desk_folder};
    // ---- end of live exits and GTC upkeep ----

    // ---- Scout ----
    // One pass at a time on the Scout thread, owned by `scout_runner`, which
    // keeps the status line, progress, picks and the auto-scout schedule and
    // reaches the desk through `scout_host`. The UI thread starts, cancels and
    // reads; the worker runs the schedule; stop() cancels and joins.
public:
    bool scout_running() const { return scout_runner.running(); }
    // Starts a pass unless none can run (no broker; one running already).
    bool start_scout();
    // Asks a running pass to end at its next step.
    void cancel_scout();
    std::string scout_status() const { return scout_runner.status(); }
    float scout_progress() const { return scout_runner.progress(); }
    std::vector<ScoutPick> scout_results() const { return scout_runner.results(); }
    void set_auto_scout(bool on);
    // Merges the last pass's passed picks of the Scout side into the
    // Monitors (an automatic pass also prunes the side's unlocked names) and
    // writes their leads into the rows (engine_monitors.cpp).
    void apply_scout_picks(bool automatic);

private:
    friend class EngineScoutHost;
    // Once per connected worker pass.
    void auto_scout_check();

    EngineScoutHost scout_host{*this};
    // After its host, so it is joined before the host goes.
    ScoutRunner scout_runner{scout_host, desk_folder, wall, steady};
    // ---- end of Scout ----

    // ---- Blocked ghosts and earnings ----
    // The events calendar is the market context's, the worker's alone (the
    // book decisions' event gates, the earnings flatten, the ghosts' steps).
private:
    friend struct GhostsAndEarningsProbe;
    // Once per connected worker pass, for the tickers of the rows; the
    // refresher keeps its own cadence and fetches with no desk lock held.
    void refresh_earnings_calendar();
    bool earnings_flatten_due(const SymbolPassWork& work) const { return market_context.earnings_flatten_due(work); }
    // The held swing's earnings flatten inside the flatten window: true (and
    // a reason line) when it applies.
    bool pass_earnings_flatten(SymbolPassWork& work, bool window_open) {
        return symbol_passes.earnings_flatten(work, window_open);
    }
    // Steps the symbol's open blocked ghosts of each evaluated book with that
    // book's committee re-run as if holding, on the pass's own snapshots.
    void pass_step_blocked_ghosts(const SymbolPassWork& work) { symbol_passes.step_blocked_ghosts(work); }
    // ---- end of blocked ghosts and earnings ----

    // ---- Paper fills a pass's quote makes ----
    // (engine_paper_quote_fills.cpp) Worker thread, inside a symbol pass.
    // Gives the paper book the pass's fresh quote and marks it at `price`
    // (when above 0), then books the fills they made into the ticker's row
    // in the table, as the paper sync does, and saves the row.
    void apply_paper_quote(const std::string& ticker, const Quote& quote, double price) {
        fill_books.apply_paper_quote(ticker, quote, price);
    }
    // ---- end of paper fills a pass's quote makes ----

    // ---- Live order ids and protective orders followed by id ----
    // (desk/order_router.h, desk/broker_sync.h; these forward) Any thread.
public:
    std::string new_client_id(bool manual, const OrderRequest& request) {
        return order_router.new_client_id(manual, request);
    }

private:
    // Settles a live row's protective order whose outcome is unknown; see
    // ProtectiveSettle. Worker thread, rows it owns.
    ProtectiveSettle settle_unknown_protection(SymbolState& row) {
        return broker_sync.settle_unknown_protection(row);
    }
    // Going live: every row takes back the live order fields the store kept
    // for it (a restart starts on paper), for the first live sync to settle.
    // Engine::mutex held.
    void reload_live_orders_locked() { broker_sync.reload_live_orders_locked(symbols); }
    // ---- end of live order ids and protective orders ----
};

}  // namespace kestrune
