#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "desk/desk_views.h"
#include "desk/engine_account_host.h"
#include "desk/engine_context_host.h"
#include "desk/engine_exits_host.h"
#include "desk/engine_feed_host.h"
#include "desk/engine_fill_host.h"
#include "desk/engine_manual_host.h"
#include "desk/engine_monitor_host.h"
#include "desk/engine_options.h"
#include "desk/engine_pass_host.h"
#include "desk/engine_router_host.h"
#include "desk/engine_scout_host.h"
#include "desk/engine_settings_host.h"
#include "desk/engine_sync_host.h"
#include "desk/lock_order.h"
#include "desk_core/symbol_state.h"
#include "foundation/result.h"
#include "foundation/time/cancellation.h"
#include "journal/decision_journal.h"
#include "journal/state_store.h"
#include "market/broker_session.h"
#include "orders/sim_broker.h"
#include "scout/scout_runner.h"
#include "scout/watchlist_desk.h"

namespace kestrune {

struct HeldRowRisk;

// The trading desk: the row table, clocks, folder, broker session,
// lifecycle and worker, over the components the accessors below hand out
// (each component's header says which threads may call what). One per
// program, neither copied nor moved. Lock order: desk/lock_order.h. Every
// public operation installs the desk's data folder on the calling thread
// while it reads, writes or logs, takes the locks it needs and returns
// copies; none may be called with Engine::mutex_ held.
class Engine {
public:
    // Loads what the desk remembers; no thread, no broker, no download. "" is the default folder.
    explicit Engine(std::string data_dir, EngineOptions options = {});
    // Saves the settings and stops whatever runs.
    ~Engine();
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    DeskSettings& settings() { return settings_; }
    const DeskSettings& settings() const { return settings_; }
    MarketContext& market() { return market_; }
    AccountBook& account() { return account_; }
    FillBooks& books() { return books_; }
    MarketFeed& market_feed() { return feed_; }
    OrderRouter& router() { return router_; }
    BrokerSync& sync() { return sync_; }
    SymbolPass& passes() { return passes_; }
    PositionExits& exits() { return exits_; }
    ManualDesk& manual_orders() { return manual_desk_; }
    BrokerSession& broker_session() { return session_; }
    // The desk's data folder, ending in '/'; where the program lies.
    const std::string& folder() const { return desk_folder_; }
    const std::string& program_root() const { return program_folder_; }

    // ---- Lifecycle (engine_lifecycle.cpp, engine_worker.cpp) ----
    // Connects the selected broker and starts the worker: its report, or what failed.
    // Blocks on the broker: a window calls it off its interface thread. A
    // cancelled `cancel` ends the broker's first reads (probe, balances,
    // clock) at once and the connect then fails with code cancelled, having
    // started nothing; once those are read the connect runs to its end.
    [[nodiscard]] Result<std::string> connect(Cancellation* cancel = nullptr);
    // Lets the worker send orders (when connected); starts it if needed.
    // Refused, with the reason it logged, on the live route while the state
    // store did not open: each live order and stop is stored before it goes.
    [[nodiscard]] Status arm_orders();
    // Takes orders away; the next pass leaves every held position protected.
    void pause_orders();
    // Live or paper route: the line it logged for the switch (empty when the
    // route was already so), or the refusal it logged when going live was
    // refused (the state store did not open; no broker, or its positions
    // could not be read: the refusal names the host and why, as a failed
    // connect does).
    // Blocks on the broker: a window calls it off its interface thread. A
    // cancelled `cancel` ends the read of the broker's positions at once and
    // going live is then refused with code cancelled, having changed and
    // logged nothing; the sync after the switch runs to its end.
    [[nodiscard]] Result<std::string> set_live(bool live, bool cancel_monitor_orders,
                                               Cancellation* cancel = nullptr);
    // After a connect on the paper book: what the broker still holds of the
    // last live session (positions, working orders) and what going live
    // does; empty when it holds none, and once live orders are on.
    std::string live_carryover_note() const;
    // One worker pass; with WorkerMode::caller the caller runs the passes.
    void tick_once();
    // Ends the worker and Scout threads (joined).
    void stop();
    bool is_connected() const { return connected_.load(); }
    bool is_armed() const { return orders_armed_.load(); }
    bool is_running() const { return running_.load(); }
    bool wake_requested() const { return wake_.load(); }
    // The worker stamped within the last three minutes.
    bool loop_alive() const;
    std::int64_t last_tick_stamp() const { return last_tick_ms_.load(); }
    // Once per interface frame: warns once per stall of the worker.
    void watchdog_check();
    bool watchdog_is_stale() const { return watchdog_stale_.load(); }
    // The worker, heartbeat-file and desk state with a readable summary.
    nlohmann::json desk_status_report();

