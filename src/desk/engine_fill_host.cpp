/*
 * Gives the fill books their way into the engine: one class runs their steps under the desk's lock
 * and reads settings, regime and rows, the other passes record writes to the decision journal, the
 * state store and the equity-peak file. Write results go back to the books, which have to act on a
 * failure themselves.
 */
#include "desk/engine_fill_host.h"

#include "desk/desk_files.h"
#include "desk/engine.h"

namespace kestrune {

bool EngineFillHost::desk_locked_by_this_thread() { return engine_.mutex_.held_by_this_thread(); }

// The step runs with the lock held throughout, so slow work inside it stalls other threads that
// need the desk.
void EngineFillHost::with_desk_locked(const std::function<void()>& step) {
    const Engine::EngineLock lock(engine_.mutex_);
    step();
}

std::shared_ptr<const SettingsViews> EngineFillHost::settings_views() { return engine_.settings().views(); }

CooldownSettings EngineFillHost::reentry_cooldown() {
    // One view is held for both fields, so a settings change between the two reads cannot mix old
    // and new.
    const std::shared_ptr<const SettingsViews> views = engine_.settings().views();
    return {views->desk.symbol_reentry_cooldown_min, views->desk.symbol_one_shot_after_stop};
}

FillBookSnapshot EngineFillHost::fill_book(BookKind book) {
    // The lock is re-entrant: the broker sync asks with it held.
    const Engine::EngineLock lock(engine_.mutex_);
    // Copied once, so the name and the class come from the same regime.
    const MarketRegime regime = engine_.market_.regime();
    return {engine_.settings_.book(book), regime.regime_name, regime.regime_class};
}

bool EngineFillHost::live_trading() { return engine_.live_trading(); }

void EngineFillHost::refresh_balances(const std::string& note) {
    static_cast<void>(engine_.account().refresh(note));
}

void EngineFillHost::note_entry_time(std::int64_t now_ms) { engine_.router_.note_entry_time(now_ms); }

// Returns false without calling change when the ticker has no row. The row reference is good only
// inside the callback: once the lock is let go, another thread may change or remove the row.
bool EngineFillHost::with_row_locked(const std::string& ticker, const std::function<void(SymbolState&)>& change) {
    const Engine::EngineLock lock(engine_.mutex_);
    const auto row = engine_.symbols_.find(ticker);
    if (row == engine_.symbols_.end()) return false;
    change(row->second);
    return true;
}

nlohmann::json EngineDeskRecords::prepare_trade(const TradeEvent& trade) {
    return engine_.decision_journal_.prepare_trade(trade);
}

Status EngineDeskRecords::log_prepared_trade(const nlohmann::json& trade) {
    return engine_.decision_journal_.log_prepared_trade(trade);
}

Status EngineDeskRecords::log_trade(const TradeEvent& trade) { return engine_.decision_journal_.log_trade(trade); }

Result<bool> EngineDeskRecords::complete_trade(const nlohmann::json& trade) {
    return engine_.decision_journal_.complete_trade(trade);
}

Result<std::set<std::string>> EngineDeskRecords::journaled_fills(std::int64_t at) {
    return engine_.decision_journal_.journaled_fills({at});
}

Status EngineDeskRecords::save_rows(const std::vector<SymbolState>& rows) { return engine_.store_.save_symbols(rows); }

void EngineDeskRecords::hold_row_saves(const std::string& ticker, bool held) {
    if (held) {
        engine_.store_.hold(ticker);
    } else {
        engine_.store_.release(ticker);
    }
}

// The namespace is spelled out because this method's own name hides the free function;
// unqualified, the call would find the one-argument member and not compile.
Status EngineDeskRecords::save_equity_peak(double peak) { return kestrune::save_equity_peak(peak, engine_.wall_); }

}  // namespace kestrune
