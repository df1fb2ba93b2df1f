#include "desk/engine_monitor_host.h"

#include <utility>

#include <nlohmann/json.hpp>

#include "desk/engine.h"

namespace kestrune {

void EngineMonitorHost::with_desk(const std::function<void(MonitorDesk&)>& fn) {
    // The picks and the status line live in the Scout runner under its own
    // lock; they are copied in before and the status line handed back after,
    // so the runner's lock is never held with Engine::mutex.
    const std::vector<ScoutPick> picks = engine_.scout_runner_.results();
    std::string status = engine_.scout_runner_.status();
    const std::string status_before = status;
    {
        const Engine::EngineLock lock(engine_.mutex_);
        engine_.settings_.change_desk([&](SettingsRecord& settings, std::string& note) {
            MonitorDesk desk{settings, engine_.symbols_, note, status, picks};
            fn(desk);
        });
    }
    if (status != status_before) engine_.scout_runner_.set_status_line(std::move(status));
}

SymbolState EngineMonitorHost::load_row(const std::string& symbol) {
    SymbolState row = engine_.store_.load_symbol(symbol);
    row.symbol = symbol;
    // As at start-up: the position itself comes from the broker sync or the
    // paper positions, never from the stored row.
    row.clear_position();
    return row;
}

void EngineMonitorHost::save_row(const SymbolState& row) {
    // Nothing reads the outcome back: the row stands in memory, and the
    // store reports its own failures.
    static_cast<void>(engine_.store_.save_symbol(row));
}

bool EngineMonitorHost::connected() const { return engine_.connected_.load(); }

void EngineMonitorHost::set_stream_symbols(const std::vector<std::string>& symbols) {
    if (engine_.session_.use_alpaca()) {
        engine_.session_.alpaca().set_stream_symbols(symbols);
    } else {
        engine_.session_.tradier().set_stream_symbols(symbols);
    }
}

void EngineMonitorHost::queue_history(const std::vector<std::string>& symbols, std::int32_t market_date) {
    engine_.market_feed().enqueue_history(symbols, market_date);
}

Quote EngineMonitorHost::cached_quote(const std::string& symbol) { return engine_.session_.cached_quote(symbol); }

void EngineMonitorHost::save_settings() { engine_.settings().save(); }

void EngineMonitorHost::wake() { engine_.wake_.store(true); }

void EngineMonitorHost::journal_append(std::int64_t ms, const nlohmann::json& record) {
    // The journal is off unless the desk's debug_decisions is on; a failed
    // append loses one diagnostic record, which the journal logs itself.
    static_cast<void>(engine_.decision_journal_.append_raw(ms, record));
}

}  // namespace kestrune