    // ---- Views of the rows and the route: copies (engine_views.cpp) ----
    bool live_trading() const { return settings_.views()->desk.live_trading; }
    // "Alpaca" or "Tradier", as messages name the broker.
    std::string broker_display_name() const;
    std::optional<SymbolState> symbol_row(const std::string& ticker) const;
    // Every row, symbols ascending, marked at the cached quote.
    std::vector<SymbolState> positions() const;
    std::vector<HoldingRow> holdings() const;
    PortfolioSummary portfolio_summary() const;
    std::string gate_health_text() const;
    AccountBalances paper_account();
    // The paper broker's last `count` fills, oldest first.
    std::vector<PaperFill> newest_paper_fills(std::size_t count) const { return paper_.newest_fills(count); }
    std::int64_t wall_now_ms() const;
    // The account gates' figures over the rows (engine_entry_gates.cpp).
    std::int32_t open_stock_count(const std::string& symbol) const;
    std::int32_t sector_position_count(const std::string& symbol) const;
    double unused_equity() const;
    double settled_cash() const { return books_.settled_cash(account_.snapshot(), live_trading()); }
    std::int32_t day_trades_used() const { return books_.day_trades_used(live_trading()); }
    // For sizing, less what the waiting entries of rows but `leave_out` commit.
    void equity_and_buying_power(double& equity, double& buying_power, const std::string& leave_out) const;

    // ---- Desk hand-off (engine_handoff.cpp, engine_paper_restart.cpp) ----
    // Armed and live flags, settings without credentials or broker, paper book.
    std::string export_desk_state();
    // Takes over a handed-over desk (credentials and broker stay this desk's), its
    // paper book when given, and the route; checked whole first (false: unchanged).
    [[nodiscard]] bool import_desk_state(const std::string& settings_text, const std::string& paper_text,
                                         bool live);
    // Connects, routes and arms a desk armed on the other side; never disarms.
    // "Live route armed on resume" when it armed a live route not armed
    // before; the refusal when arming the live route was refused.
    // `cancel` ends the connect's first reads (then nothing is armed).
    std::string resume_armed(bool live, Cancellation* cancel = nullptr);
    // The paper account from scratch after the running pass; the files' failure.
    [[nodiscard]] Status restart_paper();

