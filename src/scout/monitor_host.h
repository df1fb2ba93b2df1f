#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "desk_core/symbol_state.h"
#include "foundation/settings/settings_record.h"
#include "market/market_records.h"
#include "scout/scout_pick.h"

namespace kestrune {

// The desk state the Monitors change. Every member is guarded by the Engine
// mutex: the references are valid only inside MonitorHost::with_desk.
struct MonitorDesk {
    // The desk record: "watchlist", "scout_side", "margin_account",
    // "scout_watch_limit" and "debug_decisions" are read or written here.
    SettingsRecord& desk;
    std::unordered_map<std::string, SymbolState>& symbols;
    std::string& desk_note;
    std::string& scout_status;
    const std::vector<ScoutPick>& picks;  // the last Scout pass's picks
};

// What the Monitors need of the desk; the Engine implements it. Every member
// but save_row is called without the Engine mutex held.
class MonitorHost {
public:
    virtual ~MonitorHost() = default;

    // Runs fn under the Engine mutex.
    virtual void with_desk(const std::function<void(MonitorDesk&)>& fn) = 0;
    // A fresh row for the symbol filled from the state store.
    virtual SymbolState load_row(const std::string& symbol) = 0;
    // Saves the row to the state store; called under the Engine mutex (the
    // store's own mutex is taken inside it).
    virtual void save_row(const SymbolState& row) = 0;
    virtual bool connected() const = 0;
    // The selected broker's stream follows these symbols.
    virtual void set_stream_symbols(const std::vector<std::string>& symbols) = 0;
    // Queues the symbols' 1-minute history for the US Eastern market date
    // (yyyymmdd), skipping those loaded for that date or queued already.
    virtual void queue_history(const std::vector<std::string>& symbols, std::int32_t market_date) = 0;
    // The stream's cached quote of the symbol; an empty quote when none.
    virtual Quote cached_quote(const std::string& symbol) = 0;
    // Saves the settings (the desk record with its watchlist); a failure
    // leaves "Could not save watchlist: " and the reason in the desk note.
    virtual void save_settings() = 0;
    // Sets the worker's wake flag.
    virtual void wake() = 0;
    // Hands a record to the decision journal (a no-op while it is off).
    virtual void journal_append(std::int64_t ms, const nlohmann::json& record) = 0;
};

}  // namespace kestrune