    // ---- Monitors (engine_monitors.cpp) and Scout (engine_scout.cpp) ----
    // A Monitor operation holds watchlist_mutex_, then Engine::mutex_ briefly.
    // False only for a text that cannot be a US stock ticker (nothing is
    // then listed or saved); the desk note says what happened.
    bool add_to_monitor(const std::string& ticker, const std::string& side);
    // Kept while its row holds shares, an order or a buy plan.
    void remove_from_monitor(const std::string& ticker);
    // The desk note: the last Monitor outcome, a failed save or a warning.
    std::string watchlist_save_error() const { return settings_.note(); }
    // "long", "short" or "both" ("long" without a margin account).
    void set_scout_side(const std::string& side);
    // The watchlist, rows, stream and history queue follow; saved.
    void sync_watchlist_symbols(const std::vector<std::string>& list);
    bool scout_running() const { return scout_runner_.running(); }
    // False when none can run (no broker; one running already).
    bool start_scout();
    void cancel_scout();
    std::string scout_status() const { return scout_runner_.status(); }
    float scout_progress() const { return scout_runner_.progress(); }
    std::vector<ScoutPick> scout_results() const { return scout_runner_.results(); }
    void set_auto_scout(bool on);
    // The Scout side's picks into the Monitors (automatic: unlocked names pruned).
    void apply_scout_picks(bool automatic);

private:
    using EngineLock = std::scoped_lock<RankedMutex<LockLevel::engine, std::recursive_mutex>>;
    friend class EngineSettingsHost; friend class EngineAccountHost; friend class EngineRouterHost;
    friend class EngineContextHost; friend class EngineFeedHost; friend class EngineFillHost;
    friend class EngineDeskRecords; friend class EngineSyncHost; friend class EnginePassHost;
    friend class EngineMonitorHost; friend class EngineExitsHost; friend class EngineScoutHost;

    bool take_folder_lock();
    void restore_rows_from_store();
    // *_locked: lifecycle_mutex_ held (route and paper import: Engine::mutex_ too).
    [[nodiscard]] Result<std::string> connect_locked(Cancellation* cancel = nullptr);
    [[nodiscard]] Status arm_orders_locked();
    [[nodiscard]] Result<std::string> set_live_locked(bool live, bool cancel_monitor_orders,
                                                      Cancellation* cancel = nullptr);
    void start_worker();
    void start_worker_locked();
    void stop_locked();
    void set_route_locked(bool live);
    bool import_paper_positions_locked();
    // On the paper book, reads the broker for what the last live session
    // followed and keeps (and logs) the note; clears it on the live route.
    void note_live_carryover();
    // The handed-over settings and rows, the worker stopped and the desk
    // operations held: rows following live orders kept, paper positions
    // or the broker's awaited, the held rows' risk taken.
    void take_shared_rows_locked(DeskConfig config, const std::vector<HeldRowRisk>& held_risk, bool live);
    void cancel_working_orders();
    // The broker's positions as the desk takes them (followed_positions in
    // market/position_reply_rules.h), a short one refused in a cash account:
    // a position the desk cannot hold as a row is left out, unless the desk
    // follows its ticker; then its ticker goes to `unread` when given, else
    // the whole read fails. No lock of the desk held.
    [[nodiscard]] Result<std::vector<Position>> read_broker_positions(bool cash_account,
                                                                      std::vector<std::string>* unread);
    // The worker's steps (engine_worker.cpp).
    void worker_thread_main();
    void worker_loop();
    void run_pass_guarded();
    void write_heartbeat();
    void run_pause_protection();
    void refresh_held_prices(std::int64_t now);
    void prefetch_before_open();
    void fill_missing_prices();
    void refresh_earnings_calendar();
    void auto_scout_check();

    // Members in declaration order; the guard of each is in its comment. Component
    // locks rank after mutex_ (fill books' write order before); none held calling here.
    const std::string data_dir_;         // constructor only
    const EngineOptions options_;        // constructor only
    Clock& wall_;                        // constructor only
    Clock& steady_;                      // constructor only
    const std::string desk_folder_;      // constructor only: data_dir_ joined, ends in '/'
    const std::string program_folder_;   // constructor only
    // Null when another desk holds the folder: no file touched, no connect.
    std::shared_ptr<DataFolderLock> folder_lock_;  // constructor only
    std::string folder_lock_problem_;              // constructor only
    // Why the state store did not open; "" when it did.
    std::string store_problem_;  // constructor only
    RankedMutex<LockLevel::lifecycle> lifecycle_mutex_;
    RankedMutex<LockLevel::desk_operations> desk_operations_mutex_;
    EngineSettingsHost settings_host_{*this};
    DeskSettings settings_;                   // its own locks
    BrokerSession session_;                   // its clients' own locks
    std::shared_ptr<SimBroker> paper_owner_;  // options_.paper_book, else the desk's own
    SimBroker& paper_;                        // its own mutex
    EngineAccountHost account_host_{*this};
    AccountBook account_{account_host_, paper_, wall_, steady_, desk_folder_};  // its own lock
    EngineRouterHost router_host_{*this};
    OrderRouter router_{router_host_, paper_, wall_, steady_, desk_folder_};  // its own leaf locks
    StateStore store_;                  // its own mutex
    DecisionJournal decision_journal_;  // its own mutex
    // Re-entrant: the sync books fills under it, and their trade records copy book settings.
    mutable RankedMutex<LockLevel::engine, std::recursive_mutex> mutex_;
    std::unordered_map<std::string, SymbolState> symbols_;  // mutex_
    std::atomic<bool> running_{false};
    std::atomic<std::int64_t> last_tick_ms_{0};
    std::atomic<bool> watchdog_stale_{false};
    std::int64_t heartbeat_written_ = 0;  // worker only
    std::atomic<bool> orders_armed_{false};
    std::atomic<bool> connected_{false};
    std::thread worker_;  // the commanding thread (lifecycle_mutex_)
    std::atomic<bool> wake_{false};
    // Cancelled by stop() so that the worker's vendor downloads end at once
    // instead of holding the stop (its broker and order work runs on); reset
    // once the worker is joined.
    Cancellation stopping_;  // its own lock
    std::atomic<bool> pause_protection_request_{false};
    RankedMutex<LockLevel::leaf> arm_mutex_;
    bool pause_protection_running_ = false;  // arm_mutex_
    bool start_during_protection_ = false;   // arm_mutex_
    std::int64_t last_held_refresh_ = 0;     // worker only
    mutable RankedMutex<LockLevel::leaf> carryover_mutex_;
    std::string carryover_note_;  // carryover_mutex_
    EngineContextHost context_host_{*this};
    MarketContext market_{context_host_, wall_, steady_, desk_folder_, program_folder_,
                          options_.calibration_origin};  // its own lock
    EngineFeedHost feed_host_{*this};
    MarketFeed feed_{feed_host_, wall_, steady_, desk_folder_ + "ticks"};  // its own locks
    EngineFillHost fill_host_{*this};
    EngineDeskRecords desk_records_{*this};
    FillBooks books_{fill_host_, desk_records_, paper_, wall_, desk_folder_};  // its own locks
    EngineSyncHost sync_host_{*this};
    BrokerSync sync_{sync_host_, books_, account_, paper_, wall_, steady_, desk_folder_};  // sync lock, a leaf
    EnginePassHost pass_host_{*this};
    // The worker's, with its book memories, snapshots and blocked ghosts.
    SymbolPass passes_{pass_host_, feed_, market_, account_, books_, settings_, decision_journal_, wall_,
                       desk_folder_};

    // The manual orders' queue and results, reaching the rows and the desk
    // operations lock through their host; its queue lock is a leaf.
    friend class EngineManualHost;
    EngineManualHost manual_host_{*this};
    ManualDesk manual_desk_{manual_host_, router_,   sync_,   books_, account_, settings_,
                            market_,      decision_journal_, wall_,   desk_folder_};

    RankedMutex<LockLevel::watchlist> watchlist_mutex_;
    EngineMonitorHost monitor_host_{*this};
    WatchlistDesk watchlist_{monitor_host_, wall_};
    // The held row's exits: stateless, on the worker; after what it reads.
    EngineExitsHost exits_host_{*this};
    PositionExits exits_{exits_host_, feed_, market_, account_, settings_, wall_, desk_folder_};
    EngineScoutHost scout_host_{*this};
    // After its host, so it is joined before the host goes.
    ScoutRunner scout_runner_{scout_host_, desk_folder_, wall_, steady_};
};

}  // namespace kestrune
